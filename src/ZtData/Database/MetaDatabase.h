#pragma once

// The meta database: a rolling database of meta items in indexed store files whose header carries
// a key table (MetaSerializer). Items read back carry their database id. Member templates are
// defined in MetaDatabaseImpl.h.

#include "ZtData/Database/MetaManifest.h"
#include "ZtData/Database/ObjectStoreIndexFactory.h"
#include "ZtData/Language/LanguageKeyFormat.h"
#include "ZtData/ObjectStore/ObjectStore.h"
#include "ZtData/ObjectStore/ObjectStoreDatabase.h"
#include "ZtData/ObjectStore/ObjectStoreIndex.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/MetaLanguageMap.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace zt {

class AssemblerDatabase;

using LanguageKeyFormatSet = std::set<LanguageKeyFormat, LanguageKeyFormatLess>;

using MetaStoreIndex = ObjectStoreIndex<ObjectStore<Meta>, MetaManifest, NullObjectStoreIndexHeader<Meta>>;
using MetaStoreFactory = ObjectStoreIndexFactory<MetaStoreIndex>;

// What a database reports about a store file it is about to remove: kind ("meta", "session",
// "packet"), store path, size, first and last id, and the reference id of the file after it.
using TruncEventHandler = std::function<void(std::string const& kind, std::string const& path, std::uint64_t size,
                                             std::uint64_t firstId, std::uint64_t lastId, std::uint64_t reference)>;

// The meta engine: the rolling database plus what only meta needs.
class MetaEngine : public ObjectStoreDatabase<MetaStoreFactory> {
public:
    using Base = ObjectStoreDatabase<MetaStoreFactory>;

    // Calls fn with the store of every file that has an open reader, oldest first; returns the count.
    std::size_t iterateOpenObjectStores(std::function<void(MetaStoreFactory::Store const&)> fn) const;

    // Appends the items; rolls to a new store file wherever the write file's key table could not
    // take an item's key, so that no item is written with a key id its header cannot hold.
    // Returns the id of the first item written.
    template <class Iterator>
    ObjectNumber writeMeta(Iterator first, Iterator last);
};

class MetaDatabase {
public:
    using Engine = MetaEngine;
    using Table = Engine::Table;
    using TablePtr = Engine::TablePtr;
    using Tables = Engine::Tables;

    static constexpr char const* FILE_NAME = "meta";
    static constexpr char const* FILE_EXTENSION = "ztmdb";
    static constexpr std::uint32_t MAGIC = 0x704CBAD5;
    static constexpr std::uint32_t VERSION = 10;

    MetaDatabase();
    ~MetaDatabase();
    MetaDatabase(MetaDatabase const&) = delete;
    MetaDatabase& operator=(MetaDatabase const&) = delete;

    void setDb(AssemblerDatabase* db) { _db = db; }
    AssemblerDatabase* getDb() const { return _db; }
    void setTruncEventHandler(TruncEventHandler handler) { _truncHandler = std::move(handler); }

    std::uint32_t read(unsigned long id, Meta& meta);
    std::uint32_t read(unsigned long firstId, std::uint32_t count, std::vector<Meta>& objects);
    template <class IdIterator, class OutputIterator>
    requires(!std::is_arithmetic_v<IdIterator>)
    std::uint32_t read(IdIterator first, IdIterator last, OutputIterator out);

    template <class Iterator>
    unsigned long write(Iterator first, Iterator last);
    unsigned long write(unsigned long id, Meta& meta);

    LanguageKeyFormatSet getAllLanguageKeys() const;
    void onBeforeFileRemoval(TablePtr removed, TablePtr next);

    void setHashDir(File const& dir) { _engine.getFactory()->setHashDir(dir); }
    void setCompressionLevel(int level) { _engine.getFactory()->setCompressionLevel(level); }
    void setCompressedBlockCount(std::uint16_t count) { _engine.getFactory()->setCompressedBlockCount(count); }
    void setIndexFidelity(std::uint16_t fidelity) { _engine.getFactory()->setIndexFidelity(fidelity); }
    void setWriteCacheSize(unsigned int size) { _engine.getFactory()->setWriteCacheSize(size); }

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
    Engine::Stats getStats() const { return _engine.getStats(); }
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
    ObjectNumber getWriteFirstId() const { return _engine.getWriteFirstId(); }
    std::uint64_t total() const { return _engine.total(); }
    std::uint64_t size(bool recordedOnly) const { return _engine.size(recordedOnly); }
    std::uint64_t size(tier::TieredStorage tier) const { return _engine.size(tier); }
    std::uint64_t calculateMax(tier::TieredStorage tier) const { return _engine.calculateMax(tier); }
    Engine::DbStorage getStorage(tier::TieredStorage tier) const { return _engine.getStorage(tier); }
    Tables getTables() const { return _engine.getTables(); }
    TablePtr getTable(ObjectNumber id) const { return _engine.getTable(id); }
    TablePtr getNewestTable(tier::TieredStorage tier) const { return _engine.getNewestTable(tier); }
    TablePtr getOldestTable(tier::TieredStorage tier) const { return _engine.getOldestTable(tier); }
    std::size_t getFileCount() const { return _engine.getFileCount(); }
    bool hasWarmTier() const { return _engine.hasWarmTier(); }
    void removeOldestFile(tier::TieredStorage tier) { _engine.removeOldestFile(tier); }
    void saveState() { _engine.saveState(); }

    Engine& engine() { return _engine; }

private:
    Engine _engine;
    AssemblerDatabase* _db = nullptr;
    TruncEventHandler _truncHandler;
};

extern template class ObjectStoreDatabase<MetaStoreFactory>;

} // namespace zt
