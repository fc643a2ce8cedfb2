#include "ZtDecoderShared/Assembler.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketPageHeader.h"
#include "ZtData/Records/SessionHeader.h"
#include "ZtDecoderShared/PacketParseWorkers.h"
#include "ZtDecoderShared/SessionPageTake.h"
#include "ZtParse/ParserManager.h"
#include "ZtUtils/Threads/MemPage.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace zt {

namespace {

char const* const ASSEMBLER_MODULE = "Packet";

// Rule actions of a packet (low 16 bits of the session flags).
constexpr uint32_t ACTION_KEEP = 0x1;
constexpr uint32_t ACTION_FILTER = 0x2;
constexpr uint32_t ACTION_ASSEMBLE = 0x4;
constexpr uint32_t ACTION_ALERT = 0x8;
// Keep, Filter, Truncate and AppKeep: the session's decisions a stored packet carries.
constexpr uint32_t PACKET_DECISIONS = 0xA03;

constexpr uint32_t TCP_FIN = 0x01;
constexpr uint32_t TCP_SYN = 0x02;
constexpr uint32_t TCP_RST = 0x04;
constexpr uint32_t TCP_ACK = 0x10;

constexpr uint8_t IP_TCP = 6;
constexpr uint16_t PACKET_FLAG_0x400 = 0x400;

uint32_t GetSessionDestinationPipe(AssemblerSharedState const& shared)
{
    if (shared._captureMode == CaptureMode::LOGS) {
        return PCS::SESSION_COLLECTIONID;
    }
    ZtAssert(CaptureMode::NETWORK == shared._captureMode);
    return PCS::SESSION_SORT;
}

/// The next packet of the session forgets its pointer to this one (its id stays).
void InvalidatePacketChain(PacketData* packet)
{
    if (PacketData* next = packet->getSessionNext()) {
        next->clearSessionPrev();
    }
}

PacketPageHeader* pageHeader(MemPage* page)
{
    return page->header<PacketPageHeader>();
}

bool otherSide(PacketData const* packet)
{
    return (packet->getFlags() & PacketData::FLAGS_OTHERSIDE) != 0;
}

/// Gives a parse-output page back to "capture" when the page-taking call ends, also by an error.
class MemPagePutter {
public:
    MemPagePutter(PipelinePoolManager& manager, MemPage* page) : _manager(manager), _page(page) {}
    MemPagePutter(MemPagePutter const&) = delete;
    MemPagePutter& operator=(MemPagePutter const&) = delete;
    ~MemPagePutter()
    {
        _page->clear();
        if (!_manager.put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, _page)) {
            Log::log(LogLevel::Failure, ASSEMBLER_MODULE, "A parse-output page could not go back to capture");
        }
    }

private:
    PipelinePoolManager& _manager;
    MemPage* _page;
};

} // namespace

StreamTuple NormalizeStreamKey(StreamKey const& key)
{
    StreamTuple tuple;
    std::memcpy(tuple.words, key.getKey(), sizeof(tuple.words));
    for (std::size_t word = std::min<std::size_t>(key.getSize() / 8, 5); word < 5; ++word) {
        tuple.words[word] = 0;
    }
    return tuple;
}

std::size_t StreamTupleHash::operator()(StreamTuple const& tuple) const
{
    constexpr uint64_t M = 0xC6A4A7935BD1E995ULL;
    uint64_t h = 0;
    for (uint64_t k : tuple.words) {
        k *= M;
        k ^= k >> 47;
        k *= M;
        h ^= k;
        h *= M;
        h += 0xE6546B64ULL;
    }
    return h;
}

bool StreamTupleEquals::operator()(StreamTuple const& a, StreamTuple const& b) const
{
    return std::equal(std::begin(a.words), std::end(a.words), std::begin(b.words));
}

namespace {

StreamTupleMapKey16 StreamTupleToMapKey(StreamTuple const& tuple)
{
    return {tuple.words[0], tuple.words[1]};
}

StreamTuple SessionToStreamTuple(SessionData const& session)
{
    return NormalizeStreamKey(session.key);
}

} // namespace

namespace {

/// The parser manager's process-wide flag, which its parsers read; a flag of our own while the
/// parser manager has none.
template <class Manager>
std::atomic<bool>& blowOffValveOf()
{
    if constexpr (requires { Manager::_blowOffValve.store(true); }) {
        return Manager::_blowOffValve;
    } else {
        static std::atomic<bool> open{false};
        return open;
    }
}

} // namespace

std::atomic<bool>& Assembler::parseBlowOffValve()
{
    return blowOffValveOf<ParserManager>();
}

Assembler::Assembler(AssemblerSharedState& shared, uint32_t instance)
    : _shared(shared), _sessionsActive16(&_resource16), _sessionsActive40(&_resource40), _instanceId(instance),
      _packetPool(shared._heldPacketPages), _sessionDestinationPipe(GetSessionDestinationPipe(shared)),
      _log(Log::get())
{
    _debugLogging = _log != nullptr && _log->isLogging(LogLevel::Debug);
}

Assembler::~Assembler()
{
    // Pages still held count no longer among the pages of all assemblers.
    _packetPool.clear();
}

uint32_t Assembler::getPacketSourcePipe() const
{
    return PCS::PACKET_ASSEM_0 + _instanceId;
}

uint32_t Assembler::getSessionSourcePipe() const
{
    return PCS::SESSION_EXPORT_0 + _instanceId;
}

void Assembler::setTimeout(uint32_t packetTimeout, uint32_t sessionTimeout)
{
    _packetTimeout = packetTimeout;
    _sessionTimeout = sessionTimeout;
    if (_debugLogging) {
        Log::log(LogLevel::Debug, ASSEMBLER_MODULE,
                 boost::format("Setting assembler timeouts packet(%u) session(%u)") % packetTimeout % sessionTimeout);
    }
}

void Assembler::setSessionSize(uint32_t minimum, uint32_t maximum)
{
    _minSessionSize = minimum;
    _maxSessionSize = maximum == 0 ? 0xFFFFFFFFu : maximum;
    if (_debugLogging) {
        Log::log(LogLevel::Debug, ASSEMBLER_MODULE,
                 boost::format("Setting the min/max session size to %u / %u bytes") % minimum % maximum);
    }
}

