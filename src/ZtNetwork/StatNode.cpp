#include "ZtNetwork/StatNode.h"

#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SessionNode.h"

#include "ZtCore/Assert.h"
#include "ZtCore/AuditParams.h"
#include "ZtCore/ByteSize.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ProcessUtils.h"
#include "ZtCore/StringUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/MsgPack.h"
#include "ZtUtils/PatternMatch.h"
#include "ZtUtils/SystemUtils.h"
#include "ZtUtils/Xml/XmlAttribute.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <boost/date_time/posix_time/time_parsers.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <limits>
#include <sstream>

namespace zt {

namespace {

std::string textOf(char const* text)
{
    return text ? std::string(text) : std::string();
}

// Record texts are translated but never formatted: a "%" in a description is the text's own.
std::string translated(char const* text)
{
    return text && *text ? i18n(text).str() : std::string();
}

bool allDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The whole text as a signed 64-bit integer (an optional leading '+'); nothing else passes.
bool toInt64(std::string_view text, std::int64_t& value)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool toUInt64(std::string_view text, std::uint64_t& value)
{
    if (text.empty() || !allDigits(text))
        return false;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

void erasePercentSymbol(std::string& text)
{
    if (auto const pos = text.rfind('%'); pos != std::string::npos)
        text.erase(pos, 1);
}

} // namespace

// ---- construction

StatNode::StatNode(std::string const& name, std::string const& display) : ServerNode(name, display, TYPE)
{
    addReadMessages(ROLE_EVERYONE);
    getUsage().setDescription(fi18n("A statistic node whose value can only be set by the system"));
}

StatNode::StatNode(std::string const& name, std::string const& display, std::string const& value,
                   std::string const& readRoles, std::string const& limitRoles)
    : ServerNode(name, display, TYPE)
{
    _info.value = value;
    addReadWriteMessages(readRoles, limitRoles);
}

StatNode::StatNode(Strings const& record)
    : ServerNode(textOf(record.name), translated(record.prettyName), TYPE | record.typeBits)
{
    _info.value = textOf(record.defaultValue);
    addReadWriteMessages(textOf(record.readRoles), textOf(record.limitRoles));
    setStatFormat(record.format);
    getUsage().setDescription(translated(record.description));
}

void StatNode::addReadWriteMessages(std::string const& readRoles, std::string const& limitRoles)
{
    _limitRoles = limitRoles;
    if (!_limitRoles.empty()) {
        addType(TYPE_HAS_THRESHOLDS);
        registerMessage(
            GET_LIMIT, readRoles, fi18n("Get threshold values for this node"),
            [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
                onGetThreshold(request, response, std::move(channel));
            },
            0);
    }
    addReadMessages(readRoles);
}

void StatNode::addReadMessages(std::string const& readRoles)
{
    registerMessage(
        GET, readRoles, fi18n("Returns the value of the node"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onGet(request, response, std::move(channel));
        },
        MessageUsage::StrictParameterValidation);
    getUsage().addParameter(GET, "prettyPrint",
                            fi18n("If true, will modify some stats to show human readable formats (like size)"),
                            MessageUsage::TypeBool, MessageUsage::Optional);
}

// ---- formats

std::string StatNode::convertStatFormatToString(StatFormat format)
{
    switch (format) {
    case FORMAT_STRING: return "string";
    case FORMAT_BASE10: return "base10";
    case FORMAT_SIZE: return "size";
    case FORMAT_DEGREES: return "degrees";
    case FORMAT_PERCENT: return "percent";
    case FORMAT_DATETIME: return "datetime";
    case FORMAT_BOOLEAN: return "boolean";
    }
    ZtAssert(false && "Unknown stat format");
}

StatNode::StatFormat StatNode::convertStatFormatFromString(std::string const& text)
{
    for (StatFormat const format :
         {FORMAT_BASE10, FORMAT_PERCENT, FORMAT_SIZE, FORMAT_DEGREES, FORMAT_DATETIME, FORMAT_BOOLEAN})
        if (text == convertStatFormatToString(format))
            return format;
    return FORMAT_STRING;
}

std::string StatNode::formatUnit(StatFormat format)
{
    switch (format) {
    case FORMAT_SIZE: return "bytes";
    case FORMAT_DEGREES: return "\u00B0";
    case FORMAT_PERCENT: return "%";
    default: return {};
    }
}

void StatNode::setStatFormat(StatFormat format)
{
    StringParams extra = getUsage().getExtraHelp();
    if (format != FORMAT_STRING)
        extra.setOrAdd(FORMAT_KEY, convertStatFormatToString(format));
    else
        extra.erase(FORMAT_KEY);
    getUsage().setExtraHelp(std::move(extra));
}

StatNode::StatFormat StatNode::getStatFormat() const
{
    StringParams const extra = getUsage().getExtraHelp();
    return convertStatFormatFromString(extra[FORMAT_KEY]);
}

bool StatNode::mustBeSaved() const
{
    return _mustBeSaved || !_info.low.empty() || !_info.high.empty();
}

// ---- values

TreeMutexPtr const& StatNode::requireTreeMutex() const
{
    ZtAssert(_treeMutex);
    return _treeMutex;
}

std::string StatNode::getValue() const
{
    TreeLock const lock(requireTreeMutex());
    return getValueNl();
}

namespace {

// Numeric getters read an empty value as 0 and refuse any other text that is not a whole number
// of the type: a value loaded from a file must not be able to stop the process.
[[noreturn]] void throwNotNumber(std::string const& value, std::string const& path, char const* function, int line)
{
    ThrowException(LogicError(fi18n("The value '%1%' of %2% is not a number of the requested type", value, path),
                              "Network", 111),
                   function, line);
}

} // namespace

std::uint64_t StatNode::getUInt64() const
{
    TreeLock const lock(requireTreeMutex());
    std::string const& value = getValueNl();
    std::uint64_t result = 0;
    if (!value.empty() && !toUInt64(value, result))
        throwNotNumber(value, _info.path, __PRETTY_FUNCTION__, __LINE__);
    return result;
}

std::uint32_t StatNode::getUInt32() const
{
    std::uint64_t const value = getUInt64();
    if (value > std::numeric_limits<std::uint32_t>::max())
        throwNotNumber(std::to_string(value), _info.path, __PRETTY_FUNCTION__, __LINE__);
    return static_cast<std::uint32_t>(value);
}

std::int64_t StatNode::getInt64() const
{
    TreeLock const lock(requireTreeMutex());
    std::string const& value = getValueNl();
    std::int64_t result = 0;
    if (!value.empty() && !toInt64(value, result))
        throwNotNumber(value, _info.path, __PRETTY_FUNCTION__, __LINE__);
    return result;
}

std::int32_t StatNode::getInt32() const
{
    std::int64_t const value = getInt64();
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throwNotNumber(std::to_string(value), _info.path, __PRETTY_FUNCTION__, __LINE__);
    return static_cast<std::int32_t>(value);
}

bool StatNode::getBool() const
{
    TreeLock const lock(requireTreeMutex());
    return convertBool(getValueNl());
}

std::uint64_t StatNode::getBytes(std::string const& defaultUnit) const
{
    TreeLock const lock(requireTreeMutex());
    return ByteSize(getValueNl(), defaultUnit);
}

boost::posix_time::ptime StatNode::getDate() const
{
    std::string const value = getValue();
    if (value.empty())
        return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    try {
        return boost::posix_time::time_from_string(value);
    } catch (std::exception const&) {
        ThrowException(LogicError(fi18n("The value '%1%' of %2% is not a time", value, _info.path), "Network", 111),
                       __PRETTY_FUNCTION__, __LINE__);
    }
}

void StatNode::markTreeModified() const
{
    if (ServerManagerPtr const root = getRoot(false))
        root->setTreeModified(true);
}

void StatNode::valueChanged()
{
    ServerNodePtr const self = shared_from_this();
    // Raising a signal without slots still costs its lock and a copy of its slot list.
    if (!changeSignal().empty())
        changeSignal()(self, 0);
    fireMonitors(self, 0, 0);
    if (mustBeSaved())
        markTreeModified();
}

bool StatNode::storeValue(std::string_view text, bool audit, ChannelNodePtr const& channel)
{
    TreeLock const lock(requireTreeMutex());
    if (_info.value == text)
        return false;
    std::string newValue(text);
    checkThreshold(newValue);
    if (audit)
        onSetAudit(channel, _info.value, newValue);
    _info.value = std::move(newValue);
    valueChanged();
    return true;
}

bool StatNode::setValue(std::string const& value, StringParams const&, ChannelNodePtr channel)
{
    return storeValue(value, true, channel);
}

bool StatNode::setValue(char const* value, StringParams const& params, ChannelNodePtr channel)
{
    if (!value)
        return setValue(0u);
    return setValue(std::string(value), params, std::move(channel));
}

bool StatNode::setValue(unsigned int value)
{
    return setValue(static_cast<unsigned long>(value));
}

bool StatNode::setValue(int value)
{
    return setValue(static_cast<long>(value));
}

namespace {

// The decimal text of a number in a fixed buffer: an unchanged statistic costs no allocation.
struct NumberText {
    template <class T>
    explicit NumberText(T value) : end(std::to_chars(buffer, buffer + sizeof buffer, value).ptr)
    {
    }
    std::string_view view() const { return std::string_view(buffer, static_cast<std::size_t>(end - buffer)); }
    char buffer[22];
    char* end;
};

} // namespace

bool StatNode::setValue(unsigned long value)
{
    return storeValue(NumberText(value).view(), false, nullptr);
}

bool StatNode::setValue(long value)
{
    return storeValue(NumberText(value).view(), false, nullptr);
}

bool StatNode::setValue(bool value)
{
    TreeLock const lock(requireTreeMutex());
    if (convertBool(_info.value) == value)
        return false;
    return storeValue(value ? "1" : "0", false, nullptr);
}

bool StatNode::setValue(boost::posix_time::ptime const& value)
{
    if (value.is_not_a_date_time())
        return setValue("", StringParams(), nullptr);
    return setValue(toSimpleString(value), StringParams(), nullptr);
}

bool StatNode::setValueAndAlert(std::string const& value, StringParams const& params)
{
    TreeLock const lock(requireTreeMutex());
    if (_info.value == value)
        return false;
    StringParams list = params;
    list.add(THRESHOLD_PATH_PARAM, _info.path);
    list.add(THRESHOLD_OLD_PARAM, _info.value);
    list.add(THRESHOLD_NEW_PARAM, value);
    Log::log(LogLevel::Info, THRESHOLD_MODULE, list.encode(' '));
    _info.value = value;
    valueChanged();
    return true;
}

// ---- "get"

void StatNode::onGet(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    bool pretty = false;
    if (params.exists("prettyPrint"))
        params.get("prettyPrint", pretty);
    request.reply(response);
    std::string text = onGetValue();
    if (pretty)
        text = prettyPrintValue(text);
    response.setResponse(text, net::Flags::FLAG_STRING);
    sendResponse(channel, response);
}

std::string StatNode::prettyPrintValue(std::string const& value) const
{
    if (value.empty())
        return value;
    switch (getStatFormat()) {
    case FORMAT_SIZE: {
        std::uint64_t bytes = 0;
        // A value that is no byte count is shown as it is.
        if (!toUInt64(value, bytes))
            return value;
        return ByteSize(bytes).toString(2, true);
    }
    case FORMAT_BASE10: {
        std::uint64_t number = 0;
        if (!toUInt64(value, number))
            return value;
        return commafy(number);
    }
    default: return value;
    }
}

void StatNode::prettyPrintNodeInfo(net::NodeInfo& record) const
{
    if (record.value.empty())
        return;
    switch (getStatFormat()) {
    case FORMAT_SIZE:
        try {
            record.value = ByteSize(record.value, "B").toString(2, true);
            record.nodeType |= TYPE_PRETTY_PRINTED;
        } catch (Exception const&) {
            // Shown as it is.
        }
        break;
    case FORMAT_BASE10: {
        std::uint64_t number = 0;
        if (toUInt64(record.value, number)) {
            record.value = commafy(number);
            record.nodeType |= TYPE_PRETTY_PRINTED;
        }
        break;
    }
    default: break;
    }
}

// ---- records

void StatNode::applySecurity(ChannelNodePtr const& channel, net::NodeInfo& record) const
{
    if (!channel)
        return;
    auto const security = channel->getSecurity();
    if (!security)
        return;
    if (!security->hasRoles(getRoles(GET))) {
        record.nodeType |= TYPE_VALUE_WITHHELD;
        record.value.clear();
    }
    if ((_info.nodeType & TYPE_HAS_THRESHOLDS) && !security->hasRoles(getRoles(GET_LIMIT))) {
        record.nodeType |= TYPE_THRESHOLDS_WITHHELD;
        record.low.clear();
        record.high.clear();
    }
}

void StatNode::info(ChannelNodePtr const& channel, net::NodeInfo& record, std::uint64_t options)
{
    TreeLock const lock(requireTreeMutex());
    record = _info;
    applySecurity(channel, record);
    onInfoMsg(channel, record, options);
}

void StatNode::info(ChannelNodePtr const& channel, net::NodeInfoList& out, std::uint16_t level, std::uint16_t depth,
                    std::uint64_t options, PatternList const& excludes)
{
    if (depth < level || !isMatch(options, _info.nodeType))
        return;
    TreeLock const lock(requireTreeMutex());
    for (auto const& pattern : excludes)
        if (pattern.isMatch(_info.path))
            return;
    if (!visibleTo(channel))
        return;
    out.push_back(_info);
    applySecurity(channel, out.back());
    onInfoMsg(channel, out.back(), options);
}

void StatNode::onInfoMsg(ChannelNodePtr const&, net::NodeInfo& record, std::uint64_t options)
{
    if (options == 2)
        prettyPrintNodeInfo(record);
}

// ---- configuration file

void StatNode::saveXml(XmlDocument* doc, bool close) const
{
    TreeLock const lock(requireTreeMutex());
    bool const noName = (_info.nodeType & TYPE_NO_NAME) != 0;
    bool opened = false;
    if (!_info.low.empty() || !_info.high.empty()) {
        XmlElement* element = doc->pushElement(getTypeString());
        element->createAttribute(NODE_NAME_ATTR).setValue(noName ? std::string() : _info.name);
        if (!_info.low.empty())
            element->createAttribute(THRESHOLD_LOW_PARAM).setValue(_info.low);
        if (!_info.high.empty())
            element->createAttribute(THRESHOLD_HIGH_PARAM).setValue(_info.high);
        element->createAttribute(INSTANCE_ATTR).setValue(getInstance());
        opened = true;
    } else if (_mustBeSaved) {
        XmlElement* element = doc->pushElement(getTypeString());
        if (noName) {
            element->createAttribute(NODE_NAME_ATTR).setValue(std::string());
            element->createAttribute(PRETTY_NAME_ATTR).setValue(std::string());
        } else {
            element->createAttribute(NODE_NAME_ATTR).setValue(_info.name);
            if (!_info.display.empty())
                element->createAttribute(PRETTY_NAME_ATTR).setValue(_info.display);
        }
        element->createAttribute("value").setValue(getValueNl());
        element->createAttribute(INSTANCE_ATTR).setValue(getInstance());
        opened = true;
    }
    if (opened && close)
        doc->pop();
}

void StatNode::loadXml(XmlElement const& element, KestrovaneVersion const&)
{
    TreeLock const lock(requireTreeMutex());
    if (!element.hasAttribute(NODE_NAME_ATTR))
        ThrowException(Exception(fi18n("The server node does not have a name attribute"), "", 1), __PRETTY_FUNCTION__,
                       __LINE__);
    if (element.hasAttribute(THRESHOLD_LOW_PARAM))
        _info.low = element.getAttributeValue(THRESHOLD_LOW_PARAM, std::string(), false);
    if (element.hasAttribute(THRESHOLD_HIGH_PARAM))
        _info.high = element.getAttributeValue(THRESHOLD_HIGH_PARAM, std::string(), false);
    std::string const name = element.getAttributeValue(NODE_NAME_ATTR, std::string(), false);
    if (!name.empty() && name != _info.name) {
        // The path follows the name, as a renamed node is found by its new path.
        _info.name = name;
        _info.path = ServerManager::buildPath(shared_from_this());
    }
    if (element.hasAttribute("value")) {
        std::string value = element.getAttributeValue("value", std::string(), false);
        if (value != _info.value)
            _info.value = std::move(value);
    }
}

// ---- life in the tree

void StatNode::onTreeAdd(ServerManagerPtr const& manager)
{
    ServerNode::onTreeAdd(manager);
    if (mustBeSaved())
        manager->setTreeModified(true);
}

void StatNode::onBeforeTreeRemove(ServerManagerPtr const& manager)
{
    ServerNode::onBeforeTreeRemove(manager);
    if (mustBeSaved())
        manager->setTreeModified(true);
}

void StatNode::finalInit()
{
    ServerNode::finalInit();
    if (_limitRoles.empty() || supportsMessage(SET_LIMIT))
        return;
    addType(TYPE_HAS_THRESHOLDS);
    registerMessage(
        SET_LIMIT, _limitRoles, fi18n("Set threshold values for this node"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onSetThreshold(request, response, std::move(channel));
        },
        0);
    getUsage().addParameter(SET_LIMIT, THRESHOLD_LOW_PARAM,
                            fi18n("The lower bound for this statistic or for string types, enter multiple values "
                                  "separated by commas and they trap on match"),
                            MessageUsage::TypeString, MessageUsage::Optional | MessageUsage::CanBeEmpty);
    getUsage().addParameter(SET_LIMIT, THRESHOLD_HIGH_PARAM,
                            fi18n("The upper bound for this statistic or for string types, enter multiple values "
                                  "separated by commas and they trap on no match"),
                            MessageUsage::TypeString, MessageUsage::Optional | MessageUsage::CanBeEmpty);
}

// ---- telemetry

TelemetryResult StatNode::doTelemetry(std::uint32_t level, TelemetryFilter const&) const
{
    TelemetryResult result{TelemetryMap(), true};
    if (level == 0)
        return result;
    std::string key = _info.name;
    std::replace(key.begin(), key.end(), '.', '_');
    StatFormat const format = getStatFormat();
    if (format == FORMAT_BOOLEAN) {
        result.first.emplace(MsgPack(key), MsgPack(getBool()));
        return result;
    }
    std::string value = getValue();
    if (format == FORMAT_DEGREES || format == FORMAT_PERCENT)
        erasePercentSymbol(value);
    MsgPack reported(value);
    switch (format) {
    case FORMAT_SIZE:
        // A value that is no byte size is reported as its text.
        try {
            if (!value.empty())
                reported = MsgPack(static_cast<std::uint64_t>(ByteSize(value, "B")));
        } catch (Exception const&) {
        }
        break;
    case FORMAT_DEGREES:
    case FORMAT_PERCENT:
    case FORMAT_BASE10: {
        std::int64_t number = 0;
        if (toInt64(value, number))
            reported = MsgPack(number);
        break;
    }
    default: break;
    }
    result.first.emplace(MsgPack(key), std::move(reported));
    return result;
}

// ---- thresholds

namespace {

std::vector<std::string> splitItems(std::string const& list)
{
    std::vector<std::string> items;
    std::string::size_type start = 0;
    for (;;) {
        auto const comma = list.find(',', start);
        items.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

// A leading signed integer, read as a classic stream reads it; false when there is none.
bool leadingInt64(std::string const& text, std::int64_t& value)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    value = 0;
    return static_cast<bool>(in >> value);
}

// Logs a conversion failure of the threshold check, at most once per 5 s per place.
void logCheckFailure(std::atomic<std::uint32_t>& lastTick, std::atomic<bool>& logged, std::exception const& error)
{
    std::uint32_t const now = getTickCount();
    if (!logged.exchange(true) || now - lastTick.load() > 5000) {
        lastTick = now;
        Log::log("StatNode::checkThreshold", error);
    }
}

struct CheckPlace {
    std::atomic<std::uint32_t> lastTick{0};
    std::atomic<bool> logged{false};
};

CheckPlace& lowPlace()
{
    static CheckPlace place;
    return place;
}

CheckPlace& highPlace()
{
    static CheckPlace place;
    return place;
}

CheckPlace& numberPlace()
{
    static CheckPlace place;
    return place;
}

[[noreturn]] void throwThreshold(std::string const& text, char const* function, int line)
{
    ThrowException(LogicError(text, "Network", 111), function, line);
}

// A size threshold with an optional unit word, as a decimal byte count; empty stays empty.
std::string validateSizeThreshold(std::string const& text, bool isHigh)
{
    if (text.empty())
        return text;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> std::ws;
    std::uint64_t bytes = 0;
    // A stream would take "-5" as a huge count: a sign is no positive integer.
    if (in.peek() == '-' || !(in >> bytes))
        throwThreshold(fi18n("The value provided for the %1% parameter cannot be converted to  a positive integer",
                             isHigh ? "high" : "low"),
                       __PRETTY_FUNCTION__, __LINE__);
    std::string word;
    if (in >> word) {
        std::string lower = word;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        int shift = 0;
        if (lower == "pb" || lower == "p")
            shift = 50;
        else if (lower == "tb" || lower == "t")
            shift = 40;
        else if (lower == "gb" || lower == "g")
            shift = 30;
        else if (lower == "mb" || lower == "m")
            shift = 20;
        else if (lower == "kb" || lower == "k")
            shift = 10;
        else
            throwThreshold(fi18n("Unrecognized size modifier"), __PRETTY_FUNCTION__, __LINE__);
        // A count that does not fit after the shift would wrap to a small threshold.
        if (bytes > (std::numeric_limits<std::uint64_t>::max() >> shift))
            throwThreshold(fi18n("The value provided for the %1% parameter cannot be converted to  a positive "
                                 "integer",
                                 isHigh ? "high" : "low"),
                           __PRETTY_FUNCTION__, __LINE__);
        bytes <<= shift;
    }
    return std::to_string(bytes);
}

} // namespace

void StatNode::alert(std::string const& newText) const
{
    StringParams list;
    list.add(THRESHOLD_PATH_PARAM, _info.path);
    list.add(THRESHOLD_OLD_PARAM, _info.value);
    list.add(THRESHOLD_NEW_PARAM, newText);
    Log::log(LogLevel::Warning, THRESHOLD_MODULE, list.encode(' '));
}

void StatNode::checkThreshold(std::string const& text)
{
    if (_info.low.empty() && _info.high.empty())
        return;
    StatFormat const format = getStatFormat();
    switch (format) {
    case FORMAT_STRING:
    case FORMAT_BOOLEAN: {
        auto const matches = [&](std::string const& item, CheckPlace& place) {
            if (format == FORMAT_STRING)
                return item == text;
            try {
                return convertBool(text) == convertBool(item);
            } catch (std::exception const& error) {
                logCheckFailure(place.lastTick, place.logged, error);
                return false;
            }
        };
        if (!_info.low.empty())
            for (auto const& item : splitItems(_info.low))
                if (matches(item, lowPlace())) {
                    alert(text);
                    break;
                }
        if (!_info.high.empty()) {
            auto const items = splitItems(_info.high);
            if (std::none_of(items.begin(), items.end(), [&](auto const& item) { return matches(item, highPlace()); }))
                alert(text);
        }
        return;
    }
    case FORMAT_BASE10:
    case FORMAT_SIZE:
    case FORMAT_DEGREES:
    case FORMAT_PERCENT: {
        std::string newText = text;
        std::string oldText = _info.value;
        if (format == FORMAT_PERCENT) {
            erasePercentSymbol(newText);
            erasePercentSymbol(oldText);
        }
        std::int64_t newValue = 0;
        if (!toInt64(newText, newValue)) {
            // A value that is no number crosses no threshold; refusing it would stop the owner's
            // whole statistics update for the sake of one alert.
            logCheckFailure(numberPlace().lastTick, numberPlace().logged,
                            LogicError(fi18n("The value '%1%' of %2% cannot be compared with its thresholds", text,
                                             _info.path),
                                       "Network", 111));
            return;
        }
        std::int64_t oldValue = 0;
        // An old value that is no number (loaded from a file, or set under another format) counts
        // as no value.
        bool const oldEmpty = oldText.empty() || !toInt64(oldText, oldValue);
        if (!_info.low.empty()) {
            std::int64_t low = 0;
            leadingInt64(_info.low, low);
            if (newValue <= low && (oldEmpty || oldValue > low))
                alert(text);
        }
        if (!_info.high.empty()) {
            std::int64_t high = 0;
            leadingInt64(_info.high, high);
            if (newValue >= high && (oldEmpty || oldValue < high))
                alert(text);
        }
        return;
    }
    case FORMAT_DATETIME: return;
    }
}

void StatNode::setThreshold(StringParams const& params, ChannelNodePtr const& channel)
{
    StatFormat const format = getStatFormat();
    std::string newLow;
    std::string newHigh;
    bool const hasLow = params.get(THRESHOLD_LOW_PARAM, newLow);
    bool const hasHigh = params.get(THRESHOLD_HIGH_PARAM, newHigh);
    switch (format) {
    case FORMAT_DATETIME:
        throwThreshold(fi18n("Threshold on date and time statistics are not supported"), __PRETTY_FUNCTION__, __LINE__);
    case FORMAT_SIZE:
        if (hasLow)
            newLow = validateSizeThreshold(newLow, false);
        if (hasHigh)
            newHigh = validateSizeThreshold(newHigh, true);
        break;
    case FORMAT_BASE10:
    case FORMAT_DEGREES:
    case FORMAT_PERCENT: {
        std::int64_t ignored = 0;
        if (hasLow && !newLow.empty() && !leadingInt64(newLow, ignored))
            throwThreshold(fi18n("The value provided for the lower threshold cannot be converted to an integer"),
                           __PRETTY_FUNCTION__, __LINE__);
        if (hasHigh && !newHigh.empty() && !leadingInt64(newHigh, ignored))
            throwThreshold(fi18n("The value provided for the upper threshold cannot be converted to an integer"),
                           __PRETTY_FUNCTION__, __LINE__);
        break;
    }
    default: break;
    }

    TreeLock const lock(requireTreeMutex());
    bool changed = false;
    auto const apply = [&](char const* type, std::string& stored, std::string const& wanted) {
        // An empty text is no threshold: under the boolean rule it differs from every set one, so
        // that a "false" threshold can be set and cleared.
        bool const differs = format == FORMAT_BOOLEAN && !wanted.empty() && !stored.empty()
                                 ? convertBool(wanted) != convertBool(stored)
                                 : wanted != stored;
        if (!differs)
            return;
        onSetThresholdAudit(channel, type, stored, wanted);
        stored = wanted;
        changed = true;
    };
    if (format == FORMAT_BOOLEAN) {
        if (hasHigh)
            apply(THRESHOLD_HIGH_PARAM, _info.high, newHigh);
        if (hasLow)
            apply(THRESHOLD_LOW_PARAM, _info.low, newLow);
    } else {
        if (hasLow)
            apply(THRESHOLD_LOW_PARAM, _info.low, newLow);
        if (hasHigh)
            apply(THRESHOLD_HIGH_PARAM, _info.high, newHigh);
    }
    if (!changed)
        return;
    markTreeModified();
    ServerNodePtr const self = shared_from_this();
    changeSignal()(self, 0);
    fireMonitors(self, 0, 0);
}

void StatNode::getThreshold(std::string& low, std::string& high) const
{
    TreeLock const lock(requireTreeMutex());
    low = _info.low;
    high = _info.high;
}

void StatNode::getThreshold(net::Message const&, net::Message& response) const
{
    StringParams list;
    StatFormat const format = getStatFormat();
    if (format != FORMAT_DATETIME) {
        std::string const unit = formatUnit(format);
        TreeLock const lock(requireTreeMutex());
        if (!_info.low.empty()) {
            list.add(THRESHOLD_LOW_PARAM, _info.low);
            list.add("lowDesc", unit);
        }
        if (!_info.high.empty()) {
            list.add(THRESHOLD_HIGH_PARAM, _info.high);
            list.add("highDesc", unit);
        }
    }
    if (list.empty())
        response.setResponse(fi18n("No thresholds set"), net::Flags::FLAG_STRING);
    else
        response.setResponse(list);
}

void StatNode::onGetThreshold(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    request.reply(response);
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    getThreshold(request, response);
    sendResponse(channel, response);
}

void StatNode::onSetThreshold(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    request.reply(response);
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    setThreshold(params, channel);
    response.setResponseSuccess();
    sendResponse(channel, response);
}

void StatNode::onSetThresholdAudit(ChannelNodePtr const& channel, std::string const& thresholdType,
                                   std::string const& oldValue, std::string const& newValue)
{
    auditChange(channel, 64, "STAT", thresholdType,
                [&](std::string const& old) { return fi18n("thresholdType=%1% oldvalue=%2%", thresholdType, old); },
                oldValue, newValue);
}

void StatNode::auditChange(ChannelNodePtr const& channel, std::size_t maxShown, std::string const& scope,
                           std::string const& subject, std::function<std::string(std::string const&)> const& parameters,
                           std::string const& oldValue, std::string const& newValue) const
{
    if (!channel)
        return;
    std::string const what = subject.empty() ? _info.path : _info.path + " " + subject;
    AuditParams record;
    std::string text;
    if (oldValue.size() > maxShown || newValue.size() > maxShown) {
        auto const cut = [maxShown](std::string const& value) {
            return value.size() <= maxShown ? value : value.substr(0, maxShown) + "...";
        };
        std::string const oldShown = cut(oldValue);
        std::string const newShown = cut(newValue);
        ServerNodePtr const session = channel->getSessionNode();
        std::uint32_t const sessionId = session ? session->getHandle() : 0;
        auto const security = channel->getSecurity();
        std::string const user = security ? security->username() : std::string();
        if (security)
            record.add(AuditField::Identity, user);
        if (sessionId != 0)
            record.add(AuditField::SessionId, std::to_string(sessionId));
        record.addCategory(AuditLogType::Configuration);
        record.add(AuditField::Operation, fi18n("edit.config"));
        record.addKey(_info.path);
        record.add(AuditField::Value, newShown);
        record.addRoles(channel->getAuditUserRole());
        record.add(AuditField::Parameters, parameters(oldShown));
        record.addResult(AuditOutcome::Success);
        if (!scope.empty())
            record.addScope(scope);
        text = fi18n("User %1% (session %2%) has changed %3% from \"%4%\" to \"%5%\"", user, sessionId, what, oldShown,
                     newShown);
    } else {
        record = AuditParams(channel->getAuditParams(), AuditLogType::Configuration, fi18n("edit.config"), scope,
                             parameters(oldValue), std::string(), _info.path, AuditOutcome::Success);
        record.add(AuditField::Value, newValue);
        record.addRoles(channel->getAuditUserRole());
        text = fi18n("%1% has changed %2% from \"%3%\" to \"%4%\"", channel->getAuditUserLog(), what, oldValue,
                     newValue);
    }
    Log::log("Engine", text, record);
}

} // namespace zt
