#pragma once

// Moves of store files between directories: warm rolls and staggering; included by ObjectStoreDatabaseImpl.h.

#include "ZtData/ObjectStore/ObjectStoreDatabaseImpl.h"

namespace zt {

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::moveToWarmNl()
{
    auto it = std::find_if(_tables.begin(), _tables.end(), [this](TablePtr const& t) {
        return t->tier == tier::Hot && !t->queuedForCopy && !isWriteTableNl(*t);
    });
    if (it == _tables.end())
        ThrowException(ObjectStoreError("Unable to locate a file that isn't already in a queue to be copied to the warm "
                                        "tier",
                                        "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    TablePtr table = *it;
    std::size_t const target = getNextEmptyDirNl(tier::Warm);
    table->queuedForCopy = true;
    freeStoreCacheNl(table);
    DbDir& source = _dbDirs[table->dbDirNum];
    std::uint64_t const disk = table->sizeOnDisk.load();
    source.bytesInUse = source.bytesInUse.load() > disk ? source.bytesInUse.load() - disk : 0;
    _dbDirs[target].bytesInUse += disk;
    _currentDbDir = table->dbDirNum;
    std::uint32_t const targetDir = static_cast<std::uint32_t>(target);
    _background->schedule([this, table, targetDir] { moveDbFileToDir(table, targetDir); });
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::moveDbFileToDir(TablePtr table, std::uint64_t targetDir)
{
    try {
        File const source = table->pathname;
        File const targetDirPath = [&] {
            SharedLock lock(_lock);
            return _dbDirs[targetDir].dir;
        }();
        std::vector<File> files = getMatchingDbFilesNl(table);
        files.push_back(File(source.getPathnameString() + "index"));
        for (auto const& f : files)
            if (f.exists())
                f.copy(targetDirPath / File(f.getName()), true);
        {
            Lock lock(_lock);
            bool const listed = std::find(_tables.begin(), _tables.end(), table) != _tables.end();
            table->queuedForCopy = false;
            if (listed) {
                freeStoreCacheNl(table);
                table->pathname = targetDirPath / File(source.getName());
                table->dbDirNum = targetDir;
                table->tier = tier::Warm;
            } else {
                // Removed while the copy ran: the copy goes too.
                for (auto const& f : files)
                    if (File(targetDirPath / File(f.getName())).exists())
                        File(targetDirPath / File(f.getName())).remove(true);
            }
        }
        for (auto f : files)
            if (f.exists())
                f.remove(true);
    } catch (...) {
        boost::lock_guard<boost::mutex> guard(_backgroundErrorMutex);
        _backgroundError = std::current_exception();
    }
}

} // namespace zt
