#pragma once

// The least forms of the service folders the decoder service puts beside "/decoder": "/database"
// opens the service's packet, meta and session databases below the data root, "/index" keeps its
// directory and open-slice setting, "/sdk" its roles and result cache, "/collections" the
// collection folders (none in this service).

#include "ZtCore/StringParams.h"
#include "ZtNetwork/FolderNode.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace zt {

class AssemblerDatabase;
class File;
class DataCollection;
class Language;
class ServerManager;

/// Queues every directory of a directory-list setting ("dir[=size];dir2") for deletion at shutdown.
void queueDirectoryResets(ServerManager& root, std::string const& directories);

class DatabaseFolder : public FolderNode {
public:
    static constexpr char const* NAME = "database";
    static constexpr char const* ROLE_DATABASE = "database.manage";

    explicit DatabaseFolder(StringParams const& options);
    ~DatabaseFolder() override;

    void onTreeAdd(ServerManagerPtr const& manager) override;
    /// Opens the databases and gives the collection their facade; a failure to open throws.
    void init(DataCollection* collection, bool readOnly);
    void deinit();
    AssemblerDatabase* getDatabase() const { return std::atomic_load(&_database).get(); }
    Language* getLanguage() const { return _language.get(); }
    /// Queues the database directories for deletion at shutdown.
    void resetData(bool data, bool manifest, StringParams const& params);

    /// Whether a database's volumes have the free space "packet.free.space.min" (and the meta and
    /// session settings) ask for: `minimum` gets the setting in bytes; `freeSpace` and `volume`
    /// the least free space over its directories and the directory that has it. A minimum of 0
    /// is no check (nothing else is touched). Throws when the databases are not open.
    bool isPacketFreeSpaceGood(std::uint64_t& minimum, std::uint64_t& freeSpace, File& volume) const;
    bool isMetaFreeSpaceGood(std::uint64_t& minimum, std::uint64_t& freeSpace, File& volume) const;
    bool isSessionFreeSpaceGood(std::uint64_t& minimum, std::uint64_t& freeSpace, File& volume) const;

private:
    template <class Db>
    bool isFreeSpaceGood(char const* key, Db const& (AssemblerDatabase::*database)() const, std::uint64_t& minimum,
                         std::uint64_t& freeSpace, File& volume) const;

    std::string _module;
    std::unique_ptr<Language> _language;
    /// Shared so that a free-space check on the statistics thread keeps it while deinit lets go.
    std::shared_ptr<AssemblerDatabase> _database;
};

class IndexFolder : public FolderNode {
public:
    static constexpr char const* NAME = "index";
    static constexpr char const* ROLE_INDEX = "index.manage";
    static constexpr char const* CONFIG_OPEN_SLICE_COUNT = "index.slices.open";

    explicit IndexFolder(StringParams const& options);
    void onTreeAdd(ServerManagerPtr const& manager) override;
    void init(DataCollection* collection);
    void deinit() {}
    /// Queues the index directory for deletion at shutdown.
    void resetIndex();

private:
    std::string _module;
};

class SdkFolder : public FolderNode {
public:
    static constexpr char const* NAME = "sdk";
    static constexpr char const* ROLE_SDKMETA = "sdk.meta";
    static constexpr char const* ROLE_SDKCONTENT = "sdk.content";
    static constexpr char const* ROLE_SDKMANAGE = "sdk.manage";
    static constexpr char const* ROLE_SDK_PACKETS = "sdk.packets";
    static constexpr char const* ROLE_AGGREGATE = "aggregate";

    explicit SdkFolder(StringParams const& options);
    void init(DataCollection* collection) { _collection = collection; }
    void deinit() { _collection = nullptr; }
    /// No results are cached yet: nothing to drop.
    void clearCache() {}

private:
    DataCollection* _collection = nullptr;
};

class CollectionsFolder : public FolderNode {
public:
    static constexpr char const* NAME = "collections";
    CollectionsFolder() : FolderNode(NAME) {}
};

/// One collection under "/collections", named by its node: the data collection the decoder writes
/// its sessions into, brought up when the decoder starts.
class CollectionFolder : public FolderNode {
public:
    CollectionFolder(std::string const& name, DataCollection* collection) : FolderNode(name), _collection(collection)
    {
    }

    /// Opens the collection's data; the decoder runs those of all collections at once.
    virtual void initCollection() {}
    DataCollection* getDataColl() const { return _collection; }

private:
    DataCollection* _collection;
};

} // namespace zt
