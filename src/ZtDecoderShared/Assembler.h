#pragma once

// One assembler: it takes the packet pages of its "assem_" pipeline, links every packet into the
// session of its direction-independent key (in log mode every log event is a session of its own),
// times packets and sessions out, posts each session as a copy on a session page to "assembled",
// takes the parsed copies back from its "export_" pipeline and sends them on, and passes every
// packet page to "sort" once no posted session needs it. Everything runs on the assembler's own
// thread; only the shared state is touched by other assemblers.

#include "ZtData/Records/SessionData.h"
#include "ZtData/Records/StreamTuple.h"
#include "ZtDecoderShared/AssemblerSharedState.h"
#include "ZtDecoderShared/SessionPageTake.h"
#include "ZtUtils/FastSingleItemAllocator.h"

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zt {

struct SessionHeader;

class Log;
class MemPage;
class PacketData;
class PacketParseWorkers;
class PipelinePoolManager;
struct PacketParseOutput;

/// The key bytes beyond the key size zeroed, so tuples hash and compare without a length.
StreamTuple NormalizeStreamKey(StreamKey const& key);

using StreamTupleMapKey16 = std::pair<uint64_t, uint64_t>;

struct StreamTupleHash {
    std::size_t operator()(StreamTupleMapKey16 const& key) const
    {
        uint64_t const a = key.first;
        uint64_t const b = key.second;
        return a ^ (b + (a << 6) + (a >> 2) + 0x9E3779B9ULL);
    }
    std::size_t operator()(StreamTuple const& tuple) const;
};

struct StreamTupleEquals {
    bool operator()(StreamTupleMapKey16 const& a, StreamTupleMapKey16 const& b) const { return a == b; }
    bool operator()(StreamTuple const& a, StreamTuple const& b) const;
};

/// Pages taken from a pipeline and held in order.
class MemPageCache : public std::vector<MemPage*> {
public:
    void append(MemPage* page) { push_back(page); }
};

/// The packet pages an assembler collects sessions in, oldest first; every page counts in the
/// pages held by all assemblers together.
class SharedCapPacketPool {
public:
    explicit SharedCapPacketPool(std::atomic<uint64_t>& held) : _held(held) {}

    void set_capacity(std::size_t capacity) { _ring.set_capacity(capacity); }
    std::size_t capacity() const { return _ring.capacity(); }
    std::size_t size() const { return _ring.size(); }
    bool empty() const { return _ring.empty(); }
    /// Its own ring is full, or all assemblers together hold its capacity.
    bool full() const { return _ring.full() || _held.load() >= _ring.capacity(); }
    MemPage* front() const { return _ring.front(); }
    MemPage* back() const { return _ring.back(); }
    void push_back(MemPage* page)
    {
        _ring.push_back(page);
        ++_held;
    }
    void pop_front()
    {
        _ring.pop_front();
        --_held;
    }
    void clear()
    {
        _held -= _ring.size();
        _ring.clear();
    }
    boost::circular_buffer<MemPage*>& local() { return _ring; }

private:
    boost::circular_buffer<MemPage*> _ring;
    std::atomic<uint64_t>& _held;
};

class Assembler {
public:
    // Session flag bits the assembler sets beside those of zt::Session.
    static constexpr uint32_t SESSION_SPLIT = 0x8000000;
    static constexpr uint32_t SESSION_PROTOBUF = 0x8000;
    // flagsNoSave: the TCP close was seen.
    static constexpr uint32_t SESSION_CONTROL_TCP_CLOSED = 0x10000000;
    static constexpr uint64_t NO_ID = ~uint64_t(0);

    struct PoolStats {
        uint32_t sessions = 0;
        uint32_t packetPages = 0;
        uint32_t packets = 0;
        uint64_t bytes = 0;
        int64_t timespanSeconds = 0;
        int64_t timespanMicroseconds = 0;
    };
    struct SessionStats {
        uint32_t sessionsSplit = 0;
        uint32_t sessionsForced = 0;
        uint32_t sessionsTimedOut = 0;
        uint64_t clientBytes = 0;
        uint64_t serverBytes = 0;
        uint32_t clientRetrans = 0;
        uint32_t serverRetrans = 0;
        uint32_t tcpPacketsAfterClose = 0;
        uint32_t tcpSessionsClosed = 0;
    };
    struct RateStats {
        uint64_t clientGoodput = 0;
        uint64_t serverGoodput = 0;
    };
    struct ParseQueue {
        uint32_t sessionsParsing = 0;
        uint32_t packetPagesOnParse = 0;
    };

    Assembler(AssemblerSharedState& shared, uint32_t instance);
    Assembler(Assembler const&) = delete;
    Assembler& operator=(Assembler const&) = delete;
    ~Assembler();

    /// Sizes the page rings and the session pool; once only.
    void allocate(uint32_t packetPages, uint32_t sessions);
    void start();
    void stop();

    /// Takes parsed sessions back and releases the packet pages nobody needs any more.
    bool finalizeParsing();
    /// Time-outs and limits.
    bool work();
    /// Takes in at most one packet page.
    bool addPackets();
    /// One step of an orderly flush; true when nothing is left.
    bool flushStep();
    void flush();
    /// Drops what is still queued for parsing, waits for what is parsing, and sends on only the
    /// packets of written sessions.
    void fastFlush(bool cutChains);
    void clockTick(uint32_t intervalMs);

    void setTimeout(uint32_t packetTimeout, uint32_t sessionTimeout);
    void setSessionSize(uint32_t minimum, uint32_t maximum);
    void setSessionFlush(uint32_t mode) { _sessionFlush = mode; }
    void setParseAfterTcpClose(bool on) { _parseAfterTcpClose = on; }
    void enableParseBlowOffValve(bool on) { _parseBlowOffValve = on; }
    void setPoolManager(PipelinePoolManager* manager) { _poolManager = manager; }
    void setPacketParseWorkers(PacketParseWorkers* workers) { _packetParseWorkers = workers; }

    uint32_t getInstanceID() const { return _instanceId; }
    AssemblerSharedState& getSharedState() { return _shared; }
    PacketParseWorkers* getPacketParseWorkers() const { return _packetParseWorkers; }
    uint32_t getPacketSourcePipe() const;
    uint32_t getSessionSourcePipe() const;
    uint32_t getMaxSessionsParsing() const { return _maxSessionsParsing; }
    bool isValveOpen() const { return _valveOpen; }
    bool empty() const;
    bool full() const;

    PoolStats getPoolStats() const;
    SessionStats getSessionStats() const;
    RateStats getRateStats() const { return {_clientGoodput, _serverGoodput}; }
    ParseQueue getParseQueueStats() const
    {
        return {_sessionsParsingCount, static_cast<uint32_t>(_packetParsePool.size())};
    }

    /// The process-wide flag by which the parsers reduce their fidelity while the parse queues
    /// are near full.
    static std::atomic<bool>& parseBlowOffValve();

private:
    using SessionMap16 = std::pmr::unordered_map<StreamTupleMapKey16, SessionData*, StreamTupleHash, StreamTupleEquals>;
    using SessionMap40 = std::pmr::unordered_map<StreamTuple, SessionData*, StreamTupleHash, StreamTupleEquals>;
    using ParsingSet = std::set<SessionData*, std::less<>, ZtFastSingleAllocator<SessionData*, 256, false>>;

    bool is40(StreamKey const& key) const { return key.getSize() == 40; }
    bool logMode() const { return _shared._captureMode == CaptureMode::LOGS; }

    /// Needs an id, is a source change.
    std::pair<bool, bool> DoesPacketNeedID(PacketData const& packet, PacketParseOutput const& output,
                                           bool lastOfPage) const;
    void addPacket(PacketData& packet, PacketParseOutput const& output, uint64_t& nextId, uint64_t& byteSum);
    template <class Map, class MapKey>
    bool findAndUpdateSession(Map& map, MapKey const& mapKey, StreamTuple const& tuple, PacketData* packet,
                              PacketParseOutput const& output);
    SessionData* takeFreeSession(StreamKey const& key);
    void addSession(StreamTuple const& tuple, SessionData* session, PacketData* packet, uint32_t outputFlags);
    void updateSession(SessionData* session, PacketData* packet, uint32_t outputFlags);
    void addPacketToSession(SessionData* session, PacketData* packet, uint32_t outputFlags);
    void processParseFlags(SessionData* session, StreamData* stream, PacketData* packet, uint32_t outputFlags);
    void addSplitSession(SessionData* old, StreamTuple const& tuple, PacketData* packet,
                         PacketParseOutput const& output);
    void processTcpClose(SessionData* session);
    void deleteSession(SessionData* session);
    void unlinkSession(SessionData* session);
    void unlinkPacket(PacketData* packet, SessionData* session);
    void eraseFromMap(SessionData* session);

    bool timeoutPacket(bool force, int64_t now);
    void removeOldestPacketFromAssembler();
    bool timeoutSessions(int64_t now);
    bool timeoutSession(SessionData* session);
    void processSession(SessionData* session, bool flush);
    /// `always` posts also a session under the minimum size (a log event must reach the
    /// collection-id stage to free its packet).
    void postSessionForParse(SessionData* session, bool flush, bool always = false);
    bool fillSessionPageCache(bool fillUp);
    /// Takes back the parsed sessions waiting, in one locked pass; returns how many.
    uint32_t processParsedSessions();
    /// One parsed session taken back, with the item and page counts of its pages.
    void processParsedSession(SessionHeader& header, uint64_t items, uint32_t pages);
    /// addPackets' work, with the parse posts gathered.
    bool addPacketPage();
    /// Hands on the parse posts gathered since `_gatherParsePosts` was set, in one put.
    void putParsePosts();
    void processSequencingStats(SessionData& parsed, SessionData* record);
    bool removeOldestPacketFromParse();
    void fastFlushPackets(boost::circular_buffer<MemPage*>& pages, bool cutChains);
    void returnSessionPageCache();
    void updateBlowOffValve();
    bool isLastAssembler() const { return _shared._assemblerCount == _instanceId + 1; }

    AssemblerSharedState& _shared;
    uint64_t _lastPacketId = 0;
    uint32_t _packetTimeout = 0;
    uint32_t _sessionTimeout = 0;
    uint32_t _maxSessionSize = 0;
    uint32_t _minSessionSize = 0;
    uint32_t _sessionFlush = 1;
    std::vector<SessionData> _sessionsCache;
    boost::circular_buffer<SessionData*> _sessionsFree;
    std::pmr::unsynchronized_pool_resource _resource16;
    SessionMap16 _sessionsActive16;
    std::pmr::unsynchronized_pool_resource _resource40;
    SessionMap40 _sessionsActive40;
    MemPageCache _sessionPageCache;
    // While a page of packets is added, the sessions it posts for parsing go out together.
    std::vector<MemPage*> _parsePosts;
    bool _gatherParsePosts = false;
    ParsingSet _sessionsParsing;
    uint32_t _sessionsParsingCount = 0;
    uint32_t _instanceId;
    SessionData::TimeoutList _timeoutList;
    SharedCapPacketPool _packetPool;
    boost::circular_buffer<MemPage*> _packetParsePool;
    PipelinePoolManager* _poolManager = nullptr;
    PacketParseWorkers* _packetParseWorkers = nullptr;
    std::string _sessionSource;
    uint32_t _sessionsSplit = 0;
    uint32_t _sessionsForced = 0;
    uint32_t _sessionsTimedOut = 0;
    uint64_t _packetBytes = 0;
    uint64_t _clientBytes = 0;
    uint64_t _serverBytes = 0;
    uint32_t _clientRetrans = 0;
    uint32_t _serverRetrans = 0;
    uint64_t _clientGoodput = 0;
    uint64_t _serverGoodput = 0;
    int64_t _lastClock = 0;
    uint32_t _totalPackets = 0;
    uint32_t _tcpPacketsAfterClose = 0;
    uint32_t _tcpSessionsClosed = 0;
    uint32_t _sessionDestinationPipe;
    // The lists the parsed sessions are taken into, kept from pass to pass.
    StageSessionLists _parsedLists;
    Log* _log;
    uint32_t _maxSessionsParsing = 0;
    bool _debugLogging = false;
    bool _stopped = true;
    bool _clockTicked = false;
    bool _sourceChangePending = false;
    bool _parseAfterTcpClose = false;
    bool _valveOpen = false;
    bool _parseBlowOffValve = false;
};

} // namespace zt
