#pragma once

// Member definitions of zt::ObjectStoreDatabase; include where the template is instantiated.

#include "ZtCore/ByteSize.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/StringUtils.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/ObjectStoreDatabase.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtData/ObjectStore/ObjectStoreFlags.h"
#include "ZtStream/Archive.h"
#include "ZtStream/AsynchronousRemove.h"
#include "ZtStream/StringStream.h"
#include "ZtUtils/StopWatch.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>
#include <boost/numeric/conversion/cast.hpp>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace zt {

// ---- table record ----------------------------------------------------------------------------

template <class FactoryT>
template <class Archive>
void ObjectStoreDatabase<FactoryT>::Table::serialize(Archive& ar, unsigned int /*version*/)
{
    std::uint32_t objectVersion = OBJECT_VERSION;
    ar & objectVersion;
    ar & filenum;
    std::uint32_t t = total.load();
    ar & t;
    ar & flags;
    ar & start;
    std::string path = pathname.getPathnameString();
    ar & path;
    ar & fileSize;
    std::uint64_t disk = sizeOnDisk.load();
    ar & disk;
    ar & dbDirNum;
    std::uint32_t tierValue = tier;
    ar & tierValue;
    std::int64_t created = ptimeToTimet(fileCreationTime).value_or(0);
    ar & created;
    std::uint8_t presence = (first ? 1 : 0) | (last ? 2 : 0);
    ar & presence;
    if (ar.isSaving()) {
        if (first)
            first->serialize(ar, objectVersion);
        if (last)
            last->serialize(ar, objectVersion);
        return;
    }
    total = t;
    pathname = File(path);
    sizeOnDisk = disk;
    tier = static_cast<tier::TieredStorage>(tierValue);
    fileCreationTime = tryTimetToPTime(created).value_or(boost::posix_time::ptime());
    if (presence & 1) {
        first = std::make_shared<Object>();
        first->serialize(ar, objectVersion);
    }
    if (presence & 2) {
        last = std::make_shared<Object>();
        last->serialize(ar, objectVersion);
    }
}

// ---- construction and configuration ------------------------------------------------------------

template <class FactoryT>
ObjectStoreDatabase<FactoryT>::ObjectStoreDatabase() : _background(std::make_unique<WorkerThreadPool>(1))
{
}

