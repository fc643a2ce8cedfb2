#pragma once

// The assembler of one capture stream: its work takes the capture page pairs of its "assem_"
// pipeline and makes a session of every packet, puts each session into "assembled", takes the
// parsed sessions back from its "export_" pipeline and sends them on ("sort" in network mode,
// "collectionid" in log mode); a packet page goes on to "sort" once all its sessions went on.
// Least form: one session per packet, without flows, time-outs or the assembler database.

#include "ZtDecoderShared/PcsTypes.h"

#include <atomic>
#include <cstdint>
#include <deque>

namespace zt {

class PacketParseWorkers;

class PacketAssembleWork : public PcsWork {
public:
    struct ParseQueueStats {
        uint32_t assembledQueued = 0; ///< sessions waiting in "assembled"
        uint32_t parsedQueued = 0;    ///< parsed sessions waiting in this assembler's "export_" pipeline
        uint32_t inParse = 0;         ///< sessions sent to parse and not back yet
        uint32_t pagesOnParse = 0;    ///< packet pages held until their sessions come back
        uint32_t returnPipeline = 0;  ///< pages in this assembler's "export_" pipeline

        ParseQueueStats& operator+=(ParseQueueStats const& other);
    };

    PacketAssembleWork(uint32_t index, CaptureMode mode);

    uint32_t index() const { return _index; }
    /// Links the work to the parse workers, whose life cycle then follows this work's.
    void setParseWorkers(PacketParseWorkers* workers) { _parseWorkers = workers; }
    void setFastShutdown(std::atomic<bool> const* fast) { _fastShutdown = fast; }
    ParseQueueStats getParseQueueStats() const;

    void doInit(StateManager* state) override;
    void start() override;
    void stop() override;
    void sync() override;
    uint32_t work(MemPage* page) override;
    /// Takes the sessions back until none is out, unless the shutdown is fast.
    bool flushStep() override;
    void flush() override {}

private:
    struct Held {
        uint64_t serial;
        MemPage* packet;
        MemPage* output;
        uint32_t next;        // the next packet to make a session of
        uint32_t outstanding; // sessions not back yet
    };

    bool returnSessions();
    bool takePair();
    bool assemble(Held& held);
    bool releaseDone();
    /// The held pair a returned session came from, or null for a session that is not ours.
    Held* owner(MemPage const* sessionPage);
    /// Every held page back to the capture pipeline; sessions still out no longer return here.
    void releaseAll() noexcept;

    uint32_t _index;
    CaptureMode _mode;
    PacketParseWorkers* _parseWorkers = nullptr;
    std::atomic<bool> const* _fastShutdown = nullptr;
    std::deque<Held> _held;
    uint64_t _nextSerial = 1;
    uint32_t _returnRemaining = 0;
    std::atomic<uint32_t> _inParse{0};
    std::atomic<uint32_t> _pagesOnParse{0};
};

} // namespace zt