// ---------------------------------------------------------------------------------------------
// Allocation and life cycle

void Assembler::allocate(uint32_t packetPages, uint32_t sessions)
{
    if (_packetPool.capacity() != 0 || _sessionsCache.capacity() != 0) {
        ThrowException(LogicError(fi18n("The pool sizes can only be allocated once"), ASSEMBLER_MODULE, 0), __PRETTY_FUNCTION__,
                       __LINE__);
    }
    if (_debugLogging) {
        Log::log(LogLevel::Debug, ASSEMBLER_MODULE,
                 boost::format("Allocating assembler pools sessions(%u), packet pages(%u)") % sessions % packetPages);
    }
    _packetPool.set_capacity(packetPages);
    _packetParsePool.set_capacity(packetPages);
    _sessionsCache.resize(sessions);
    _sessionsFree.set_capacity(sessions);
    _sessionsActive16.reserve(sessions);
    _sessionsActive40.reserve(sessions);
    // One node per record in each map's resource, so that later inserts reuse them.
    for (uint32_t i = 0; i < sessions; ++i) {
        SessionData& session = _sessionsCache[i];
        session.key.reset();
        session.key.setFlags(StreamTuple::IPV4);
        session.key.setIp(i, i);
        _sessionsActive16.emplace(StreamTupleToMapKey(NormalizeStreamKey(session.key)), &session);
        session.key.reset();
        session.key.setFlags(StreamTuple::IPV6);
        session.key.setIp(uint128(i), uint128(i));
        _sessionsActive40.emplace(NormalizeStreamKey(session.key), &session);
        session.reset(true);
        _sessionsFree.push_back(&session);
    }
    _sessionsActive16.clear();
    _sessionsActive40.clear();
    _sessionPageCache.reserve(_shared._maxPacketsPerPage);
}

void Assembler::start()
{
    ZtAssert(_stopped);
    _lastPacketId = 0;
    ZtAssert(_sessionsCache.size() == _sessionsFree.size());
    ZtAssert(_sessionsParsingCount == 0 && _sessionsParsing.empty());
    ZtAssert(_poolManager != nullptr);
    ZtAssert(_shared._maxPacketsPerPage > 0);
    // At least one posted session: with none a time-out could never post, and a flush never end.
    uint32_t const assemblers = std::max<uint32_t>(1, _shared._assemblerCount);
    _maxSessionsParsing = std::max<uint32_t>(1, _poolManager->capacity(PCS::SESSION_POOL) / 2 / assemblers);
    ZtAssert(_sessionPageCache.empty());
    _sessionPageCache.reserve(_shared._maxPacketsPerPage);
    _sessionsSplit = 0;
    _sessionsForced = 0;
    _sessionsTimedOut = 0;
    _packetBytes = 0;
    _clientBytes = 0;
    _serverBytes = 0;
    _clientRetrans = 0;
    _serverRetrans = 0;
    _clientGoodput = 0;
    _serverGoodput = 0;
    _tcpPacketsAfterClose = 0;
    _tcpSessionsClosed = 0;
    ZtAssert(_totalPackets == 0);
    _clockTicked = false;
    _stopped = false;
}

void Assembler::stop()
{
    ZtAssert(empty());
    returnSessionPageCache();
    _stopped = true;
}

void Assembler::returnSessionPageCache()
{
    if (!_sessionPageCache.empty()) {
        bool const put = _poolManager->put(PCS::SESSION_POOL, PCS::SESSION_EMPTY, _sessionPageCache.begin(),
                                           _sessionPageCache.end());
        ZtAssert(put);
        _sessionPageCache.clear();
    }
}

bool Assembler::empty() const
{
    return _packetPool.empty() && _packetParsePool.empty() && _sessionsActive16.empty() &&
           _sessionsActive40.empty() && _sessionsParsing.empty() && _timeoutList.empty() &&
           _sessionsFree.size() == _sessionsCache.size();
}

bool Assembler::full() const
{
    std::size_t const held = _packetPool.size() + _packetParsePool.size();
    ZtAssert(held <= _packetPool.capacity());
    if (held == _packetPool.capacity()) {
        return true;
    }
    return _sessionsFree.size() < _shared._maxPacketsPerPage;
}

// ---------------------------------------------------------------------------------------------
// Taking in packets

std::pair<bool, bool> Assembler::DoesPacketNeedID(PacketData const& packet, PacketParseOutput const& output,
                                                  bool lastOfPage) const
{
    // The capture stage ends a page after a source change. A Control flag elsewhere came with the
    // packet (an imported file can carry any flags) and marks no change: the packet is an ordinary one.
    bool const sourceChange = lastOfPage && (packet.getFlags() & PacketData::FLAGS_CONTROL) != 0 &&
                              (output.flags & PacketParseOutput::FLAG_LOG) == 0;
    bool const needsId = packet.getTime() >= 0 && !sourceChange && (packet.getActions() & ACTION_FILTER) == 0;
    return {needsId, sourceChange};
}

bool Assembler::addPackets()
{
    _gatherParsePosts = true;
    try {
        bool const added = addPacketPage();
        putParsePosts();
        return added;
    } catch (...) {
        putParsePosts();
        throw;
    }
}

