#pragma once

// A rolling database: one contiguous, unbounded sequence of objects (ids from 1) spread over
// many store files (tables) in hot and warm directories. The factory decides what a store file is;
// numbering, directories, locking, the state file and validation are the same for every kind.
// Member definitions are in ObjectStoreDatabaseImpl.h; include that where the template is
// instantiated. Members ending in "Nl" expect the database lock to be held by the caller.

#include "ZtCore/LogLevel.h"
#include "ZtData/ObjectStore/DbDir.h"
#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtStream/Compression/HugeBuffer.h"
#include "ZtStream/File.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace zt {

class WorkerThreadPool;
class Progress;
class StringParams;

using ObjectNumber = std::uint64_t;

namespace detail {

template <class F, class = void>
struct StateObjectVersion : std::integral_constant<std::uint32_t, 8> {};
template <class F>
struct StateObjectVersion<F, std::void_t<decltype(F::STATE_OBJECT_VERSION)>>
    : std::integral_constant<std::uint32_t, F::STATE_OBJECT_VERSION> {};

// The hot directories in the order a stagger deals files to them (ObjectStoreDatabaseMoves.h).
template <class TableSequence>
void determineOrder(std::size_t hotTierCount, TableSequence const& tables, std::vector<DbDir> const& dbDirs,
                    std::vector<std::pair<DbDir, std::size_t>>& orderedDirs);

} // namespace detail

template <class FactoryT>
class ObjectStoreDatabase {
public:
    using Object = typename FactoryT::Object;
    using StoreReader = typename FactoryT::StoreReader;
    using StoreReaderPtr = typename FactoryT::StoreReaderPtr;
    using FactoryPtr = std::unique_ptr<FactoryT>;
    using UpgradeLock = boost::upgrade_lock<boost::shared_mutex>;

    static constexpr std::uint32_t OBJECT_VERSION = detail::StateObjectVersion<FactoryT>::value;
    static constexpr std::uint32_t MAX_OBJECTS_PER_FILE = 0xFFF00000;
    static constexpr std::uint32_t STATE_MAGIC = 0x08F3B211;

    struct Table {
        static constexpr std::uint32_t VERSION = 1;

        Table() = default;
        Table(Table const& other) { *this = other; }
        Table& operator=(Table const& other)
        {
            if (this == &other)
                return *this;
            filenum = other.filenum;
            total = other.total.load();
            flags = other.flags;
            start = other.start;
            pathname = other.pathname;
            fileSize = other.fileSize;
            sizeOnDisk = other.sizeOnDisk.load();
            dbDirNum = other.dbDirNum;
            tier = other.tier;
            stores.assign(other.stores.size(), StoreReaderPtr());
            fileCreationTime = other.fileCreationTime;
            queuedForCopy = other.queuedForCopy;
            first.reset();
            last.reset();
            return *this;
        }

        template <class Archive>
        void serialize(Archive& ar, unsigned int version);

        std::uint32_t filenum = 0;
        std::atomic<std::uint32_t> total{0};
        std::uint32_t flags = 0;
        ObjectNumber start = 0;
        File pathname;
        std::uint64_t fileSize = 0;
        std::atomic<std::uint64_t> sizeOnDisk{0};
        std::uint32_t dbDirNum = 0;
        tier::TieredStorage tier = tier::Hot;
        std::vector<StoreReaderPtr> stores;
        boost::posix_time::ptime fileCreationTime;
        bool queuedForCopy = false;
        std::shared_ptr<Object> first;
        std::shared_ptr<Object> last;
    };
    using TablePtr = std::shared_ptr<Table>;
    using Tables = std::vector<TablePtr>;
    using DbStorage = std::vector<DbDir>;

    struct TableSort {
        bool operator()(TablePtr const& a, TablePtr const& b) const { return a->filenum < b->filenum; }
    };
    struct TableByPosition {
        bool operator()(TablePtr const& a, TablePtr const& b) const { return a->start < b->start; }
    };
    // Orders every warm table before the others, the rest by file number: a lower bound with a hot
    // probe finds the oldest hot table.
    struct TableTierOldest {
        explicit TableTierOldest(tier::TieredStorage tier) : tier(tier) {}
        bool operator()(TablePtr const& a, TablePtr const& b) const
        {
            if (a->tier == tier::Warm)
                return b->tier != tier::Warm || a->filenum < b->filenum;
            if (b->tier == tier::Warm)
                return false;
            return a->filenum < b->filenum;
        }
        tier::TieredStorage tier;
    };

