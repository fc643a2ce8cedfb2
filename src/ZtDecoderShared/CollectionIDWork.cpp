#include "ZtDecoderShared/CollectionIDWork.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/Records/PacketData.h"
#include "ZtDecoderShared/DataCollection.h"

#include <algorithm>

namespace zt {

namespace {
constexpr uint32_t FILTERED_ACTION = 0x2;
}

CollectionIdWork::CollectionIdWork(CaptureMode mode)
    : PcsWork(PCS::PACKET_POOL, NO_PIPELINE, false, "Collection ID Work"), _captureMode(mode)
{
}

CollectionIdWork::~CollectionIdWork() = default;

void CollectionIdWork::setObjectIds(std::vector<LastNumbers> const& collections)
{
    for (size_t i = _sessionIds.size(); i < collections.size(); ++i) {
        _sessionIds.push_back(std::max<uint64_t>(1, collections[i].session));
        _packetIds.push_back(std::max<uint64_t>(1, collections[i].packet));
    }
}

void CollectionIdWork::setObjectIds(DataCollectionMap const& map)
{
    std::vector<LastNumbers> collections;
    for (DataCollection const* collection : map) {
        AssemblerDatabase const* database = databaseOf(collection);
        collections.push_back(database != nullptr
                                  ? LastNumbers{database->lastSessionNumber(), database->lastPacketNumber()}
                                  : LastNumbers{});
    }
    setObjectIds(collections);
}

uint32_t CollectionIdWork::pageDestination() const
{
    return _disablePacketWrites ? PCS::PACKET_CAPTURE : PCS::PACKET_WRITE;
}

uint64_t* CollectionIdWork::counter(std::vector<uint64_t>& counters, uint8_t handle)
{
    // A counter at all ones (a damaged last number) would hand out the "no id" mark and then wrap.
    if (handle >= counters.size() || counters[handle] == NO_ID) {
        ++_unknownCollections;
        return nullptr;
    }
    return &counters[handle];
}

void CollectionIdWork::cacheMetaDataPools()
{
    if (_manager == nullptr) {
        return;
    }
    uint32_t taken = StageSessionBatch::MAX_SESSIONS;
    while (taken == StageSessionBatch::MAX_SESSIONS) {
        // Every whole session waiting is taken in one locked pass, into lists made before it.
        while (_spareHeld.size() < StageSessionBatch::MAX_SESSIONS) {
            _spareHeld.push_back(HeldSession{nullptr, SessionPages(*_manager, PCS::SESSION_POOL, PCS::SESSION_COLLECTIONID,
                                                                   PCS::SESSION_CORRELATE, 30000, 1)});
            _spareHeld.back().pages.setFlushOnClear(true);
        }
        auto sink = _spareHeld.begin();
        // Groups are handed out in order, one call each.
        auto sinkFor = [&sink, first = true](uint32_t) mutable -> SessionPages& {
            if (!first) {
                ++sink;
            }
            first = false;
            return sink->pages;
        };
        taken = _manager->getWholeGroups(PCS::SESSION_POOL, PCS::SESSION_COLLECTIONID, sinkFor, SessionGetPredicate(),
                                         StageSessionBatch::MAX_SESSIONS);
        auto next = _spareHeld.begin();
        uint32_t n = 0;
        try {
            for (; n < taken; ++n) {
                auto const current = next++;
                SessionHeader* header = current->pages.getHeader<SessionHeader>();
                if (header->session.isCorrelationResult()) {
                    // Results have no packet: numbered at once.
                    if (uint64_t* counterOf = counter(_sessionIds, header->handle)) {
                        header->session.id = (*counterOf)++;
                    } else {
                        header->session.flags |= Session::FILTER;
                    }
                    current->pages.flush();
                    continue;
                }
                current->session = &header->session;
                _heldBySession.emplace(current->session, current);
                _metaPools.splice(_metaPools.end(), _spareHeld, current);
                ++_heldSessions;
            }
        } catch (...) {
            // The sessions not yet handled go on as they are; no spare list keeps pages.
            for (++n; n < taken && next != _spareHeld.end(); ++n, ++next) {
                try {
                    next->pages.flush();
                } catch (...) {
                }
            }
            throw;
        }
    }
}

void CollectionIdWork::numberSession(SessionHeader& header, uint64_t firstPacketId)
{
    SessionData& session = header.session;
    if (header.numMetas == 0 || (session.flags & Session::FILTER) != 0) {
        return;
    }
    if (uint64_t* next = counter(_sessionIds, header.handle)) {
        session.id = (*next)++;
        session.firstPacketId = firstPacketId == NO_ID ? 0 : firstPacketId;
    } else {
        // Without an id the session cannot be stored: it goes on filtered, not unnumbered.
        session.flags |= Session::FILTER;
    }
}

bool CollectionIdWork::joinPacket(PacketData& packet, bool force)
{
    ZtAssert(packet.getSessionPrev() == nullptr);
    ZtAssert(packet.getSessionPrevId() == 0);
    ZtAssert(packet.getSessionNext() == nullptr);
    ZtAssert(packet.getSessionNextId() == 0);
    SessionData* session = packet.getSession();
    ZtAssert(session);

    auto const found = _heldBySession.find(session);
    auto const held = found != _heldBySession.end() ? found->second : _metaPools.end();
    if (held == _metaPools.end() && !force) {
        // The session's pages are not all queued yet; the packet waits for them.
        return false;
    }

    if (held != _metaPools.end()) {
        // An event's packet is stored in its session's collection, which the parse chose.
        packet.setCollectionHandle(held->pages.getHeader<SessionHeader>()->handle);
    }
    uint64_t id = NO_ID;
    if ((packet.getActions() & FILTERED_ACTION) == 0 && !_disablePacketWrites) {
        if (uint64_t* next = counter(_packetIds, packet.getCollectionHandle())) {
            id = (*next)++;
        }
    }
    packet.setId(id);

    if (held != _metaPools.end()) {
        numberSession(*held->pages.getHeader<SessionHeader>(), id);
        held->pages.flush();
        releaseHeld(held);
    }
    return true;
}

void CollectionIdWork::releaseHeld(HeldList::iterator held)
{
    _heldBySession.erase(held->session);
    held->session = nullptr;
    _spareHeld.splice(_spareHeld.end(), _metaPools, held);
    --_heldSessions;
}

void CollectionIdWork::drainWaitingPages(bool force)
{
    cacheMetaDataPools();
    while (!_waitingPages.empty()) {
        WaitingPage& waiting = _waitingPages.front();
        while (waiting.next < waiting.page->size()) {
            if (!joinPacket(*waiting.page->read<PacketData>(waiting.next), force)) {
                return;
            }
            ++waiting.next;
        }
        uint32_t const destination = pageDestination();
        if (!_manager->put(_pool, destination, waiting.page)) {
            ThrowException(Exception(fi18n("Pipeline %1% is full, a packet page could not be passed on", destination),
                                     "Decoder", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        _waitingPages.pop_front();
    }
}

uint32_t CollectionIdWork::work(MemPage* page)
{
    if (_captureMode == CaptureMode::NETWORK) {
        return pageDestination();
    }
    if (page->empty()) {
        return getEmptyPipeline();
    }
    // Pages keep their order: a page waits behind one whose packets wait for their sessions.
    _waitingPages.push_back(WaitingPage{page, 0});
    drainWaitingPages(false);
    return KEEP_PAGE;
}

void CollectionIdWork::sync()
{
    PcsWork::sync();
    if (_manager != nullptr) {
        drainWaitingPages(false);
    }
    uint64_t const unknown = _unknownCollections;
    if (unknown != _unknownLogged) {
        Log::log(LogLevel::Warning, "Decoder",
                 fi18n("%1% packets and sessions of a collection without object ids were not stored",
                       unknown - _unknownLogged));
        _unknownLogged = unknown;
    }
}

void CollectionIdWork::flush()
{
    PcsWork::flush();
    if (_manager == nullptr) {
        return;
    }
    // At stop nothing more arrives: packets without their session go on, and held sessions
    // are numbered as those whose packet is not stored, so none goes on unnumbered.
    drainWaitingPages(true);
    while (!_metaPools.empty()) {
        numberSession(*_metaPools.front().pages.getHeader<SessionHeader>(), NO_ID);
        _metaPools.front().pages.flush();
        releaseHeld(_metaPools.begin());
    }
}

} // namespace zt
