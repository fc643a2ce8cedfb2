#pragma once

// Removal of store files: oldest files, ageing, trimming; included by ObjectStoreDatabaseImpl.h.

#include "ZtData/ObjectStore/ObjectStoreDatabaseImpl.h"

namespace zt {

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::removeOldestFile(tier::TieredStorage which)
{
    if (which == tier::Cold)
        ThrowException(LogicError(fi18n("Unsupported tier %1%", tier::toString(which)), _name, 0), __PRETTY_FUNCTION__,
                       __LINE__);
    Lock lock(_lock);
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
    bool const isWrite = isWriteTableNl(*table);
    if (isWrite && table->stores.size() == 1) {
        auto reader = table->stores.front();
        std::lock_guard guard(reader->mutex);
        reader->store.close(0);
        table->stores.clear();
        _hasWrittenData = false;
    }
    freeStoreCacheNl(table);
    if (table->dbDirNum < _dbDirs.size()) {
        DbDir& d = _dbDirs[table->dbDirNum];
        std::uint64_t const disk = table->sizeOnDisk.load();
        d.bytesInUse = d.bytesInUse.load() > disk ? d.bytesInUse.load() - disk : 0;
        if (table->tier == tier::Hot)
            _currentDbDir = table->dbDirNum;
    }
    onBeforeFileRemoval(table, next);
    {
        boost::lock_guard<boost::mutex> guard(_statsMutex);
        std::uint64_t const disk = table->sizeOnDisk.load();
        _stats.totalSizeOnDisk = _stats.totalSizeOnDisk > disk ? _stats.totalSizeOnDisk - disk : 0;
        std::uint64_t const objects = table->total.load();
        _stats.totalObjects = _stats.totalObjects > objects ? _stats.totalObjects - objects : 0;
    }
    if (!table->queuedForCopy)
        _background->schedule([this, cold = _coldStorage, table, manifests = _manifestStorage] {
            handleTableDeleteNl(cold, table, manifests);
        });
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::handleTableDeleteNl(std::string coldPath, TablePtr table, std::string manifestStorage)
{
    try {
        std::vector<File> files = getMatchingDbFilesNl(table);
        File const indexFile(table->pathname.getPathnameString() + "index");
        if (indexFile.exists())
            files.push_back(indexFile);
        if (!manifestStorage.empty()) {
            File const manifest(table->pathname.getPathnameString() + ".manifest");
            if (manifest.exists())
                manifest.copy(File(manifestStorage) / File(manifest.getName()), true);
        }
        if (!coldPath.empty()) {
            File const target(coldPath);
            target.createDirectories();
            table->pathname.copy(target / File(table->pathname.getName()), true);
        }
        for (auto f : files)
            if (f.exists())
                f.remove(true);
    } catch (...) {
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
        if (front->fileCreationTime.is_special() || time.is_special() || !(front->fileCreationTime < time))
            break;
        deleteOldestFileNl(static_cast<tier::TieredStorage>(front->tier));
        ++count;
    }
    return count;
}

// Placeholder until trimming lands: refuses, so that a repair needing it fails the open instead
// of leaving the data half repaired.
template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::trim(ObjectNumber)
{
    ThrowException(LogicError(fi18n("The %1% database cannot be trimmed", _name), "Database", 115), __PRETTY_FUNCTION__,
                   __LINE__);
}

} // namespace zt
