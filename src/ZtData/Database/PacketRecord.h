#pragma once

// The packet engine's object: a packet that can also travel in the engine's state file, which
// hands each object its archive version explicitly.

#include "ZtData/Records/PacketData.h"
#include "ZtStream/Archive.h"

namespace zt {

class PacketRecord : public PacketData {
public:
    PacketRecord() = default;
    PacketRecord(PacketData const& packet) : PacketData(packet) {} // NOLINT: converts like the base
    PacketRecord& operator=(PacketData const& packet)
    {
        PacketData::operator=(packet);
        return *this;
    }

    void serialize(Archive& ar, unsigned int version)
    {
        unsigned int const previous = ar.getVersion();
        ar.setVersion(version);
        try {
            PacketData::serialize(ar);
        } catch (...) {
            ar.setVersion(previous);
            throw;
        }
        ar.setVersion(previous);
    }
};

} // namespace zt