    struct Stats {
        void reset() { *this = Stats(); }
        std::uint64_t firstId = 0;
        std::uint64_t lastId = 0;
        std::uint64_t hotFirstId = 0;
        std::uint64_t writeFirstId = 0;
        std::uint64_t totalObjects = 0;
        std::uint64_t totalSizeOnDisk = 0;
        std::uint64_t bytesWrittenLastHour = 0;
        std::uint64_t objectsWrittenLastHour = 0;
        std::uint64_t volumeSize = 0;
        std::uint64_t hotVolumeSize = 0;
        std::uint64_t warmVolumeSize = 0;
        std::uint64_t freeSpace = 0;
        std::uint64_t hotFreeSpace = 0;
        std::uint64_t warmFreeSpace = 0;
        boost::posix_time::ptime oldestFileTime;
        boost::posix_time::ptime hotOldestFileTime;
        std::pair<boost::posix_time::ptime, TablePtr> lastColdMove;
    };

    // The newest table's size and count at one second, for the write rate of the last hour.
    struct VelocityCheckpoint {
        boost::posix_time::ptime time;
        std::uint64_t sizeOnDisk = 0;
        std::uint64_t total = 0;
        std::weak_ptr<Table> table;
    };
    static constexpr std::size_t MAX_VELOCITY_CHECKPOINTS = 3600;

    using RemovalSignal = boost::signals2::signal<void(TablePtr, TablePtr)>;

    // Shared by a long list read and its read-ahead task: the ids still ahead of the reader
    // (none of the write file), the reading thread and the file the reader is in now.
    struct ReadCacheTracker {
        std::vector<ObjectNumber> ids;
        std::thread::id threadId;
        std::atomic<std::uint32_t> filenum{0};
    };
    using ReadCacheTrackerPtr = std::shared_ptr<ReadCacheTracker>;
    static constexpr std::size_t READ_AHEAD_THRESHOLD = 1500;

    // Yields the positions, in one file, of a range of the tracker's ids.
    class ObjectPositionIterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::uint32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::uint32_t;

        ObjectPositionIterator(std::vector<ObjectNumber>::const_iterator it, ObjectNumber start)
            : _it(it), _start(start)
        {
        }
        std::uint32_t operator*() const;
        ObjectPositionIterator& operator++()
        {
            ++_it;
            return *this;
        }
        bool operator!=(ObjectPositionIterator const& other) const { return _it != other._it; }
        bool operator==(ObjectPositionIterator const& other) const { return _it == other._it; }

