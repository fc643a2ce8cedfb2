#pragma once

// How full the queues of the two page pools are, as statistics of "/decoder/stats": six for the
// packet pool and thirteen for the session pool. The decoder node gathers the depths it knows
// (capture, assembler, write and export; session export, correlate and write); the others are
// asked of the decoder here.

#include "ZtNetwork/StatNode.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zt {

class Decoder;
class FolderNode;

class DecoderPoolStats {
public:
    enum PacketSlot : std::size_t {
        PACKET_CAPTURE_SLOT = 0,
        PACKET_ASSEMBLER_SLOT = 1,
        PACKET_SORT_SLOT = 2,
        PACKET_WRITE_SLOT = 3,
        PACKET_EXPORT_SLOT = 4,
        PACKET_COLLECT_SLOT = 5,
        PACKET_SLOTS = 6
    };
    enum SessionSlot : std::size_t {
        SESSION_FREE_SLOT = 0,
        SESSION_PARSE_SLOT = 1,
        SESSION_PARSED_SLOT = 2,
        SESSION_EXPORT_SLOT = 3,
        SESSION_COMPLETE_SLOT = 4,
        SESSION_SORT_SLOT = 5,
        SESSION_COLLECTID_SLOT = 6,
        SESSION_CORRELATE_SLOT = 7,
        SESSION_WRITE_SLOT = 8,
        SESSION_INDEX_SLOT = 9,
        SESSION_STREAM_SLOT = 10,
        SESSION_PROCWRITE_SLOT = 11,
        SESSION_PROCREAD_SLOT = 12,
        SESSION_SLOTS = 13
    };
    using PacketDepths = std::array<std::uint32_t, PACKET_SLOTS>;
    using SessionDepths = std::array<std::uint32_t, SESSION_SLOTS>;

    /// Creates the nineteen statistics in `folder` and keeps them.
    void addNodes(FolderNode& folder);

    /// Replace the slots the decoder answers for (packet: sort, collect; session: all but export,
    /// correlate and write); the caller's values there are dropped. Read the decoder only.
    static void completePacketDepths(Decoder& decoder, PacketDepths& depths);
    static void completeSessionDepths(Decoder& decoder, SessionDepths& depths);
    /// Set the statistics from the depths; slots without a node (before `addNodes`) are skipped.
    void setPacketDepths(PacketDepths const& depths) const;
    void setSessionDepths(SessionDepths const& depths) const;

    void updatePacketPoolStats(Decoder& decoder, PacketDepths depths) const;
    void updateSessionPoolStats(Decoder& decoder, SessionDepths depths) const;

    template <std::size_t Slot>
    StatNodePtr getPacketPoolStat() const
    {
        static_assert(Slot < PACKET_SLOTS);
        return _packet[Slot];
    }

private:
    std::array<StatNodePtr, PACKET_SLOTS> _packet;
    std::array<StatNodePtr, SESSION_SLOTS> _session;
};

} // namespace zt
