#pragma once

// The calls a database of the service hands straight to its rolling engine: opening, settings,
// id ranges, sizes and tables. The meta and session databases add their own reads and writes.

#include "ZtData/ObjectStore/ObjectStoreDatabase.h"

#include <cstdint>
#include <string>

namespace zt {

template <class EngineT>
class EngineFacade {
public:
    using Engine = EngineT;
    using Table = typename Engine::Table;
    using TablePtr = typename Engine::TablePtr;
    using Tables = typename Engine::Tables;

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
    bool hasWarmTier() const { return _engine.hasWarmTier(); }
    void removeOldestFile(tier::TieredStorage tier) { _engine.removeOldestFile(tier); }
    void saveState() { _engine.saveState(); }

    Engine& engine() { return _engine; }

protected:
    Engine _engine;
};

} // namespace zt
