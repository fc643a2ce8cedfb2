#include "ZtData/ObjectStore/DbDir.h"

#include "ZtCore/Debug.h"
#include "ZtCore/ZtI18n.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zt {

namespace detail {

DbLockFile::DbLockFile(File const& path) : _path(path)
{
    std::string const name = path.getPathnameString();
    _fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (_fd < 0)
        throw std::runtime_error(name + ": " + std::strerror(errno));
    auto fail = [&](int error) {
        ::close(_fd);
        _fd = -1;
        throw std::runtime_error(name + ": " + std::strerror(error));
    };
    struct flock lock {}; // zero start and length: the whole file
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(_fd, F_OFD_SETLK, &lock) != 0)
        fail(errno);
    static char const text[] = "database lock file";
    if (::write(_fd, text, sizeof(text) - 1) != static_cast<ssize_t>(sizeof(text) - 1))
        fail(errno);
}

DbLockFile::~DbLockFile()
{
    if (_fd < 0)
        return;
    // Delete while still holding the lock, so that no other opener can take a file about to vanish.
    try {
        if (_path.exists())
            _path.remove(true);
    } catch (std::exception const&) {
        OUTPUT_STRING(std::string("Problem deleting lock ") + _path.getPathnameString());
    }
    ::close(_fd);
}

} // namespace detail

void DbDir::lock(std::string const& prefix, std::string const& module)
{
    lockFile = dir / File(prefix + "db.lock");
    try {
        lockStream = std::make_shared<detail::DbLockFile>(lockFile);
    } catch (std::exception const&) {
        lockStream.reset();
        ThrowException(DatabaseLockError(fi18n("Could not acquire lockfile %1% for database %2%",
                                               lockFile.getPathnameString(), prefix),
                                         module, 0),
                       __PRETTY_FUNCTION__, __LINE__);
    }
}

} // namespace zt
