#pragma once

// One direction of a session: its packets in a doubly linked chain, counters, times and side
// flags. Assembly puts the chain into TCP sequence order and removes duplicate (and, for
// content, overlapping) segments by relinking; bytes are never copied.

#include <cstdint>

namespace zt {

class PacketData;
template <class CharT>
class basic_const_payload_iterator;

// a - b modulo 2^32 as a signed number; INT32_MIN when exactly half the space apart.
inline int32_t SEQUENCE_COMPARE(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b);
}

class StreamData {
public:
    enum : uint32_t {
        ASSEMBLED = 0x1,
        CLIENT = 0x2,
        SERVER = 0x4,
        OTHER_SIDE = 0x8,
        OVERLAP = 0x10000000,
        HALFWAY = 0x20000000,
        BADLY_SEQUENCED = 0x80000000,
    };
    static constexpr uint32_t COMPARISONS_PER_PACKET = 100;
    static constexpr uint32_t MAX_COMPARISONS = 1000000;

    StreamData() { reset(); }
    void reset();
    void copy(StreamData const& other) { *this = other; }

    PacketData* getFirstPacket() const { return first; }
    void addPacket(PacketData* packet);
    void assemblePackets(bool limited);
    void assemblePacketsContent();
    PacketData* checkDuplicatePacket(PacketData* a, PacketData* b);
    static void skipPacket(PacketData* p);
    static PacketData* swapPacketSequence(PacketData* a, PacketData* b);
    void corruptPackets();

    basic_const_payload_iterator<unsigned char> payload_begin() const;
    basic_const_payload_iterator<unsigned char> payload_end() const;
    basic_const_payload_iterator<char> cpayload_begin() const;
    basic_const_payload_iterator<char> cpayload_end() const;

    PacketData* first;
    PacketData* last;
    uint32_t flags;
    uint32_t payloadBytes;
    uint32_t bytes;
    uint32_t packets;
    uint32_t skippedPackets;
    uint32_t skippedPayloadBytes;
    uint32_t firstTime;
    uint32_t lastTime;

private:
    void drop(PacketData* p);
    void markOverlap(PacketData*& mark, PacketData* p);
    void finishAssembly(PacketData* oldFirst, PacketData* oldLast, uint32_t halfway);
    template <class CharT>
    basic_const_payload_iterator<CharT> beginT() const;
    template <class CharT>
    basic_const_payload_iterator<CharT> endT() const;
};

} // namespace zt
