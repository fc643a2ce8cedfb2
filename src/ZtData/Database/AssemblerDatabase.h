#pragma once

// The one object through which the service reaches its packet, meta and session databases: opens
// them together, makes them agree with each other at every open, forwards plain reads and writes
// and reads whole sessions back with their meta and packet chains. It adds no lock of its own;
// every database locks internally.

#include "ZtData/Database/MetaDatabase.h"
#include "ZtData/Database/PacketDatabase.h"
#include "ZtData/Database/SessionDatabase.h"
#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtData/ObjectStore/ObjectStoreFlags.h"
#include "ZtData/ObjectStore/ObjectStoreIntegrity.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/SessionData.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/exception_ptr.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zt {

class AssemblerDatabase {
public:
    using TruncCallback = std::function<void(std::string const&, std::string const&, std::uint64_t, std::uint64_t,
                                             std::uint64_t, std::uint64_t)>;
    using OpenCallback = std::function<void(AssemblerDatabase*, bool)>;

    // Orders (packet id, session id) pairs by packet id alone.
    struct PacketSessionPairCompare {
        bool operator()(std::pair<std::uint64_t, std::uint64_t> const& a,
                        std::pair<std::uint64_t, std::uint64_t> const& b) const
        {
            return a.first < b.first;
        }
    };

    static char const* SESSION_DB;
    static char const* META_DB;
    static char const* PACKET_DB;

    // Payload limit of whole-session reads meaning "no limit".
    static constexpr std::uint32_t NO_PAYLOAD_LIMIT = 0xFFFFFFFF;
    static constexpr std::uint32_t NOT_FOUND = 0xFFFFFFFF;

    // Session and packet flag bits the reads set or test.
    static constexpr std::uint32_t SESSION_ALERT = 0x8;
    static constexpr std::uint32_t SESSION_PACKETS_REMOVED = 0x4000000;
    static constexpr std::uint32_t STREAM_CLIENT = 0x2;
    static constexpr std::uint32_t STREAM_SERVER = 0x4;

    AssemblerDatabase();
    virtual ~AssemblerDatabase();
    AssemblerDatabase(AssemblerDatabase const&) = delete;
    AssemblerDatabase& operator=(AssemblerDatabase const&) = delete;

    // State and access.
    bool isOpen() const;
    bool isOpenFailure() const { return _openFailure; }
    bool isSessionDbTrimmed() const { return _sessionDbTrimmed; }
    bool isPacketOpen() const { return _packetDb.isOpen(); }
    bool isMetaOpen() const { return _metaDb.isOpen(); }
    bool isSessionOpen() const { return _sessionDb.isOpen(); }
    PacketDatabase& getPacketDatabase() { return _packetDb; }
    PacketDatabase const& getPacketDatabase() const { return _packetDb; }
    MetaDatabase& getMetaDatabase() { return _metaDb; }
    MetaDatabase const& getMetaDatabase() const { return _metaDb; }
    SessionDatabase& getSessionDatabase() { return _sessionDb; }
    SessionDatabase const& getSessionDatabase() const { return _sessionDb; }
    void setTruncCallback(TruncCallback callback) { _truncCallback = callback; }
    void setOpenCallback(OpenCallback callback) { _openCallback = callback; }

    // Configuration; flags take effect at the next open.
    void setWriteCacheSize(std::uint32_t packet, std::uint32_t meta, std::uint32_t session);
    void setMaxStoreCacheSize(std::uint16_t packet, std::uint16_t meta, std::uint16_t session);
    void setMaxFileSize(std::uint32_t packet, std::uint32_t meta, std::uint32_t session);
    // Note the order: session first, packet last. The meta word must keep OBJECT_SIZE_16_BITS
    // (meta store files are written with 16-bit object sizes); a word without it is refused.
    void setFlags(std::uint32_t session, std::uint32_t meta, std::uint32_t packet);
    std::uint32_t getMetaFlags() const { return _metaFlags; }
    std::uint32_t getPacketFlags() const { return _packetFlags; }
    std::uint32_t getSessionFlags() const { return _sessionFlags; }
    void removeFlag(std::uint32_t flags);
    void setHash(std::string const& algorithm, std::string const& databases, File const& directory);
    static void parseLocations(std::string const& packet, std::string const& meta, std::string const& session,
                               std::string const& defaultUnit, std::vector<DbDirectory>& packetOut,
                               std::vector<DbDirectory>& metaOut, std::vector<DbDirectory>& sessionOut,
                               tier::TieredStorage tier);

