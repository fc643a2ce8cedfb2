#pragma once

// A named byte range of a frame, for showing one packet field by field.

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

struct PacketOffset {
    std::string name;     // token or field name, e.g. "ip.src" or "vlan"
    uint32_t offset = 0;  // from the start of the frame data
    uint32_t length = 0;
    std::string value;    // a display value where the field has one, else empty
};

// Appends a record with an empty value.
void AddPacketOffset(std::vector<PacketOffset>& offsets, char const* name, uint32_t offset, uint32_t length);

} // namespace zt