bool Assembler::addPacketPage()
{
    if (full() || _sourceChangePending || (logMode() && _sessionsParsingCount > _maxSessionsParsing) ||
        !fillSessionPageCache(true)) {
        return false;
    }
    CapturePagePair pages;
    _poolManager->get(PCS::PACKET_POOL, getPacketSourcePipe(), pages,
                      CapacityPredicate<CapturePagePair>(pages, CapturePagePair::CAPACITY), 0, 0);
    if (pages.size() == 0) {
        return false;
    }
    ZtAssert(pages.size() == CapturePagePair::CAPACITY);
    MemPagePutter outputOwner(*_poolManager, pages.output);
    MemPage* const page = pages.packet;
    ZtAssert(!page->empty());
    ZtAssert(pages.output->size() == 1);
    ZtAssert(pageHeader(pages.output)->refCount() == page->size());
    pageHeader(page)->clear();

    ZtAssert(_packetPool.size() + _packetParsePool.size() < _packetPool.capacity());
    if (logMode()) {
        _packetParsePool.push_back(page);
    } else {
        _packetPool.push_back(page);
    }
    _totalPackets += page->size();

    auto const* outputs = pages.output->read<PacketParseOutput>(0);
    ZtAssert(pages.output->usedBytes() >= page->size() * sizeof(PacketParseOutput));
    uint64_t needIds = 0;
    for (uint32_t i = 0; i < page->size(); ++i) {
        needIds += DoesPacketNeedID(*page->read<PacketData>(i), outputs[i], i + 1 == page->size()).first ? 1 : 0;
    }
    uint64_t const firstId = _shared._packetIdCounter.fetch_add(needIds);
    pageHeader(page)->setPacketIdStart(firstId);

    uint64_t nextId = firstId;
    uint64_t byteSum = 0;
    uint32_t const count = page->size();
    for (uint32_t i = 0; i < count; ++i) {
        PacketData* packet = page->read<PacketData>(i);
        PacketParseOutput const& output = outputs[i];
        if (packet->getTime() < 0) {
            // Cleared but for its bytes; it stays on its page and still joins a session.
            packet->page_reset();
            packet->setPage(page);
            packet->addAction(ACTION_FILTER);
        }
        if (DoesPacketNeedID(*packet, output, i + 1 == count).second) {
            packet->setId(NO_ID);
            --_totalPackets;
            if ((output.flags & SessionData::SESSION_CONTROL_SOURCE_META) != 0) {
                _sessionSource.assign(reinterpret_cast<char const*>(packet->getPayload()), packet->getPayloadSize());
            }
            page->pop_back();
            _sourceChangePending = true;
            break;
        }
        if (packet->getPage() == nullptr && (packet->getFlags() & PacketData::FLAGS_CONTROL) != 0) {
            // A control packet the capture stage passed without a page, which does not end its
            // page, joins as an ordinary packet: its session is posted from this page.
            packet->setPage(page);
        }
        addPacket(*packet, output, nextId, byteSum);
    }
    ZtAssert(nextId == firstId + needIds);
    _clockTicked = false;
    _packetBytes += byteSum;
    pageHeader(page)->addPacketBytes(byteSum);
    return true;
}

void Assembler::addPacket(PacketData& packet, PacketParseOutput const& output, uint64_t& nextId, uint64_t& byteSum)
{
    uint64_t const id = (packet.getActions() & ACTION_FILTER) != 0 ? NO_ID : nextId++;
    packet.setId(id, output.sequence, static_cast<uint8_t>(output.flags & 0xFF));
    // Session links are the assembler's to make; ids a packet brought along are no links.
    packet.setSessionPrevId(0);
    packet.setSessionNextId(0);
    byteSum += packet.getDataSize();

    StreamKey const key = output.key.getSessionKey();
    StreamTuple const tuple = NormalizeStreamKey(key);
    if (!logMode() && packet.getMedium() != PacketData::MEDIUM_FLOW) {
        if (key.getSize() > 4 && key.isSwitched()) {
            packet.addFlags(PacketData::FLAGS_OTHERSIDE);
        }
        bool const found = is40(key) ? findAndUpdateSession(_sessionsActive40, tuple, tuple, &packet, output)
                                     : findAndUpdateSession(_sessionsActive16, StreamTupleToMapKey(tuple), tuple,
                                                            &packet, output);
        if (!found) {
            SessionData* session = takeFreeSession(key);
            addSession(tuple, session, &packet, output.flags);
            _sessionsFree.pop_front();
            ZtAssert(session->isActive() && !session->isParsing());
        }
    } else {
        ZtAssert((logMode() && (output.flags & PacketParseOutput::FLAG_LOG) != 0) ||
                 packet.getMedium() == PacketData::MEDIUM_FLOW);
        packet.setActions(packet.getActions() & ~ACTION_ASSEMBLE);
        // A scratch record: posted as a copy at once, it never becomes active.
        SessionData* scratch = takeFreeSession(key);
        scratch->reset(false);
        StreamData* stream = scratch->addPacket(&packet);
        processParseFlags(scratch, stream, &packet, output.flags);
        processSession(scratch, true);
        if (logMode()) {
            if (!scratch->isDiscarded()) {
                // Filtered or under the minimum size, a log event still travels as its session:
                // the collection-id stage holds its packet until the session arrives.
                scratch->flags |= Session::FILTER;
                postSessionForParse(scratch, true, true);
            }
        } else {
            // The scratch record goes on serving new sessions: a flow packet released later must
            // not unlink (and free a second time) whatever session holds the record then.
            packet.setSession(nullptr);
        }
    }
    _shared.raiseLatestPacketTime(packet.getTime());
}

SessionData* Assembler::takeFreeSession(StreamKey const& key)
{
    ZtAssert(!_sessionsFree.empty());
    SessionData* session = _sessionsFree.front();
    ZtAssert(!session->isActive() && !session->isParsing());
    session->key = key;
    ZtAssert(session->key.getSize() == key.getSize());
    return session;
}

template <class Map, class MapKey>
bool Assembler::findAndUpdateSession(Map& map, MapKey const& mapKey, StreamTuple const& tuple, PacketData* packet,
                                     PacketParseOutput const& output)
{
    auto found = map.find(mapKey);
    if (found == map.end()) {
        return false;
    }
    SessionData* session = found->second;
    ZtAssert(session->isActive());
    bool const maxSizeExceeded = session->dataSize > _maxSessionSize;
    if ((session->flags & Session::TERMINATED) != 0) {
        ZtAssert(!session->isParsing());
        addSplitSession(session, tuple, packet, output);
    } else if (!maxSizeExceeded || session->isParsing()) {
        updateSession(session, packet, output.flags);
    } else if ((session->flags & Session::ASSEMBLED) == 0) {
        ZtAssert(!session->isParsing());
        updateSession(session, packet, output.flags);
        session->flags |= SESSION_SPLIT;
        processSession(session, false);
    } else {
        if (_debugLogging) {
            Log::log(LogLevel::Debug, ASSEMBLER_MODULE,
                     boost::format("Session max size: %lu exceeded with %lu. Splitting session.") %
                         static_cast<unsigned long>(_maxSessionSize) % static_cast<unsigned long>(session->dataSize));
        }
        ++_sessionsSplit;
        addSplitSession(session, tuple, packet, output);
    }
    return true;
}

