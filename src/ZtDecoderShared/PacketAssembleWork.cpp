#include "ZtDecoderShared/PacketAssembleWork.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtDecoderShared/PacketParseWorkers.h"
#include "ZtUtils/Threads/StateManager.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <algorithm>

namespace zt {

namespace {

/// A statistics step runs every this many unsuccessful flush steps, so that the clock moves.
constexpr uint32_t FLUSH_STEPS_PER_SYNC = 1000;
constexpr uint32_t DEFAULT_SYNC_INTERVAL_MS = 1000;

uint32_t assembleClamp32(uint64_t value)
{
    return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
}

void raiseMaximum(std::atomic<uint32_t>& maximum, uint32_t value)
{
    uint32_t seen = maximum.load();
    while (seen < value && !maximum.compare_exchange_weak(seen, value)) {
    }
}

} // namespace

AssembleStats AssembleStats::operator+(AssembleStats const& o) const
{
    AssembleStats r;
    r.sessions = sessions + o.sessions;
    r.packetPages = packetPages + o.packetPages;
    r.packets = packets + o.packets;
    r.sessionsSplit = sessionsSplit + o.sessionsSplit;
    r.sessionsForced = sessionsForced + o.sessionsForced;
    r.sessionsTimedOut = sessionsTimedOut + o.sessionsTimedOut;
    r.packetBytes = packetBytes + o.packetBytes;
    r.clientBytes = clientBytes + o.clientBytes;
    r.serverBytes = serverBytes + o.serverBytes;
    r.clientRetrans = clientRetrans + o.clientRetrans;
    r.serverRetrans = serverRetrans + o.serverRetrans;
    r.pipelinePages = pipelinePages + o.pipelinePages;
    r.timespan = std::max(timespan, o.timespan);
    r.tcpPacketsAfterClose = tcpPacketsAfterClose + o.tcpPacketsAfterClose;
    r.tcpSessionsClosed = tcpSessionsClosed + o.tcpSessionsClosed;
    return r;
}

AssembleRateStats AssembleRateStats::operator+(AssembleRateStats const& o) const
{
    return {clientGoodputCurrent + o.clientGoodputCurrent, clientGoodputMaximum + o.clientGoodputMaximum,
            serverGoodputCurrent + o.serverGoodputCurrent, serverGoodputMaximum + o.serverGoodputMaximum,
            ppsCurrent + o.ppsCurrent,                     ppsMaximum + o.ppsMaximum,
            mpsCurrent + o.mpsCurrent,                     mpsMaximum + o.mpsMaximum};
}

PacketAssembleWork::ParseQueueStats PacketAssembleWork::ParseQueueStats::operator+(ParseQueueStats const& o) const
{
    return {assembledQueue + o.assembledQueue, parsedQueue + o.parsedQueue, totalQueue + o.totalQueue,
            packetQueue + o.packetQueue, exportQueue + o.exportQueue};
}

PacketAssembleWork::KeyDef const PacketAssembleWork::KEYS[KEY_COUNT] = {
    {"assem.timeout.packet", 60, "Seconds allowed before packet is timed out"},
    {"assem.timeout.session", 60, "Seconds allowed before session is timed out"},
    {"assem.minsize", 0, "The minimum size in bytes a session must be"},
    {"assem.maxsize", 8388608, "The maximum size in bytes a session can be"},
    {"assem.pool.session", 0, "The number of sessions currently in the assembler session pool"},
    {"assem.pool.packet.pages", 0, "The number of packet pages currently in the assembler packet pools"},
    {"assem.pool.packets", 0, "The number of packets currently in the assembler packet pools"},
    {"assem.pool.timespan", 0, "The timespan of packets currently in the assembler packet pools"},
    {"assem.session.split", 0, "The number of sessions split due to byte size limits"},
    {"assem.session.forced", 0, "The number of sessions forced out due to pool size limits"},
    {"assem.session.timed", 0, "The number of sessions timed out due to inactivity"},
    {"assem.assem.pool.pages", 0, "The number packet pages held by assembler"},
    {"assem.packet.bytes", 0, "Number of bytes for all packets in assembler"},
    {"assem.client.bytes", 0, "Number of client bytes processed by assembler"},
    {"assem.server.bytes", 0, "Number of server bytes processed by assembler"},
    {"assem.client.retrans", 0, "Number of client packets retransmitted"},
    {"assem.server.retrans", 0, "Number of server packets retransmitted"},
    {"assem.client.goodput.current", 0, "Current client goodput average"},
    {"assem.client.goodput.maximum", 0, "Maximum client goodput seen during assembly"},
    {"assem.server.goodput.current", 0, "Current server goodput average"},
    {"assem.server.goodput.maximum", 0, "Maximum server goodput seen during assembly"},
    {"assem.session.flush", 1, "Specify whether to remove session when done"},
    {"assem.tcp.close", 1, "Specify whether to parse session when tcp finish or reset flags are present"},
    {"assem.blow.off", 0,
     "Specify whether parse fidelity should be reduced when overloaded to try to avoid packet loss"},
    {"assem.tcp.packets.after.close", 0, "Number of packets that have arrived for 'closed' tcp sessions"},
    {"assem.tcp.sessions.closed", 0, "Number of tcp sessions closed and parsed based on flags"},
    {"assem.process.pool.pages", 0, "The number packet pages held by assembler"},
    {"assem.pps.current", 0, "Current packet per session average"},
    {"assem.pps.maximum", 0, "Maximum packet per session seen during assembly"},
    {"assem.mps.current", 0, "Current meta per session average"},
    {"assem.mps.maximum", 0, "Maximum meta per session seen during assembly"},
    {"assem.parse.assembled.queue", 0, "Assembled sessions queued for parse"},
    {"assem.parse.parsed.queue", 0, "Parsed sessions queued for assembler"},
    {"assem.parse.total.queue", 0, "All sessions in parse and parse queues"},
    {"assem.parse.packet.queue", 0, "Packet Pages waiting on parse"},
};

PacketAssembleWork::PacketAssembleWork(AssemblerSharedState& shared, uint32_t index)
    : PcsWork(PCS::PACKET_POOL, WorkUnit::NO_PIPELINE, true, "Assem Work " + std::to_string(index + 1)),
      _assembler(shared, index), _index(index)
{
    setPipelines(PCS::PACKET_ASSEM_0 + index, PCS::PACKET_SORT);
    for (uint32_t k = 0; k < KEY_COUNT; ++k) {
        _pending[k] = KEYS[k].initial;
    }
}

void PacketAssembleWork::validate()
{
    // A capture system given no collection yet (tests of the pipeline alone) has no database to
    // check; one that was given must be open.
    AssemblerDatabase const* database = _assembler.getSharedState()._database;
    if (database != nullptr && !database->isOpen()) {
        ThrowException(LogicError(fi18n("Database not open"), "Decoder", 0), __PRETTY_FUNCTION__, __LINE__);
    }
}

void PacketAssembleWork::doInit(StateManager* state)
{
    // Every capture start initialises the stage again; its keys (and the settings they hold)
    // are registered once per state.
    if (state != nullptr && state != _registeredIn) {
        _registeredIn = state;
        for (uint32_t k = 0; k < KEY_COUNT; ++k) {
            _handles[k] = state->add(key(KEYS[k].name), fi18n(KEYS[k].description), _pending[k]);
        }
    }
    _assembler.setPoolManager(getManager());
    if (PacketParseWorkers* workers = _assembler.getPacketParseWorkers()) {
        workers->init(state);
    }
}

// Once the keys exist the state manager alone holds the values: settings and statistics cross
// threads only through it.
void PacketAssembleWork::setState(Key k, uint64_t value)
{
    if (_handles[k] != 0 && _state != nullptr) {
        _state->set(_handles[k], value);
    } else {
        _pending[k] = value;
    }
}

uint64_t PacketAssembleWork::getState(Key k) const
{
    if (_handles[k] != 0 && _state != nullptr) {
        uint64_t value = 0;
        _state->get(_handles[k], value, false);
        return value;
    }
    return _pending[k];
}

bool PacketAssembleWork::takeChanged(Key k, uint64_t& value)
{
    if (_handles[k] == 0 || _state == nullptr || !_state->modified(_handles[k])) {
        return false;
    }
    _state->get(_handles[k], value, true);
    return true;
}

void PacketAssembleWork::setTimeout(uint32_t packetTimeout, uint32_t sessionTimeout)
{
    setState(TIMEOUT_PACKET, packetTimeout);
    setState(TIMEOUT_SESSION, sessionTimeout);
}

void PacketAssembleWork::setSessionSize(uint32_t minimum, uint32_t maximum)
{
    setState(MIN_SIZE, minimum);
    setState(MAX_SIZE, maximum);
}

void PacketAssembleWork::setSessionFlush(uint32_t mode)
{
    setState(SESSION_FLUSH, mode);
}

void PacketAssembleWork::setParseAfterTcpClose(bool on)
{
    setState(TCP_CLOSE, on ? 1 : 0);
}

void PacketAssembleWork::setParseBlowOffValve(bool on)
{
    setState(BLOW_OFF, on ? 1 : 0);
}

void PacketAssembleWork::setNetFlowCollector(std::string const& /*host*/, uint16_t /*port*/)
{
    // No flow exporter is built yet: sessions are not exported as flow records.
}

void PacketAssembleWork::resetMeters()
{
    _clientGoodputMeter.reset();
    _serverGoodputMeter.reset();
    _packetsPerSessionMeter.reset();
    _metaPerSessionMeter.reset();
}

void PacketAssembleWork::resetMaxStats()
{
    _maxClientGoodput = 0;
    _maxServerGoodput = 0;
    _maxPacketsPerSession = 0;
    _maxMetaPerSession = 0;
}

void PacketAssembleWork::start()
{
    PcsWork::start();
    if (PacketParseWorkers* workers = _assembler.getPacketParseWorkers()) {
        workers->start();
    }
    if (!_allocated) {
        AssemblerSharedState const& shared = _assembler.getSharedState();
        PipelinePoolManager* manager = getManager();
        ZtAssert(manager != nullptr);
        AssemblerPoolSizes const sizes = shared._poolSizes.withDefaults(manager->capacity(PCS::SESSION_POOL));
        _assembler.allocate(sizes.packetPagesPerAssembler(manager->capacity(PCS::PACKET_POOL)),
                            sizes.sessionsPerAssembler(shared._assemblerCount));
        _allocated = true;
    }
    _assembler.setPoolManager(getManager());
    _assembler.start();
    resetMaxStats();
    resetMeters();
}

void PacketAssembleWork::stop()
{
    PcsWork::stop();
    resetMeters();
    _assembler.stop();
    _fastShutdown = false;
    if (PacketParseWorkers* workers = _assembler.getPacketParseWorkers()) {
        workers->stop();
    }
}

uint32_t PacketAssembleWork::work(MemPage* page)
{
    ZtAssert(page == NULL);
    bool did = _assembler.finalizeParsing();
    did |= _assembler.work();
    did |= _assembler.addPackets();
    return did ? KEEP_PAGE : NOTHING_DONE;
}

bool PacketAssembleWork::flushStep()
{
    if (_fastShutdown) {
        return true;
    }
    if (_manager->size(PCS::PACKET_POOL, pipeline()) == 0) {
        return _assembler.flushStep();
    }
    work(nullptr);
    return false;
}

void PacketAssembleWork::flush()
{
    if (_fastShutdown) {
        _assembler.fastFlush(true);
        return;
    }
    uint32_t steps = 0;
    while (!_assembler.flushStep()) {
        if (++steps % FLUSH_STEPS_PER_SYNC == 0) {
            sync();
        }
    }
    _assembler.flush();
}

void PacketAssembleWork::applySettings()
{
    uint64_t a = 0;
    uint64_t b = 0;
    bool const packetChanged = takeChanged(TIMEOUT_PACKET, a);
    bool const sessionChanged = takeChanged(TIMEOUT_SESSION, b);
    if (packetChanged || sessionChanged) {
        _assembler.setTimeout(assembleClamp32(getState(TIMEOUT_PACKET)), assembleClamp32(getState(TIMEOUT_SESSION)));
    }
    bool const minChanged = takeChanged(MIN_SIZE, a);
    bool const maxChanged = takeChanged(MAX_SIZE, b);
    if (minChanged || maxChanged) {
        _assembler.setSessionSize(assembleClamp32(getState(MIN_SIZE)), assembleClamp32(getState(MAX_SIZE)));
    }
    if (takeChanged(SESSION_FLUSH, a)) {
        _assembler.setSessionFlush(assembleClamp32(a));
    }
    if (takeChanged(TCP_CLOSE, a)) {
        _assembler.setParseAfterTcpClose(a != 0);
    }
    if (takeChanged(BLOW_OFF, a)) {
        _assembler.enableParseBlowOffValve(a != 0);
    }
}

void PacketAssembleWork::sync()
{
    PcsWork::sync();
    PipelinePoolManager* manager = getManager();
    if (manager == nullptr) {
        return;
    }
    _assembler.clockTick(manager->threads() > 0 ? manager->getSyncInterval() : DEFAULT_SYNC_INTERVAL_MS);
    applySettings();
    if (_state == nullptr || _handles[0] == 0) {
        return;
    }

    Assembler::PoolStats const pool = _assembler.getPoolStats();
    setState(POOL_SESSION, pool.sessions);
    setState(POOL_PACKET_PAGES, pool.packetPages);
    setState(POOL_PACKETS, pool.packets);
    setState(PACKET_BYTES, pool.bytes);
    setState(PROCESS_POOL_PAGES, manager->size(PCS::PACKET_POOL, pipeline()));
    setState(POOL_TIMESPAN, uint64_t(pool.timespanSeconds));

    Assembler::SessionStats const sessions = _assembler.getSessionStats();
    setState(SESSION_SPLIT, sessions.sessionsSplit);
    setState(SESSION_FORCED, sessions.sessionsForced);
    setState(SESSION_TIMED, sessions.sessionsTimedOut);
    setState(CLIENT_BYTES, sessions.clientBytes);
    setState(SERVER_BYTES, sessions.serverBytes);
    setState(CLIENT_RETRANS, sessions.clientRetrans);
    setState(SERVER_RETRANS, sessions.serverRetrans);
    setState(TCP_PACKETS_AFTER_CLOSE, sessions.tcpPacketsAfterClose);
    setState(TCP_SESSIONS_CLOSED, sessions.tcpSessionsClosed);

    constexpr uint64_t BYTES_PER_MEGABIT = 125000;
    Assembler::RateStats const rate = _assembler.getRateStats();
    _clientGoodputMeter.setTotal(int64_t(rate.clientGoodput / BYTES_PER_MEGABIT));
    _serverGoodputMeter.setTotal(int64_t(rate.serverGoodput / BYTES_PER_MEGABIT));
    uint32_t const clientCurrent = assembleClamp32(uint64_t(std::max<int64_t>(0, _clientGoodputMeter.perSec(true))));
    uint32_t const serverCurrent = assembleClamp32(uint64_t(std::max<int64_t>(0, _serverGoodputMeter.perSec(true))));
    raiseMaximum(_maxClientGoodput, clientCurrent);
    raiseMaximum(_maxServerGoodput, serverCurrent);
    setState(CLIENT_GOODPUT_MAXIMUM, _maxClientGoodput.load());
    setState(SERVER_GOODPUT_MAXIMUM, _maxServerGoodput.load());
    setState(CLIENT_GOODPUT_CURRENT, clientCurrent);
    setState(SERVER_GOODPUT_CURRENT, serverCurrent);

    if (_index == 0) {
        AssemblerAverageCounters& counters = _assembler.getSharedState()._averageCounters;
        uint64_t const count = counters.sessions.load();
        uint64_t const pps = count != 0 ? counters.packets.load() / count : 0;
        uint64_t const mps = count != 0 ? counters.metas.load() / count : 0;
        _packetsPerSessionMeter.addTotal(int64_t(pps));
        _metaPerSessionMeter.addTotal(int64_t(mps));
        raiseMaximum(_maxPacketsPerSession, assembleClamp32(pps));
        raiseMaximum(_maxMetaPerSession, assembleClamp32(mps));
        setState(PPS_MAXIMUM, _maxPacketsPerSession.load());
        setState(MPS_MAXIMUM, _maxMetaPerSession.load());
        setState(PPS_CURRENT, uint64_t(std::max<int64_t>(0, _packetsPerSessionMeter.perSec(true))));
        setState(MPS_CURRENT, uint64_t(std::max<int64_t>(0, _metaPerSessionMeter.perSec(true))));
        counters.reset();
        setState(PARSE_ASSEMBLED_QUEUE, manager->size(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED));
        setState(PARSE_PARSED_QUEUE, manager->size(PCS::SESSION_POOL, PCS::SESSION_PARSED));
    } else {
        for (Key k : {PPS_CURRENT, PPS_MAXIMUM, MPS_CURRENT, MPS_MAXIMUM, PARSE_ASSEMBLED_QUEUE, PARSE_PARSED_QUEUE}) {
            setState(k, 0);
        }
    }

    Assembler::ParseQueue const queue = _assembler.getParseQueueStats();
    setState(PARSE_TOTAL_QUEUE, queue.sessionsParsing);
    setState(PARSE_PACKET_QUEUE, queue.packetPagesOnParse);
    _parsedWaiting.exchange(manager->size(PCS::SESSION_POOL, _assembler.getSessionSourcePipe()));

    if (PacketParseWorkers* workers = _assembler.getPacketParseWorkers()) {
        workers->sync();
    }
}

AssembleStats PacketAssembleWork::statsAssem() const
{
    AssembleStats s;
    s.sessions = assembleClamp32(getState(POOL_SESSION));
    s.packetPages = assembleClamp32(getState(POOL_PACKET_PAGES));
    s.packets = assembleClamp32(getState(POOL_PACKETS));
    s.sessionsSplit = assembleClamp32(getState(SESSION_SPLIT));
    s.sessionsForced = assembleClamp32(getState(SESSION_FORCED));
    s.sessionsTimedOut = assembleClamp32(getState(SESSION_TIMED));
    s.packetBytes = getState(PACKET_BYTES);
    s.clientBytes = getState(CLIENT_BYTES);
    s.serverBytes = getState(SERVER_BYTES);
    s.clientRetrans = assembleClamp32(getState(CLIENT_RETRANS));
    s.serverRetrans = assembleClamp32(getState(SERVER_RETRANS));
    s.pipelinePages = assembleClamp32(getState(PROCESS_POOL_PAGES));
    s.timespan = assembleClamp32(getState(POOL_TIMESPAN));
    s.tcpPacketsAfterClose = assembleClamp32(getState(TCP_PACKETS_AFTER_CLOSE));
    s.tcpSessionsClosed = assembleClamp32(getState(TCP_SESSIONS_CLOSED));
    return s;
}

AssembleRateStats PacketAssembleWork::statsRate() const
{
    return {assembleClamp32(getState(CLIENT_GOODPUT_CURRENT)), assembleClamp32(getState(CLIENT_GOODPUT_MAXIMUM)),
            assembleClamp32(getState(SERVER_GOODPUT_CURRENT)), assembleClamp32(getState(SERVER_GOODPUT_MAXIMUM)),
            assembleClamp32(getState(PPS_CURRENT)),            assembleClamp32(getState(PPS_MAXIMUM)),
            assembleClamp32(getState(MPS_CURRENT)),            assembleClamp32(getState(MPS_MAXIMUM))};
}

PacketAssembleWork::ParseQueueStats PacketAssembleWork::getParseQueueStats() const
{
    ParseQueueStats s;
    auto read = [this](Key k) { return _handles[k] != 0 ? assembleClamp32(getState(k)) : 0u; };
    s.assembledQueue = read(PARSE_ASSEMBLED_QUEUE);
    s.parsedQueue = read(PARSE_PARSED_QUEUE);
    s.totalQueue = read(PARSE_TOTAL_QUEUE);
    s.packetQueue = read(PARSE_PACKET_QUEUE);
    s.exportQueue = _parsedWaiting.load();
    return s;
}

} // namespace zt
