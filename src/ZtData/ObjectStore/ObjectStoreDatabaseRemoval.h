#pragma once

// Removal of store files: oldest files, ageing, trimming; included by ObjectStoreDatabaseImpl.h.

#include "ZtData/ObjectStore/ObjectStoreDatabaseImpl.h"
#include "ZtStream/AsynchronousRemove.h"

#include <fstream>

namespace zt {

namespace detail {

// The process log records debug entries; composing a debug text is skipped otherwise.
inline bool databaseLogsDebug()
{
    Log* log = Log::get();
    return log && log->isLogging(LogLevel::Debug);
}

// Copies a file beside itself once; an existing copy is the older, untouched state and is kept.
inline void copyOnce(File const& file, File const& copy)
{
    if (file.exists() && !copy.exists())
        file.copy(copy, false);
}

} // namespace detail

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::removeOldestFile(tier::TieredStorage which)
{
    if (which != tier::Hot && which != tier::Warm && which != tier::Any)
        ThrowException(LogicError("Invalid tier passed to removeOldestFile, only hot or warm supported", _name, 122),
                       __PRETTY_FUNCTION__, __LINE__);
    Lock lock(_lock);
    // Asked only of tiers that hold files; an empty tier has nothing to give up.
    if (getOldestTableNl(which) == _tables.end())
        return;
    if (which == tier::Hot && _hasWarmTier)
        moveToWarmNl();
    else
        deleteOldestFileNl(which);
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::deleteOldestFileNl(tier::TieredStorage which)
{
    auto it = getOldestTableNl(which);
    ZT_ASSERT(it != _tables.end());
    TablePtr table = *it;
    TablePtr next = std::next(it) == _tables.end() ? nullptr : *std::next(it);
    deleteTablePathNl(table, next);
    _tables.erase(std::find(_tables.begin(), _tables.end(), table));
    updateStatsNl(true);
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::deleteTablePathNl(TablePtr table, TablePtr next)
{
    // The copy in progress finishes the removal when it finds the table gone.
    if (table->queuedForCopy)
        return;
    // The write file's size goes into the totals at its roll: until then there is nothing to take out.
    bool const counted = !(isWriteTableNl(*table) && table->stores.size() == 1);
    if (!counted) {
        auto reader = table->stores.front();
        std::lock_guard guard(reader->mutex);
        reader->store.close(0);
        table->stores.clear();
        _hasWrittenData = false;
    }
    freeStoreCacheNl(table);
    onBeforeFileRemoval(table, next);
    std::string coldPath;
    TablePtr coldTable;
    if (!_coldStorage.empty()) {
        coldPath = DbDirectory::parseColdStorage(_coldStorage, table->fileCreationTime);
        if (!coldPath.empty()) {
            coldTable = std::make_shared<Table>(*table);
            coldTable->pathname = File(coldPath) / File(table->pathname.getName());
            coldTable->tier = tier::Cold;
        }
    }
    _background->schedule([this, coldPath, table, manifests = _manifestStorage] {
        handleTableDeleteNl(coldPath, table, manifests);
    });
    std::uint64_t const disk = counted ? table->sizeOnDisk.load() : 0;
    if (table->dbDirNum < _dbDirs.size())
        detail::subtractBytes(_dbDirs[table->dbDirNum].bytesInUse, disk);
    {
        boost::lock_guard<boost::mutex> guard(_statsMutex);
        _stats.totalSizeOnDisk = _stats.totalSizeOnDisk > disk ? _stats.totalSizeOnDisk - disk : 0;
        std::uint64_t const objects = table->total.load();
        _stats.totalObjects = _stats.totalObjects > objects ? _stats.totalObjects - objects : 0;
    }
    // The directory choice of the write path continues where space was just freed.
    if (table->tier == tier::Hot && table->dbDirNum < _dbDirs.size())
        _currentDbDir = table->dbDirNum;
    if (coldTable) {
        coldTable->stores.clear();
        auto const now = boost::posix_time::second_clock::universal_time();
        boost::lock_guard<boost::mutex> guard(_statsMutex);
        _stats.lastColdMove = std::make_pair(now, coldTable);
    }
}

namespace detail {

// True when both files hold the same bytes.
inline bool sameFileContents(File const& a, File const& b)
{
    std::ifstream left(a.getPathnameString(), std::ios::binary);
    std::ifstream right(b.getPathnameString(), std::ios::binary);
    if (!left || !right)
        return false;
    std::vector<char> x(1 << 16);
    std::vector<char> y(1 << 16);
    while (true) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        std::streamsize const n = left.gcount();
        if (left.bad() || right.bad() || n != right.gcount() || !std::equal(x.begin(), x.begin() + n, y.begin()))
            return false;
        if (n < static_cast<std::streamsize>(x.size()))
            return true;
    }
}

} // namespace detail

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::handleTableDeleteNl(std::string coldPath, TablePtr table, std::string manifestStorage)
{
    if (!isOpen())
        return;
    try {
        if (!coldPath.empty()) {
            File const dir(coldPath);
            if (!dir.exists())
                dir.createDirectories();
            if (!dir.isDirectory())
                ThrowException(IoError(fi18n("The directory '%1%' could not be created", coldPath), _name, 0),
                               __PRETTY_FUNCTION__, __LINE__);
        }
        bool const debug = _allowLogging && detail::databaseLogsDebug();
        bool first = true;
        for (File const& file : getMatchingDbFilesNl(table)) {
            if (!manifestStorage.empty() && file.getExtension() == ".manifest") {
                try {
                    file.copy(File(manifestStorage) / File(file.getName()), false);
                } catch (std::exception const& e) {
                    onLog(e);
                }
            }
            if (coldPath.empty()) {
                if (first && debug)
                    onLog(LogLevel::Debug, _name, "Deleting database file " + table->pathname.getPathnameString());
                file.removeAsync();
            } else {
                if (first && debug)
                    onLog(LogLevel::Debug, _name,
                          "Moving database file " + table->pathname.getPathnameString() + " to " + coldPath);
                File const target = File(coldPath) / File(file.getName());
                File source = file;
                try {
                    source.rename(target);
                } catch (std::exception const&) {
                    source = file;
                    onLog(LogLevel::Debug, _name,
                          (boost::format("Move failed, copying %1% to %2%") % source.getPathnameString() %
                           target.getPathnameString())
                              .str());
                    // Only identical bytes count as already in cold storage; a different file of the
                    // same size there makes the copy below fail and the source stay.
                    if (target.exists() && source.getSize() == target.getSize() &&
                        detail::sameFileContents(source, target))
                        onLog(LogLevel::Warning, _name,
                              fi18n("Copy failed because file already exists at %1% (%2%) and is the correct size. "
                                    "Deleting file %3% because assumption is it is already in cold storage.",
                                    target.getPathnameString(), ByteSize(target.getSize()).toString(2, true),
                                    source.getPathnameString()));
                    else
                        source.copy(target, false);
                    source.remove(true);
                }
            }
            first = false;
        }
    } catch (std::exception const& e) {
        onLog(e);
        boost::lock_guard<boost::mutex> guard(_backgroundErrorMutex);
        _backgroundError = std::current_exception();
    }
}

template <class FactoryT>
std::uint32_t ObjectStoreDatabase<FactoryT>::removeFilesOlderThan(boost::posix_time::ptime const& time, bool keepOne)
{
    Lock lock(_lock);
    std::size_t const keep = keepOne ? 1 : 0;
    std::uint32_t count = 0;
    while (_tables.size() > keep) {
        TablePtr const& front = _tables.front();
        // Only the front is taken: a younger file before an older one ends the walk.
        if (front->fileCreationTime.is_special() || time.is_special() || !(front->fileCreationTime < time))
            break;
        deleteOldestFileNl(front->tier);
        ++count;
    }
    return count;
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::trim(ObjectNumber id)
{
    joinNl();
    Lock lock(_lock);
    if (!isOpen())
        throw LogicError(fi18n("Cannot trim database unless it is open"), _name, 115);
    if (getLastIdNl(tier::Any) < id)
        return;
    auto it = getTableIteratorNl(id, true);
    if (it == _tables.end())
        throw LogicError(fi18n("ERROR: trim(), object position %1% does not exist in database %2%", id, _name), "", 0);
    TablePtr const table = *it;
    onLog(LogLevel::Info, _name, fi18n("Truncating database at object number %1%", id));
    try {
        StoreReaderPtr reader;
        bool const isWrite = table->filenum == _tables.back()->filenum && _hasWrittenData;
        if (isWrite) {
            if (table->stores.size() != 1)
                ThrowException(ObjectStoreError(fi18n("No open store for %1%", table->pathname.getPathnameString()),
                                                _name, 0),
                               __PRETTY_FUNCTION__, __LINE__);
            reader = table->stores.front();
        } else {
            freeStoreCacheNl(table);
            reader = openStoreNl(table, getFlags() | ObjectStoreFlags::OPEN_EXISTING_ONLY);
        }
        {
            std::lock_guard guard(reader->mutex);
            if (!reader->store.isOpen())
                ThrowException(ObjectStoreError(fi18n("No open store for %1%", table->pathname.getPathnameString()),
                                                _name, 0),
                               __PRETTY_FUNCTION__, __LINE__);
            std::uint32_t count = 0;
            if (id < table->start)
                onLog(LogLevel::Info, _name,
                      fi18n("Gap detected, object %1% does not exist, deleting all objects with a higher number",
                            commafy(id)));
            else
                count = static_cast<std::uint32_t>(id - table->start);
            if (count == 0) {
                // Some stores delete their file when cut to nothing; keep the data recoverable as
                // every other trimmed file is.
                reader->store.flush(0);
                detail::copyOnce(table->pathname, File(table->pathname.getPathnameString() + "recovery"));
            }
            reader->store.trim(count);
            if (!isWrite && reader->store.isOpen())
                reader->store.close(0);
        }
    } catch (std::exception const& e) {
        onLog(e);
        onLog(LogLevel::Info, _name, "Attempting to trim next highest valid object");
    }
    onLog(LogLevel::Info, _name, fi18n("Truncating objects from file %1%", table->pathname.getPathnameString()));
    for (auto later = std::next(it); later != _tables.end(); ++later) {
        TablePtr const doomed = *later;
        freeStoreCacheNl(doomed);
        onLog(LogLevel::Debug, _name, "Deleting database file " + doomed->pathname.getPathnameString());
        onBeforeFileRemoval(doomed, std::next(later) == _tables.end() ? nullptr : *std::next(later));
        std::string const path = doomed->pathname.getPathnameString();
        File index(path + "index");
        detail::copyOnce(doomed->pathname, File(path + "recovery"));
        detail::copyOnce(index, File(path + "indexrecovery"));
        doomed->pathname.remove(true);
        if (index.exists())
            index.remove(true);
    }
    closeNl();
}

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::Tables ObjectStoreDatabase<FactoryT>::getFilesAffectedByTrim(ObjectNumber id) const
{
    Tables result;
    Lock lock(_lock);
    if (!isOpen() || _tables.empty() || getLastIdNl(tier::Any) < id)
        return result;
    for (auto it = getTableIteratorNl(id, true); it != _tables.cend(); ++it)
        result.push_back(std::make_shared<Table>(**it));
    return result;
}

} // namespace zt
