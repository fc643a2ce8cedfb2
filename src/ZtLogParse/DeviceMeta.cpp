#include "ZtLogParse/DeviceMeta.h"

#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/MetaScrubber.h"
#include "ZtLogParse/ParseFile.h"

namespace zt::lumivane {

namespace {

/// The name of the event-time function, reported for each event time that failed.
char const* const EVENTTIME = "EVENTTIME";

} // namespace

void ParseEngine::DeviceMeta::write(VariableType const* variable, std::string const& value)
{
    if (variable != nullptr) {
        _callback(*variable, value);
    }
}

void ParseEngine::DeviceMeta::setDeviceType(std::string const& type)
{
    _deviceType = type;
    write(_variables.deviceType, type);
}

void ParseEngine::DeviceMeta::deviceClassOf(ParseFile const* file)
{
    // Only legacy device files carry a category.
    if (file != nullptr && file->isLegacy()) {
        write(_variables.deviceClass, file->category());
    }
}

void ParseEngine::DeviceMeta::addDeviceMatchMeta(MessageDefinition const* message, MessageDefinition const* header)
{
    if (message == nullptr) {
        if (header == nullptr || header->file() == nullptr) {
            setDeviceType(UNKNOWN);
            return;
        }
        setDeviceType(header->file()->type());
        deviceClassOf(header->file());
        write(_variables.headerId, header->id());
        return;
    }
    ParseFile const* const file = message->file();
    setDeviceType(file != nullptr ? file->type() : std::string(UNKNOWN));
    deviceClassOf(file);
    if (header == message) {
        return;
    }
    if (header == nullptr) {
        write(_variables.headerId, UNKNOWN);
        return;
    }
    write(_variables.headerId, header->id());
    if (header->file() != nullptr && header->file() != file) {
        setDeviceType(header->file()->type());
    }
}

void ParseEngine::DeviceMeta::addDeviceOverrideMeta(std::string const& deviceType, std::string const& deviceClass)
{
    setDeviceType(deviceType);
    if (!deviceClass.empty()) {
        write(_variables.deviceClass, deviceClass);
    }
}

void ParseEngine::DeviceMeta::addCefDeviceMatchMeta(std::string const& deviceType, std::string const& headerId,
                                                    std::string const* deviceClass, bool messageId)
{
    setDeviceType(deviceType);
    write(_variables.headerId, headerId);
    if (deviceClass != nullptr) {
        write(_variables.deviceClass, *deviceClass);
    }
    if (messageId) {
        write(_variables.msgId, deviceType);
    }
}

void ParseEngine::DeviceMeta::addMessageDefinitionMeta(MessageDefinition const& message)
{
    write(_variables.msgId, message.id());
    write(_variables.msgVid, message.vendorId());
    auto const* legacy = dynamic_cast<LumivaneDefinition const*>(&message);
    if (legacy != nullptr && legacy->eventCatIdNum() != 0) {
        if (_variables.eventCat != nullptr) {
            _callback(*_variables.eventCat, long(legacy->eventCatIdNum()));
        }
        write(_variables.eventCatName, legacy->eventCatName());
    }
}

void ParseEngine::DeviceMeta::addFunctorErrorsMeta(PatternState::FunctorErrors const& errors)
{
    std::string::size_type from = 0;
    std::string const& failed = errors.failed;
    while (from <= failed.size() && !failed.empty()) {
        std::string::size_type const comma = failed.find(',', from);
        std::string::size_type const end = comma == std::string::npos ? failed.size() : comma;
        write(_variables.parseError, failed.substr(from, end - from));
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
    for (auto const& [name, ok] : errors.eventTimes) {
        if (!ok) {
            write(_variables.parseError, EVENTTIME);
        }
    }
}

} // namespace zt::lumivane
