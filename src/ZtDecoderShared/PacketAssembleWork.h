#pragma once

// The pipeline stage that runs one assembler on its own work thread: it registers the
// assembler's settings and statistics with the state manager, hands changed settings to the
// assembler at every statistics step, publishes its statistics there, and drives its start,
// stop and flush.

#include "ZtDecoderShared/Assembler.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtUtils/Performance.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace zt {

class PacketParseWorkers;
class WorkThread;

struct AssembleStats {
    uint32_t sessions = 0;
    uint32_t packetPages = 0;
    uint32_t packets = 0;
    uint32_t sessionsSplit = 0;
    uint32_t sessionsForced = 0;
    uint32_t sessionsTimedOut = 0;
    uint64_t packetBytes = 0;
    uint64_t clientBytes = 0;
    uint64_t serverBytes = 0;
    uint32_t clientRetrans = 0;
    uint32_t serverRetrans = 0;
    uint32_t pipelinePages = 0;
    uint32_t timespan = 0; ///< seconds; the sum keeps the larger
    uint32_t tcpPacketsAfterClose = 0;
    uint32_t tcpSessionsClosed = 0;

    AssembleStats operator+(AssembleStats const& other) const;
};

struct AssembleRateStats {
    uint32_t clientGoodputCurrent = 0;
    uint32_t clientGoodputMaximum = 0;
    uint32_t serverGoodputCurrent = 0;
    uint32_t serverGoodputMaximum = 0;
    uint32_t ppsCurrent = 0;
    uint32_t ppsMaximum = 0;
    uint32_t mpsCurrent = 0;
    uint32_t mpsMaximum = 0;

    AssembleRateStats operator+(AssembleRateStats const& other) const;
};

class PacketAssembleWork : public PcsWork {
public:
    struct ParseQueueStats {
        uint32_t assembledQueue = 0; ///< sessions waiting for the parse threads
        uint32_t parsedQueue = 0;    ///< parsed sessions waiting for the session id stage
        uint32_t totalQueue = 0;     ///< sessions posted and not back yet
        uint32_t packetQueue = 0;    ///< packet pages held until their sessions come back
        uint32_t exportQueue = 0;    ///< parsed sessions waiting in the assembler's "export_" pipeline

        ParseQueueStats operator+(ParseQueueStats const& other) const;
    };

    PacketAssembleWork(AssemblerSharedState& shared, uint32_t index);

    uint32_t index() const { return _index; }
    Assembler& assembler() { return _assembler; }

    void validate() override;
    void doInit(StateManager* state) override;
    void start() override;
    void stop() override;
    void flush() override;
    bool flushStep() override;
    uint32_t work(MemPage* page) override;
    void sync() override;

    void setTimeout(uint32_t packetTimeout, uint32_t sessionTimeout);
    void setSessionSize(uint32_t minimum, uint32_t maximum);
    void setSessionFlush(uint32_t mode);
    void setParseAfterTcpClose(bool on);
    void setParseBlowOffValve(bool on);
    void setFastShutdown(bool fast) { _fastShutdown = fast; }
    void setNetFlowCollector(std::string const& host, uint16_t port);
    /// Gives the assembler the parse workers, whose life cycle then follows this stage's.
    void linkParseWorkers(PacketParseWorkers* workers) { _assembler.setPacketParseWorkers(workers); }
    void setWorkThread(WorkThread* thread) { _workThread = thread; }
    WorkThread* workThread() const { return _workThread; }

    void resetMaxStats();
    AssembleStats statsAssem() const;
    AssembleRateStats statsRate() const;
    ParseQueueStats getParseQueueStats() const;

    /// A setting or statistic key of this assembler: the text and the assembler index.
    std::string key(char const* text) const { return text + std::to_string(_index); }

private:
    // Handles in registration order; see doInit.
    enum Key : uint32_t {
        TIMEOUT_PACKET,
        TIMEOUT_SESSION,
        MIN_SIZE,
        MAX_SIZE,
        POOL_SESSION,
        POOL_PACKET_PAGES,
        POOL_PACKETS,
        POOL_TIMESPAN,
        SESSION_SPLIT,
        SESSION_FORCED,
        SESSION_TIMED,
        ASSEM_POOL_PAGES,
        PACKET_BYTES,
        CLIENT_BYTES,
        SERVER_BYTES,
        CLIENT_RETRANS,
        SERVER_RETRANS,
        CLIENT_GOODPUT_CURRENT,
        CLIENT_GOODPUT_MAXIMUM,
        SERVER_GOODPUT_CURRENT,
        SERVER_GOODPUT_MAXIMUM,
        SESSION_FLUSH,
        TCP_CLOSE,
        BLOW_OFF,
        TCP_PACKETS_AFTER_CLOSE,
        TCP_SESSIONS_CLOSED,
        PROCESS_POOL_PAGES,
        PPS_CURRENT,
        PPS_MAXIMUM,
        MPS_CURRENT,
        MPS_MAXIMUM,
        PARSE_ASSEMBLED_QUEUE,
        PARSE_PARSED_QUEUE,
        PARSE_TOTAL_QUEUE,
        PARSE_PACKET_QUEUE,
        KEY_COUNT,
    };
    struct KeyDef {
        char const* name;
        uint64_t initial;
        char const* description;
    };
    static KeyDef const KEYS[KEY_COUNT];

    void setState(Key key, uint64_t value);
    uint64_t getState(Key key) const;
    /// The setting's value when it changed since the last read.
    bool takeChanged(Key key, uint64_t& value);
    void applySettings();
    void resetMeters();

    Assembler _assembler;
    uint32_t _index;
    WorkThread* _workThread = nullptr;
    uint64_t _handles[KEY_COUNT] = {};
    StateManager* _registeredIn = nullptr; // the state the keys are registered in
    // Settings given before the keys exist become their initial values.
    uint64_t _pending[KEY_COUNT] = {};
    bool _allocated = false;
    std::atomic<uint32_t> _maxClientGoodput{0};
    std::atomic<uint32_t> _maxServerGoodput{0};
    AmountPerSec _clientGoodputMeter{10};
    AmountPerSec _serverGoodputMeter{10};
    std::atomic<uint32_t> _maxPacketsPerSession{0};
    std::atomic<uint32_t> _maxMetaPerSession{0};
    AmountPerSec _packetsPerSessionMeter{10};
    AmountPerSec _metaPerSessionMeter{10};
    std::atomic<uint32_t> _parsedWaiting{0};
    std::atomic<bool> _fastShutdown{false};
};

} // namespace zt