void Assembler::addSession(StreamTuple const& tuple, SessionData* session, PacketData* packet, uint32_t outputFlags)
{
    ZtAssert(_sessionsActive16.size() + _sessionsActive40.size() < _sessionsCache.size());
    session->reset(false);
    session->setActive(true);
    bool inserted = false;
    if (is40(session->key)) {
        inserted = _sessionsActive40.emplace(tuple, session).second;
    } else {
        inserted = _sessionsActive16.emplace(StreamTupleToMapKey(tuple), session).second;
    }
    ZtAssert(inserted);
    session->timeoutPosition = _timeoutList.insert(_timeoutList.end(), session);
    StreamData* stream = session->addPacket(packet);
    processParseFlags(session, stream, packet, outputFlags);
}

void Assembler::updateSession(SessionData* session, PacketData* packet, uint32_t outputFlags)
{
    if ((session->flags & Session::TERMINATED) != 0) {
        return;
    }
    addPacketToSession(session, packet, outputFlags);
    processTcpClose(session);
}

void Assembler::addPacketToSession(SessionData* session, PacketData* packet, uint32_t outputFlags)
{
    StreamData* stream = session->addPacket(packet);
    _timeoutList.erase(session->timeoutPosition);
    session->timeoutPosition = _timeoutList.insert(_timeoutList.end(), session);
    if ((session->flags & Session::ASSEMBLED) != 0) {
        if ((stream->flags & StreamData::SERVER) != 0) {
            _serverBytes += packet->getDataSize();
            _serverGoodput += packet->getPayloadSize();
        } else {
            _clientBytes += packet->getDataSize();
            _clientGoodput += packet->getPayloadSize();
        }
    } else {
        processParseFlags(session, stream, packet, outputFlags);
    }
}

void Assembler::processParseFlags(SessionData* session, StreamData* stream, PacketData* packet, uint32_t outputFlags)
{
    if ((outputFlags & (TCP_SYN | TCP_ACK)) == (TCP_SYN | TCP_ACK)) {
        stream->flags |= StreamData::SERVER;
        packet->addFlags(PacketData::FLAGS_SERVER);
    } else if ((outputFlags & TCP_SYN) != 0) {
        stream->flags |= StreamData::CLIENT;
        packet->addFlags(PacketData::FLAGS_CLIENT);
    }
    // The source-change mark belongs to a control packet ending its page, which joins no session;
    // carried by a packet that does join one (imported data can), it marks nothing.
    session->flagsNoSave |= outputFlags & ~uint32_t(SessionData::SESSION_CONTROL_SOURCE_META);
    uint16_t const flags = packet->getFlags();
    if ((flags & PacketData::FLAGS_PARTIAL) != 0) {
        session->flags |= Session::PARTIAL;
    }
    if ((flags & PacketData::FLAGS_CORRUPT) != 0) {
        session->flags |= Session::CORRUPT;
    }
    if ((flags & (PacketData::FLAGS_PROTOBUF | PACKET_FLAG_0x400)) != 0) {
        session->flags |= SESSION_PROTOBUF;
    }
    if ((packet->getActions() & ACTION_ALERT) != 0) {
        packet->addFlags(PacketData::FLAGS_ALERT);
    }
}

void Assembler::addSplitSession(SessionData* old, StreamTuple const& tuple, PacketData* packet,
                                PacketParseOutput const& output)
{
    uint16_t const applicationType = old->applicationType;
    uint16_t const splitCounter = old->splitCounter;
    uint32_t const oldStream1 = old->streams[0].flags;
    deleteSession(old);

    SessionData* session = takeFreeSession(output.key.getSessionKey());
    addSession(tuple, session, packet, output.flags);
    _sessionsFree.pop_front();
    ZtAssert(session->isActive() && !session->isParsing());

    session->flags |= SESSION_SPLIT;
    session->splitCounter = static_cast<uint16_t>(splitCounter + 1);
    session->applicationType = applicationType;
    uint32_t role = oldStream1 & (StreamData::CLIENT | StreamData::SERVER);
    if (role == StreamData::CLIENT || role == StreamData::SERVER) {
        bool const sameSide = (oldStream1 & StreamData::OTHER_SIDE) == (session->streams[0].flags & StreamData::OTHER_SIDE);
        if (!sameSide) {
            role = role == StreamData::CLIENT ? StreamData::SERVER : StreamData::CLIENT;
        }
        session->streams[0].flags |= role;
    }
}

void Assembler::processTcpClose(SessionData* session)
{
    if (!_parseAfterTcpClose || session->key.getTransport() != IP_TCP) {
        return;
    }
    if ((session->flagsNoSave & SESSION_CONTROL_TCP_CLOSED) != 0) {
        ++_tcpPacketsAfterClose;
        return;
    }
    if (session->isParsing() || (session->flags & Session::ASSEMBLED) != 0) {
        return;
    }
    bool closed = false;
    if ((session->flagsNoSave & TCP_FIN) != 0) {
        PacketData* p4 = session->last;
        PacketData* p3 = p4 != nullptr ? p4->getSessionPrev() : nullptr;
        PacketData* p2 = p3 != nullptr ? p3->getSessionPrev() : nullptr;
        PacketData* p1 = p2 != nullptr ? p2->getSessionPrev() : nullptr;
        closed = session->packetCount >= 5 && p1 != nullptr && (p1->getTcpFlags() & TCP_FIN) != 0 &&
                 otherSide(p2) != otherSide(p1) && p2->getTcpFlags() == TCP_ACK && otherSide(p3) == otherSide(p2) &&
                 p3->getTcpFlags() == (TCP_FIN | TCP_ACK) && otherSide(p4) != otherSide(p3) &&
                 p4->getTcpFlags() == TCP_ACK;
    } else {
        PacketData const* last1 = session->streams[0].last;
        PacketData const* last2 = session->streams[1].last;
        closed = last1 != nullptr && last2 != nullptr && (last1->getTcpFlags() & TCP_RST) != 0 &&
                 (last2->getTcpFlags() & TCP_RST) != 0;
    }
    if (closed) {
        session->flagsNoSave |= SESSION_CONTROL_TCP_CLOSED;
        ++_tcpSessionsClosed;
        processSession(session, false);
    }
}