    // Opening and closing.
    void open(std::vector<DbDirectory> const& packet, std::vector<DbDirectory> const& meta,
              std::vector<DbDirectory> const& session, bool syncPackets);
    void openDbs(std::vector<DbDirectory> const& packet, std::vector<DbDirectory> const& meta,
                 std::vector<DbDirectory> const& session);
    void openPacketDb(std::vector<DbDirectory> locations, boost::exception_ptr& error);
    void openMetaDb(std::vector<DbDirectory> locations, boost::exception_ptr& error);
    void close();
    void flush();
    void fireOpenEvent();
    void fireTruncEvent(std::string const& database, std::string const& file, std::uint64_t a, std::uint64_t b,
                        std::uint64_t c, std::uint64_t d);

    // Totals, ids and ranges.
    std::uint64_t totalPackets() const { return _packetDb.total(); }
    std::uint64_t totalMetas() const { return _metaDb.total(); }
    std::uint64_t totalSessions() const { return _sessionDb.total(); }
    std::uint64_t firstPacketNumber() const { return _packetDb.firstObjectNumber(); }
    std::uint64_t firstMetaNumber() const { return _metaDb.firstObjectNumber(); }
    std::uint64_t firstSessionNumber() const { return _sessionDb.firstObjectNumber(); }
    /// One past the newest stored id (the id the next write gets), 0 while empty: the writers
    /// number from it. `lastStoredPacketNumber` is the newest stored id itself.
    std::uint64_t lastPacketNumber() const { return _packetDb.lastObjectNumber(); }
    std::uint64_t lastStoredPacketNumber() const
    {
        std::uint64_t const next = lastPacketNumber();
        return next != 0 ? next - 1 : 0;
    }
    std::uint64_t lastMetaNumber() const { return _metaDb.lastObjectNumber(); }
    std::uint64_t lastSessionNumber() const { return _sessionDb.lastObjectNumber(); }
    std::uint64_t firstWriteSessionNumber() const { return _sessionDb.getWriteFirstId(); }
    std::uint64_t packetSize(bool recordedOnly) const { return _packetDb.size(recordedOnly); }
    std::uint64_t metaSize(bool recordedOnly) const { return _metaDb.size(recordedOnly); }
    std::uint64_t sessionSize(bool recordedOnly) const { return _sessionDb.size(recordedOnly); }
    std::uint64_t packetSizeMax() const { return _packetDb.calculateMax(tier::Any); }
    std::uint64_t metaSizeMax() const { return _metaDb.calculateMax(tier::Any); }
    std::uint64_t sessionSizeMax() const { return _sessionDb.calculateMax(tier::Any); }
    boost::posix_time::ptime getMostRecentFileCreatedTime() const;
    void validMetaRange(std::uint64_t& first, std::uint64_t& last) const;
    std::pair<std::uint64_t, std::uint64_t> validateSessionRange(std::uint64_t first, std::uint64_t last) const;

    // Plain reads and writes; reads return 1 when read, 0 otherwise.
    std::uint32_t read(std::uint64_t id, PacketData& packet);
    std::uint32_t read(std::uint64_t id, Meta& meta);
    std::uint32_t read(std::uint64_t id, SessionData& session);
    void write(std::uint64_t id, PacketData& packet);
    std::uint64_t write(Session& session);
    std::uint64_t write(std::uint64_t id, Session& session);
    // The sessions appended in one write; returns the first one's id.
    std::uint64_t write(std::vector<Session const*> const& sessions);
    std::uint64_t write(std::vector<Meta>& meta);
    std::uint32_t readPacket(std::uint64_t first, std::uint64_t last, std::deque<PacketData>& packets);
    std::uint32_t readSession(std::uint64_t first, std::uint64_t last, std::vector<SessionData>& sessions);
    std::uint32_t readMeta(std::uint64_t first, std::uint64_t last, std::vector<Meta>& meta);

