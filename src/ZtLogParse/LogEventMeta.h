#pragma once

// Where a log event came from, as the capture stage recorded it in the event's header: the
// device's address or host, the forwarder that relayed it, the collector id and the syslog
// priority. The header layout depends on how the event arrived; RFC 5424 events add the
// collector's structured data and protocol-buffer events their own source value.

#include "ZtLogParse/ParseEngine.h"
#include "ZtUtils/Values/Variant.h"

#include <cstddef>
#include <cstdint>

namespace com::ybn::kestrovane::tobren::structs {
class Variant;
}

namespace zt {
struct LogEventHeader;
class Zt5424ParseHelper;
} // namespace zt

namespace zt::lumivane {

class VariableCallback;

struct LogEventSource {
    Variant source;
    Variant forwarder;
};

/// Writes the address, host, forwarder, priority and collector-id meta of the event's header
/// through the callback and returns the event's source and forwarder. A protocol-buffer event
/// without a source value, and an RFC 5424 forwarded event whose structured data lacks the
/// collection context, are read as a source-address header and the header's type is rewritten
/// so; a protocol-buffer event's priority is written into the header. A header whose stored
/// lengths pass `size` writes nothing.
LogEventSource applyLogEventMeta(LogEventHeader& header, std::size_t size, VariableCallback& callback,
                                 ParseEngine::MappedVariables const& variables, uint32_t priority,
                                 com::ybn::kestrovane::tobren::structs::Variant const* protobufSource,
                                 Zt5424ParseHelper const* helper);

/// "device.host", "device.ip" or "device.ipv6" for a Text, IPv4 or IPv6 value; nothing else.
void writeDeviceValue(VariableCallback& callback, ParseEngine::MappedVariables const& variables,
                      Variant const& value);

/// An IPv6 value of a protocol-buffer variant (its low word holds the first eight bytes, first byte
/// lowest).
uint128 structuredIPv6(uint64_t lo, uint64_t hi);

} // namespace zt::lumivane