void Assembler::eraseFromMap(SessionData* session)
{
    StreamTuple const tuple = SessionToStreamTuple(*session);
    std::size_t const erased =
        is40(session->key) ? _sessionsActive40.erase(tuple) : _sessionsActive16.erase(StreamTupleToMapKey(tuple));
    ZtAssert(erased == 1);
}

void Assembler::deleteSession(SessionData* session)
{
    ZtAssert(session->isParsing() == (_sessionsParsing.find(session) != _sessionsParsing.end()));
    if (session->isActive()) {
        _timeoutList.erase(session->timeoutPosition);
        session->timeoutPosition = SessionData::emptyTimeoutList().end();
        eraseFromMap(session);
        session->setActive(false);
    }
    if (session->isParsing()) {
        return; // freed when its parsed copy comes back
    }
    unlinkSession(session);
    ZtAssert(!session->isActive() && !session->isParsing());
    _sessionsFree.push_back(session);
}

void Assembler::unlinkSession(SessionData* session)
{
    ZtAssert(session->last == nullptr || session->last->getSessionNext() == nullptr);
    for (PacketData* packet = session->last; packet != nullptr; packet = packet->getSessionPrev()) {
        packet->setCollectionHandle(session->collectionHandle);
        packet->setSession(nullptr);
        packet->setActions(session->flags & 0xFFFF);
    }
}