    private:
        std::vector<ObjectNumber>::const_iterator _it;
        ObjectNumber _start;
    };

    ObjectStoreDatabase();
    virtual ~ObjectStoreDatabase();
    ObjectStoreDatabase(ObjectStoreDatabase const&) = delete;
    ObjectStoreDatabase& operator=(ObjectStoreDatabase const&) = delete;

    // Configuration.
    void setFactory(FactoryPtr&& factory);
    FactoryT* getFactory() const { return _factory.get(); }
    std::uint32_t getFlags() const { return _flags.load(); }
    void setFlags(std::uint32_t flags);
    void removeFlags(std::uint32_t flags);
    void setExtensions(std::string const& extensions);
    std::vector<std::string> getExtensions() const;
    bool isOpen() const { return _isOpen.load(); }
    bool hasWarmTier() const { return _hasWarmTier; }
    // These three may change while reads and background tasks use them.
    std::uint16_t getMaxReaders() const { return _maxReaders.load(); }
    void setMaxReaders(std::uint16_t readers) { _maxReaders = readers; }
    void setReverseReadCache(bool on) { _reverseReadCache = on; }
    void setAllowLogging(bool allow) { _allowLogging = allow; }
    void setColdStorage(std::string const& path);
    void setManifestStorage(std::string const& path);
    std::string getManifestStorage() const;
    void setFileMaxSize(std::uint32_t megabytes);
    std::uint64_t getFileMaxSize() const { return _fileMaxSize.load(); }
    void setMaxStoreCacheSize(std::uint16_t count);
    std::string const& getDatabaseName() const { return _name; }

    // Open and close.
    bool open(DbStorageLocations const& locations, std::string const& prefix, std::string const& extensions);
    void close();
    // Applies changed size limits of the open directories; false when a restart is needed to
    // apply the whole setting (directories added or removed, a limit shrunk by more than 10%).
    bool updateLocations(DbStorageLocations const& locations);
    void flush();
    void saveState();
    void joinNl();

    // Writing.
    template <class Iterator>
    ObjectNumber write(Iterator first, Iterator last);
    ObjectNumber write(ObjectNumber id, Object const& object);
    void throwOnWriteError();
    bool getOnlyWriteOnClose() const;

    // Reading.
    std::uint32_t read(ObjectNumber id, Object& object);
    template <class IdIterator, class OutIterator>
    std::uint32_t read(IdIterator first, IdIterator last, std::function<void(unsigned long, Object&)> callback,
                       OutIterator out);
    template <class IdIterator>
    static std::uint32_t getConsecutiveCount(IdIterator& it, IdIterator last, ObjectNumber limit);
    // First id whose object is not less than the key (lower) or greater than it (upper). An id
    // equal to a table's start + total means every object of that table lies before the bound.
    template <class Compare>
    bool getLowerBoundPosition(Object const& key, Compare compare, ObjectNumber& id);
    template <class Compare>
    bool getUpperBoundPosition(Object const& key, Compare compare, ObjectNumber& id);
    std::uint64_t getReadCount() const { return _readCount.load(); }
    std::uint64_t getStreamHits() const { return _streamHits.load(); }

    // Lookup and statistics.
    TablePtr getTable(ObjectNumber id) const;
    Tables getTables() const;
    TablePtr getOldestTable(tier::TieredStorage tier) const;
    TablePtr getNewestTable(tier::TieredStorage tier) const;
    ObjectNumber firstObjectNumber() const;
    ObjectNumber lastObjectNumber() const;
    ObjectNumber getWriteFirstId() const;
    ObjectNumber getFirstId(tier::TieredStorage tier) const;
    ObjectNumber getLastId(tier::TieredStorage tier) const;
    std::uint64_t total() const;
    Stats getStats() const;
    // Takes a velocity checkpoint and recomputes the last-hour figures; false when the database
    // lock is busy (no checkpoint taken), so that the caller retries at its next refresh. The
    // overload with a time (UTC) lets the statistics be driven by a clock other than the wall's.
    bool updateLastHourStats();
    bool updateLastHourStats(boost::posix_time::ptime now);
    std::uint64_t size(bool recordedOnly) const;
    std::uint64_t size(tier::TieredStorage tier) const;
    std::uint64_t calculateMax(tier::TieredStorage tier) const;
    std::size_t getFileCount() const;
    DbStorage getStorage(tier::TieredStorage tier) const;
    std::uint32_t getStoreCacheSize() const;

    std::size_t getFileCount(tier::TieredStorage tier, unsigned int limit) const;
    bool getMinFreeSpace(std::uint64_t& freeSpace, File& dir, tier::TieredStorage tier) const;
    bool isDbDirBeingUsed(DbDir const& dir) const;
    bool isValidObjectNumber(ObjectNumber id) const;
    ObjectNumber getNextValidObjectNumber(ObjectNumber id) const;
    ObjectNumber getPrevValidObjectNumber(ObjectNumber id) const;

    // Removal.
    void removeOldestFile(tier::TieredStorage tier);
    std::uint32_t removeFilesOlderThan(boost::posix_time::ptime const& time, bool keepOne);
    void trim(ObjectNumber id);
    // The files trim(id) would touch: copies of the table it cuts and of every later table.
    Tables getFilesAffectedByTrim(ObjectNumber id) const;

    // Moves between directories.
    bool stagger(Progress& progress, bool dryRun);
    std::shared_ptr<WorkerThreadPool> createWorkerThreadPool() const;

    // Fault injection: damages the store files at random. Refused (zt::LogicError, nothing touched)
    // unless allowed first; never allowed by default.
    void setAllowFaultInjection(bool allow) { _allowFaultInjection = allow; }
    void corrupt(StringParams const& params);

    RemovalSignal& removalSignal() { return _removalSignal; }

    // Logging.
    void onLog(LogLevel level, std::string const& module, std::string const& text) const;
    void onLog(std::exception const& error) const;
    // Logs at most once per interval (ms) per last-time value; willLogThrottle tells whether 2 s
    // have passed, so that a caller can skip building a text that would be dropped.
    void onLogThrottle(std::atomic<unsigned int>& last, LogLevel level, std::string const& text,
                       unsigned int interval) const;
    bool willLogThrottle(std::atomic<unsigned int>& last) const;

    std::uint32_t getNumFromFilename(std::string name) const;
    static std::string convertBaseFilenameToDevice(std::string prefix);

