#pragma once

// One directory in use by a rolling database, with its lock file. The lock is an
// open-file-description lock on a descriptor of its own, so a second lock of the same directory
// fails at once whether it comes from another process or from this one. Copies share the lock;
// it is released and the lock file deleted when the last holder goes.

#include "ZtCore/Exception.h"
#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtStream/Archive.h"
#include "ZtStream/File.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace zt {

class DatabaseLockError : public Exception {
public:
    DatabaseLockError(std::string const& message, std::string const& module, int code) : Exception(message, module, code)
    {
    }
};

namespace detail {

// An open lock file holding a whole-file write lock; closing the descriptor drops the lock.
class DbLockFile {
public:
    explicit DbLockFile(File const& path);
    ~DbLockFile();
    DbLockFile(DbLockFile const&) = delete;
    DbLockFile& operator=(DbLockFile const&) = delete;
    bool isOpen() const { return _fd >= 0; }

private:
    File _path;
    int _fd = -1;
};

} // namespace detail

class DbDir {
public:
    DbDir() = default;
    DbDir(File const& dir, std::uint64_t sizeLimit, tier::TieredStorage tier)
        : dir(dir), sizeLimit(sizeLimit), tier(tier)
    {
    }
    DbDir(DbDir const& other) { *this = other; }
    DbDir& operator=(DbDir const& other)
    {
        if (this != &other) {
            dir = other.dir;
            sizeLimit = other.sizeLimit;
            bytesInUse = other.bytesInUse.load();
            tier = other.tier;
            lockFile = other.lockFile;
            lockStream = other.lockStream;
        }
        return *this;
    }

    void lock(std::string const& prefix, std::string const& module);
    bool isLocked() const { return lockStream && lockStream->isOpen(); }

    template <class Archive>
    void serialize(Archive& ar, unsigned int /*version*/)
    {
        std::string path = dir.getPathnameString();
        ar & path;
        std::uint64_t limit = sizeLimit;
        ar & limit;
        std::uint64_t used = bytesInUse.load();
        ar & used;
        std::int32_t t = static_cast<std::int32_t>(tier);
        ar & t;
        if (ar.getMode() == ArchiveMode::Load) {
            dir = File(path);
            sizeLimit = limit;
            bytesInUse = used;
            tier = static_cast<tier::TieredStorage>(t);
        }
    }

    File dir;
    std::uint64_t sizeLimit = 0;
    std::atomic<std::uint64_t> bytesInUse{0};
    tier::TieredStorage tier = tier::Hot;
    File lockFile;
    std::shared_ptr<detail::DbLockFile> lockStream;
};

} // namespace zt
