#include "ZtLogParse/VariableDefinition.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/I18n.h"
#include "ZtCore/Log.h"
#include "ZtStream/File.h"
#include "ZtUtils/Values/Variant.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/exception/errinfo_file_name.hpp>
#include <boost/exception/info.hpp>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace zt::lumivane {

namespace {

char const* const LOG_MODULE = "LogParse";
constexpr std::uint32_t FALLBACK_NAMES_KEY = 0xFFFFFFFF;

// The formats a variable may take; anything else (bounds, CIDR, RTP) is no variable format.
ZtVariantFormat variableFormat(std::string const& text)
{
    ZtVariantFormat const format = Variant::parseFormatText(text);
    switch (format) {
    case ztInt8: case ztUInt8: case ztInt16: case ztUInt16: case ztInt32: case ztUInt32: case ztInt64:
    case ztUInt64: case ztUInt128: case ztFloat32: case ztFloat64: case ztTimeT: case ztDayOfWeek:
    case ztHourOfDay: case ztBinary: case ztText: case ztIPv4: case ztIPv6: case ztMAC:
        return format;
    default:
        return ztUndefined;
    }
}

bool readsTrue(std::string const& text) { return text == "1" || boost::iequals(text, "true"); }
bool readsFalse(std::string const& text) { return text == "0" || boost::iequals(text, "false"); }

std::string formatName(ZtVariantFormat format)
{
    std::string name;
    Variant::getFormatText(format, name);
    return name;
}

} // namespace

MetaVariable::MetaFlags VariableType::parseFlags(std::string_view text)
{
    // Longest keyword first, so that a longer keyword is never taken for a shorter one.
    static constexpr std::pair<std::string_view, MetaFlags> keywords[] = {
        {"Transient", Transient}, {"Duration", Duration}, {"None", None}, {"File", File}};
    for (auto const& [keyword, value] : keywords)
        if (text.substr(0, keyword.size()) == keyword)
            return value;
    return None;
}

bool VariableType::isNullToken(std::string_view text) const
{
    return !nullTokens.empty() && nullTokens.count(text) != 0;
}