protected:
    using Lock = boost::unique_lock<boost::shared_mutex>;
    using SharedLock = boost::shared_lock<boost::shared_mutex>;
    using TableIterator = typename Tables::iterator;
    using ConstTableIterator = typename Tables::const_iterator;

    virtual void onDatabaseFileAdded(Table const&) {}
    void onBeforeFileRemoval(TablePtr table, TablePtr next) { _removalSignal(table, next); }

    bool openNl(DbStorageLocations const& locations, std::string const& prefix, std::string const& extensions);
    void closeNl();
    void flushNl();
    void setExtensionsNl(std::string const& extensions);
    void initDbStorageNl(DbStorageLocations const& locations);
    bool asyncLoadFilesNl();
    void loadFilesNl(DbDir& dir, std::uint32_t dirNum, Tables& tables, bool& allClosed, std::exception_ptr& error);
    TablePtr createTableFromFile(File file, std::uint32_t dirNum, DbDir& dir, bool& allClosed);
    bool hasMatchingExtensionNl(std::string const& extension) const;
    std::vector<File> getMatchingDbFilesNl(TablePtr const& table) const;
    void validateAllTablesNl();
    void saveStateNl();
    void loadStateNl(DbStorage& dirs, Tables& tables);

    void createStoreNl(std::uint32_t flags);
    File generatePathnameNl(std::uint32_t filenum);
    std::size_t getNextEmptyDirNl(tier::TieredStorage tier);
    void blockReadsOnWrite(Table const& table) const;
    void backgroundFlush(StoreReaderPtr reader, std::uint32_t closeFlags, TablePtr table);
    // A write table counts as a closed file from its roll on: its size so far goes into the total
    // size on disk and its directory's bytes in use, so that a removal or move before its store is
    // closed takes out what was added. Exclusive lock held.
    void countRolledTableNl(Table const& table);
    // Takes the final sizes of the table's closed store into the table, and moves the totals and its
    // directory's bytes in use from the counted size to the final one, as far as the table still
    // counts there. Exclusive lock and the reader's mutex held.
    void recordClosedStoreNl(Table& table, StoreReader& reader);
    // Records the store that the background flush closed last, if its sizes are not taken yet.
    // Exclusive lock held.
    void applyClosedStoreNl();
    bool isFullNl(Table const& table) const;

    TableIterator getTableIteratorNl(ObjectNumber id, bool nextAfterGap);
    ConstTableIterator getTableIteratorNl(ObjectNumber id, bool nextAfterGap) const;
    ObjectNumber getFirstIdNl(tier::TieredStorage tier) const;
    ObjectNumber getLastIdNl(tier::TieredStorage tier) const;
    StoreReaderPtr getStoreNl(TablePtr const& table, UpgradeLock& lock);
    StoreReaderPtr getStoreNl(TablePtr const& table, UpgradeLock& lock, std::uint32_t flags);
    StoreReaderPtr openStoreNl(TablePtr const& table, std::uint32_t flags);
    using ReaderLock = std::unique_lock<std::remove_reference_t<decltype(std::declval<StoreReader&>().mutex)>>;
    // The table's store last bound to the thread, locked into held without waiting; null when none is free.
    StoreReaderPtr tryTakeBoundStoreNl(Table const& table, std::thread::id thread, ReaderLock& held) const;
    void addStoreToCache(TablePtr const& table, StoreReaderPtr const& reader);
    std::uint32_t freeStoreCacheNl(TablePtr const& table);
    std::uint32_t getStoreCacheSizeNl() const;

    ConstTableIterator getOldestTableNl(tier::TieredStorage tier) const;
    TableIterator getOldestTableNl(tier::TieredStorage tier);
    ConstTableIterator getNewestTableNl(tier::TieredStorage tier) const;
    void deleteOldestFileNl(tier::TieredStorage tier);
    void deleteTablePathNl(TablePtr table, TablePtr next);
    void handleTableDeleteNl(std::string coldPath, TablePtr table, std::string manifestStorage);
    void moveToWarmNl();
    void moveDbFileToDir(TablePtr table, std::uint64_t dirIndex);

    template <class IdIterator>
    ReadCacheTrackerPtr initReadCacheThread(IdIterator first, IdIterator last, Table const& table);
    void readCacheThread(ReadCacheTrackerPtr tracker);
    void logReadStats(ObjectNumber id, Table const& table);
    template <class Compare>
    TablePtr getLowerBoundTableNl(Object const& key, Compare compare, UpgradeLock& lock);
    template <class Compare>
    TablePtr getUpperBoundTableNl(Object const& key, Compare compare, UpgradeLock& lock);
    void validateTableLastObjectNl(TablePtr const& table, UpgradeLock& lock);
    // Binary search of a table's positions: the first whose object is not before the bound.
    template <class Search>
    bool searchTableNl(TablePtr const& table, UpgradeLock& lock, Search search, ObjectNumber& id);

    void updateStatsNl(bool refresh);
    // The caller holds the statistics mutex.
    void calcLastHourStatsNl();
    void calcLastHourStatsNl(boost::posix_time::ptime now);
    bool isWriteTableNl(Table const& table) const;

    RemovalSignal _removalSignal;
    FactoryPtr _factory;
    std::string _prefix;
    std::string _name;
    std::vector<std::string> _extensions;
    Tables _tables;
    bool _useHeader = false;
    std::atomic<std::uint64_t> _fileMaxSize{0xFFFFFFFF};
    std::uint16_t _maxStoreCacheSize = 20;
    std::atomic<std::uint32_t> _flags{0};
    DbStorage _dbDirs;
    std::size_t _currentDbDir = 0;
    std::atomic<bool> _isOpen{false};
    std::atomic<bool> _allowLogging{true};
    bool _hasWrittenData = false;
    std::atomic<std::uint16_t> _maxReaders{5};
    std::string _coldStorage;
    bool _hasWarmTier = false;
    std::string _manifestStorage;
    std::vector<HugeBuffer> _spareBuffers;
    std::atomic<std::int32_t> _flushingDirNum{-1};
    // The store that the background flush closed, until its sizes are recorded under the lock.
    std::pair<TablePtr, StoreReaderPtr> _closedStore;
    boost::mutex _closedStoreMutex;
    Stats _stats;
    std::deque<VelocityCheckpoint> _velocityCheckpoints; // oldest first; guarded by _statsMutex
    std::atomic<bool> _reverseReadCache{false};
    std::atomic<bool> _allowFaultInjection{false};
    std::deque<std::pair<std::uint32_t, TablePtr>> _storeCache;
    mutable boost::shared_mutex _lock;
    boost::mutex _spareBufferMutex;
    mutable boost::mutex _statsMutex;
    boost::mutex _stateMutex; // serialises state-file saves, which may run under the shared lock
    std::unique_ptr<WorkerThreadPool> _background;
    std::shared_ptr<WorkerThreadPool> _workerPool;
    std::exception_ptr _backgroundError;
    mutable boost::mutex _backgroundErrorMutex;
    std::atomic<std::uint64_t> _readCount{0};
    std::atomic<std::uint64_t> _streamHits{0};
    mutable std::atomic<unsigned int> _readStatsLogTime{0};
};

} // namespace zt
