#pragma once

// The session database: a rolling database of fixed-length session records. Sessions read back
// carry their database id. Member templates are defined in SessionDatabaseImpl.h.

#include "ZtData/Database/MetaDatabase.h"
#include "ZtData/Database/ObjectStoreFSFactory.h"
#include "ZtData/Database/SessionManifest.h"
#include "ZtData/Database/SessionRecord.h"
#include "ZtData/ObjectStore/ObjectStoreDatabase.h"
#include "ZtData/ObjectStore/ObjectStoreFS.h"
#include "ZtData/Records/SessionData.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace zt {

using SessionStoreFactory = ObjectStoreFSFactory<ObjectStoreFS<Session, SessionManifest>, SessionRecord>;
using SessionEngine = ObjectStoreDatabase<SessionStoreFactory>;

class SessionDatabase {
public:
    using Engine = SessionEngine;
    using Table = Engine::Table;
    using TablePtr = Engine::TablePtr;
    using Tables = Engine::Tables;

    static constexpr char const* FILE_NAME = "session";
    static constexpr char const* FILE_EXTENSION = "ztsdb";
    static constexpr std::uint32_t MAGIC = 0x704CBAD7;
    static constexpr std::uint32_t VERSION = 10;

    SessionDatabase();
    ~SessionDatabase();
    SessionDatabase(SessionDatabase const&) = delete;
    SessionDatabase& operator=(SessionDatabase const&) = delete;

    void setDb(AssemblerDatabase* db) { _db = db; }
    AssemblerDatabase* getDb() const { return _db; }
    void setTruncEventHandler(TruncEventHandler handler) { _truncHandler = std::move(handler); }

    std::uint32_t read(unsigned long id, SessionData& session);
    std::uint32_t read(unsigned long firstId, std::uint32_t count, std::vector<SessionData>& objects);
    template <class IdIterator, class OutputIterator>
    requires(!std::is_arithmetic_v<IdIterator>)
    std::uint32_t read(IdIterator first, IdIterator last, OutputIterator out);

    // Appends the session; returns its id.
    ObjectNumber write(Session& session);
    ObjectNumber write(unsigned long id, Session& session);
    ObjectNumber getWriteFirstId() const { return _engine.getWriteFirstId(); }

    void onBeforeFileRemoval(TablePtr removed, TablePtr next);

    void setHashDir(File const& dir) { _engine.getFactory()->setHashDir(dir); }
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
    AssemblerDatabase* _db = nullptr;
    Engine _engine;
    TruncEventHandler _truncHandler;
};

extern template class ObjectStoreDatabase<SessionStoreFactory>;

} // namespace zt