void Assembler::unlinkPacket(PacketData* packet, SessionData* session)
{
    ZtAssert(packet->getSession() == session);
    for (StreamData& stream : session->streams) {
        stream.first = nullptr;
        stream.last = nullptr;
    }
    InvalidatePacketChain(packet);
    if (session->first == packet) {
        session->first = nullptr;
    }
    if (session->last == packet) {
        ZtAssert(packet->getSessionNextId() == 0);
        session->last = nullptr;
        if (_sessionFlush != 0) {
            deleteSession(session);
        } else {
            session->flags |= Session::TERMINATED | Session::FILTER;
            unlinkSession(session);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Time-outs, posting and taking back

void Assembler::clockTick(uint32_t intervalMs)
{
    _debugLogging = _log != nullptr && _log->isLogging(LogLevel::Debug);
    if (_clockTicked && _shared._latestPacketTime.load() <= _lastClock) {
        _shared._latestPacketTime += std::max<int64_t>(1, intervalMs / 1000);
    }
    _lastClock = _shared._latestPacketTime.load();
    _clockTicked = true;
}

bool Assembler::timeoutPacket(bool force, int64_t now)
{
    if (_packetPool.empty() || _sessionsParsingCount >= _maxSessionsParsing || !fillSessionPageCache(true)) {
        return false;
    }
    MemPage* oldest = _packetPool.front();
    bool const leave = force || _packetPool.full() || oldest->empty() || _shared._packetSortFull.load();
    if (!leave) {
        if (_packetTimeout == 0) {
            return false;
        }
        int64_t const newest = oldest->read<PacketData>(oldest->size() - 1)->getTime();
        if (now <= newest + int64_t(_packetTimeout)) {
            return false;
        }
    }
    removeOldestPacketFromAssembler();
    return true;
}

void Assembler::removeOldestPacketFromAssembler()
{
    if (_packetPool.empty()) {
        return;
    }
    MemPage* page = _packetPool.front();
    ZtAssert(page != nullptr);
    _packetPool.pop_front();
    _packetParsePool.push_back(page);
    for (uint32_t i = 0; i < page->size(); ++i) {
        PacketData* packet = page->read<PacketData>(i);
        SessionData* session = packet->getSession();
        if (session == nullptr) {
            continue;
        }
        ZtAssert((session->flagsNoSave & SessionData::SESSION_CONTROL_SOURCE_META) == 0);
        if (session->first == packet && (session->flags & ACTION_ASSEMBLE) != 0) {
            ZtAssert(session->first != nullptr && session->last != nullptr);
            bool const flush = _sessionFlush == 2;
            processSession(session, flush);
            if (flush) {
                deleteSession(session);
                ++_sessionsForced;
            }
        }
    }
}

bool Assembler::timeoutSessions(int64_t now)
{
    if (now == 0 || _sessionTimeout == 0) {
        return false;
    }
    // Signed and wide: a clock near 1970 gives a cutoff below every time, not one that wrapped
    // above all of them.
    int64_t const cutoff = now - int64_t(_sessionTimeout);
    bool did = false;
    while (!_timeoutList.empty() && int64_t(_timeoutList.front()->lastTime) < cutoff &&
           _sessionsParsingCount < _maxSessionsParsing) {
        if (!timeoutSession(_timeoutList.front())) {
            break;
        }
        ++_sessionsTimedOut;
        did = true;
    }
    return did;
}

bool Assembler::timeoutSession(SessionData* session)
{
    if ((session->flags & Session::TERMINATED) == 0 && (session->flags & ACTION_ASSEMBLE) != 0) {
        if (_sessionPageCache.empty() && !fillSessionPageCache(false)) {
            return false;
        }
        processSession(session, true);
    }
    deleteSession(session);
    return true;
}

void Assembler::processSession(SessionData* session, bool flush)
{
    // A session whose first packet has left has nothing to be parsed from.
    if ((session->flags & (Session::ASSEMBLED | Session::FILTER)) != 0 || session->isParsing() ||
        session->first == nullptr) {
        return;
    }
    postSessionForParse(session, flush);
}

void Assembler::postSessionForParse(SessionData* session, bool flush, bool always)
{
    ZtAssert(session->first != nullptr && session->last != nullptr);
    ZtAssert(session->streams[0].first != nullptr && session->streams[0].last != nullptr);
    ZtAssert(session->first->getPage() != nullptr);
    ZtAssert(session->id == 0);
    if (session->payloadSize < _minSessionSize) {
        session->flags |= Session::FILTER;
        if (!always) {
            return;
        }
    }
    if (_sessionPageCache.empty()) {
        ThrowException(Exception(fi18n("Session page cache is empty"), "", 1), __PRETTY_FUNCTION__, __LINE__);
    }
    MemPage* page = _sessionPageCache.back();
    ZtAssert(page != nullptr);
    _sessionPageCache.pop_back();
    page->clear();
    auto* header = new (page->getRaw()) SessionHeader();
    header->numMetas = 0;
    header->pageNumber = 1;
    header->_pageCount = 1;
    header->instance = static_cast<uint16_t>(_instanceId);
    // The session's collection; the parse stage writes it again once the rules have chosen.
    header->handle = session->collectionHandle;

    session->firstPacketId = session->first->getId();
    session->lastPacketId = session->last->getId();
    if (session->firstPacketId == NO_ID || session->lastPacketId == NO_ID) {
        session->firstPacketId = 0;
        session->lastPacketId = 0;
    }
    header->session = *session;
    // The copy carries the stream chains to the parse threads; the record keeps the counters.
    for (StreamData& stream : session->streams) {
        stream.first = nullptr;
        stream.last = nullptr;
    }
    if (flush) {
        ZtAssert(!header->session.isParsing());
        header->link = nullptr;
        session->setDiscarded(true);
    } else {
        header->link = session;
        session->setParsing(true);
        _sessionsParsing.insert(session);
    }
    // Pages leave in order and later packets lie in the same or later pages: one reference on
    // the first packet's page keeps them all.
    pageHeader(session->first->getPage())->addRef();
    ++_sessionsParsingCount;
    if (_gatherParsePosts) {
        _parsePosts.push_back(page);
        return;
    }
    bool const put = _poolManager->put(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED, page);
    ZtAssert(put);
}

void Assembler::putParsePosts()
{
    _gatherParsePosts = false;
    if (_parsePosts.empty()) {
        return;
    }
    bool const put = _poolManager->put(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED, _parsePosts.begin(), _parsePosts.end());
    _parsePosts.clear();
    ZtAssert(put);
}

bool Assembler::fillSessionPageCache(bool fillUp)
{
    if (_stopped) {
        ZtAssert(_sessionPageCache.empty());
        return false;
    }
    if (!fillUp && !_sessionPageCache.empty()) {
        return true;
    }
    std::size_t const capacity = _shared._maxPacketsPerPage;
    ZtAssert(capacity > 0);
    if (_sessionPageCache.size() < capacity) {
        _poolManager->get(PCS::SESSION_POOL, PCS::SESSION_EMPTY, _sessionPageCache,
                          CapacityPredicate<MemPageCache>(_sessionPageCache, capacity), 0, 0);
    }
    return fillUp ? _sessionPageCache.size() == capacity : !_sessionPageCache.empty();
}

bool Assembler::work()
{
    ZtAssert(_packetPool.size() + _packetParsePool.size() <= _packetPool.capacity());
    bool did = false;
    if (_sourceChangePending) {
        if (!_timeoutList.empty()) {
            timeoutSession(_timeoutList.front());
            return true;
        }
        if (_sessionsParsingCount != 0) {
            return false;
        }
        ZtAssert(_sessionsActive16.empty() && _sessionsActive40.empty());
        if (_packetParseWorkers != nullptr) {
            _packetParseWorkers->setSessionSource(_sessionSource);
        }
        _sessionSource.clear();
        _sourceChangePending = false;
        did = true;
    }
    int64_t const now = _shared._latestPacketTime.load();
    bool released = false;
    while (timeoutPacket(false, now)) {
        released = true;
    }
    if (!released && _packetPool.size() + _packetParsePool.size() == _packetPool.capacity() &&
        _packetParsePool.size() < _poolManager->size(PCS::PACKET_POOL, getPacketSourcePipe())) {
        released = timeoutPacket(true, now);
    }
    did |= released;
    did |= timeoutSessions(now);
    if (_sessionsParsingCount < _maxSessionsParsing && _sessionsFree.size() < _shared._maxPacketsPerPage) {
        std::size_t toForce = _shared._maxPacketsPerPage - _sessionsFree.size();
        while (toForce > 0 && !_timeoutList.empty() && _sessionsParsingCount < _maxSessionsParsing) {
            if (!timeoutSession(_timeoutList.front())) {
                break;
            }
            ++_sessionsForced;
            --toForce;
            did = true;
        }
    }
    updateBlowOffValve();
    return did;
}

void Assembler::updateBlowOffValve()
{
    if (!_parseBlowOffValve) {
        return;
    }
    double const load = double(_sessionsParsingCount) / double(_maxSessionsParsing);
    if (!_valveOpen && load > 0.95) {
        _valveOpen = true;
        parseBlowOffValve() = true;
    } else if (_valveOpen && load < 0.7) {
        _valveOpen = false;
        parseBlowOffValve() = false;
    }
}

bool Assembler::finalizeParsing()
{
    bool did = false;
    while (processParsedSessions() != 0) {
        did = true;
    }
    while (removeOldestPacketFromParse()) {
        did = true;
    }
    return did;
}

uint32_t Assembler::processParsedSessions()
{
    StageSessionBatch batch(*_poolManager, PCS::SESSION_POOL, getSessionSourcePipe(), _sessionDestinationPipe,
                            PCS::SESSION_EMPTY, &_parsedLists);
    uint32_t const taken = batch.take();
    for (uint32_t n = 0; n < taken; ++n) {
        processParsedSession(batch.header(n), batch.pages(n).size(), batch.pages(n).pageCount());
    }
    batch.handOn();
    return taken;
}

void Assembler::processParsedSession(SessionHeader& sessionHeader, uint64_t items, uint32_t pageCount)
{
    SessionHeader* header = &sessionHeader;
    SessionData& parsed = header->session;
    uint32_t const numMetas = header->numMetas;
    ZtAssert(numMetas == items ||
             (numMetas == 0 && (parsed.isDiscarded() || (parsed.flags & Session::FILTER) != 0)));
    if (!parsed.isCorrelationResult()) {
        ZtAssert(_sessionsParsingCount > 0);
        --_sessionsParsingCount;
        if (logMode() && parsed.first != nullptr) {
            // The collection-id stage finds a packet's session through this pointer.
            parsed.first->setSession(&parsed);
        }
        auto* record = static_cast<SessionData*>(header->link);
        if (record != nullptr) {
            auto found = _sessionsParsing.find(record);
            ZtAssert(found != _sessionsParsing.end());
            _sessionsParsing.erase(found);
            record->setParsing(false);
            // Parsed once: later packets are counted as they come, and the session is not posted again.
            record->flags = parsed.flags | Session::ASSEMBLED;
            record->streams[0].flags = parsed.streams[0].flags;
            record->streams[1].flags = parsed.streams[1].flags;
            record->applicationType = parsed.applicationType;
            record->collectionHandle = parsed.collectionHandle;
            processSequencingStats(parsed, record);
            if (!record->isActive()) {
                deleteSession(record);
            }
        } else {
            processSequencingStats(parsed, nullptr);
            ZtAssert(parsed.first != nullptr);
            for (PacketData* packet = parsed.first; packet != nullptr; packet = packet->getSessionNext()) {
                packet->setActions(parsed.flags & 0xFFFF);
            }
        }
        ZtAssert(parsed.first != nullptr && parsed.first->getPage() != nullptr);
        pageHeader(parsed.first->getPage())->removeRef();
    }
    _shared._averageCounters.packets += parsed.packetCount;
    _shared._averageCounters.metas += numMetas;
    _shared._averageCounters.sessions += 1;
    if (numMetas != 0) {
        _lastPacketId = std::max<uint64_t>(_lastPacketId, parsed.lastPacketId);
        ZtAssert(header->_pageCount == pageCount);
        if (_shared._disablePacketWrites) {
            parsed.firstPacketId = 0;
            parsed.lastPacketId = 0;
        }
    }
}

void Assembler::processSequencingStats(SessionData& parsed, SessionData* record)
{
    SessionData& src = record != nullptr ? *record : parsed;
    if (StreamData const* client = src.getClientStream()) {
        _clientBytes += client->bytes;
        _clientGoodput += client->payloadBytes;
    }
    if (StreamData const* server = src.getServerStream()) {
        _serverBytes += server->bytes;
        _serverGoodput += server->payloadBytes;
    }
    // Retransmitted bytes were counted once as goodput; they come off it again, never below 0.
    if (StreamData const* client = parsed.getClientStream()) {
        _clientRetrans += client->skippedPackets;
        _clientGoodput -= std::min<uint64_t>(_clientGoodput, client->skippedPayloadBytes);
    }
    if (StreamData const* server = parsed.getServerStream()) {
        _serverRetrans += server->skippedPackets;
        _serverGoodput -= std::min<uint64_t>(_serverGoodput, server->skippedPayloadBytes);
    }
}

bool Assembler::removeOldestPacketFromParse()
{
    if (_packetParsePool.empty()) {
        return false;
    }
    MemPage* page = _packetParsePool.front();
    if (pageHeader(page)->refCount() != 0) {
        return false;
    }
    bool const network = !logMode();
    for (uint32_t i = 0; i < page->size(); ++i) {
        PacketData* packet = page->read<PacketData>(i);
        SessionData* session = packet->getSession();
        if (!_shared._disablePacketWrites && packet->getId() != NO_ID) {
            uint32_t decision = packet->getActions();
            if (session != nullptr) {
                packet->setCollectionHandle(session->collectionHandle);
                packet->addAction(session->flags & PACKET_DECISIONS);
                decision = session->flags;
            }
            if ((decision & ACTION_FILTER) != 0) {
                // A packet that is not stored is linked to nothing.
                packet->setSessionPrevId(0);
                packet->setSessionNextId(0);
            }
        }
        if (network) {
            if (session != nullptr) {
                unlinkPacket(packet, session);
            } else {
                InvalidatePacketChain(packet);
            }
        }
    }
    // Once "sort" has the page, later stages may recycle and refill it: read it first.
    uint64_t const pageBytes = pageHeader(page)->getPacketBytes();
    uint32_t const pagePackets = page->size();
    // The page leaves only once "sort" took it: a full pipeline loses no page.
    if (!_poolManager->put(PCS::PACKET_POOL, PCS::PACKET_SORT, page)) {
        ThrowException(Exception(fi18n("Assembler packet sort pipeline was full and could not push page"), ASSEMBLER_MODULE, 1),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    _packetBytes -= std::min<uint64_t>(_packetBytes, pageBytes);
    _packetParsePool.pop_front();
    ZtAssert(_totalPackets >= pagePackets);
    _totalPackets -= pagePackets;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Flushing

bool Assembler::flushStep()
{
    finalizeParsing();
    if (!_packetPool.empty()) {
        timeoutPacket(true, _shared._latestPacketTime.load());
    }
    return _packetPool.empty() && _packetParsePool.empty() && _sessionsParsingCount == 0;
}

void Assembler::flush()
{
    Log::log(LogLevel::Debug, ASSEMBLER_MODULE, "Flushing the assembler");
    uint32_t const kept = _sessionFlush;
    _sessionFlush = 2;
    try {
        while (!flushStep()) {
        }
    } catch (...) {
        _sessionFlush = kept;
        throw;
    }
    _sessionFlush = kept;
    ZtAssert(_packetPool.empty() && _packetParsePool.empty() && _sessionsParsingCount == 0 &&
             _sessionsActive16.size() + _sessionsActive40.size() + _sessionsFree.size() == _sessionsCache.size());
    for (SessionData* session : _timeoutList) {
        // Terminated placeholders left by session flush 0.
        ZtAssert(session->isActive() && !session->isParsing());
        session->setActive(false);
        session->timeoutPosition = SessionData::emptyTimeoutList().end();
        _sessionsFree.push_back(session);
    }
    _sessionsActive16.clear();
    _sessionsActive40.clear();
    _timeoutList.clear();
    if (isLastAssembler()) {
        _shared._latestPacketTime = 0;
    }
    _clockTicked = false;
    ZtAssert(_totalPackets == 0 && _packetBytes == 0);
    ZtAssert(empty());
}

void Assembler::fastFlush(bool cutChains)
{
    if (isLastAssembler()) {
        MemPageCache queued;
        _poolManager->get(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED, queued, [](MemPage const*) { return true; }, 0,
                          0);
        uint32_t own = 0;
        for (MemPage* page : queued) {
            SessionHeader* header = page->header<SessionHeader>();
            own += header->instance == _instanceId ? 1 : 0;
            // The other assemblers flushed before this one: their records are not ours to touch.
            auto* record = header->instance == _instanceId ? static_cast<SessionData*>(header->link) : nullptr;
            if (record != nullptr) {
                _sessionsParsing.erase(record);
                record->setParsing(false);
                if (!record->isActive()) {
                    _sessionsFree.push_back(record);
                }
                record->setActive(false);
            }
            if (PacketData* first = header->session.first; first != nullptr && first->getPage() != nullptr) {
                pageHeader(first->getPage())->removeRef();
            }
        }
        _sessionsParsingCount -= std::min(_sessionsParsingCount, own);
        if (!queued.empty()) {
            bool const put = _poolManager->put(PCS::SESSION_POOL, PCS::SESSION_EMPTY, queued.begin(), queued.end());
            ZtAssert(put);
        }
    }
    returnSessionPageCache();
    while (true) {
        bool const took = processParsedSessions() != 0;
        if (!took && _sessionsParsingCount == 0) {
            break;
        }
        if (!took) {
            std::this_thread::yield();
        }
    }
    if (_sessionsParsingCount != _sessionsParsing.size()) {
        Log::log(LogLevel::Debug, "Assembler ",
                 "Assembler " + std::to_string(_instanceId) + " Sessions parsing count != _sessionsParsing.size() " +
                     std::to_string(_sessionsParsingCount) + " != " + std::to_string(_sessionsParsing.size()));
    }
    _sessionsParsing.clear();
    for (SessionData* session : _timeoutList) {
        ZtAssert(!session->isParsing());
        session->setActive(false);
        session->timeoutPosition = SessionData::emptyTimeoutList().end();
        _sessionsFree.push_back(session);
    }
    _sessionsActive16.clear();
    _sessionsActive40.clear();
    _timeoutList.clear();
    fastFlushPackets(_packetParsePool, cutChains);
    _packetParsePool.clear();
    fastFlushPackets(_packetPool.local(), cutChains);
    _packetPool.clear();
    _totalPackets = 0;
    _packetBytes = 0;
    if (isLastAssembler()) {
        _shared._latestPacketTime = 0;
    }
    _clockTicked = false;
    ZtAssert(empty());
}

void Assembler::fastFlushPackets(boost::circular_buffer<MemPage*>& pages, bool cutChains)
{
    auto it = pages.begin();
    for (; it != pages.end(); ++it) {
        MemPage* page = *it;
        if (!page->empty() && page->read<PacketData>(0)->getId() > _lastPacketId) {
            break;
        }
        if (cutChains) {
            for (uint32_t i = 0; i < page->size(); ++i) {
                PacketData* packet = page->read<PacketData>(i);
                if (packet->getSessionNextId() > _lastPacketId) {
                    packet->setSessionNextId(0);
                }
            }
        }
    }
    if (pages.begin() != it) {
        bool const put = _poolManager->put(PCS::PACKET_POOL, PCS::PACKET_ID, pages.begin(), it);
        ZtAssert(put);
    }
    for (auto rest = it; rest != pages.end(); ++rest) {
        (*rest)->clear();
    }
    if (it != pages.end()) {
        bool const put = _poolManager->put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, it, pages.end());
        ZtAssert(put);
    }
}

// ---------------------------------------------------------------------------------------------
// Statistics

Assembler::PoolStats Assembler::getPoolStats() const
{
    PoolStats stats;
    stats.sessions = static_cast<uint32_t>(_sessionsCache.size() - _sessionsFree.size());
    stats.packetPages = static_cast<uint32_t>(_packetPool.size() + _packetParsePool.size());
    stats.packets = _totalPackets;
    stats.bytes = _packetBytes;
    MemPage const* oldest = !_packetParsePool.empty() ? _packetParsePool.front()
                            : !_packetPool.empty()   ? _packetPool.front()
                                                     : nullptr;
    MemPage const* newest = !_packetPool.empty()       ? _packetPool.back()
                            : !_packetParsePool.empty() ? _packetParsePool.back()
                                                        : nullptr;
    if (oldest == nullptr || newest == nullptr || oldest->empty() || newest->empty()) {
        return stats;
    }
    timeval32 const a = oldest->read<PacketData>(0)->getTimestamp();
    timeval32 const b = newest->read<PacketData>(0)->getTimestamp();
    int64_t seconds = int64_t(int32_t(b.tv_sec)) - int64_t(int32_t(a.tv_sec));
    int64_t micros = int64_t(b.tv_usec) - int64_t(a.tv_usec);
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    if (seconds < 0 || micros < 0 || micros >= 1000000) {
        return stats;
    }
    stats.timespanSeconds = seconds;
    stats.timespanMicroseconds = micros;
    return stats;
}

Assembler::SessionStats Assembler::getSessionStats() const
{
    return {_sessionsSplit, _sessionsForced,       _sessionsTimedOut,      _clientBytes,  _serverBytes,
            _clientRetrans, _serverRetrans,        _tcpPacketsAfterClose, _tcpSessionsClosed};
}

} // namespace zt
