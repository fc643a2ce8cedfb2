#pragma once

// What all assemblers of a capture system and the packet sort stage share, lock-free: one packet
// id counter, one count of held packet pages, one packet clock and the packet sort stage's
// "too many pages out of order" flag. Plain fields are set before the threads start.

#include "ZtDecoderShared/PcsTypes.h"

#include <atomic>
#include <cstdint>

namespace zt {

class AssemblerDatabase;

/// The share of the pools the assemblers may use; set once per process, 0 while unset.
struct AssemblerPoolSizes {
    static constexpr double MIN_RATIO = 0.1;
    static constexpr double MAX_RATIO = 0.95;

    static constexpr double DEFAULT_RATIO = 0.7;

    double packetPoolRatio = 0;   ///< fraction of the packet pool all assemblers together may hold
    uint32_t sessionPoolSize = 0; ///< session records of all assemblers together

    /// Until the decoder's first set-up gives them: its default ratio, and a session record for
    /// every session page.
    AssemblerPoolSizes withDefaults(uint32_t sessionPoolCapacity) const
    {
        AssemblerPoolSizes sizes = *this;
        if (sizes.packetPoolRatio == 0) {
            sizes.packetPoolRatio = DEFAULT_RATIO;
        }
        if (sizes.sessionPoolSize == 0) {
            sizes.sessionPoolSize = sessionPoolCapacity;
        }
        return sizes;
    }

    /// Every assembler may hold this many pages (the share bounds them together through the
    /// held-page count).
    uint32_t packetPagesPerAssembler(uint32_t packetPoolCapacity) const
    {
        return static_cast<uint32_t>(packetPoolCapacity * packetPoolRatio);
    }
    uint32_t sessionsPerAssembler(uint16_t assemblers) const
    {
        return assemblers == 0 ? 0 : sessionPoolSize / assemblers;
    }
    /// The pages the packet sort stage may hold out of order before it holds the assemblers back.
    uint64_t packetSortPageLimit(uint32_t packetPoolCapacity) const
    {
        return static_cast<uint64_t>(0.8 * (1.0 - packetPoolRatio) * packetPoolCapacity);
    }
};

/// Sums over the parsed sessions taken back since the last statistics step.
struct AssemblerAverageCounters {
    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> metas{0};
    std::atomic<uint64_t> sessions{0};

    void reset()
    {
        packets = 0;
        metas = 0;
        sessions = 0;
    }
};

struct AssemblerSharedState {
    AssemblerDatabase* _database = nullptr;
    std::atomic<uint64_t> _packetIdCounter{0};
    std::atomic<uint64_t> _heldPacketPages{0};
    CaptureMode _captureMode = CaptureMode::NETWORK;
    AssemblerPoolSizes _poolSizes;
    AssemblerAverageCounters _averageCounters;
    uint32_t _maxPacketsPerPage = 0;
    uint16_t _assemblerCount = 1;
    bool _disablePacketWrites = false;
    std::atomic<int64_t> _latestPacketTime{0}; ///< seconds
    std::atomic<bool> _packetSortFull{false};

    /// Raises the packet clock to `time` unless it is already newer.
    void raiseLatestPacketTime(int64_t time)
    {
        int64_t seen = _latestPacketTime.load();
        while (seen < time && !_latestPacketTime.compare_exchange_weak(seen, time)) {
        }
    }
    /// Before the threads start: nothing held, the clock at 0, the sort stage not full.
    void resetForThreads()
    {
        _heldPacketPages = 0;
        _latestPacketTime = 0;
        _packetSortFull = false;
    }
};

} // namespace zt
