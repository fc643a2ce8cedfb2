#include "ZtNetwork/ConfigNode.h"

#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerManager.h"

#include "ZtCore/Assert.h"
#include "ZtCore/KestrovaneVersion.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/MsgPack.h"
#include "ZtUtils/Xml/XmlAttribute.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <cerrno>
#include <cstdlib>

namespace zt {

namespace {

// Values longer than this are cut in audit lines.
constexpr std::size_t AUDIT_VALUE_SHOWN = 255;

} // namespace

ConfigNode::ConfigNode(std::string const& name, std::string const& display, std::string const& roles,
                       ValidationPtr const& validation)
    : StatNode(name, display)
{
    if (validation)
        _validators.push_back(validation);
    init(roles, roles);
}

ConfigNode::ConfigNode(std::string const& name, std::string const& display, std::string const& value,
                       std::string const& roles, ValidationPtr const& validation)
    : ConfigNode(name, display, value, roles, roles, validation)
{
}

ConfigNode::ConfigNode(std::string const& name, std::string const& display, std::string const& value,
                       std::string const& readRoles, std::string const& writeRoles, ValidationPtr const& validation)
    : StatNode(name, display, value, ROLE_EVERYONE, "")
{
    if (validation)
        _validators.push_back(validation);
    init(readRoles, writeRoles);
}

ConfigNode::ConfigNode(Strings const& record, ValidationPtr const& validation, StringParams const& extraHelp)
    : StatNode(record)
{
    _takesEffectOnRestart = record.takesEffectOnRestart;
    if (validation)
        _validators.push_back(validation);
    init(record.readRoles ? record.readRoles : "", record.limitRoles ? record.limitRoles : "");
    addType(record.typeBits);
    getUsage().setDescription(record.description ? fi18n(record.description) : std::string());
    getUsage().addExtraHelp(extraHelp);
}

void ConfigNode::init(std::string const& readRoles, std::string const& writeRoles)
{
    _getRoleList = readRoles;
    _setRoleList = writeRoles;
    getUsage().setDescription(fi18n("A configuration node whose value can alter system behavior"));
    setType(TYPE | (getType() & TYPE_NO_NAME));
    setRoles(GET, readRoles);
    _mustBeSaved = true;
}

// ---- roles and validation

void ConfigNode::setConfigRoles(std::string const& readRoles, std::string const& writeRoles)
{
    _getRoleList = readRoles;
    _setRoleList = writeRoles;
    setRoles(GET, readRoles);
    if (supportsMessage(SET))
        setRoles(SET, writeRoles);
}

void ConfigNode::setValidation(ValidationPtr const& validation)
{
    if (supportsMessage(SET)) {
        if (validation)
            getUsage().addValidation(SET, "value", validation);
        return;
    }
    _validators.clear();
    if (validation)
        _validators.push_back(validation);
}

void ConfigNode::addValidation(ValidationPtr const& validation)
{
    if (!validation)
        return;
    if (supportsMessage(SET))
        getUsage().addValidation(SET, "value", validation);
    else
        _validators.push_back(validation);
}

void ConfigNode::setMaxLength(std::uint32_t length)
{
    ZtAssert(length <= FIELD_MAX_LENGTH);
    _maxLength = length;
}

void ConfigNode::checkLength(std::string const& value) const
{
    if (value.size() > _maxLength)
        ThrowException(LogicError(fi18n("The length of the value (%1%) exceeds the maximum allowed length (%2%) for %3%",
                                        value.size(), _maxLength, getName()),
                                  "Engine", 119),
                       __PRETTY_FUNCTION__, __LINE__);
}

void ConfigNode::validate()
{
    TreeLock const lock(requireTreeMutex());
    checkValue(getValueNl());
}

void ConfigNode::checkValue(std::string const& value)
{
    TreeLock const lock(requireTreeMutex());
    checkLength(value);
    // After final initialisation the validators live on "set", where setValidation put them.
    MessageUsage::Validators const validators =
        supportsMessage(SET) ? getUsage().getValidators(SET, "value") : _validators;
    MessageUsage::validate(validators, value, false);
}

std::string ConfigNode::getConfigFileValue() const
{
    return getValue();
}

void ConfigNode::setConfigFileValue(std::string const& value)
{
    TreeLock const lock(requireTreeMutex());
    _info.value = value;
}

void ConfigNode::resetTakesEffectOnRestart()
{
    TreeLock const lock(requireTreeMutex());
    if (!(getType() & TYPE_RESTART_NEEDED))
        return;
    setType(getType() & ~TYPE_RESTART_NEEDED);
    ServerNodePtr const self = shared_from_this();
    changeSignal()(self, 0);
    fireMonitors(self, 0, 0);
}

// ---- values

bool ConfigNode::setValue(std::string const& value, StringParams const& params, ChannelNodePtr channel)
{
    checkLength(value);
    TreeLock const lock(requireTreeMutex());
    bool const result = StatNode::setValue(value, params, std::move(channel));
    if (result)
        markTreeModified();
    return result;
}

bool ConfigNode::setValue(char const* value, StringParams const& params, ChannelNodePtr channel)
{
    if (!value)
        return setValue(0u);
    return setValue(std::string(value), params, std::move(channel));
}

bool ConfigNode::changed(bool result) const
{
    if (result)
        markTreeModified();
    return result;
}

bool ConfigNode::setValue(unsigned int value)
{
    return changed(StatNode::setValue(value));
}

bool ConfigNode::setValue(unsigned long value)
{
    return changed(StatNode::setValue(value));
}

bool ConfigNode::setValue(int value)
{
    return changed(StatNode::setValue(value));
}

bool ConfigNode::setValue(long value)
{
    return changed(StatNode::setValue(value));
}

bool ConfigNode::setValue(bool value)
{
    return changed(StatNode::setValue(value));
}

bool ConfigNode::setValue(boost::posix_time::ptime const& value)
{
    return setValue(value.is_not_a_date_time() ? std::string() : toSimpleString(value), StringParams(), nullptr);
}

// ---- the "set" message

void ConfigNode::onSet(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    auto const dataType = request.getDataType();
    if (dataType == net::Flags::FLAG_BINARY || dataType == net::Flags::FLAG_STRING) {
        std::string data;
        request.getMsgData(data);
        StringParams params;
        params.add("value", data);
        getUsage().validate(net::MsgName(SET), params);
        setValue(data, params, channel);
    } else {
        StringParams params;
        getUsage().validate(request, params, MessageUsage::Converter());
        std::string const value = params["value"];
        // The expected-value check and the change are one step: two clients that both expect the
        // same value cannot both replace it.
        TreeLock const lock(requireTreeMutex());
        std::string expected;
        if (params.get("xvalue", expected) && expected != getValueNl())
            ThrowException(LogicError(fi18n("Set operation has failed, the expected value '%1%' does not match the "
                                            "current value '%2%'",
                                            expected, getValueNl()),
                                      "Engine", 114),
                           __PRETTY_FUNCTION__, __LINE__);
        setValue(value, params, channel);
    }
    request.reply(response);
    response.setResponseSuccess();
    sendResponse(channel, response);
}

void ConfigNode::onSetAudit(ChannelNodePtr const& channel, std::string const& oldValue, std::string const& newValue)
{
    if (!channel)
        return;
    if (_takesEffectOnRestart)
        addType(TYPE_RESTART_NEEDED);
    auditChange(channel, AUDIT_VALUE_SHOWN, "", "", [](std::string const& old) { return fi18n("oldvalue=%1%", old); },
                oldValue, newValue);
}

// ---- life in the tree

void ConfigNode::finalInit()
{
    StatNode::finalInit();
    if (supportsMessage(SET))
        return;
    registerMessage(
        SET, _setRoleList, fi18n("Sets a new value for the node"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onSet(request, response, std::move(channel));
        },
        0);
    getUsage().addParameter(SET, "value", fi18n("The new value to set"), MessageUsage::TypeString,
                            MessageUsage::CanBeEmpty);
    getUsage().addParameter(SET, "xvalue", fi18n("The expected value of this node before the value is changed"),
                            MessageUsage::TypeString, MessageUsage::Optional | MessageUsage::CanBeEmpty);
    getUsage().addParameter(SET, "force", fi18n("Force the change, only works if the validator accepts this parameter"),
                            MessageUsage::TypeBool, MessageUsage::Optional);
    for (auto const& validation : _validators)
        getUsage().addValidation(SET, "value", validation);
}

void ConfigNode::onTreeAdd(ServerManagerPtr const& manager)
{
    StatNode::onTreeAdd(manager);
    // A setting added to a running service answers "set" at once.
    if (manager->isFinalInitialized())
        finalInit();
}

TelemetryResult ConfigNode::doTelemetry(std::uint32_t level, TelemetryFilter const& filter) const
{
    if (level < 2)
        return {TelemetryMap(), true};
    return StatNode::doTelemetry(level, filter);
}

// ---- configuration file

void ConfigNode::loadXml(XmlElement const& element, KestrovaneVersion const&)
{
    TreeLock const lock(requireTreeMutex());
    if (!element.hasAttribute(NAME_ATTR))
        ThrowException(Exception(fi18n("The server node does not have a name attribute"), "", 1), __PRETTY_FUNCTION__,
                       __LINE__);
    // A child is stored under its own name: the file names the node it is read into.
    auto const text = [&](char const* name) { return element.getAttributeValue(name, "", false); };
    if (element.hasAttribute("value")) {
        std::string const value = text("value");
        if (value != getValueNl()) {
            setConfigFileValue(value);
            changeSignal()(shared_from_this(), 0);
        }
    }
    std::string readRoles = _getRoleList;
    std::string writeRoles = _setRoleList;
    if (element.hasAttribute("manageRole"))
        readRoles = writeRoles = text("manageRole");
    if (element.hasAttribute("getRoles"))
        readRoles = text("getRoles");
    if (element.hasAttribute("setRoles"))
        writeRoles = text("setRoles");
    setConfigRoles(readRoles, writeRoles);
    if (element.hasAttribute("maxLength")) {
        std::string const length = text("maxLength");
        errno = 0;
        char* end = nullptr;
        unsigned long long const configured = std::strtoull(length.c_str(), &end, 10);
        bool const number = !length.empty() && length.find_first_not_of("0123456789") == std::string::npos &&
                            errno != ERANGE && end && *end == '\0';
        if (!number)
            ThrowException(ValidationError(fi18n("The maximum length '%1%' of %2% is not a number", length, _info.path),
                                           "Engine", 111),
                           __PRETTY_FUNCTION__, __LINE__);
        if (configured > FIELD_MAX_LENGTH)
            ThrowException(ValidationError(fi18n("The maximum length of %1% is configured as %2%, above the maximum of "
                                                 "%3%",
                                                 _info.path, configured, FIELD_MAX_LENGTH),
                                           "Engine", 119),
                           __PRETTY_FUNCTION__, __LINE__);
        _maxLength = std::max<std::uint32_t>(_maxLength, static_cast<std::uint32_t>(configured));
    }
}

void ConfigNode::saveXml(XmlDocument* doc, bool close) const
{
    TreeLock const lock(requireTreeMutex());
    XmlElement* const element = doc->pushElement(getTypeString());
    if (getType() & TYPE_NO_NAME) {
        element->createAttribute(NAME_ATTR).setValue("");
        element->createAttribute(PRETTY_NAME_ATTR).setValue("");
    } else {
        element->createAttribute(NAME_ATTR).setValue(getName());
        if (!_info.display.empty())
            element->createAttribute(PRETTY_NAME_ATTR).setValue(_info.display);
    }
    element->createAttribute("value").setValue(getConfigFileValue());
    element->createAttribute(INSTANCE_ATTR).setValue(getInstance());
    element->createAttribute("getRoles").setValue(getRoles(GET));
    // Before final initialisation "set" is not registered yet: the roles it will get are saved.
    element->createAttribute("setRoles").setValue(supportsMessage(SET) ? getRoles(SET) : _setRoleList);
    element->createAttribute("maxLength").setValue(std::to_string(_maxLength));
    if (close)
        doc->pop();
}

} // namespace zt
