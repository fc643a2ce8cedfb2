#pragma once

// The log parse engine as the parse stage drives it: whether the current session's event was
// decoded from a protocol buffer, and the helper through which it reads and records learned
// device mappings.

#include "ZtLogParse/DeviceMapHelper.h"

#include <memory>

namespace zt::lumivane {

class ParseEngine {
public:
    // Names the engine looks for in events and content.
    static constexpr char const* UNKNOWN = "unknown";
    static constexpr char const* MSGTYPE = "lc.msgtype";
    static constexpr char const* LCSRCID = "lc.srcid";
    static constexpr char const* LCSYSPRI = "syslog.pri";
    static constexpr char const* LCCID = "lc.cid";

    /// The engine's own variables, looked up once per content load (MetaScrubber.h).
    struct MappedVariables;
    /// The one gate of every value on its way to meta (MetaScrubber.h).
    class MetaScrubber;

    void setEventDeserialized(bool deserialized) { _eventDeserialized = deserialized; }
    bool eventDeserialized() const { return _eventDeserialized; }
    void setDeviceMapHelper(std::shared_ptr<DeviceMapHelper> helper) { _deviceMapHelper = std::move(helper); }
    std::shared_ptr<DeviceMapHelper> const& deviceMapHelper() const { return _deviceMapHelper; }

private:
    bool _eventDeserialized = false;
    std::shared_ptr<DeviceMapHelper> _deviceMapHelper;
};

} // namespace zt::lumivane
