#include "ZtData/Packet/PacketOffset.h"

namespace zt {

void AddPacketOffset(std::vector<PacketOffset>& offsets, char const* name, uint32_t offset, uint32_t length)
{
    offsets.push_back(PacketOffset{name, offset, length, {}});
}

} // namespace zt
