#pragma once

// The header area of a packet page (and of its parse-output page): how many parts of the
// system still refer to the page, the bytes of its packets and the id of its first packet.

#include "ZtCore/Assert.h"

#include <cstdint>

namespace zt {

struct PacketPageHeader {
    void clear()
    {
        _referenceCount = 0;
        _packetBytes = 0;
        _packetIdStart = 0;
    }
    void addRef() { ++_referenceCount; }
    void removeRef()
    {
        ZtAssert(_referenceCount > 0);
        --_referenceCount;
    }
    uint64_t refCount() const { return _referenceCount; }
    void addPacketBytes(uint64_t bytes) { _packetBytes += bytes; }
    uint64_t getPacketBytes() const { return _packetBytes; }
    void setPacketIdStart(uint64_t id) { _packetIdStart = id; }
    uint64_t getPacketIdStart() const { return _packetIdStart; }

    uint64_t _referenceCount = 0;
    uint64_t _packetBytes = 0;
    uint64_t _packetIdStart = 0;
};

} // namespace zt
