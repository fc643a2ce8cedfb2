#pragma once

// Moves of store files between directories: warm rolls and staggering over the hot directories;
// included by ObjectStoreDatabaseImpl.h.

#include "ZtData/ObjectStore/ObjectStoreDatabaseImpl.h"
#include "ZtUtils/Progress.h"

#include <chrono>
#include <deque>
#include <tuple>

namespace zt {

namespace detail {

// The hot directories in the order a stagger deals files to them: first the directories of the
// given tables as they are first reached (oldest first), then the other hot directories in
// configuration order. Every entry's byte counter starts at 0 so that the caller can count a plan.
template <class TableSequence>
void determineOrder(std::size_t hotTierCount, TableSequence const& tables, std::vector<DbDir> const& dbDirs,
                    std::vector<std::pair<DbDir, std::size_t>>& orderedDirs)
{
    auto listed = [&orderedDirs](DbDir const& dir) {
        return std::any_of(orderedDirs.begin(), orderedDirs.end(),
                           [&dir](auto const& entry) { return entry.first.dir == dir.dir; });
    };
    for (auto const& table : tables) {
        if (orderedDirs.size() >= hotTierCount)
            break;
        std::size_t const index = table->dbDirNum;
        if (index >= dbDirs.size())
            continue;
        DbDir const& dir = dbDirs[index];
        if (dir.tier == tier::Hot && !listed(dir))
            orderedDirs.emplace_back(dir, index);
    }
    for (std::size_t index = 0; index < dbDirs.size() && orderedDirs.size() < hotTierCount; ++index)
        if (dbDirs[index].tier == tier::Hot && !listed(dbDirs[index]))
            orderedDirs.emplace_back(dbDirs[index], index);
    ZT_ASSERT(orderedDirs.size() == hotTierCount);
    for (auto& entry : orderedDirs)
        entry.first.bytesInUse = 0;
}

} // namespace detail

template <class FactoryT>
std::shared_ptr<WorkerThreadPool> ObjectStoreDatabase<FactoryT>::createWorkerThreadPool() const
{
    unsigned const threads = std::thread::hardware_concurrency();
    return std::make_shared<WorkerThreadPool>(threads > 2 ? threads : 3);
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::moveToWarmNl()
{
    // The file being written (it holds its writer's store) is never a candidate.
    auto it = getOldestTableNl(tier::Hot);
    while (it != _tables.end() && ((*it)->queuedForCopy || (isWriteTableNl(**it) && !(*it)->stores.empty())))
        ++it;
    if (it == _tables.end())
        ThrowException(ObjectStoreError("Unable to locate a file that isn't already in a queue to be copied to the warm "
                                        "tier",
                                        "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    TablePtr table = *it;
    // Counts as warm from here on, before any byte is copied.
    table->tier = tier::Warm;
    table->queuedForCopy = true;
    // A rewrite may have left a writable store open on the file: close it, so that the copy sees
    // every byte written and later reads reopen the file read-only.
    bool writable = false;
    for (auto const& reader : table->stores) {
        std::lock_guard guard(reader->mutex);
        writable = writable || !(reader->store.getFlags() & ObjectStoreFlags::OPEN_READ_ONLY);
    }
    if (writable)
        freeStoreCacheNl(table);
    std::uint64_t dirIndex = 0;
    try {
        dirIndex = getNextEmptyDirNl(tier::Warm);
    } catch (...) {
        // Nothing was queued: a file left marked would never be moved, removed or staggered.
        table->tier = tier::Hot;
        table->queuedForCopy = false;
        throw;
    }
    _background->schedule([this, table, dirIndex] { moveDbFileToDir(table, dirIndex); });
    std::size_t const pending = _background->pending();
    if (pending > 2)
        onLog(LogLevel::Warning, _name,
              fi18n("Pending background operations that are queued currently stands at %1%", pending));
    if (table->dbDirNum < _dbDirs.size())
        detail::subtractBytes(_dbDirs[table->dbDirNum].bytesInUse, table->sizeOnDisk.load());
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::moveDbFileToDir(TablePtr table, std::uint64_t dirIndex)
{
    if (!isOpen())
        return;
    try {
        File targetDir;
        tier::TieredStorage targetTier = tier::Hot;
        File oldPath;
        std::vector<File> files;
        std::vector<std::string> extensions;
        {
            Lock lock(_lock);
            if (!isOpen())
                return;
            ZT_ASSERT(dirIndex < _dbDirs.size());
            targetDir = _dbDirs[dirIndex].dir;
            targetTier = _dbDirs[dirIndex].tier;
            oldPath = table->pathname;
            files = getMatchingDbFilesNl(table);
            extensions = _extensions;
        }
        // Store files and index side files count; manifests, recovery and test copies do not.
        auto counts = [&extensions](std::string extension) {
            if (!extension.empty() && extension.front() == '.')
                extension.erase(0, 1);
            for (auto const& e : extensions)
                if (extension == e || extension == e + "index")
                    return true;
            return false;
        };
        std::uint64_t newSizeOnDisk = 0;
        for (auto const& file : files) {
            File const target = targetDir / File(file.getName());
            std::uint64_t const size = file.getSize();
            auto const begin = std::chrono::steady_clock::now();
            file.copy(target, true);
            auto const elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
            std::uint32_t const seconds = static_cast<std::uint32_t>(elapsed.count()) / 1000;
            if (seconds != 0)
                onLog(LogLevel::Debug, _name,
                      (boost::format("Copied %1% to %2% tier %3%, %4% in %5% secs, %6%/sec") % file.getPathnameString() %
                       tier::toString(targetTier) % target.getPathnameString() % ByteSize(size).toString(2, true) %
                       seconds % ByteSize(size / seconds).toString(2, true))
                          .str());
            if (!counts(target.getExtension()))
                continue;
            std::uint64_t disk = target.getSizeOnDisk();
            if (disk == 0) {
                std::uint64_t const again = target.getSizeOnDisk();
                std::uint64_t const plain = target.getSize();
                disk = again != 0 ? again : plain != 0 ? plain : table->sizeOnDisk.load();
                onLog(LogLevel::Warning, _name,
                      (boost::format("sizeOnDisk for %1% has returned a value of zero, but size returns %2%, %3%, %4%") %
                       target.getPathnameString() % ByteSize(plain).toString(2, true) %
                       ByteSize(disk).toString(2, true) % ByteSize(again).toString(2, true))
                          .str());
            }
            newSizeOnDisk += disk;
        }

        Lock lock(_lock);
        if (!isOpen())
            return;
        freeStoreCacheNl(table);
        for (auto const& file : files)
            file.removeAsync();
        ZT_ASSERT(table->stores.empty());
        table->queuedForCopy = false;
        table->pathname = targetDir / File(oldPath.getName());
        table->dbDirNum = static_cast<std::uint32_t>(dirIndex);
        {
            boost::lock_guard<boost::mutex> guard(_statsMutex);
            std::uint64_t const old = table->sizeOnDisk.load();
            _stats.totalSizeOnDisk = (_stats.totalSizeOnDisk > old ? _stats.totalSizeOnDisk - old : 0) + newSizeOnDisk;
        }
        table->sizeOnDisk = newSizeOnDisk;
        _dbDirs[dirIndex].bytesInUse += newSizeOnDisk;
        table->tier = targetTier;
        std::uint32_t const filenum = table->filenum;
        bool const listed = std::any_of(_tables.begin(), _tables.end(),
                                        [filenum](TablePtr const& t) { return t->filenum == filenum; });
        // Removed while it was copied: the new copies go too.
        if (!listed)
            deleteTablePathNl(table, TablePtr());
    } catch (std::exception const& e) {
        onLog(e);
        boost::lock_guard<boost::mutex> guard(_backgroundErrorMutex);
        _backgroundError = std::current_exception();
    } catch (...) {
        boost::lock_guard<boost::mutex> guard(_backgroundErrorMutex);
        _backgroundError = std::current_exception();
    }
}

template <class FactoryT>
bool ObjectStoreDatabase<FactoryT>::stagger(Progress& progress, bool dryRun)
{
    Lock lock(_lock);
    if (!isOpen())
        return false;

    // A message with a done count out of a total sets the percentage first; outside a dry run it
    // is logged with the percentage.
    auto report = [this, &progress, dryRun](std::string const& message, std::uint64_t done = 0,
                                            std::uint64_t total = 0) {
        if (total != 0)
            progress.calcPercent(done, total);
        if (!dryRun)
            onLog(LogLevel::Info, _name, fi18n("%1%%%  %2%", progress.getPercentComplete(), message));
        progress.setDescription(message);
    };
    auto reportComplete = [&report](std::string const& message) { report(message, 1, 1); };

    std::size_t const hotTierCount = static_cast<std::size_t>(
        std::count_if(_dbDirs.begin(), _dbDirs.end(), [](DbDir const& d) { return d.tier == tier::Hot; }));
    Tables all = _tables;
    if (_hasWrittenData && !all.empty())
        all.pop_back();
    // Warm files stay where they are: a run that ends part way would otherwise leave a hot file
    // older than a warm one, an order that validation and the next open refuse.
    Tables tables;
    std::copy_if(all.begin(), all.end(), std::back_inserter(tables),
                 [](TablePtr const& t) { return t->tier == tier::Hot; });

    std::vector<std::pair<DbDir, std::size_t>> orderedDirs;
    detail::determineOrder(hotTierCount, tables, _dbDirs, orderedDirs);
    std::size_t const n = orderedDirs.size();
    if (n <= 1) {
        reportComplete("Nothing to do, only one mount point found");
        return false;
    }

    std::vector<std::deque<TablePtr>> partitions(n);
    std::size_t i = 0;
    for (auto const& table : all) {
        if (table->queuedForCopy) {
            reportComplete("Files are currently being copied, operation canceled");
            return false;
        }
        if (table->tier != tier::Hot)
            continue;
        bool taken = false;
        for (std::size_t attempt = 0; attempt <= n && !taken; ++attempt) {
            DbDir& entry = orderedDirs[i].first;
            if (entry.sizeLimit == 0 || entry.bytesInUse.load() < entry.sizeLimit) {
                partitions[i].push_back(table);
                entry.bytesInUse += table->fileSize;
                taken = true;
            }
            i = (i + 1) % n;
        }
        if (!taken) {
            reportComplete("Not enough allocated space on mount points for all files, operation canceled");
            return false;
        }
    }

    if (progress.isCanceled())
        return false;
    if (dryRun)
        report(fi18n("Performing staggered file dry run, no files will actually be moved"));

    std::uint64_t const threshold = _fileMaxSize.load() * n * 4;
    for (std::size_t e = 0; e < n; ++e) {
        DbDir const& entry = orderedDirs[e].first;
        std::uint64_t const free = entry.dir.getVolumeFreeSpace();
        if (free < threshold) {
            report(fi18n("Free space on volume %1% (%2%) is too low to perform the stagger operation",
                         entry.dir.getPathnameString(), ByteSize(free).toString(2, true)));
            return false;
        }
        report(fi18n("Staggered files will be partitioned with \"%1%\" having %2% files for a total of %3%",
                     entry.dir.getPathnameString(), partitions[e].size(),
                     ByteSize(entry.bytesInUse.load()).toString(2, true)));
    }

    std::atomic<bool> success{true};
    std::atomic<std::uint64_t> done{0};
    std::uint64_t const total = tables.size();
    using Retry = std::tuple<DbDir, std::size_t, TablePtr>;
    std::vector<Retry> retries;
    std::mutex retryMutex;

    auto move = [&](DbDir const& target, std::size_t dirIndex, TablePtr table) {
        try {
            {
                SharedLock shared(_lock);
                if (table->dbDirNum == dirIndex || table->queuedForCopy) {
                    ++done;
                    return;
                }
            }
            if (progress.isCanceled()) {
                success = false;
                return;
            }
            StopWatch watch;
            watch.start();
            File source;
            {
                SharedLock shared(_lock);
                source = table->pathname;
            }
            if (!dryRun) {
                if (target.dir.getVolumeFreeSpace() < 4 * table->fileSize) {
                    std::lock_guard guard(retryMutex);
                    retries.emplace_back(target, dirIndex, table);
                    return;
                }
                std::uint64_t formerDisk = 0;
                std::uint32_t formerDir = 0;
                {
                    Lock exclusive(_lock);
                    if (table->queuedForCopy) {
                        ++done;
                        return;
                    }
                    formerDisk = table->sizeOnDisk.load();
                    formerDir = table->dbDirNum;
                    table->queuedForCopy = true;
                }
                moveDbFileToDir(table, dirIndex);
                SharedLock shared(_lock);
                if (isOpen() && formerDir < _dbDirs.size())
                    detail::subtractBytes(_dbDirs[formerDir].bytesInUse, formerDisk);
            }
            watch.stop();
            std::string const message =
                fi18n("Moved %1% (%2%) from %3% to %4% in %5% secs", source.getName(),
                      ByteSize(table->fileSize).toString(2, true), source.getParentDirectory().getPathnameString(),
                      target.dir.getPathnameString(), watch.getTotalSecs());
            report(message, ++done, total);
        } catch (std::exception const& e) {
            onLog(e);
        } catch (...) {
        }
    };

    // Declared last so that it is gone (idle) before the state its tasks use.
    WorkerThreadPool pool(dryRun ? 1 : 2 * n);
    lock.unlock();

    // Interleave the moves across directories: the first of each, then the second of each, ...
    bool left = true;
    while (left) {
        left = false;
        for (std::size_t e = 0; e < n; ++e) {
            std::size_t const dirIndex = orderedDirs[e].second;
            auto& partition = partitions[e];
            while (!partition.empty()) {
                TablePtr table = partition.front();
                partition.pop_front();
                std::uint32_t current = 0;
                {
                    SharedLock shared(_lock);
                    current = table->dbDirNum;
                }
                if (current == dirIndex) {
                    ++done;
                    continue;
                }
                DbDir const* target = &orderedDirs[e].first;
                pool.schedule([&move, target, dirIndex, table] { move(*target, dirIndex, table); });
                left = true;
                break;
            }
        }
    }

    // Moves refused for free space are queued again until they fit or the repetitions run out.
    std::uint32_t repetitions = 0;
    {
        std::unique_lock guard(retryMutex);
        for (;;) {
            if (!retries.empty()) {
                std::string volumes;
                for (auto const& entry : orderedDirs) {
                    if (!volumes.empty())
                        volumes += ", ";
                    volumes += entry.first.dir.getPathnameString() + " (" +
                               ByteSize(entry.first.dir.getVolumeFreeSpace()).toString(2, true) + ")";
                }
                report(fi18n("Retrying the move for %1% files because of free space issues: %2%", retries.size(),
                             volumes));
            }
            while (!retries.empty()) {
                Retry retry = std::move(retries.back());
                retries.pop_back();
                pool.schedule([&move, retry] { move(std::get<0>(retry), std::get<1>(retry), std::get<2>(retry)); });
            }
            guard.unlock();
            pool.wait();
            guard.lock();
            if (retries.empty() || ++repetitions > 9999)
                break;
        }
    }
    if (repetitions > 9999) {
        report(fi18n("Maximum retry count exceeded, stagger operation only partially finished"));
        success = false;
    }

    lock.lock();
    validateAllTablesNl();
    lock.unlock();
    progress.setPercentComplete(100);

    if (dryRun)
        reportComplete(fi18n("Staggered dry run is complete"));
    else if (success)
        report(fi18n("Successfully staggered %1% files across %2% volumes", total, n));
    else
        report(fi18n("Staggering operation for %1% files across %2% volumes was canceled", total, n));
    return success;
}

} // namespace zt