    // Whole sessions. A payload limit of 0 means none.
    std::uint32_t readFullSession(std::uint64_t id, std::uint32_t payloadLimit, SessionData& session,
                                  std::deque<PacketData>& packets);
    std::uint32_t readSession(std::uint64_t id, std::uint32_t payloadLimit, SessionData& session,
                              std::deque<PacketData>& packets);
    std::uint32_t readSession(std::uint64_t id, std::uint32_t payloadLimit, SessionData& session,
                              std::vector<Meta>& meta, std::deque<PacketData>& packets);
    std::uint32_t readSession(std::uint64_t id, SessionData& session, std::vector<Meta>& meta);
    std::uint32_t readMeta(std::uint64_t sessionId, std::vector<Meta>& meta);
    // The session's packet chain, joined into the session; marks the session incomplete,
    // terminated or packets-removed where the chain is not whole. Returns the packet count.
    std::uint32_t readPackets(std::uint32_t payloadLimit, SessionData& session, std::deque<PacketData>& packets);
    // The chain from a packet id, not joined to anything.
    std::uint32_t readPackets(std::uint32_t payloadLimit, std::uint64_t firstPacketId,
                              std::deque<PacketData>& packets);
    void joinSessionData(SessionData& session, std::deque<PacketData>& packets);
    static std::uint32_t findMetaItem(std::string const& key, std::vector<Meta> const& meta, bool backwards);
    static std::uint32_t findMetaItem(std::string const& key, std::vector<Meta> const& meta, std::uint32_t startPos,
                                      std::uint32_t endPos, bool backwards);
    static void assignSessionAppType(SessionData& session, std::vector<Meta> const& meta);
    int wipeSessionPackets(std::uint64_t sessionId, bool payloadOnly, std::string const& pattern);
    int wipeSessionMeta(std::uint64_t sessionId, std::string const& keys, std::string const& pattern);

    // Consistency repair at open.
    void verifyLastObjectFile(std::vector<DbDirectory> const& locations, std::string const& pattern);
    void verifyLastObjectFileCallback(IntegrityData& data, void* file);
    bool trimCorruption(bool syncPackets);
    void validateChains();

    // Maintenance: remove oldest files created before the time, always keeping the newest.
    std::uint32_t removePacketFilesOlderThan(boost::posix_time::ptime const& time);
    std::uint32_t removeMetaFilesOlderThan(boost::posix_time::ptime const& time);
    std::uint32_t removeSessionFilesOlderThan(boost::posix_time::ptime const& time);

private:
    // Appends the chain from firstPacketId until the payload limit, the end of the packet database,
    // an unreadable packet or a packet whose back link is wrong (brokenLink); a limit or a broken
    // link clears the last kept packet's next id. Returns the id the walk stopped at, 0 at the chain's end.
    std::uint64_t followPacketChain(std::uint32_t payloadLimit, std::uint64_t firstPacketId,
                                    std::deque<PacketData>& packets, bool& brokenLink);

    PacketDatabase _packetDb;
    MetaDatabase _metaDb;
    SessionDatabase _sessionDb;
    TruncCallback _truncCallback;
    OpenCallback _openCallback;
    bool _openFailure = false;
    bool _validateChains = false;
    bool _sessionDbTrimmed = false;
    std::uint32_t _metaFlags = ObjectStoreFlags::OBJECT_SIZE_16_BITS | 0x1000;
    std::uint32_t _packetFlags = 0x1000;
    std::uint32_t _sessionFlags = 0;
    bool _packetDbInUse = true;
};

} // namespace zt