template <class FactoryT>
ObjectStoreDatabase<FactoryT>::~ObjectStoreDatabase()
{
    try {
        close();
    } catch (...) {
    }
    _background.reset();
    _workerPool.reset();
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::setFactory(FactoryPtr&& factory)
{
    if (isOpen())
        ThrowException(LogicError("Cannot call setFactory after database has been opened", "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    _factory = std::move(factory);
    if (_factory)
        _factory->logSignal.connect(
            [this](LogLevel level, std::string const& module, std::string const& text) { onLog(level, module, text); });
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::setFlags(std::uint32_t flags)
{
    _flags = flags & ~std::uint32_t(ObjectStoreFlags::NEW_FILE_GROUP | ObjectStoreFlags::OPEN_TRUNCATE |
                                    ObjectStoreFlags::OPEN_EXISTING_ONLY | ObjectStoreFlags::OPEN_READ_ONLY);
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::removeFlags(std::uint32_t flags)
{
    std::uint32_t const current = _flags.load();
    if (current & flags)
        setFlags(current & ~flags);
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::setExtensions(std::string const& extensions)
{
    Lock lock(_lock);
    setExtensionsNl(extensions);
}

template <class FactoryT>
std::vector<std::string> ObjectStoreDatabase<FactoryT>::getExtensions() const
{
    SharedLock lock(_lock);
    return _extensions;
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::setExtensionsNl(std::string const& text)
{
    if (text.find('-') != std::string::npos)
        ThrowException(LogicError("Database extensions cannot contain '-'", _name, 0), __PRETTY_FUNCTION__, __LINE__);
    std::vector<std::string> list;
    std::size_t begin = 0;
    while (true) {
        auto end = text.find(';', begin);
        std::string entry = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (!boost::algorithm::trim_copy(entry).empty()) {
            if (!entry.empty() && entry[0] == '.')
                entry.erase(0, 1);
            if (!entry.empty() && entry[0] == '.')
                entry.erase(0, 1);
            list.push_back(entry);
        }
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    if (list.empty())
        ThrowException(LogicError("Cannot open the database without file extensions", "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    if (isOpen()) {
        if (list.size() != _extensions.size())
            ThrowException(LogicError(fi18n("Cannot change the number of extensions (%1%) in a database while it is open",
                                            text),
                                      _name, 115),
                           __PRETTY_FUNCTION__, __LINE__);
        if (std::set<std::string>(list.begin(), list.end()) != std::set<std::string>(_extensions.begin(), _extensions.end()))
            ThrowException(LogicError(fi18n("Cannot change the value of extensions (%1%) in a database while it is open",
                                            text),
                                      _name, 115),
                           __PRETTY_FUNCTION__, __LINE__);
    }
    _extensions = std::move(list);
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::setColdStorage(std::string const& path)
{
    Lock lock(_lock);
    _coldStorage = path;
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::setManifestStorage(std::string const& path)
{
    Lock lock(_lock);
    _manifestStorage = path;
}

template <class FactoryT>
std::string ObjectStoreDatabase<FactoryT>::getManifestStorage() const
{
    SharedLock lock(_lock);
    return _manifestStorage;
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::setFileMaxSize(std::uint32_t megabytes)
{
    Lock lock(_lock);
    // 64 bits: 4096 MB and more keep their value.
    _fileMaxSize = std::uint64_t(megabytes) << 20;
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::setMaxStoreCacheSize(std::uint16_t count)
{
    Lock lock(_lock);
    if (count == _maxStoreCacheSize)
        return;
    if (isOpen())
        onLog(LogLevel::Debug, _name,
              "Database Max Open Files changed from " + commafy(_maxStoreCacheSize) + " to " + commafy(count));
    _maxStoreCacheSize = count;
}

// ---- logging -------------------------------------------------------------------------------------

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::onLog(LogLevel level, std::string const& module, std::string const& text) const
{
    if (!_allowLogging) {
        // The database of the process's own log entries must not feed back into itself.
        std::cout << (module.empty() ? _name : module) << ": " << text << std::endl;
        return;
    }
    Log::log(level, module.empty() ? _name : module, text);
}

namespace detail {

// Lowers a byte counter without wrapping below zero: a counter that wrapped would make its
// directory look full for ever.
inline void subtractBytes(std::atomic<std::uint64_t>& counter, std::uint64_t bytes)
{
    std::uint64_t current = counter.load();
    while (!counter.compare_exchange_weak(current, current > bytes ? current - bytes : 0)) {
    }
}

inline unsigned int databaseTickCount()
{
    return static_cast<unsigned int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace detail

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::onLogThrottle(std::atomic<unsigned int>& last, LogLevel level,
                                                  std::string const& text, unsigned int interval) const
{
    unsigned int const now = detail::databaseTickCount();
    unsigned int previous = last.load();
    if (now - previous < interval)
        return;
    // One of several threads passing the test at once wins the entry.
    if (!last.compare_exchange_strong(previous, now))
        return;
    onLog(level, _name, text);
}

template <class FactoryT>
bool ObjectStoreDatabase<FactoryT>::willLogThrottle(std::atomic<unsigned int>& last) const
{
    return detail::databaseTickCount() - last.load() >= 2000;
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::onLog(std::exception const& error) const
{
    if (auto const* e = dynamic_cast<Exception const*>(&error))
        onLog(LogLevel::Failure, e->module(), e->message());
    else
        onLog(LogLevel::Failure, _name, error.what());
}

// ---- names -------------------------------------------------------------------------------------

template <class FactoryT>
std::string ObjectStoreDatabase<FactoryT>::convertBaseFilenameToDevice(std::string prefix)
{
    std::string name = prefix;
    auto const underscore = prefix.find('_');
    if (underscore != std::string::npos)
        name = "{" + prefix.substr(underscore + 1) + "}" + prefix.substr(0, underscore);
    auto const dot = name.rfind('.');
    if (dot != std::string::npos)
        name[dot] = ':';
    return name;
}

template <class FactoryT>
bool ObjectStoreDatabase<FactoryT>::hasMatchingExtensionNl(std::string const& extension) const
{
    for (auto const& e : _extensions)
        if (extension == e || extension == "." + e)
            return true;
    return false;
}

template <class FactoryT>
std::uint32_t ObjectStoreDatabase<FactoryT>::getNumFromFilename(std::string name) const
{
    auto const dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size())
        return 0;
    if (!hasMatchingExtensionNl(name.substr(dot + 1)))
        return 0;
    auto const dash = name.rfind('-', dot);
    if (dash == std::string::npos)
        return 0;
    std::string const digits = name.substr(dash + 1, dot - dash - 1);
    if (digits.empty() || digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return 0;
    std::uint64_t const value = std::stoull(digits);
    return value > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(value);
}

template <class FactoryT>
std::vector<File> ObjectStoreDatabase<FactoryT>::getMatchingDbFilesNl(TablePtr const& table) const
{
    std::vector<File> files;
    std::string const name = table->pathname.getName();
    auto const dot = name.rfind('.');
    std::string const base = dot == std::string::npos ? name : name.substr(0, dot);
    File const dir = table->pathname.getParentDirectory();
    if (!dir.exists())
        return files;
    for (auto const& f : dir.getFiles(base + ".*", false))
        files.push_back(f);
    return files;
}

// ---- open and close --------------------------------------------------------------------------

template <class FactoryT>
bool ObjectStoreDatabase<FactoryT>::open(DbStorageLocations const& locations, std::string const& prefix,
                                         std::string const& extensions)
{
    close();
    Lock lock(_lock);
    return openNl(locations, prefix, extensions);
}

template <class FactoryT>
bool ObjectStoreDatabase<FactoryT>::openNl(DbStorageLocations const& locations, std::string const& prefix,
                                           std::string const& extensions)
{
    if (!_factory)
        ThrowException(LogicError("No factory set on database", "", 0), __PRETTY_FUNCTION__, __LINE__);
    _dbDirs.clear();
    _prefix = prefix;
    _name = convertBaseFilenameToDevice(prefix);
    setExtensionsNl(extensions);
    _currentDbDir = 0;
    _hasWrittenData = false;
    _hasWarmTier = false;
    {
        boost::lock_guard<boost::mutex> guard(_statsMutex);
        _stats.reset();
    }
    if (!_workerPool)
        _workerPool = createWorkerThreadPool();
    _tables.clear();
    initDbStorageNl(locations);
    bool const result = asyncLoadFilesNl();
    std::sort(_tables.begin(), _tables.end(), TableSort());
    validateAllTablesNl();
    _isOpen = true;
    onLog(LogLevel::Debug, _name,
          "Database Write Cache Size set to " + ByteSize(_factory->getWriteCacheSize()).toString(2, true) + "." +
              "  Max File Size is " + ByteSize(_fileMaxSize.load()).toString(2, true) + ".");
    onLog(LogLevel::Info, _name,
          fi18n("Database is open with %1% file(s) containing %2% objects with ID range %3% to %4%",
                commafy(_tables.size()), commafy(total()), commafy(getFirstIdNl(tier::Any)),
                commafy(getLastIdNl(tier::Any))));
    saveStateNl();
    return result;
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::initDbStorageNl(DbStorageLocations const& locations)
{
    bool hot = false;
    for (auto const& location : locations) {
        File const& dir = location.getDirectory();
        if (!dir.exists()) {
            if (!location.getCreateDirectories())
                ThrowException(LogicError(fi18n("The directory '%1%' does not exist", dir.getPathnameString()), _name, 0),
                               __PRETTY_FUNCTION__, __LINE__);
            bool created = false;
            try {
                created = dir.createDirectories() || dir.exists();
            } catch (std::exception const&) {
                created = false;
            }
            if (!created)
                throw LogicError(fi18n("The directory '%1%' could not be created", dir.getPathnameString()), _name, 0);
        }
        if (location.getTier() == tier::Hot)
            hot = true;
        else if (location.getTier() == tier::Warm)
            _hasWarmTier = true;
        else
            ThrowException(LogicError(fi18n("Unsupported tier %1%", tier::toString(location.getTier())), _name, 0),
                           __PRETTY_FUNCTION__, __LINE__);
        _dbDirs.emplace_back(dir, location.getMaxSizeBytes(), location.getTier());
        try {
            std::uint64_t const volume = dir.getVolumeSize();
            if (location.getMaxSizeBytes() != 0 && location.getMaxSizeBytes() >= volume)
                onLog(LogLevel::Warning, _name,
                      fi18n("Configured directory %1% with max size %2% exceeds volume size %3%.  Please fix %4% db "
                            "configuration.",
                            dir.getPathnameString(), ByteSize(location.getMaxSizeBytes()).toString(2, true),
                            ByteSize(volume).toString(2, true), _prefix));
        } catch (std::exception const&) {
        }
        _dbDirs.back().lock(_prefix, _name);
        onLog(LogLevel::Debug, _name,
              "Adding directory \"" + dir.getPathnameString() + "\" of max size " + commafy(location.getMaxSizeMB()) +
                  " MBs");
    }
    if (!hot)
        ThrowException(LogicError(i18n("You must define at least one directory in the Hot tier"), _name, 0),
                       __PRETTY_FUNCTION__, __LINE__);
}

template <class FactoryT>
bool ObjectStoreDatabase<FactoryT>::asyncLoadFilesNl()
{
    DbStorage persistedDirs;
    Tables persisted;
    loadStateNl(persistedDirs, persisted);
    if (persisted.size() < 6) {
        persisted.clear();
        persistedDirs.clear();
    } else {
        persisted.resize(persisted.size() - 5);
    }
    for (std::size_t i = 0; i < persistedDirs.size(); ++i) {
        if (i >= _dbDirs.size()) {
            onLog(LogLevel::Warning, _name,
                  fi18n("Persisted directories have a size of %1% but current configuration only has %2% directories. "
                        "Missing dir starts at %3%.",
                        persistedDirs.size(), _dbDirs.size(), persistedDirs[i].dir.getPathnameString()));
            break;
        }
        bool same = false;
        try {
            same = persistedDirs[i].dir.exists() && persistedDirs[i].dir.equivalent(_dbDirs[i].dir);
        } catch (std::exception const&) {
            same = false;
        }
        if (!same) {
            onLog(LogLevel::Warning, _name,
                  fi18n("Persisted directory %1% missing in current configuration, clearing persisted state and "
                        "reinitializing from beginning",
                        persistedDirs[i].dir.getPathnameString()));
            persisted.clear();
            break;
        }
    }
    // A damaged state file must not stop the service: a table that names another directory than
    // its own, or a file number seen twice, discards the whole persisted state.
    {
        std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
        for (auto const& t : persisted) {
            bool ok = t->dbDirNum < _dbDirs.size() && seen.insert({t->dbDirNum, t->filenum}).second;
            if (ok) {
                try {
                    ok = t->pathname.getParentDirectory().getPathnameString() ==
                         _dbDirs[t->dbDirNum].dir.getPathnameString();
                } catch (std::exception const&) {
                    ok = false;
                }
            }
            if (!ok) {
                onLog(LogLevel::Warning, _name,
                      fi18n("Database state file of %1% is inconsistent; ignoring it and reading every file", _prefix));
                persisted.clear();
                break;
            }
        }
    }
    bool result = true;
    std::vector<Tables> perDir(_dbDirs.size());
    for (auto const& t : persisted)
        if (t->dbDirNum < perDir.size())
            perDir[t->dbDirNum].push_back(t);
    std::vector<std::exception_ptr> errors(_dbDirs.size());
    if (_dbDirs.size() > 1) {
        std::vector<char> flags(_dbDirs.size(), 1);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < _dbDirs.size(); ++i)
            threads.emplace_back([this, i, &perDir, &flags, &errors] {
                bool ok = true;
                loadFilesNl(_dbDirs[i], static_cast<std::uint32_t>(i), perDir[i], ok, errors[i]);
                flags[i] = ok ? 1 : 0;
            });
        for (auto& t : threads)
            t.join();
        for (std::size_t i = 0; i < _dbDirs.size(); ++i) {
            _tables.insert(_tables.end(), perDir[i].begin(), perDir[i].end());
            if (!flags[i])
                result = false;
        }
    } else if (!_dbDirs.empty()) {
        loadFilesNl(_dbDirs[0], 0, perDir[0], result, errors[0]);
        _tables.insert(_tables.end(), perDir[0].begin(), perDir[0].end());
    }
    for (auto const& e : errors)
        if (e)
            std::rethrow_exception(e);
    return result;
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::loadFilesNl(DbDir& dir, std::uint32_t dirNum, Tables& tables, bool& allClosed,
                                                std::exception_ptr& error)
{
    try {
        std::map<std::uint32_t, TablePtr> index;
        for (auto const& t : tables)
            index[t->filenum] = t;
        tables.clear();
        std::vector<File> files;
        for (auto const& e : _extensions)
            for (auto const& f : dir.dir.getFiles(_prefix + "-*." + e, false))
                files.push_back(f);
        std::uint64_t onDisk = 0;
        for (auto const& f : files)
            onDisk += f.getSizeOnDisk();
        onLog(LogLevel::Info, _name,
              fi18n("Found %1% files (%2%) when loading %3% of max size %4%", files.size(),
                    ByteSize(onDisk).toString(2, true), dir.dir.getPathnameString(),
                    ByteSize(dir.sizeLimit).toString(2, true)));
        dir.bytesInUse = 0;
        StopWatch watch;
        watch.start();
        std::uint64_t nextReport = 10000;
        std::size_t handled = 0;
        for (auto const& f : files) {
            ++handled;
            std::uint32_t const num = getNumFromFilename(f.getName());
            TablePtr table;
            auto it = index.find(num);
            if (num != 0 && it != index.end()) {
                table = it->second;
                index.erase(it);
                File const indexFile(f.getPathnameString() + "index");
                std::uint64_t size = f.getSize();
                std::uint64_t disk = f.getSizeOnDisk();
                if (indexFile.exists()) {
                    size += indexFile.getSize();
                    disk += indexFile.getSizeOnDisk();
                }
                if (size != table->fileSize) {
                    onLog(LogLevel::Debug, _name,
                          fi18n("Unable to use persisted table %1% because persisted file size %2% does not match real "
                                "size %3%",
                                f.getPathnameString(), table->fileSize, size));
                    table.reset();
                } else if (table->tier != dir.tier) {
                    onLog(LogLevel::Debug, _name,
                          fi18n("Unable to use persisted table %1% because persisted tier %2% does not match real tier "
                                "%3%",
                                f.getPathnameString(), std::uint32_t(table->tier), std::uint32_t(dir.tier)));
                    table.reset();
                } else if (table->sizeOnDisk != disk) {
                    onLog(LogLevel::Debug, _prefix,
                          fi18n("Persisted table %1% size on disk %2% does not match filesystem reported size on disk "
                                "%3%, updated to match filesystem",
                                f.getPathnameString(), table->sizeOnDisk.load(), disk));
                    table->sizeOnDisk = disk;
                }
            }
            if (!table)
                table = createTableFromFile(f, dirNum, dir, allClosed);
            if (table) {
                tables.push_back(table);
                dir.bytesInUse += table->sizeOnDisk.load();
            }
            if (watch.getTotalMs() > nextReport) {
                nextReport += 10000;
                onLog(LogLevel::Info, _name,
                      fi18n("Initialized %1% database files out of %2% total in %3%", handled, files.size(),
                            dir.dir.getPathnameString()));
            }
        }
        if (index.size() < 101) {
            for (auto const& [num, t] : index)
                onLog(LogLevel::Info, _name, "Persisted table " + t->pathname.getPathnameString() + " not found in directory");
        } else {
            onLog(LogLevel::Info, _name,
                  "Over " + std::to_string(index.size()) + " persisted tables not used for dir " +
                      dir.dir.getPathnameString());
        }
        std::uint64_t const used = dir.bytesInUse.load();
        if (dir.sizeLimit != 0 && dir.sizeLimit < used / 2 && dir.sizeLimit > 1099511627775ull)
            ThrowException(LogicError(fi18n("Aborting database initialization because configured max size of %1% for "
                                            "directory %2% is far less than the total size of data found %3%.  Please "
                                            "correct this misconfiguration.",
                                            ByteSize(dir.sizeLimit).toString(2, true), dir.dir.getPathnameString(),
                                            ByteSize(used).toString(2, true)),
                                      _prefix, 115),
                           __PRETTY_FUNCTION__, __LINE__);
    } catch (...) {
        error = std::current_exception();
    }
}

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::TablePtr
ObjectStoreDatabase<FactoryT>::createTableFromFile(File file, std::uint32_t dirNum, DbDir& dir, bool& allClosed)
{
    if (file.getSize() == 0) {
        onLog(LogLevel::Info, _name, fi18n("Deleting empty file %1%", file.getPathnameString()));
        try {
            file.remove(true);
        } catch (std::exception const&) {
            onLog(LogLevel::Warning, _name, fi18n("Unable to delete file %1%", file.getPathnameString()));
        }
        return nullptr;
    }
    std::uint32_t const num = getNumFromFilename(file.getName());
    if (num == 0)
        return nullptr;
    StoreReaderPtr reader;
    bool damaged = false;
    try {
        // The lock of a process that has just ended can outlive it by tens of milliseconds, even
        // after it was reaped and with no descriptor of the file left in any process: the kernel
        // drops the file's last reference after the exit. Wait a little before giving up.
        for (int attempt = 0;; ++attempt) {
            try {
                reader = _factory->open(file, getFlags() | ObjectStoreFlags::OPEN_EXISTING_ONLY);
                break;
            } catch (OsError const& e) {
                if ((e.code() != EAGAIN && e.code() != EACCES) || attempt >= 40)
                    throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
    } catch (ObjectStoreVersionError const&) {
        throw;
    } catch (OsError const& e) {
        ThrowException(OsError(file.getPathnameString() + ": " + e.message(), _name, e.code()), __PRETTY_FUNCTION__,
                       __LINE__);
    } catch (AccessDeniedError const& e) {
        throw AccessDeniedError((file.getPathnameString() + ": " + e.message()).c_str());
    } catch (ObjectStoreError const& e) {
        onLog(LogLevel::Failure, _name, e.message());
        damaged = true;
    } catch (LogicError const& e) {
        onLog(LogLevel::Failure, _name, e.message());
        damaged = true;
    } catch (SerializationError const& e) {
        onLog(LogLevel::Failure, _name, e.message());
        damaged = true;
    }
    // Anything else (I/O errors, descriptor exhaustion, lock conflicts, memory) is transient: it
    // ends the open but never retires a good file.
    if (damaged || !reader) {
        onLog(LogLevel::Warning, _name, "Renaming file " + file.getPathnameString());
        reader.reset();
        file.rename(File(file.getPathnameString() + ".bad"));
        File indexFile(file.getPathnameString() + "index");
        if (indexFile.exists())
            indexFile.remove(true);
        return nullptr;
    }
    auto& store = reader->store;
    if (store.getFlags() & ObjectStoreFlags::FILE_NOT_CLOSED_FLAG)
        allClosed = false;
    store.getManifest().setStartingId(reader->header.startingId);
    if (store.total() == 0) {
        store.remove();
        onLog(LogLevel::Info, _name,
              fi18n("The file '%1%' contains no objects and will be deleted.", file.getPathnameString()));
        return nullptr;
    }
    auto table = std::make_shared<Table>();
    for (int attempt = 1;; ++attempt) {
        try {
            auto first = std::make_shared<Object>();
            if (store.read(0, *first) == 0)
                throw ObjectStoreError(fi18n("Unable to read object at pos %1%", 0), _name, 0);
            store.getManifest().update(0, *first);
            table->first = first;
            if (store.total() > 1) {
                auto last = std::make_shared<Object>();
                if (store.read(store.total() - 1, *last) == 0)
                    throw ObjectStoreError(fi18n("Unable to read object at pos %1%", store.total() - 1), _name, 0);
                store.getManifest().update(store.total() - 1, *last);
                table->last = last;
            } else {
                table->last = table->first;
            }
            break;
        } catch (ObjectStoreVersionError const&) {
            throw;
        } catch (Exception const& e) {
            if (attempt >= 3)
                throw;
            onLog(e);
            onLog(LogLevel::Warning, _name, fi18n("Validating and fixing file %1%", file.getPathnameString()));
            if (!store.validateAndFix())
                break;
        }
    }
    table->filenum = num;
    table->total = store.total();
    table->pathname = file;
    table->start = reader->header.startingId;
    table->flags = store.getFlags();
    table->fileSize = store.size(false);
    table->sizeOnDisk = store.sizeOnDisk(false);
    table->dbDirNum = dirNum;
    table->tier = dir.tier;
    table->fileCreationTime = store.getCreationTime();
    store.close(0);
    return table;
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::validateAllTablesNl()
{
    bool restart = true;
    while (restart) {
        restart = false;
        std::uint32_t wrongTier = 0;
        std::uint32_t gaps = 0;
        for (std::size_t i = 1; i < _tables.size() && !restart; ++i) {
            TablePtr prev = _tables[i - 1];
            TablePtr cur = _tables[i];
            if (prev->filenum == cur->filenum) {
                TablePtr erase;
                if (prev->tier == tier::Warm)
                    erase = prev;
                else if (cur->tier == tier::Warm)
                    erase = cur;
                else if (prev->tier == cur->tier)
                    erase = prev->fileSize < cur->fileSize ? prev : cur;
                else
                    erase = prev;
                _dbDirs[erase->dbDirNum].bytesInUse -= erase->sizeOnDisk.load();
                _tables.erase(_tables.begin() + static_cast<std::ptrdiff_t>(erase == prev ? i - 1 : i));
                onLog(LogLevel::Warning, _name,
                      fi18n("Database %1% has duplicate filenames in different tiers.  Erasing %2%.", _prefix,
                            erase->pathname.getPathnameString()));
                for (auto f : getMatchingDbFilesNl(erase))
                    f.remove(true);
                restart = true;
                break;
            }
            if (prev->tier == tier::Hot && cur->tier == tier::Warm) {
                onLog(LogLevel::Failure, _name,
                      fi18n("Database %1% has misaligned tiers.  Files %2% and%3% are out of order.", _prefix,
                            prev->pathname.getPathnameString(), cur->pathname.getPathnameString()));
                ++wrongTier;
            }
            ObjectNumber const prevEnd = prev->start + prev->total.load();
            if (prevEnd < cur->start) {
                onLog(LogLevel::Warning, _name,
                      fi18n("Database %1% is missing objects from %2% to %3%.  The gap exists between object store "
                            "\"%4%\" and \"%5%\".",
                            _prefix, prevEnd, cur->start - 1, prev->pathname.getPathnameString(),
                            cur->pathname.getPathnameString()));
            } else if (cur->start < prevEnd) {
                onLog(LogLevel::Warning, _name,
                      fi18n("Database %1% has overlapping object numbers.  %2% has objects from %3% to %4%.  %5% has "
                            "objects from %6% to %7%.",
                            _prefix, prev->pathname.getPathnameString(), prev->start, prevEnd,
                            cur->pathname.getPathnameString(), cur->start, cur->start + cur->total.load()));
                onLog(LogLevel::Warning, _name, fi18n("Ignoring file %1%", prev->pathname.getPathnameString()));
                _dbDirs[prev->dbDirNum].bytesInUse -= prev->sizeOnDisk.load();
                _tables.erase(_tables.begin() + static_cast<std::ptrdiff_t>(i - 1));
                restart = true;
                break;
            }
            if (!prev->fileCreationTime.is_special() && !cur->fileCreationTime.is_special() &&
                prev->fileCreationTime > cur->fileCreationTime) {
                onLog(LogLevel::Warning, _name,
                      fi18n("DB File %1% has a newer creation date (%2%) than DB File %3% (%4%). Has the clock time been "
                            "reset earlier?",
                            prev->pathname.getPathnameString(), ptimeToSimpleString(prev->fileCreationTime),
                            cur->pathname.getPathnameString(), ptimeToSimpleString(cur->fileCreationTime)));
                if (prev->filenum + 1 != cur->filenum) {
                    onLog(LogLevel::Failure, _name,
                          fi18n("DB File %1% has file numbering gap issues with the next sequence file %2%. This can "
                                "cause undefined behavior, especially when the file creation date is out of sequence. "
                                "Halting database operations.",
                                prev->pathname.getPathnameString(), cur->pathname.getPathnameString()));
                    ++gaps;
                }
            }
        }
        if (wrongTier > 0)
            ThrowException(ObjectStoreError(fi18n("There are %1% files that were found to be on the wrong tier. Please "
                                                  "shutdown the service and correct this problem before continuing.",
                                                  wrongTier),
                                            _name, 203),
                           __PRETTY_FUNCTION__, __LINE__);
        if (gaps > 0)
            ThrowException(ObjectStoreError(fi18n("There are %1% files that were found to have gaps and file creation "
                                                  "dates newer that are out of order. Please shutdown the service and "
                                                  "correct this problem before continuing.",
                                                  gaps),
                                            _name, 203),
                           __PRETTY_FUNCTION__, __LINE__);
    }
    std::uint64_t disk = 0;
    std::uint64_t objects = 0;
    for (auto const& t : _tables) {
        disk += t->sizeOnDisk.load();
        objects += t->total.load();
    }
    {
        boost::lock_guard<boost::mutex> guard(_statsMutex);
        _stats.totalSizeOnDisk = disk;
        _stats.totalObjects = objects;
    }
    updateStatsNl(true);
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::joinNl()
{
    if (_workerPool)
        _workerPool->wait();
    if (_background)
        _background->wait();
    // Deletions hand their files on to the process's removal queue; a reopen must not find them.
    AsynchronousRemove::wait();
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::close()
{
    joinNl();
    Lock lock(_lock);
    closeNl();
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::closeNl()
{
    applyClosedStoreNl();
    if (_hasWrittenData && !_tables.empty() && _tables.back()->stores.size() == 1) {
        TablePtr const table = _tables.back();
        auto reader = table->stores.front();
        countRolledTableNl(*table);
        std::lock_guard guard(reader->mutex);
        reader->store.close((getFlags() & ObjectStoreFlags::SYNC_ON_CLOSE) ? 1 : 0);
        recordClosedStoreNl(*table, *reader);
        table->stores.clear();
    }
    {
        boost::lock_guard<boost::mutex> guard(_statsMutex);
        if (isOpen())
            onLog(LogLevel::Info, _name,
                  fi18n("Database is closed with %1% file(s) containing %2% objects with ID range %3% to %4%",
                        commafy(_tables.size()), commafy(_stats.totalObjects), commafy(_stats.firstId),
                        commafy(_stats.lastId)));
        _stats.reset();
    }
    saveStateNl();
    _tables.clear();
    _storeCache.clear();
    _dbDirs.clear();
    _isOpen = false;
    _hasWrittenData = false;
    boost::lock_guard<boost::mutex> guard(_backgroundErrorMutex);
    _backgroundError = nullptr;
}

template <class FactoryT>
bool ObjectStoreDatabase<FactoryT>::updateLocations(DbStorageLocations const& locations)
{
    Lock lock(_lock);
    bool result = locations.size() == _dbDirs.size();
    for (auto& dir : _dbDirs) {
        auto found = std::find_if(locations.begin(), locations.end(), [&](DbDirectory const& location) {
            return std::filesystem::path(location.getDirectory().getPathnameString()).lexically_normal() ==
                   std::filesystem::path(dir.dir.getPathnameString()).lexically_normal();
        });
        if (found == locations.end()) {
            result = false;
            continue;
        }
        std::uint64_t const current = dir.sizeLimit;
        std::uint64_t const wanted = found->getMaxSizeBytes();
        if (current > wanted && current - wanted > current / 10) {
            onLog(LogLevel::Info, _name,
                  fi18n("Unable to update location %1% with previous max size of %2% to %3% because it is smaller by "
                        "greater than 10%%.  If this new size is valid, you must restart for it to take effect.",
                        dir.dir.getPathnameString(), ByteSize(current).toString(2, true),
                        ByteSize(wanted).toString(2, true)));
            result = false;
            continue;
        }
        onLog(LogLevel::Info, _name,
              fi18n("Updated location %1% with previous max size of %2% to %3%", dir.dir.getPathnameString(),
                    ByteSize(current).toString(2, true), ByteSize(wanted).toString(2, true)));
        dir.sizeLimit = wanted;
    }
    return result;
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::flush()
{
    SharedLock lock(_lock);
    flushNl();
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::flushNl()
{
    if (!_hasWrittenData || _tables.empty())
        return;
    auto const& back = _tables.back();
    if (back->stores.size() == 1) {
        auto reader = back->stores.front();
        std::lock_guard guard(reader->mutex);
        if (reader->store.isOpen())
            reader->store.flush(0);
    }
}

// ---- state file --------------------------------------------------------------------------------

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::saveState()
{
    SharedLock lock(_lock);
    saveStateNl();
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::saveStateNl()
{
    if (_dbDirs.empty())
        return;
    // Saves may run under the shared lock; one at a time, so two never write one file.
    boost::lock_guard<boost::mutex> saveGuard(_stateMutex);
    File path = _dbDirs.front().dir / File(_prefix + "-database.state");
    try {
        if (_tables.size() < 11) {
            if (path.exists())
                path.remove(true);
            return;
        }
        auto buffer = std::make_shared<StringStream>();
        {
            Archive ar(buffer, Table::VERSION);
            ar.setMode(ArchiveMode::Save);
            std::uint32_t magic = STATE_MAGIC;
            std::uint32_t version = Table::VERSION;
            ar & magic;
            ar & version;
            std::uint32_t dirs = static_cast<std::uint32_t>(_dbDirs.size());
            ar & dirs;
            for (auto& d : _dbDirs)
                d.serialize(ar, version);
            std::uint32_t count = static_cast<std::uint32_t>(_tables.size());
            ar & count;
            for (auto& t : _tables)
                t->serialize(ar, version);
        }
        std::string const bytes = buffer->getBuffer();
        // Written beside and renamed over, so a crash never leaves a half-written state file.
        File temp(path.getPathnameString() + ".tmp");
        {
            std::ofstream out(temp.getPathnameString(), std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out.flush();
            if (!out)
                throw IoError(fi18n("Unable to write %1%", temp.getPathnameString()), _name, 0);
        }
        temp.rename(path);
        // Read back and compare; a mismatch is a write failure.
        DbStorage dirs;
        Tables tables;
        std::ifstream in(path.getPathnameString(), std::ios::binary);
        std::string const back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bool same = back == bytes;
        if (same) {
            auto rs = std::make_shared<StringStream>();
            rs->setBuffer(back);
            Archive ar(rs, Table::VERSION);
            ar.setMode(ArchiveMode::Load);
            std::uint32_t magic = 0, version = 0, count = 0;
            ar & magic;
            ar & version;
            ar & count;
            for (std::uint32_t i = 0; i < count; ++i) {
                DbDir d;
                d.serialize(ar, version);
            }
            ar & count;
            same = magic == STATE_MAGIC && version == Table::VERSION && count == _tables.size();
            for (std::uint32_t i = 0; same && i < count; ++i) {
                Table t;
                t.serialize(ar, version);
                Table const& live = *_tables[i];
                same = t.pathname == live.pathname && t.filenum == live.filenum && t.flags == live.flags &&
                       t.start == live.start && t.dbDirNum == live.dbDirNum && t.tier == live.tier;
            }
        }
        if (!same)
            throw IoError(fi18n("State file %1% does not read back as written", path.getPathnameString()), _name, 0);
    } catch (std::exception const& e) {
        try {
            onLog(e);
            std::uint64_t free = 0;
            try {
                free = _dbDirs.front().dir.getVolumeFreeSpace();
            } catch (...) {
            }
            onLog(LogLevel::Failure, _name,
                  fi18n("Failure writing to '%1%' with volume free space of '%2%'", path.getPathnameString(),
                        ByteSize(free).toString(2, true)));
            if (path.exists())
                path.remove(true);
        } catch (...) {
        }
    }
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::loadStateNl(DbStorage& dirs, Tables& tables)
{
    dirs.clear();
    tables.clear();
    if (_dbDirs.empty())
        return;
    File path;
    std::size_t where = 0;
    for (; where < _dbDirs.size(); ++where) {
        File const candidate = _dbDirs[where].dir / File(_prefix + "-database.state");
        if (candidate.exists()) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty())
        return;
    try {
        std::ifstream in(path.getPathnameString(), std::ios::binary);
        std::string const bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto rs = std::make_shared<StringStream>();
        rs->setBuffer(bytes);
        Archive ar(rs, Table::VERSION);
        ar.setMode(ArchiveMode::Load);
        std::uint32_t magic = 0, version = 0, count = 0;
        ar & magic;
        if (magic != STATE_MAGIC)
            ThrowException(IoError(fi18n("Error with magic number (%1% != %2%) in %3%", magic, STATE_MAGIC,
                                         path.getPathnameString()),
                                   _name, 122),
                           __PRETTY_FUNCTION__, __LINE__);
        ar & version;
        if (version != Table::VERSION)
            ThrowException(IoError(fi18n("Error with version number (%1% != %2%) in %3%", version, Table::VERSION,
                                         path.getPathnameString()),
                                   _name, 114),
                           __PRETTY_FUNCTION__, __LINE__);
        ar & count;
        if (count > 100000)
            ThrowException(IoError(fi18n("Invalid directory count %1% in %2%", count, path.getPathnameString()), _name,
                                   122),
                           __PRETTY_FUNCTION__, __LINE__);
        for (std::uint32_t i = 0; i < count; ++i) {
            dirs.emplace_back();
            dirs.back().serialize(ar, version);
        }
        ar & count;
        for (std::uint32_t i = 0; i < count; ++i) {
            auto t = std::make_shared<Table>();
            t->serialize(ar, version);
            tables.push_back(t);
        }
        if (where != 0)
            path.remove(true);
    } catch (std::exception const& e) {
        onLog(e);
        dirs.clear();
        tables.clear();
    }
}

// ---- statistics --------------------------------------------------------------------------------

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::updateStatsNl(bool refresh)
{
    boost::lock_guard<boost::mutex> guard(_statsMutex);
    if (!_tables.empty()) {
        auto const& oldest = _tables.front();
        auto const& newest = _tables.back();
        _stats.firstId = oldest->start;
        _stats.lastId = newest->start + newest->total.load() - 1;
        if (newest->total.load() == 0 && newest->start == 0)
            _stats.lastId = 0;
        _stats.oldestFileTime = oldest->fileCreationTime;
        _stats.writeFirstId = _hasWrittenData ? newest->start : _stats.lastId + 1;
    }
    if (refresh) {
        std::uint64_t volume = 0, free = 0, hotVolume = 0, hotFree = 0, warmVolume = 0, warmFree = 0;
        for (auto const& d : _dbDirs) {
            try {
                std::uint64_t const v = d.dir.getVolumeSize();
                std::uint64_t const f = d.dir.getVolumeFreeSpace();
                volume += v;
                free += f;
                (d.tier == tier::Hot ? hotVolume : warmVolume) += v;
                (d.tier == tier::Hot ? hotFree : warmFree) += f;
            } catch (std::exception const&) {
            }
        }
        _stats.volumeSize = volume;
        _stats.freeSpace = free;
        if (_hasWarmTier) {
            _stats.hotVolumeSize = hotVolume;
            _stats.hotFreeSpace = hotFree;
            _stats.warmVolumeSize = warmVolume;
            _stats.warmFreeSpace = warmFree;
        }
        calcLastHourStatsNl();
    }
    if (_hasWarmTier) {
        auto it = getOldestTableNl(tier::Hot);
        if (it != _tables.cend()) {
            _stats.hotFirstId = (*it)->start;
            _stats.hotOldestFileTime = (*it)->fileCreationTime;
        }
    } else {
        _stats.hotVolumeSize = _stats.volumeSize;
        _stats.hotFreeSpace = _stats.freeSpace;
        _stats.hotOldestFileTime = _stats.oldestFileTime;
        _stats.hotFirstId = _stats.firstId;
    }
}

namespace detail {

inline boost::posix_time::ptime wholeSecondsUtc(boost::posix_time::ptime time)
{
    if (time.is_special())
        return time;
    auto const of = time.time_of_day();
    return boost::posix_time::ptime(time.date(),
                                    boost::posix_time::time_duration(of.hours(), of.minutes(), of.seconds()));
}

} // namespace detail

template <class FactoryT>
bool ObjectStoreDatabase<FactoryT>::updateLastHourStats()
{
    return updateLastHourStats(boost::posix_time::second_clock::universal_time());
}

template <class FactoryT>
bool ObjectStoreDatabase<FactoryT>::updateLastHourStats(boost::posix_time::ptime now)
{
    // Only tried: a long exclusive operation must never hold up the statistics thread.
    SharedLock lock(_lock, boost::try_to_lock);
    if (!lock.owns_lock())
        return false;
    if (!_hasWrittenData)
        return true;
    if (_tables.empty())
        return false;
    TablePtr const& newest = _tables.back();
    VelocityCheckpoint checkpoint;
    checkpoint.time = detail::wholeSecondsUtc(now);
    checkpoint.sizeOnDisk = newest->sizeOnDisk.load();
    checkpoint.total = newest->total.load();
    checkpoint.table = newest;
    boost::lock_guard<boost::mutex> guard(_statsMutex);
    if (_velocityCheckpoints.empty() || _velocityCheckpoints.back().time != checkpoint.time)
        _velocityCheckpoints.push_back(std::move(checkpoint));
    while (_velocityCheckpoints.size() > MAX_VELOCITY_CHECKPOINTS)
        _velocityCheckpoints.pop_front();
    calcLastHourStatsNl(now);
    return true;
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::calcLastHourStatsNl()
{
    calcLastHourStatsNl(boost::posix_time::second_clock::universal_time());
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::calcLastHourStatsNl(boost::posix_time::ptime now)
{
    auto const hourAgo = detail::wholeSecondsUtc(now) - boost::posix_time::minutes(60);
    std::uint64_t bytes = 0;
    std::uint64_t objects = 0;
    std::uint32_t lastFile = 0;
    // Files created within the hour count whole.
    for (auto it = _tables.rbegin(); it != _tables.rend(); ++it) {
        Table const& table = **it;
        if (table.fileCreationTime.is_special() || table.fileCreationTime < hourAgo)
            break;
        bytes += table.sizeOnDisk.load();
        objects += table.total.load();
        lastFile = table.filenum;
    }
    while (!_velocityCheckpoints.empty() && _velocityCheckpoints.front().time < hourAgo)
        _velocityCheckpoints.pop_front();
    // The file already being written an hour ago counts with its growth since the oldest
    // checkpoint of the hour.
    if (!_velocityCheckpoints.empty()) {
        VelocityCheckpoint const& oldest = _velocityCheckpoints.front();
        if (TablePtr table = oldest.table.lock(); table && (lastFile == 0 || table->filenum < lastFile)) {
            std::uint64_t const size = table->sizeOnDisk.load();
            std::uint64_t const total = table->total.load();
            if (size >= oldest.sizeOnDisk) {
                bytes += size - oldest.sizeOnDisk;
                if (total >= oldest.total)
                    objects += total - oldest.total;
            } else {
                onLog(LogLevel::Debug, _name,
                      fi18n("The table %1% has a sizeOnDisk %2% that is smaller than the velocity checkpoint %3%",
                            table->filenum, size, oldest.sizeOnDisk));
            }
        }
    }
    _stats.bytesWrittenLastHour = bytes;
    _stats.objectsWrittenLastHour = objects;
}

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::Stats ObjectStoreDatabase<FactoryT>::getStats() const
{
    boost::lock_guard<boost::mutex> guard(_statsMutex);
    return _stats;
}

template <class FactoryT>
std::uint64_t ObjectStoreDatabase<FactoryT>::total() const
{
    boost::lock_guard<boost::mutex> guard(_statsMutex);
    return _stats.totalObjects;
}

template <class FactoryT>
std::uint64_t ObjectStoreDatabase<FactoryT>::size(bool recordedOnly) const
{
    SharedLock lock(_lock);
    std::uint64_t result;
    {
        boost::lock_guard<boost::mutex> guard(_statsMutex);
        result = _stats.totalSizeOnDisk;
    }
    if (!recordedOnly && _hasWrittenData && !_tables.empty())
        result += _tables.back()->sizeOnDisk.load();
    return result;
}

template <class FactoryT>
std::uint64_t ObjectStoreDatabase<FactoryT>::size(tier::TieredStorage which) const
{
    SharedLock lock(_lock);
    std::uint64_t result = 0;
    for (auto const& d : _dbDirs)
        if (which == tier::Any || d.tier == which)
            result += d.bytesInUse.load();
    return result;
}

template <class FactoryT>
std::uint64_t ObjectStoreDatabase<FactoryT>::calculateMax(tier::TieredStorage which) const
{
    SharedLock lock(_lock);
    std::uint64_t result = 0;
    for (auto const& d : _dbDirs)
        if (which == tier::Any || d.tier == which)
            result += d.sizeLimit;
    return result;
}

template <class FactoryT>
std::size_t ObjectStoreDatabase<FactoryT>::getFileCount() const
{
    SharedLock lock(_lock);
    return _tables.size();
}

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::DbStorage ObjectStoreDatabase<FactoryT>::getStorage(tier::TieredStorage which) const
{
    SharedLock lock(_lock);
    DbStorage result;
    for (auto const& d : _dbDirs)
        if (which == tier::Any || d.tier == which)
            result.push_back(d);
    return result;
}

// ---- lookup ------------------------------------------------------------------------------------

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::ConstTableIterator
ObjectStoreDatabase<FactoryT>::getTableIteratorNl(ObjectNumber id, bool nextAfterGap) const
{
    auto it = std::lower_bound(_tables.cbegin(), _tables.cend(), id,
                               [](TablePtr const& t, ObjectNumber value) { return t->start < value; });
    auto holds = [id](TablePtr const& t) { return t->start <= id && id < t->start + t->total.load(); };
    if (it != _tables.cend() && holds(*it))
        return it;
    if (it != _tables.cbegin()) {
        auto prev = std::prev(it);
        if (holds(*prev))
            return prev;
    }
    return nextAfterGap ? it : _tables.cend();
}

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::TableIterator
ObjectStoreDatabase<FactoryT>::getTableIteratorNl(ObjectNumber id, bool nextAfterGap)
{
    auto it = static_cast<ObjectStoreDatabase const*>(this)->getTableIteratorNl(id, nextAfterGap);
    return _tables.begin() + (it - _tables.cbegin());
}

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::TablePtr ObjectStoreDatabase<FactoryT>::getTable(ObjectNumber id) const
{
    SharedLock lock(_lock);
    auto it = getTableIteratorNl(id, false);
    return it == _tables.cend() ? nullptr : std::make_shared<Table>(**it);
}

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::Tables ObjectStoreDatabase<FactoryT>::getTables() const
{
    SharedLock lock(_lock);
    Tables result;
    for (auto const& t : _tables)
        result.push_back(std::make_shared<Table>(*t));
    return result;
}

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::TablePtr ObjectStoreDatabase<FactoryT>::getOldestTable(tier::TieredStorage which) const
{
    SharedLock lock(_lock);
    auto it = getOldestTableNl(which);
    return it == _tables.cend() ? nullptr : std::make_shared<Table>(**it);
}

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::TablePtr ObjectStoreDatabase<FactoryT>::getNewestTable(tier::TieredStorage which) const
{
    SharedLock lock(_lock);
    auto it = getNewestTableNl(which);
    return it == _tables.cend() ? nullptr : std::make_shared<Table>(**it);
}

template <class FactoryT>
ObjectNumber ObjectStoreDatabase<FactoryT>::firstObjectNumber() const
{
    boost::lock_guard<boost::mutex> guard(_statsMutex);
    return _stats.firstId;
}

template <class FactoryT>
ObjectNumber ObjectStoreDatabase<FactoryT>::lastObjectNumber() const
{
    boost::lock_guard<boost::mutex> guard(_statsMutex);
    return _stats.lastId == 0 ? 0 : _stats.lastId + 1;
}

template <class FactoryT>
ObjectNumber ObjectStoreDatabase<FactoryT>::getWriteFirstId() const
{
    boost::lock_guard<boost::mutex> guard(_statsMutex);
    return _stats.writeFirstId;
}

template <class FactoryT>
ObjectNumber ObjectStoreDatabase<FactoryT>::getFirstId(tier::TieredStorage which) const
{
    if (which == tier::Any)
        return firstObjectNumber();
    if (which == tier::Hot) {
        boost::lock_guard<boost::mutex> guard(_statsMutex);
        return _stats.hotFirstId;
    }
    SharedLock lock(_lock);
    return getFirstIdNl(which);
}

template <class FactoryT>
ObjectNumber ObjectStoreDatabase<FactoryT>::getLastId(tier::TieredStorage which) const
{
    if (which == tier::Any || which == tier::Hot) {
        boost::lock_guard<boost::mutex> guard(_statsMutex);
        return _stats.lastId;
    }
    SharedLock lock(_lock);
    return getLastIdNl(which);
}

template <class FactoryT>
ObjectNumber ObjectStoreDatabase<FactoryT>::getFirstIdNl(tier::TieredStorage which) const
{
    if (_tables.empty())
        return 0;
    if (which == tier::Any)
        return _tables.front()->start;
    if (which == tier::Cold)
        return 0;
    auto it = getOldestTableNl(which);
    return it == _tables.cend() ? 0 : (*it)->start;
}

template <class FactoryT>
ObjectNumber ObjectStoreDatabase<FactoryT>::getLastIdNl(tier::TieredStorage which) const
{
    if (_tables.empty())
        return 0;
    if (which == tier::Any)
        return _tables.back()->start + _tables.back()->total.load() - 1;
    if (which == tier::Cold)
        return 0;
    auto it = getNewestTableNl(which);
    return it == _tables.cend() ? 0 : (*it)->start + (*it)->total.load() - 1;
}

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::ConstTableIterator
ObjectStoreDatabase<FactoryT>::getOldestTableNl(tier::TieredStorage which) const
{
    if (_tables.empty())
        return _tables.cend();
    switch (which) {
    case tier::Any:
        return _tables.cbegin();
    case tier::Warm:
        return _tables.front()->tier == tier::Warm ? _tables.cbegin() : _tables.cend();
    case tier::Hot: {
        // Warm tables always precede hot ones.
        auto probe = std::make_shared<Table>();
        probe->tier = tier::Hot;
        auto it = std::lower_bound(_tables.cbegin(), _tables.cend(), probe, TableTierOldest(tier::Hot));
        return it != _tables.cend() && (*it)->tier == tier::Hot ? it : _tables.cend();
    }
    default:
        return _tables.cend();
    }
}

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::TableIterator ObjectStoreDatabase<FactoryT>::getOldestTableNl(tier::TieredStorage which)
{
    auto it = static_cast<ObjectStoreDatabase const*>(this)->getOldestTableNl(which);
    return _tables.begin() + (it - _tables.cbegin());
}

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::ConstTableIterator
ObjectStoreDatabase<FactoryT>::getNewestTableNl(tier::TieredStorage which) const
{
    for (auto it = _tables.crbegin(); it != _tables.crend(); ++it)
        if (which == tier::Any || (*it)->tier == which)
            return std::next(it).base();
    return _tables.cend();
}

template <class FactoryT>
std::size_t ObjectStoreDatabase<FactoryT>::getFileCount(tier::TieredStorage which, unsigned int limit) const
{
    SharedLock lock(_lock);
    std::size_t count = 0;
    // Counted before the limit test: a limit of 0 still counts the first file.
    for (auto it = getOldestTableNl(which); it != _tables.cend() && (which == tier::Any || (*it)->tier == which); ++it)
        if (++count >= limit)
            break;
    return count;
}

template <class FactoryT>
bool ObjectStoreDatabase<FactoryT>::getMinFreeSpace(std::uint64_t& freeSpace, File& dir, tier::TieredStorage which) const
{
    SharedLock lock(_lock);
    if (_dbDirs.empty())
        return false;
    freeSpace = std::numeric_limits<std::uint64_t>::max();
    for (auto const& d : _dbDirs) {
        if (which != tier::Any && d.tier != which)
            continue;
        std::uint64_t const space = d.dir.getVolumeFreeSpace();
        if (space < freeSpace) {
            freeSpace = space;
            dir = d.dir;
        }
    }
    return true;
}

template <class FactoryT>
bool ObjectStoreDatabase<FactoryT>::isDbDirBeingUsed(DbDir const& dir) const
{
    SharedLock lock(_lock);
    auto const wanted = std::filesystem::path(dir.dir.getPathnameString()).lexically_normal();
    return std::any_of(_tables.cbegin(), _tables.cend(), [&](TablePtr const& t) {
        return std::filesystem::path(t->pathname.getParentDirectory().getPathnameString()).lexically_normal() == wanted;
    });
}

template <class FactoryT>
bool ObjectStoreDatabase<FactoryT>::isValidObjectNumber(ObjectNumber id) const
{
    SharedLock lock(_lock);
    return getTableIteratorNl(id, false) != _tables.cend();
}

template <class FactoryT>
ObjectNumber ObjectStoreDatabase<FactoryT>::getNextValidObjectNumber(ObjectNumber id) const
{
    if (id == 0 || id == std::numeric_limits<ObjectNumber>::max())
        return 0;
    SharedLock lock(_lock);
    ObjectNumber const next = id + 1;
    // The file holding the next id, else the first file after the gap.
    auto it = getTableIteratorNl(next, true);
    while (it != _tables.cend() && (*it)->total.load() == 0)
        ++it;
    if (it == _tables.cend())
        return 0;
    return (*it)->start <= next ? next : (*it)->start;
}

template <class FactoryT>
ObjectNumber ObjectStoreDatabase<FactoryT>::getPrevValidObjectNumber(ObjectNumber id) const
{
    if (id <= 1)
        return 0;
    SharedLock lock(_lock);
    ObjectNumber const previous = id - 1;
    // The last file starting at or before the previous id holds it or ends before it.
    auto it = std::upper_bound(_tables.cbegin(), _tables.cend(), previous,
                               [](ObjectNumber value, TablePtr const& t) { return value < t->start; });
    while (it != _tables.cbegin()) {
        --it;
        ObjectNumber const total = (*it)->total.load();
        if (total != 0)
            return std::min(previous, (*it)->start + total - 1);
    }
    return 0;
}

template <class FactoryT>
bool ObjectStoreDatabase<FactoryT>::isWriteTableNl(Table const& table) const
{
    return _hasWrittenData && !_tables.empty() && _tables.back()->filenum == table.filenum;
}

// ---- open-store cache ----------------------------------------------------------------------------

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::StoreReaderPtr ObjectStoreDatabase<FactoryT>::getStoreNl(TablePtr const& table,
                                                                                                 UpgradeLock& lock)
{
    return getStoreNl(table, lock,
                      getFlags() | ObjectStoreFlags::OPEN_EXISTING_ONLY | ObjectStoreFlags::OPEN_READ_ONLY);
}

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::StoreReaderPtr
ObjectStoreDatabase<FactoryT>::getStoreNl(TablePtr const& table, UpgradeLock& lock, std::uint32_t flags)
{
    ZT_ASSERT(lock.owns_lock());
    if (isWriteTableNl(*table)) {
        if (table->stores.size() == 1)
            return table->stores.front();
        // The write table lost its store in a failed roll; nothing to read through.
        ThrowException(ObjectStoreError(fi18n("No open store for %1%", table->pathname.getPathnameString()), _name, 0),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    for (auto const& reader : table->stores) {
        bool const writable = !(reader->store.getFlags() & ObjectStoreFlags::OPEN_READ_ONLY);
        if (writable || reader.use_count() == 1)
            return reader;
    }
    if (table->stores.size() < _maxReaders) {
        StoreReaderPtr reader = openStoreNl(table, flags);
        boost::upgrade_to_unique_lock<boost::shared_mutex> exclusive(lock);
        addStoreToCache(table, reader);
        return reader;
    }
    return table->stores.front();
}

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::StoreReaderPtr ObjectStoreDatabase<FactoryT>::openStoreNl(TablePtr const& table,
                                                                                                  std::uint32_t flags)
{
    return _factory->open(table->pathname, flags);
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::addStoreToCache(TablePtr const& table, StoreReaderPtr const& reader)
{
    table->stores.push_back(reader);
    if (_maxStoreCacheSize != 0)
        _storeCache.emplace_front(table->filenum, table);
    while (_storeCache.size() > _maxStoreCacheSize && !_storeCache.empty()) {
        TablePtr victim = _storeCache.back().second;
        if (!victim->stores.empty()) {
            StoreReaderPtr dropped = victim->stores.back();
            std::lock_guard guard(dropped->mutex);
            victim->stores.pop_back();
        }
        _storeCache.pop_back();
    }
    std::uint64_t const disk = reader->store.sizeOnDisk(false);
    if (disk != table->sizeOnDisk.load())
        onLog(LogLevel::Warning, _name,
              (boost::format("sizeOnDisk has changed for %1%, was %2% but now %3%") % table->pathname.getPathnameString() %
               table->sizeOnDisk.load() % disk)
                  .str());
    if (reader->store.total() != table->total.load()) {
        std::string const text = fi18n("Database %1% has an error with %2% - Real object count: %3%  expected: %4%",
                                       _prefix, table->pathname.getPathnameString(), reader->store.total(),
                                       table->total.load());
        onLog(LogLevel::Failure, _name, text);
        throw IoError(text, _name, 0);
    }
}

template <class FactoryT>
std::uint32_t ObjectStoreDatabase<FactoryT>::freeStoreCacheNl(TablePtr const& table)
{
    std::uint32_t closed = 0;
    while (!table->stores.empty()) {
        StoreReaderPtr reader = table->stores.back();
        table->stores.pop_back();
        std::lock_guard guard(reader->mutex);
        reader->store.close(0);
        ++closed;
    }
    _storeCache.erase(std::remove_if(_storeCache.begin(), _storeCache.end(),
                                     [&](auto const& entry) { return entry.first == table->filenum; }),
                      _storeCache.end());
    return closed;
}

template <class FactoryT>
std::uint32_t ObjectStoreDatabase<FactoryT>::getStoreCacheSizeNl() const
{
    return static_cast<std::uint32_t>(_storeCache.size());
}

template <class FactoryT>
std::uint32_t ObjectStoreDatabase<FactoryT>::getStoreCacheSize() const
{
    SharedLock lock(_lock);
    return getStoreCacheSizeNl();
}

// ---- writing -----------------------------------------------------------------------------------

template <class FactoryT>
bool ObjectStoreDatabase<FactoryT>::getOnlyWriteOnClose() const
{
    return _factory && _factory->getWriteCacheSize() == 0xFFFFFFFF;
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::throwOnWriteError()
{
    boost::lock_guard<boost::mutex> guard(_backgroundErrorMutex);
    if (!_backgroundError)
        return;
    std::exception_ptr previous = _backgroundError;
    _backgroundError = std::make_exception_ptr(
        IoError("The service must be shutdown because of a prior I/O error. Please correct the I/O error and then "
                "restart the service so it can re-sync all databases.",
                "", 0));
    std::rethrow_exception(previous);
}

template <class FactoryT>
bool ObjectStoreDatabase<FactoryT>::isFullNl(Table const& table) const
{
    return table.sizeOnDisk.load() > _fileMaxSize.load() || table.total.load() > MAX_OBJECTS_PER_FILE;
}

template <class FactoryT>
template <class Iterator>
ObjectNumber ObjectStoreDatabase<FactoryT>::write(Iterator first, Iterator last)
{
    if (first == last)
        return 0;
    UpgradeLock lock(_lock);
    if (!isOpen())
        ThrowException(ObjectStoreError("Database is not open", _name, 0), __PRETTY_FUNCTION__, __LINE__);
    throwOnWriteError();
    bool created = false;
    // A back table without its store (a roll that failed in the directory choice) also rolls.
    auto const needRoll = [this] {
        return !_hasWrittenData || _tables.empty() || _tables.back()->stores.size() != 1 || isFullNl(*_tables.back());
    };
    if (needRoll()) {
        // An exclusive request bars new readers while it waits; an upgrade waits for a moment
        // without any reader, which readers queued on the write file's store may never leave.
        lock.unlock();
        Lock exclusive(_lock);
        if (!isOpen())
            ThrowException(ObjectStoreError("Database is not open", _name, 0), __PRETTY_FUNCTION__, __LINE__);
        throwOnWriteError();
        if (needRoll()) {
            createStoreNl(getFlags() | (_hasWrittenData ? 0u : std::uint32_t(ObjectStoreFlags::NEW_FILE_GROUP)));
            _tables.back()->first = std::make_shared<Object>(*first);
            created = true;
        }
        lock = UpgradeLock(std::move(exclusive));
    }
    TablePtr table = _tables.back();
    StoreReaderPtr reader = table->stores.front();
    std::uint32_t pos;
    Object const* lastObject = nullptr;
    {
        std::lock_guard guard(reader->mutex);
        std::uint32_t const before = reader->store.total();
        std::uint64_t count = 0;
        for (Iterator it = first; it != last; ++it) {
            lastObject = &*it;
            ++count;
        }
        pos = reader->store.write(first, last);
        ZT_ASSERT(pos == before);
        table->total = reader->store.total();
        table->sizeOnDisk = reader->store.size(true);
        if (!created) {
            if (isFullNl(*table))
                table->last = std::make_shared<Object>(*lastObject);
            else
                table->last.reset();
        }
        boost::lock_guard<boost::mutex> guard2(_statsMutex);
        _stats.totalObjects += count;
        _stats.lastId = table->start + table->total.load() - 1;
    }
    return table->start + pos;
}

template <class FactoryT>
ObjectNumber ObjectStoreDatabase<FactoryT>::write(ObjectNumber id, Object const& object)
{
    ZT_ASSERT(id > 0);
    Lock lock(_lock);
    throwOnWriteError();
    auto it = getTableIteratorNl(id, false);
    if (it == _tables.end())
        return 0;
    TablePtr table = *it;
    std::uint32_t const pos = static_cast<std::uint32_t>(id - table->start);
    if (isWriteTableNl(*table) && table->stores.size() == 1) {
        auto reader = table->stores.front();
        std::lock_guard guard(reader->mutex);
        reader->store.write(pos, object);
        return id;
    }
    if (table->queuedForCopy)
        ThrowException(ObjectStoreError(fi18n("You cannot write to file %1% because it is being copied to warm storage. "
                                              "Please try again later.",
                                              table->pathname.getPathnameString()),
                                        _name, 0),
                       __PRETTY_FUNCTION__, __LINE__);
    StoreReaderPtr reader;
    if (table->stores.size() == 1 && !(table->stores.front()->store.getFlags() & ObjectStoreFlags::OPEN_READ_ONLY)) {
        reader = table->stores.front();
    } else {
        freeStoreCacheNl(table);
        reader = openStoreNl(table, getFlags() | ObjectStoreFlags::OPEN_EXISTING_ONLY);
        addStoreToCache(table, reader);
    }
    {
        std::lock_guard guard(reader->mutex);
        reader->store.write(pos, object);
    }
    if (id == table->start) {
        table->first = std::make_shared<Object>(object);
        if (table->total.load() == 1)
            table->last = table->first;
    }
    if (id == table->start + table->total.load() - 1)
        table->last = std::make_shared<Object>(object);
    return id;
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::createStoreNl(std::uint32_t flags)
{
    std::uint32_t const closeFlags = (getFlags() & ObjectStoreFlags::SYNC_ON_CLOSE) ? 1 : 0;
    if (_hasWrittenData && !_tables.empty() && _tables.back()->stores.size() == 1) {
        TablePtr table = _tables.back();
        StoreReaderPtr reader = table->stores.front();
        countRolledTableNl(*table);
        if (getOnlyWriteOnClose()) {
            std::unique_lock guard(reader->mutex);
            if (_flushingDirNum.load() != -1) {
                onLog(LogLevel::Warning, _name,
                      fi18n("Write thread blocked waiting for previous file flush to finish: %1%",
                            table->pathname.getPathnameString()));
                while (_flushingDirNum.load() != -1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                onLog(LogLevel::Warning, _name,
                      fi18n("Write thread unblocked waiting for previous file flush to finish: %1%",
                            table->pathname.getPathnameString()));
            }
            _flushingDirNum = static_cast<std::int32_t>(table->dbDirNum);
            guard.unlock();
            applyClosedStoreNl();
            _background->schedule([this, reader, closeFlags, table] { backgroundFlush(reader, closeFlags, table); });
        } else {
            std::lock_guard guard(reader->mutex);
            reader->store.close(closeFlags);
            recordClosedStoreNl(*table, *reader);
        }
        table->stores.clear();
    }
    updateStatsNl(true);
    std::uint32_t const filenum = _tables.empty() ? 1 : _tables.back()->filenum + 1;
    ObjectNumber const start = _tables.empty() ? 1 : _tables.back()->start + _tables.back()->total.load();
    // The directory choice may delete or move older files; on failure no table has been added.
    File const path = generatePathnameNl(filenum);
    if (Log::get() && Log::get()->isLogging(LogLevel::Debug))
        onLog(LogLevel::Debug, _name, "Creating new object store " + path.getPathnameString());
    StoreReaderPtr reader;
    try {
        if (getOnlyWriteOnClose()) {
            HugeBuffer buffer;
            {
                boost::lock_guard<boost::mutex> guard(_spareBufferMutex);
                if (!_spareBuffers.empty()) {
                    buffer = std::move(_spareBuffers.front());
                    _spareBuffers.erase(_spareBuffers.begin());
                }
            }
            if (buffer.size() == 0)
                buffer.resize(_fileMaxSize.load() + 0x1000000);
            reader = _factory->create(path, flags, start, _fileMaxSize.load(), std::move(buffer));
        } else {
            reader = _factory->create(path, flags, start, _fileMaxSize.load());
        }
    } catch (std::exception const& e) {
        onLog(LogLevel::Failure, _name, std::string("Could not create database store: ") + e.what());
        boost::lock_guard<boost::mutex> guard(_backgroundErrorMutex);
        _backgroundError = std::current_exception();
        throw;
    }
    auto table = std::make_shared<Table>();
    table->filenum = filenum;
    table->pathname = path;
    table->flags = flags;
    table->tier = tier::Hot;
    table->start = start;
    table->dbDirNum = static_cast<std::uint32_t>(_currentDbDir);
    table->fileCreationTime = reader->store.getCreationTime();
    table->stores.push_back(reader);
    _tables.push_back(table);
    _hasWrittenData = true;
    {
        boost::lock_guard<boost::mutex> guard(_statsMutex);
        _stats.writeFirstId = start;
        if (_tables.size() == 1) {
            _stats.firstId = start;
            _stats.hotFirstId = start;
            _stats.oldestFileTime = table->fileCreationTime;
            _stats.hotOldestFileTime = table->fileCreationTime;
        }
    }
    onDatabaseFileAdded(*table);
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::backgroundFlush(StoreReaderPtr reader, std::uint32_t closeFlags, TablePtr table)
{
    try {
        {
            // Written out without the database lock, so that reads and appends go on meanwhile.
            std::lock_guard guard(reader->mutex);
            reader->store.close(closeFlags);
            HugeBuffer buffer;
            reader->store.retrieveWriteCacheBuffer(buffer);
            if (buffer.size()) {
                boost::lock_guard<boost::mutex> spare(_spareBufferMutex);
                _spareBuffers.push_back(std::move(buffer));
            }
        }
        {
            boost::lock_guard<boost::mutex> guard(_closedStoreMutex);
            _closedStore = {table, reader};
        }
        // Readers of the directory and a roll waiting for this flush hold the database lock while
        // they wait: release them first. The sizes are then recorded under the lock, here or by the
        // roll. Never wait for the lock outright: once the roll has recorded them it may queue the
        // next flush behind this task, and readers of that file would hold the lock waiting for it.
        _flushingDirNum = -1;
        for (;;) {
            {
                boost::lock_guard<boost::mutex> guard(_closedStoreMutex);
                if (!_closedStore.first)
                    break;
            }
            Lock lock(_lock, boost::defer_lock);
            if (lock.try_lock_for(boost::chrono::milliseconds(10))) {
                applyClosedStoreNl();
                break;
            }
        }
    } catch (...) {
        {
            boost::lock_guard<boost::mutex> guard(_backgroundErrorMutex);
            _backgroundError = std::current_exception();
        }
        // Cleared on failure too, or readers of the directory would wait for ever.
        _flushingDirNum = -1;
    }
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::applyClosedStoreNl()
{
    std::pair<TablePtr, StoreReaderPtr> closed;
    {
        boost::lock_guard<boost::mutex> guard(_closedStoreMutex);
        closed.swap(_closedStore);
    }
    if (!closed.first)
        return;
    std::lock_guard guard(closed.second->mutex);
    recordClosedStoreNl(*closed.first, *closed.second);
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::countRolledTableNl(Table const& table)
{
    std::uint64_t const disk = table.sizeOnDisk.load();
    {
        boost::lock_guard<boost::mutex> stats(_statsMutex);
        _stats.totalSizeOnDisk += disk;
    }
    if (table.dbDirNum < _dbDirs.size())
        _dbDirs[table.dbDirNum].bytesInUse += disk;
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::recordClosedStoreNl(Table& table, StoreReader& reader)
{
    std::uint64_t const counted = table.sizeOnDisk.load();
    std::uint64_t const disk = reader.store.sizeOnDisk(false);
    table.sizeOnDisk = disk;
    table.fileSize = reader.store.size(false);
    // Removed since its roll: the removal took out what was counted.
    if (std::none_of(_tables.begin(), _tables.end(), [&table](TablePtr const& t) { return t.get() == &table; }))
        return;
    {
        boost::lock_guard<boost::mutex> stats(_statsMutex);
        _stats.totalSizeOnDisk = (_stats.totalSizeOnDisk > counted ? _stats.totalSizeOnDisk - counted : 0) + disk;
    }
    // Queued for a move, it no longer counts in its old directory; the move counts it in the new one.
    if (!table.queuedForCopy && table.dbDirNum < _dbDirs.size()) {
        detail::subtractBytes(_dbDirs[table.dbDirNum].bytesInUse, counted);
        _dbDirs[table.dbDirNum].bytesInUse += disk;
    }
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::blockReadsOnWrite(Table const& table) const
{
    while (_flushingDirNum.load() == static_cast<std::int32_t>(table.dbDirNum))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

template <class FactoryT>
File ObjectStoreDatabase<FactoryT>::generatePathnameNl(std::uint32_t filenum)
{
    std::string number = std::to_string(filenum);
    if (number.size() < 9)
        number.insert(0, 9 - number.size(), '0');
    std::string const name = _prefix + "-" + number + "." + _extensions.front();
    std::size_t const dir = getNextEmptyDirNl(tier::Hot);
    return _dbDirs[dir].dir / File(name);
}

template <class FactoryT>
std::size_t ObjectStoreDatabase<FactoryT>::getNextEmptyDirNl(tier::TieredStorage which)
{
    if (_dbDirs.empty())
        throw LogicError(fi18n("Invalid configuration for database %1%.  No directories given for storage.", _name), "",
                         0);
    ZT_ASSERT(which != tier::Any);
    std::size_t cursor = 0;
    if (which == tier::Hot) {
        cursor = _currentDbDir;
    } else {
        auto it = std::find_if(_dbDirs.begin(), _dbDirs.end(), [](DbDir const& d) { return d.tier == tier::Warm; });
        if (it == _dbDirs.end())
            ThrowException(LogicError(i18n("Unable to find empty warm storage directory as none are configured"), _name,
                                      126),
                           __PRETTY_FUNCTION__, __LINE__);
        cursor = static_cast<std::size_t>(it - _dbDirs.begin());
    }
    std::size_t const n = _dbDirs.size();
    auto logLimit = [this](DbDir const& d, std::uint64_t newLimit) {
        onLog(LogLevel::Warning, _name,
              "Max File Size changed from " + ByteSize(_fileMaxSize.load()).toString(2, true) + " to " +
                  ByteSize(newLimit).toString(2, true) + " because of maxSize " + std::to_string(d.sizeLimit) + " for " +
                  d.dir.getPathnameString());
    };
    while (!_tables.empty()) {
        if (_dbDirs[cursor].sizeLimit == 0) {
            std::uint64_t const threshold = 4 * _fileMaxSize.load();
            std::size_t best = cursor;
            std::uint64_t bestFree = _dbDirs[cursor].dir.getVolumeFreeSpace();
            for (std::size_t j = 1; j < n; ++j) {
                DbDir const& d = _dbDirs[(cursor + j) % n];
                if (d.tier != which)
                    continue;
                std::uint64_t const free = d.dir.getVolumeFreeSpace();
                if (free <= threshold)
                    ThrowException(ObjectStoreError(fi18n("There is not enough free space (%1%) on volume %2% to "
                                                          "continue writing data reliably",
                                                          ByteSize(free).toString(2, true), d.dir.getPathnameString()),
                                                    _name, 136),
                                   __PRETTY_FUNCTION__, __LINE__);
                if (free > bestFree) {
                    bestFree = free;
                    best = (cursor + j) % n;
                }
                if (d.sizeLimit != 0)
                    onLog(LogLevel::Warning, _name,
                          fi18n("Directory %1% has a max size defined of %2% but is mixed with other mount points with "
                                "no max size, please correct",
                                d.dir.getPathnameString(), ByteSize(d.sizeLimit).toString(2, true)));
            }
            if (which == tier::Hot)
                _currentDbDir = best;
            return best;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            std::size_t const index = (cursor + k) % n;
            DbDir& d = _dbDirs[index];
            if (d.tier != which)
                continue;
            if (4 * _fileMaxSize.load() > d.sizeLimit) {
                logLimit(d, d.sizeLimit / 10);
                _fileMaxSize = d.sizeLimit / 10;
            }
            if (d.bytesInUse.load() + _fileMaxSize.load() < d.sizeLimit) {
                if (which == tier::Hot)
                    _currentDbDir = index;
                return index;
            }
        }
        if (which == tier::Hot && _hasWarmTier)
            moveToWarmNl();
        else
            deleteOldestFileNl(which);
        if (which == tier::Hot)
            cursor = _currentDbDir;
    }
    if (which == tier::Hot)
        _currentDbDir = 0;
    if (_dbDirs[0].sizeLimit != 0 && _fileMaxSize.load() > _dbDirs[0].sizeLimit) {
        logLimit(_dbDirs[0], _dbDirs[0].sizeLimit / 10);
        _fileMaxSize = _dbDirs[0].sizeLimit / 10;
    }
    return 0;
}

// ---- reading -----------------------------------------------------------------------------------

template <class FactoryT>
std::uint32_t ObjectStoreDatabase<FactoryT>::read(ObjectNumber id, Object& object)
{
    ObjectNumber ids[1] = {id};
    Object* out = &object;
    return read(ids, ids + 1, std::function<void(unsigned long, Object&)>(), out);
}

template <class FactoryT>
template <class IdIterator>
std::uint32_t ObjectStoreDatabase<FactoryT>::getConsecutiveCount(IdIterator& it, IdIterator last, ObjectNumber limit)
{
    ObjectNumber previous = *it;
    std::uint32_t count = 1;
    ++it;
    while (it != last && ObjectNumber(*it) < limit && ObjectNumber(*it) == previous + 1) {
        ++count;
        previous = *it;
        ++it;
    }
    return count;
}

template <class FactoryT>
template <class IdIterator, class OutIterator>
std::uint32_t ObjectStoreDatabase<FactoryT>::read(IdIterator p, IdIterator last,
                                                  std::function<void(unsigned long, Object&)> callback, OutIterator out)
{
    std::thread::id const self = std::this_thread::get_id();
    ++_readCount;
    std::uint32_t count = 0;
    ReadCacheTrackerPtr tracker;
    auto readFile = [&](TablePtr const& table, StoreReaderPtr const& reader) {
        ObjectNumber const start = table->start;
        ObjectNumber const end = start + table->total.load();
        std::function<void(unsigned int, Object&)> inner;
        if (callback)
            inner = [&callback, start](unsigned int pos, Object& o) { callback(start + pos, o); };
        while (p != last && ObjectNumber(*p) >= start && ObjectNumber(*p) < end) {
            std::uint32_t const pos = static_cast<std::uint32_t>(ObjectNumber(*p) - start);
            std::uint32_t const run = getConsecutiveCount(p, last, end);
            count += reader->store.read(pos, run, inner, out);
        }
    };
    auto startReadAhead = [&](Table const& table) {
        if (!tracker && _reverseReadCache)
            tracker = initReadCacheThread(p, last, table);
    };
    while (p != last) {
        ObjectNumber const id = *p;
        ZT_ASSERT(id != 0);
        {
            SharedLock lock(_lock);
            if (!isOpen())
                return count;
            auto it = getTableIteratorNl(id, false);
            if (it == _tables.cend()) {
                if (id > getLastIdNl(tier::Any))
                    return count;
                ++p;
                continue;
            }
            TablePtr table = *it;
            if (tracker)
                tracker->filenum = table->filenum;
            bool const isWrite = isWriteTableNl(*table);
            blockReadsOnWrite(*table);
            StoreReaderPtr taken;
            ReaderLock held;
            if (!isWrite) {
                taken = tryTakeBoundStoreNl(*table, self, held);
            } else if (auto const first = std::find_if(table->stores.cbegin(), table->stores.cend(),
                                                       [](StoreReaderPtr const& r) { return r != nullptr; });
                       first != table->stores.cend()) {
                StoreReaderPtr const reader = *first;
                held = ReaderLock(reader->mutex, std::try_to_lock);
                if (!held.owns_lock()) {
                    // Waiting for the write file's store under the database lock would keep the
                    // writer out for as long as readers queue there: wait outside it, then look again.
                    lock.unlock();
                    ReaderLock wait(reader->mutex);
                    continue;
                }
                taken = reader;
            }
            if (taken) {
                ++_streamHits;
                // Under the shared lock: the table's reader list and path may change without it.
                logReadStats(id, *table);
                if (!isWrite)
                    startReadAhead(*table);
                lock.unlock();
                readFile(table, taken);
                continue;
            }
        }
        UpgradeLock lock(_lock);
        if (!isOpen())
            return count;
        auto it = getTableIteratorNl(id, false);
        if (it == _tables.end()) {
            if (id > getLastIdNl(tier::Any))
                return count;
            ++p;
            continue;
        }
        TablePtr table = *it;
        blockReadsOnWrite(*table);
        StoreReaderPtr reader = getStoreNl(table, lock);
        std::unique_lock held(reader->mutex);
        startReadAhead(*table); // reads the write state, so under the lock
        lock.unlock();
        reader->threadId = self;
        readFile(table, reader);
    }
    return count;
}

template <class FactoryT>
typename ObjectStoreDatabase<FactoryT>::StoreReaderPtr
ObjectStoreDatabase<FactoryT>::tryTakeBoundStoreNl(Table const& table, std::thread::id thread, ReaderLock& held) const
{
    for (auto const& reader : table.stores) {
        if (!reader)
            continue;
        ReaderLock attempt(reader->mutex, std::try_to_lock);
        if (attempt.owns_lock() && reader->threadId == thread) {
            held = std::move(attempt);
            return reader;
        }
    }
    return nullptr;
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::logReadStats(ObjectNumber id, Table const& table)
{
    if (!willLogThrottle(_readStatsLogTime))
        return;
    std::uint64_t const reads = _readCount.load();
    std::uint64_t const hits = _streamHits.load();
    double const percent = reads ? static_cast<double>(hits) / static_cast<double>(reads) * 100.0 : 0.0;
    std::string const text = (boost::format("Stream hit obj %1%, reads %2%, hits %3% %4%%% streams %5%  %6%") % id %
                              reads % hits % (boost::format("%.1f") % percent).str() % table.stores.size() %
                              table.pathname.getName())
                                 .str();
    onLogThrottle(_readStatsLogTime, LogLevel::Debug, text, 4000);
}

// ---- read-ahead ----------------------------------------------------------------------------------

template <class FactoryT>
std::uint32_t ObjectStoreDatabase<FactoryT>::ObjectPositionIterator::operator*() const
{
    return boost::numeric_cast<std::uint32_t>(*_it - _start);
}

template <class FactoryT>
template <class IdIterator>
typename ObjectStoreDatabase<FactoryT>::ReadCacheTrackerPtr
ObjectStoreDatabase<FactoryT>::initReadCacheThread(IdIterator first, IdIterator last, Table const& table)
{
    auto tracker = std::make_shared<ReadCacheTracker>();
    tracker->threadId = std::this_thread::get_id();
    tracker->filenum = table.filenum;
    ObjectNumber const writeFirst = _hasWrittenData ? getWriteFirstId() : 0;
    for (; first != last; ++first) {
        ObjectNumber const id = *first;
        // The write file is never read ahead; ids are ascending, so the rest lie in it too.
        if (_hasWrittenData && id >= writeFirst)
            break;
        tracker->ids.push_back(id);
    }
    if (tracker->ids.size() >= READ_AHEAD_THRESHOLD && _workerPool)
        _workerPool->schedule([this, tracker] { readCacheThread(tracker); });
    return tracker;
}

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::readCacheThread(ReadCacheTrackerPtr tracker)
{
    try {
        auto const& ids = tracker->ids;
        if (ids.empty())
            return;
        std::size_t pointer = ids.size() - 1;
        while (pointer != 0) {
            ObjectNumber const id = ids[pointer];
            ZT_ASSERT(id != 0);
            SharedLock shared(_lock);
            if (!isOpen())
                return;
            auto it = getTableIteratorNl(id, false);
            if (it == _tables.cend())
                return;
            TablePtr table = *it;
            if (tracker->filenum.load() >= table->filenum)
                return;
            std::size_t const runLast = pointer;
            std::size_t runFirst = pointer;
            while (pointer != 0 && ids[pointer] >= table->start) {
                runFirst = pointer;
                --pointer;
            }
            ZT_ASSERT(ids[runFirst] >= table->start && ids[runLast] < table->start + table->total.load());
            auto load = [&](StoreReader& reader) {
                reader.store.cache(ObjectPositionIterator(ids.begin() + static_cast<std::ptrdiff_t>(runFirst),
                                                          table->start),
                                   ObjectPositionIterator(ids.begin() + static_cast<std::ptrdiff_t>(runLast),
                                                          table->start));
            };
            ReaderLock held;
            if (StoreReaderPtr const bound = tryTakeBoundStoreNl(*table, tracker->threadId, held)) {
                shared.unlock();
                load(*bound);
                continue;
            }
            shared.unlock();
            UpgradeLock lock(_lock);
            if (!isOpen())
                return;
            it = getTableIteratorNl(id, false);
            if (it == _tables.end() || tracker->filenum.load() >= (*it)->filenum)
                return;
            table = *it;
            StoreReaderPtr reader = getStoreNl(table, lock);
            std::unique_lock guard(reader->mutex);
            lock.unlock();
            reader->threadId = tracker->threadId;
            load(*reader);
        }
    } catch (std::exception const& e) {
        // Read-ahead only warms caches; the list read meets any real error itself.
        onLog(LogLevel::Debug, _name, e.what());
    }
}

// ---- reading by key ------------------------------------------------------------------------------

template <class FactoryT>
void ObjectStoreDatabase<FactoryT>::validateTableLastObjectNl(TablePtr const& table, UpgradeLock& lock)
{
    if (table->last || table->total.load() == 0)
        return;
    StoreReaderPtr reader = getStoreNl(table, lock);
    auto last = std::make_shared<Object>();
    {
        std::lock_guard guard(reader->mutex);
        std::uint32_t const total = reader->store.total();
        if (total == 0 || reader->store.read(total - 1, *last) == 0)
            ThrowException(ObjectStoreError(fi18n("Unable to read object at pos %1%", total ? total - 1 : 0), _name, 0),
                           __PRETTY_FUNCTION__, __LINE__);
    }
    boost::upgrade_to_unique_lock<boost::shared_mutex> exclusive(lock);
    table->last = std::move(last);
}

template <class FactoryT>
template <class Compare>
typename ObjectStoreDatabase<FactoryT>::TablePtr
ObjectStoreDatabase<FactoryT>::getLowerBoundTableNl(Object const& key, Compare compare, UpgradeLock& lock)
{
    for (auto const& table : _tables) {
        if (table->total.load() == 0)
            continue;
        validateTableLastObjectNl(table, lock);
        ZT_ASSERT(table->last);
        // Not less than the key (rather than greater): objects equal to the key at the end of
        // a file stay inside the bound.
        if (!compare(*table->last, key))
            return table;
    }
    return _tables.empty() ? TablePtr() : _tables.back();
}

template <class FactoryT>
template <class Compare>
typename ObjectStoreDatabase<FactoryT>::TablePtr
ObjectStoreDatabase<FactoryT>::getUpperBoundTableNl(Object const& key, Compare compare, UpgradeLock& lock)
{
    for (auto it = _tables.rbegin(); it != _tables.rend(); ++it) {
        TablePtr const& table = *it;
        if (!table->first)
            continue;
        // Not greater than the key: objects equal to the key at the start of a file stay inside.
        if (!compare(key, *table->first)) {
            validateTableLastObjectNl(table, lock);
            return table;
        }
    }
    return _tables.empty() ? TablePtr() : _tables.front();
}

template <class FactoryT>
template <class Search>
bool ObjectStoreDatabase<FactoryT>::searchTableNl(TablePtr const& table, UpgradeLock& lock, Search search,
                                                  ObjectNumber& id)
{
    StoreReaderPtr reader = getStoreNl(table, lock);
    std::lock_guard guard(reader->mutex);
    lock.unlock();
    std::uint32_t low = 0;
    std::uint32_t high = reader->store.total();
    Object object;
    while (low < high) {
        std::uint32_t const mid = low + (high - low) / 2;
        if (reader->store.read(mid, object) == 0)
            ThrowException(ObjectStoreError(fi18n("Unable to read object at pos %1%", mid), _name, 0),
                           __PRETTY_FUNCTION__, __LINE__);
        if (search(object))
            low = mid + 1;
        else
            high = mid;
    }
    id = table->start + low;
    return true;
}

template <class FactoryT>
template <class Compare>
bool ObjectStoreDatabase<FactoryT>::getLowerBoundPosition(Object const& key, Compare compare, ObjectNumber& id)
{
    UpgradeLock lock(_lock);
    TablePtr table = getLowerBoundTableNl(key, compare, lock);
    if (!table)
        return false;
    if (table->total.load() == 0) {
        id = table->start;
        return false;
    }
    // Objects before the bound are those less than the key.
    return searchTableNl(table, lock, [&](Object const& o) { return compare(o, key); }, id);
}

template <class FactoryT>
template <class Compare>
bool ObjectStoreDatabase<FactoryT>::getUpperBoundPosition(Object const& key, Compare compare, ObjectNumber& id)
{
    UpgradeLock lock(_lock);
    TablePtr table = getUpperBoundTableNl(key, compare, lock);
    if (!table)
        return false;
    if (table->total.load() == 0) {
        id = table->start;
        return true;
    }
    // Objects before the bound are those not greater than the key.
    return searchTableNl(table, lock, [&](Object const& o) { return !compare(key, o); }, id);
}

} // namespace zt

#include "ZtData/ObjectStore/ObjectStoreDatabaseRemoval.h"
#include "ZtData/ObjectStore/ObjectStoreDatabaseMoves.h"
#include "ZtData/ObjectStore/ObjectStoreDatabaseFaults.h"
