#pragma once

// The least forms of the service folders the decoder service puts beside "/decoder": "/database"
// opens the service's packet, meta and session databases below the data root, "/index" keeps its
// directory, open-slice setting and the handler of the languages it loads, "/sdk" its roles,
// result cache and the throttle of its long reads, "/collections" the collection folders (none in
// this service) and the check of the collection rules.

#include "ZtCore/StringParams.h"
#include "ZtNetwork/FolderNode.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zt {

class AssemblerDatabase;
class File;
class DataCollection;
class Language;
class ServerManager;
class Throttle;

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

    /// From a newly loaded language to the language the index goes on with.
    using LanguageChangeHandler = std::function<std::shared_ptr<Language>(std::shared_ptr<Language const> const&)>;

    explicit IndexFolder(StringParams const& options);
    void onTreeAdd(ServerManagerPtr const& manager) override;
    void init(DataCollection* collection);
    void deinit() {}
    /// Queues the index directory for deletion at shutdown.
    void resetIndex();

    /// Replaces the handler; an empty one removes it.
    void connectLanguageChangeHandler(LanguageChangeHandler handler);
    /// What the handler makes of `language`; without a handler, nothing.
    std::shared_ptr<Language> changeLanguage(std::shared_ptr<Language const> const& language) const;

private:
    std::string _module;
    mutable std::mutex _languageMutex;
    LanguageChangeHandler _languageChange;
};

class SdkFolder : public FolderNode {
public:
    static constexpr char const* NAME = "sdk";
    static constexpr char const* ROLE_SDKMETA = "sdk.meta";
    static constexpr char const* ROLE_SDKCONTENT = "sdk.content";
    static constexpr char const* ROLE_SDKMANAGE = "sdk.manage";
    static constexpr char const* ROLE_SDK_PACKETS = "sdk.packets";
    static constexpr char const* ROLE_AGGREGATE = "aggregate";

    /// From a read's priority to the throttle it consults (none: it runs unthrottled).
    using ThrottleRetrieveFunc = std::function<std::shared_ptr<Throttle>(std::uint32_t)>;

    explicit SdkFolder(StringParams const& options);
    void init(DataCollection* collection) { _collection = collection; }
    void deinit() { _collection = nullptr; }
    /// No results are cached yet: nothing to drop.
    void clearCache() {}

    /// Replaces the throttle source of the SDK's long reads; an empty function removes it.
    void setThrottleRetrieveFunc(ThrottleRetrieveFunc func);
    /// The throttle a read of `priority` consults; empty without a source.
    std::shared_ptr<Throttle> getThrottle(std::uint32_t priority) const;

private:
    DataCollection* _collection = nullptr;
    mutable std::mutex _throttleMutex;
    ThrottleRetrieveFunc _throttleRetrieve;
};

class CollectionsFolder : public FolderNode {
public:
    static constexpr char const* NAME = "collections";
    CollectionsFolder() : FolderNode(NAME) {}

    /// Checks that every enabled collection rule of "/decoder" compiles in the decoder's language;
    /// the first that does not is thrown. Nothing to check without a decoder.
    void validateRules() const;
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
