#pragma once

// The calls a database of the service hands straight to its rolling engine: opening, settings,
// id ranges, sizes and tables; and its owner and the report of store files it removes. The meta
// and session databases add their own reads and writes.

#include "ZtData/ObjectStore/ObjectStoreDatabase.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace zt {

class AssemblerDatabase;

// What a database reports about a store file it is about to remove: kind ("meta", "session",
// "packet"), store path, size, first and last id, and the reference id of the file after it.
using TruncEventHandler = std::function<void(std::string const& kind, std::string const& path, std::uint64_t size,
                                             std::uint64_t firstId, std::uint64_t lastId, std::uint64_t reference)>;

template <class EngineT>
class EngineFacade {
public:
    using Engine = EngineT;
    using Table = typename Engine::Table;
    using TablePtr = typename Engine::TablePtr;
    using Tables = typename Engine::Tables;

    void setDb(AssemblerDatabase* db) { _db = db; }
    AssemblerDatabase* getDb() const { return _db; }
    void setTruncEventHandler(TruncEventHandler handler) { _truncHandler = std::move(handler); }

    void setHashDir(File const& dir) { _engine.getFactory()->setHashDir(dir); }
    void setWriteCacheSize(unsigned int size) { _engine.getFactory()->setWriteCacheSize(size); }
    ObjectNumber getWriteFirstId() const { return _engine.getWriteFirstId(); }

    bool open(DbStorageLocations const& dirs, std::string const& name, std::string const& extensions)
    {
        return _engine.open(dirs, name, extensions);
    }
    void close() { _engine.close(); }
    void flush() { _engine.flush(); }
    bool isOpen() const { return _engine.isOpen(); }
    std::uint32_t getFlags() const { return _engine.getFlags(); }
    void setFlags(std::uint32_t flags) { _engine.setFlags(flags); }
    void removeFlags(std::uint32_t flags) { _engine.removeFlags(flags); }
    typename Engine::Stats getStats() const { return _engine.getStats(); }
    std::uint16_t getMaxReaders() const { return _engine.getMaxReaders(); }
    void setMaxReaders(std::uint16_t readers) { _engine.setMaxReaders(readers); }
    void setColdStorage(std::string const& path) { _engine.setColdStorage(path); }
    void setManifestStorage(std::string const& path) { _engine.setManifestStorage(path); }
    std::uint64_t getFileMaxSize() const { return _engine.getFileMaxSize(); }
    void setFileMaxSize(std::uint32_t megabytes) { _engine.setFileMaxSize(megabytes); }
    void setMaxStoreCacheSize(std::uint16_t count) { _engine.setMaxStoreCacheSize(count); }
    void setReverseReadCache(bool on) { _engine.setReverseReadCache(on); }
    ObjectNumber getFirstId(tier::TieredStorage tier) const { return _engine.getFirstId(tier); }
    ObjectNumber getLastId(tier::TieredStorage tier) const { return _engine.getLastId(tier); }
    ObjectNumber firstObjectNumber() const { return _engine.firstObjectNumber(); }
    ObjectNumber lastObjectNumber() const { return _engine.lastObjectNumber(); }
    std::uint64_t total() const { return _engine.total(); }
    std::uint64_t size(bool recordedOnly) const { return _engine.size(recordedOnly); }
    std::uint64_t size(tier::TieredStorage tier) const { return _engine.size(tier); }
    std::uint64_t calculateMax(tier::TieredStorage tier) const { return _engine.calculateMax(tier); }
    typename Engine::DbStorage getStorage(tier::TieredStorage tier) const { return _engine.getStorage(tier); }
    Tables getTables() const { return _engine.getTables(); }
    TablePtr getTable(ObjectNumber id) const { return _engine.getTable(id); }
    TablePtr getNewestTable(tier::TieredStorage tier) const { return _engine.getNewestTable(tier); }
    TablePtr getOldestTable(tier::TieredStorage tier) const { return _engine.getOldestTable(tier); }
    std::size_t getFileCount() const { return _engine.getFileCount(); }
    std::size_t getFileCount(tier::TieredStorage tier, unsigned int limit) const
    {
        return _engine.getFileCount(tier, limit);
    }
    bool getMinFreeSpace(std::uint64_t& freeSpace, File& dir, tier::TieredStorage tier) const
    {
        return _engine.getMinFreeSpace(freeSpace, dir, tier);
    }
    bool hasWarmTier() const { return _engine.hasWarmTier(); }
    bool updateLocations(DbStorageLocations const& locations) { return _engine.updateLocations(locations); }
    bool isDbDirBeingUsed(DbDir const& dir) const { return _engine.isDbDirBeingUsed(dir); }
    bool isValidObjectNumber(ObjectNumber id) const { return _engine.isValidObjectNumber(id); }
    ObjectNumber getNextValidObjectNumber(ObjectNumber id) const { return _engine.getNextValidObjectNumber(id); }
    void saveState() { _engine.saveState(); }
    bool updateLastHourStats() { return _engine.updateLastHourStats(); }

    // Removal and moves.
    void removeOldestFile(tier::TieredStorage tier) { _engine.removeOldestFile(tier); }
    std::uint32_t removeFilesOlderThan(boost::posix_time::ptime const& time, bool keepOne)
    {
        return _engine.removeFilesOlderThan(time, keepOne);
    }
    // The files trim(id) would touch, oldest first: copies of the file it cuts and of every later one.
    Tables getFilesAffectedByTrim(ObjectNumber id) const { return _engine.getFilesAffectedByTrim(id); }
    void trim(ObjectNumber id) { _engine.trim(id); }
    bool stagger(Progress& progress, bool dryRun) { return _engine.stagger(progress, dryRun); }

    // Fault injection for tests; corrupt refuses to run unless it was allowed explicitly.
    void setAllowFaultInjection(bool allow) { _engine.setAllowFaultInjection(allow); }
    void corrupt(StringParams const& params) { _engine.corrupt(params); }

    Engine& engine() { return _engine; }

protected:
    // Hands a store file about to be removed to the truncation handler, if one is set.
    void reportRemoval(char const* kind, TablePtr const& removed, std::uint64_t reference) const
    {
        if (!_truncHandler || !removed)
            return;
        _truncHandler(kind, removed->pathname.getPathnameString(), removed->fileSize, removed->start,
                      removed->start + removed->total.load() - 1, reference);
    }

    Engine _engine;

private:
    AssemblerDatabase* _db = nullptr;
    TruncEventHandler _truncHandler;
};

} // namespace zt
