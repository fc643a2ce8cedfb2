#pragma once

// The packet database: every captured packet or log event under its 64-bit id, in native or
// pcapng store files of a rolling database. Reads pass an optional read throttle first. Member
// templates of the base are defined in ObjectStoreDatabaseImpl.h.

#include "ZtData/Database/MetaDatabase.h"
#include "ZtData/Database/PacketDatabaseFactory.h"
#include "ZtUtils/Throttle.h"
#include "ZtData/ObjectStore/ObjectStoreDatabase.h"
#include "ZtData/Records/Timeval32.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <iterator>
#include <type_traits>
#include <vector>

namespace zt {

// Orders packets by time (seconds, then microseconds).
struct PacketTimeLessThan {
    bool operator()(PacketData const& a, PacketData const& b) const { return a.getTimestamp() < b.getTimestamp(); }
};

class PacketDatabase : public ObjectStoreDatabase<PacketDatabaseFactory> {
public:
    using Base = ObjectStoreDatabase<PacketDatabaseFactory>;

    static constexpr char const* FILE_NAME = "packet";
    static constexpr char const* ZT_FILE_EXTENSION = "ztpdb";
    static constexpr char const* PCAP_FILE_EXTENSION = "pcapng";
    static constexpr std::uint32_t MAGIC = 0x704CBAD2;
    static constexpr std::uint32_t VERSION = 8;

    PacketDatabase();
    ~PacketDatabase() override;

    bool open(DbStorageLocations const& locations);
    void setPCap(bool pcap);
    bool getPCap() const { return _pcap; }
    void afterOpen() {}
    void setDb(AssemblerDatabase* db) { _db = db; }
    AssemblerDatabase* getDb() const { return _db; }
    void setTruncEventHandler(TruncEventHandler handler) { _truncHandler = std::move(handler); }
    void setThrottle(std::shared_ptr<Throttle>& throttle);

    std::uint32_t read(std::uint64_t id, PacketData& packet);
    std::uint32_t read(std::uint64_t first, std::uint32_t count, std::deque<PacketData>& out);
    ObjectNumber write(std::uint64_t id, PacketData& packet) { return Base::write(id, PacketRecord(packet)); }
    // Writes a run of packets; returns the id of the first.
    template <class Iterator>
    ObjectNumber write(Iterator first, Iterator last)
    {
        if constexpr (std::is_same_v<std::remove_cv_t<typename std::iterator_traits<Iterator>::value_type>, PacketRecord>) {
            return Base::write(first, last);
        } else {
            std::vector<PacketRecord> records(first, last);
            return Base::write(records.begin(), records.end());
        }
    }

    bool getTimeRange(std::int64_t& first, std::int64_t& last);
    bool getLowerBoundPacketPositionByTime(timeval32 const& time, std::uint64_t& id);
    bool getUpperBoundPacketPositionByTime(timeval32 const& time, std::uint64_t& id);

    void onBeforeFileRemoval(TablePtr removed, TablePtr next);

    void setHashDir(File const& dir) { getFactory()->setHashDir(dir); }
    void setCompressionLevel(int level) { getFactory()->setCompressionLevel(level); }
    void setCompressedBlockCount(std::uint16_t count) { getFactory()->setCompressedBlockCount(count); }
    void setIndexFidelity(std::uint16_t fidelity) { getFactory()->setIndexFidelity(fidelity); }
    void setWriteCacheSize(std::uint32_t size) { getFactory()->setWriteCacheSize(size); }

    // The packet database is its own engine; named like the meta and session owners' engines.
    Base& engine() { return *this; }

private:
    void throttle();
    std::string extensionList() const;

    AssemblerDatabase* _db = nullptr;
    TruncEventHandler _truncHandler;
    std::mutex _throttleMutex;
    std::shared_ptr<Throttle> _throttle;
    bool _pcap = false;
};

extern template class ObjectStoreDatabase<PacketDatabaseFactory>;

} // namespace zt
