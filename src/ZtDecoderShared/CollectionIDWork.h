#pragma once

// The collection-id stage of the log decoder: gives every log event's packet and session their
// object ids, one sequence per data collection, and joins the packet pages (packet "id" to
// "write") with their sessions (session "collectionid" to "correlate"). The collection is the one
// the session's page headers name, as for the write and index stages; a packet follows its session.

#include "ZtDecoderShared/DataCollectionMap.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtDecoderShared/SessionPageTake.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory_resource>
#include <unordered_map>
#include <vector>

namespace zt {

class PacketData;

class CollectionIdWork : public PcsWork {
public:
    static constexpr uint64_t NO_ID = ~uint64_t(0);

    /// The last stored numbers of one collection's databases.
    struct LastNumbers {
        uint64_t session = 0;
        uint64_t packet = 0;
    };

    explicit CollectionIdWork(CaptureMode mode);
    ~CollectionIdWork() override;

    /// Counters for the collections in map order: the next ids continue after the last stored
    /// numbers (at least 1). Counters already set stay, so numbering goes on across restarts;
    /// collections beyond them get counters of their own.
    void setObjectIds(std::vector<LastNumbers> const& collections);
    /// The same from the collections' databases (a collection without one starts at 1).
    void setObjectIds(DataCollectionMap const& map);
    void setDisablePacketWrites(bool disable) { _disablePacketWrites = disable; }
    /// Sessions that wait for their packet.
    uint32_t getSessionStats() const { return _heldSessions; }
    /// Packets and sessions of a collection without counters (or whose counter ran out), left without ids.
    uint64_t getUnknownCollectionCount() const { return _unknownCollections; }

    uint32_t work(MemPage* page) override;
    void sync() override;
    void flush() override;
    void doInit(StateManager* /*state*/) override {}

    /// Takes every whole session waiting in "collectionid"; correlation results are numbered
    /// and passed on at once, the others wait for their packet.
    void cacheMetaDataPools();

private:
    /// A session waiting for its packet, found by the address the packet names it with.
    struct HeldSession {
        SessionData const* session;
        SessionPages pages;
    };
    using HeldList = std::list<HeldSession>;
    struct WaitingPage {
        MemPage* page;
        uint32_t next; // the first packet not yet handled
    };

    uint32_t pageDestination() const;
    /// Handles the packets of the waiting pages in order and passes on each finished page;
    /// with `force` a packet whose session has not come is passed on without it.
    void drainWaitingPages(bool force);
    /// False when the packet's session is not held (yet).
    bool joinPacket(PacketData& packet, bool force);
    void numberSession(SessionHeader& header, uint64_t firstPacketId);
    /// A held session that went on: its list becomes a spare.
    void releaseHeld(HeldList::iterator held);
    uint64_t* counter(std::vector<uint64_t>& counters, uint8_t handle);

    std::vector<uint64_t> _sessionIds;
    std::vector<uint64_t> _packetIds;
    /// Sessions waiting for their packet, in the order they came.
    HeldList _metaPools;
    /// Lists for the next pass, made before the pipeline lock; a list whose session went on
    /// comes back here, with its node and page room, so that a pass allocates nothing.
    HeldList _spareHeld;
    std::pmr::unsynchronized_pool_resource _heldMemory;
    std::pmr::unordered_map<SessionData const*, HeldList::iterator> _heldBySession{&_heldMemory};
    std::deque<WaitingPage> _waitingPages;
    CaptureMode _captureMode;
    std::atomic<uint32_t> _heldSessions{0};
    std::atomic<bool> _disablePacketWrites{false};
    std::atomic<uint64_t> _unknownCollections{0};
    uint64_t _unknownLogged = 0;
};

} // namespace zt