void VariableType::setNullTokens(std::string const& text)
{
    nullTokens.clear();
    auto storage = std::make_shared<std::vector<std::string>>();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t const bar = text.find('|', start);
        std::size_t const end = bar == std::string::npos ? text.size() : bar;
        if (end > start)
            storage->push_back(text.substr(start, end - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    nullTokenStorage = storage;
    for (std::string const& token : *storage)
        nullTokens.insert(std::string_view(token));
}

VariableMapBase::VariableMapBase() : _indexes(1, nullptr) {}

VariableMapBase::~VariableMapBase() = default;

bool VariableMapBase::isSourceName(std::string const&, std::string&) { return false; }

std::map<std::string, std::uint16_t> const* VariableMapBase::getCardinals() const { return nullptr; }

VariableType const* VariableMapBase::find(std::size_t index) const
{
    if (index == 0 || index >= _indexes.size())
        ThrowException(LogicError(fi18n("Invalid variable index encountered: %1%", index), LOG_MODULE, 0),
                       __PRETTY_FUNCTION__, __LINE__);
    return _indexes[index];
}

std::string const* VariableMapBase::findKey(std::string const& name) const
{
    auto const it = _variables.find(name);
    return it == _variables.end() ? nullptr : &it->first;
}

void VariableMapBase::getMetaVariables(std::vector<MetaVariable>& out) const
{
    out.clear();
    out.reserve(_indexes.size());
    for (VariableType const* record : _indexes)
        out.push_back(record != nullptr ? static_cast<MetaVariable const&>(*record) : MetaVariable());
}

void VariableMapBase::assignArray(VariableType& record)
{
    record.index = static_cast<std::uint32_t>(_indexes.size());
    _indexes.push_back(&record);
}

void VariableMapBase::init(VariableType& record, std::string const& name, std::string const& key,
                           std::string const& fallback, std::string const& flags, std::string const& format,
                           std::string const& nullTokens, std::string const& tokenize)
{
    ZtAssert(!key.empty());
    record.index = 0;
    record.metaHandle = 0;
    record.fallbackIndex = 0;
    record.name = name;
    record.key = key;
    record.fallback = fallback;
    record.flags = VariableType::parseFlags(flags);
    record.format = variableFormat(format);
    if (record.format == ztUndefined)
        record.format = ztText;
    if (!nullTokens.empty())
        record.setNullTokens(nullTokens);
    record.tokenize = readsTrue(tokenize) || (record.flags == MetaVariable::Transient && !readsFalse(tokenize));
}

bool VariableMapBase::assignHandles(MetaRegistrationCallback const& handles)
{
    // Parse threads read the recorded handles without a lock: once recorded they never change.
    std::vector<unsigned int> assigned;
    assigned.reserve(_indexes.size());
    bool same = true;
    for (VariableType const* record : _indexes) {
        if (record == nullptr)
            continue;
        assigned.push_back(handles(record->key.c_str(), record->format));
        same = same && assigned.back() == record->metaHandle;
    }
    if (_handlesAssigned)
        return same;
    auto next = assigned.begin();
    for (VariableType* record : _indexes)
        if (record != nullptr)
            record->metaHandle = *next++;
    _handlesAssigned = true;
    return true;
}

LumivaneVariables::LumivaneVariables()
{
    addSystemVariable("time", ztTimeT, "Transient", true, false, false);
    addSystemVariable("sessionid", ztUInt64, "Transient", true, true, false);
    addSystemVariable("size", ztUInt32, "Transient", true, false, false);
    addSystemVariable("did", ztText, "Transient", true, false, false);
    addSystemVariable("sourcefile", ztText, "Transient", true, false, false);
    addSystemVariable("medium", ztUInt8, "None", false, false, false);
    addSystemVariable("device.disc", ztUInt8, "None", false, false, false);
    addSystemVariable("device.disc.type", ztText, "None", false, false, false);
    addSystemVariable("lc.ctime", ztTimeT, "None", false, false, true);
    addSystemVariable("msg", ztText, "Transient", false, false, true);
}

void LumivaneVariables::addSystemVariable(std::string const& name, ZtVariantFormat format, std::string const& flags,
                                          bool readOnly, bool nameless, bool overridable)
{
    VariableType record;
    init(record, nameless ? std::string() : name, name, std::string(), flags, formatName(format), std::string(),
         std::string());
    record.system = true;
    record.readOnly = readOnly;
    record.overridable = overridable;
    auto const [it, inserted] = _variables.emplace(record.name, std::move(record));
    ZtAssert(inserted);
    assignArray(it->second);
    _keys[it->second.key] = &it->second;
}

void LumivaneVariables::addVariable(VariableType& record, File const* file)
{
    auto const ignore = [&] {
        if (file != nullptr)
            Log::log(LogLevel::Warning, LOG_MODULE,
                     fi18n("Ignoring mapping to system meta key for %1% in file %2%", record.name, file->getName()));
    };
    VariableType const* const owner = findZtKey(record.key);
    if (owner != nullptr && owner->system && !owner->overridable)
        return ignore();
    auto const [it, inserted] = _variables.emplace(record.name, record);
    if (inserted) {
        assignArray(it->second);
        return;
    }
    VariableType& existing = it->second;
    if (existing.system && !existing.overridable)
        return ignore();
    record.index = existing.index;
    existing = record;
    if (file != nullptr)
        Log::log(LogLevel::Debug, LOG_MODULE,
                 fi18n("Found mapping override for %1% in file %2%", record.name, file->getName()));
}

VariableType const* LumivaneVariables::find(std::string const& name) const
{
    auto const it = _variables.find(name);
    return it == _variables.end() ? nullptr : &it->second;
}

VariableType const* LumivaneVariables::findZtKey(std::string const& key) const
{
    if (key.empty())
        return nullptr;
    auto const it = _keys.find(key);
    return it == _keys.end() ? nullptr : it->second;
}

bool LumivaneVariables::setHandles(MetaRegistrationCallback const& handles) { return assignHandles(handles); }

void LumivaneVariables::loadLegacy(File const& root)
{
    // Content is read, never written: a missing folder simply has no mapping files.
    File const etc = root / File("lumivane") / File("etc");
    File const legacy = root / File("lumivane") / File("table-map.xml");
    File const custom = etc / File("table-map-custom.xml");
    File main = etc / File("table-map.xml");
    if (legacy.exists()) {
        Log::log(LogLevel::Warning, LOG_MODULE,
                 fi18n("The legacy %1% file is deprecated, we recommend to configure %2% file for user needs "
                       "according to user guide documentation: Maintaining table-map.xml.",
                       legacy.getPathname(), custom.getPathname()));
        main = legacy;
    }
    loadMappings(main);
    if (custom.exists())
        loadMappings(custom);
    resolveMappings();
}

std::unique_ptr<XmlDocument> LumivaneVariables::loadMappings(File const& file)
{
    std::unique_ptr<XmlDocument> document;
    std::size_t count = 0;
    std::ifstream in(file.getPathnameString(), std::ios::binary);
    if (in) {
        try {
            std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            document = XmlDocument::create();
            document->load(text);
            XmlElement* const mappings = document->getElementByTagName("mappings", XmlNode::MAX_DEPTH);
            if (mappings == nullptr)
                ThrowException(LogicError(fi18n("Invalid lumivane mappings file, missing mappings element"), "", 0),
                               __PRETTY_FUNCTION__, __LINE__);
            for (XmlNode* node : mappings->getElementsByTagName("mapping", XmlNode::MAX_DEPTH)) {
                std::string const name = node->getAttributeValue("lumivaneName", "", true);
                std::string const key = node->getAttributeValue("ztName", "", true);
                if (name.empty() || key.empty()) {
                    Log::log(LogLevel::Warning, LOG_MODULE,
                             fi18n("Invalid mapping, lumivaneName and ztName attributes cannot be empty: "
                                   "lumivaneName:'%1%' ztName:'%2%'",
                                   name, key));
                    continue;
                }
                // A meta key name is packed into 16 bytes: a longer one cannot be stored, so the
                // mapping is refused rather than registered under a name the key store would cut.
                if (key.size() > MAX_KEY_LENGTH) {
                    Log::log(LogLevel::Failure, LOG_MODULE,
                             fi18n("Invalid mapping, ztName attribute cannot exceed 16 characters: "
                                   "lumivaneName:'%1%' ztName:'%2%'",
                                   name, key));
                    continue;
                }
                VariableType record;
                init(record, name, key, node->getAttributeValue("failureMapping", "", false),
                     node->getAttributeValue("flags", "None", false), node->getAttributeValue("format", "Text", false),
                     node->getAttributeValue("nullTokens", "", false), node->getAttributeValue("tokenize", "", false));
                if (record.fallback.empty()) {
                    record.fallback = node->getAttributeValue("failureKey", "", false);
                    if (!record.fallback.empty())
                        record.fallbackIndex = FALLBACK_NAMES_KEY;
                }
                addVariable(record, &file);
                ++count;
            }
        } catch (boost::exception& e) {
            e << boost::errinfo_file_name(file.getPathnameString());
            throw;
        }
    }
    Log::log(LogLevel::Info, LOG_MODULE, fi18n("Loaded %1% mappings from %2%", count, file.getPathname()));
    return document;
}

void LumivaneVariables::resolveMappings()
{
    std::map<std::string, VariableType*> firstByKey;
    std::vector<std::string> conflicts;
    std::set<std::string> failureKeys;
    for (VariableType* record : _indexes) {
        if (record == nullptr)
            continue;
        auto const [it, inserted] = firstByKey.emplace(record->key, record);
        if (!inserted && it->second->format != record->format) {
            conflicts.push_back(record->name);
            continue;
        }
        if (record->fallbackIndex == FALLBACK_NAMES_KEY)
            failureKeys.insert(record->fallback);
    }
    for (std::string const& name : conflicts) {
        auto const it = _variables.find(name);
        if (it == _variables.end())
            continue;
        VariableType const& record = it->second;
        Log::log(LogLevel::Warning, LOG_MODULE,
                 fi18n("Invalid mapping %1%, ztName %2% (%3%) previously defined with format of %4%", name,
                       record.key, formatName(record.format), formatName(firstByKey[record.key]->format)));
        _indexes[record.index] = nullptr;
        _variables.erase(it);
    }
    for (std::string const& key : failureKeys) {
        if (firstByKey.count(key) != 0)
            continue;
        VariableType record;
        init(record, "#" + key, key, std::string(), "Transient", "Text", std::string(), std::string());
        auto const [it, inserted] = _variables.emplace(record.name, std::move(record));
        if (!inserted)
            continue;
        assignArray(it->second);
        firstByKey.emplace(key, &it->second);
    }
    for (auto& [name, record] : _variables) {
        if (record.fallbackIndex == FALLBACK_NAMES_KEY) {
            auto const it = firstByKey.find(record.fallback);
            record.fallbackIndex = it == firstByKey.end() ? 0 : it->second->index;
        } else if (!record.fallback.empty()) {
            auto const it = _variables.find(record.fallback);
            if (it == _variables.end())
                Log::log(LogLevel::Warning, LOG_MODULE,
                         fi18n("Invalid mapping %1%, no mapping corresponding to failureMapping %2%, ignoring "
                               "failureMapping attribute",
                               name, record.fallback));
            else
                record.fallbackIndex = it->second.index;
        }
    }
    _keys.clear();
    for (auto& [name, record] : _variables)
        _keys.emplace(record.key, &record);
}

std::uint32_t KestrovaneVariables::addVariable(VariableType const& record)
{
    ZtAssert(!record.key.empty() && record.format != ztUndefined);
    auto const it = _variables.find(record.key);
    if (it != _variables.end()) {
        VariableType const& existing = it->second;
        if (existing.format != record.format)
            ThrowException(
                LogicError(fi18n("Variable '%1%' is defined by two different files and contain different types",
                                 record.key),
                           "", 0),
                __PRETTY_FUNCTION__, __LINE__);
        if (existing.flags != record.flags || existing.fallback != record.fallback)
            return addVariableOverride(record);
        return existing.index;
    }
    VariableType& stored = _variables.emplace(record.key, record).first->second;
    assignArray(stored);
    return stored.index;
}

std::uint32_t KestrovaneVariables::addVariableOverride(VariableType const& record)
{
    ZtAssert(!record.key.empty() && record.format != ztUndefined);
    _overrides.push_back(record);
    assignArray(_overrides.back());
    return _overrides.back().index;
}

void KestrovaneVariables::addSourceName(std::string const& name, std::string const& key)
{
    ZtAssert(!name.empty());
    _sourceNames[name] = key;
}

bool KestrovaneVariables::isSourceName(std::string const& name, std::string& key)
{
    auto const it = _sourceNames.find(name);
    if (it == _sourceNames.end())
        return false;
    key = it->second;
    return true;
}

VariableType const* KestrovaneVariables::find(std::string const& name) const
{
    auto const source = _sourceNames.find(name);
    auto const it = _variables.find(source == _sourceNames.end() ? name : source->second);
    return it == _variables.end() ? nullptr : &it->second;
}

bool KestrovaneVariables::setHandles(MetaRegistrationCallback const& handles)
{
    if (!_handlesAssigned)
        for (VariableType const* record : _indexes)
            if (record != nullptr)
                ZtAssert(record->metaHandle == 0 && record->index != 0 &&
                         (record->fallback.empty() || record->fallbackIndex != 0));
    return assignHandles(handles);
}

void KestrovaneVariables::addMaxCard(std::string const& key, unsigned short maximum) { _cardinals[key] = maximum; }

std::map<std::string, std::uint16_t> const* KestrovaneVariables::getCardinals() const { return &_cardinals; }

} // namespace zt::lumivane
