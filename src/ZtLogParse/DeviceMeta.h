#pragma once

// The parse engine's receiver of the content engine's device and message facts: they become the
// "device.type", "device.class", "header.id", "msg.id", "msg.vid", "event.cat", "event.cat.name"
// and "parse.error" meta of the event, through the engine's meta scrubber.

#include "ZtLogParse/ContentEngine.h"
#include "ZtLogParse/ParseEngine.h"

#include <string>

namespace zt::lumivane {

class ParseEngine::DeviceMeta : public ContextMetaCallbacks {
public:
    DeviceMeta(VariableCallback& callback, MappedVariables const& variables)
        : _callback(callback), _variables(variables)
    {
    }

    /// Before every event.
    void clear() { _deviceType.clear(); }
    /// The device type last written as "device.type".
    std::string const& deviceType() const { return _deviceType; }

    void addDeviceMatchMeta(MessageDefinition const* message, MessageDefinition const* header) override;
    void addDeviceOverrideMeta(std::string const& deviceType, std::string const& deviceClass) override;
    void addCefDeviceMatchMeta(std::string const& deviceType, std::string const& headerId,
                               std::string const* deviceClass, bool messageId) override;
    void addMessageDefinitionMeta(MessageDefinition const& message) override;
    void addFunctorErrorsMeta(PatternState::FunctorErrors const& errors) override;

private:
    void write(VariableType const* variable, std::string const& value);
    void setDeviceType(std::string const& type);
    void deviceClassOf(ParseFile const* file);

    VariableCallback& _callback;
    MappedVariables const& _variables;
    std::string _deviceType;
};

} // namespace zt::lumivane
