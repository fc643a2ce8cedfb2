#include "ZtStream/NativePosixFile.h"

#include "ZtCore/Exception.h"
#include "ZtStream/File.h"
#include "ZtStream/StreamText.h"

#include <boost/exception/errinfo_errno.hpp>
#include <boost/exception/errinfo_file_name.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace zt {

namespace {

bool const NoMmapFileStream = std::getenv("NO_MMAP_FILE_STREAM") != nullptr;

constexpr int MaxVectors = 1024;

[[noreturn]] void throwOs(std::string const& message, char const* module, int error, char const* function, int line)
{
    ThrowException(OsError(message, module, error), function, line);
}

// The bus-error action: hands the fault to the guarded copy as a thrown siginfo_t. SIGBUS is
// unblocked first, since leaving the handler by an exception skips the mask restore of sigreturn
// and a second fault in the same thread would otherwise kill the process.
void SigBusAction(int, siginfo_t* info, void*)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    siginfo_t copy;
    std::memcpy(&copy, info, sizeof(copy));
    throw copy;
}

// Whole-file open-file-description locks shared by every open of one file in this process. The
// registry keeps its own duplicate of the locking descriptor, so the lock lives until the last
// in-process holder closes, whichever descriptor closes first.
//
// A forked child is another process: it starts with an empty registry, so its opens contend with
// the parent's locks like any other process's. Opens it inherited belong to an older generation
// and their closes leave the child's own entries alone.
class LockRegistry {
public:
    static LockRegistry& instance()
    {
        static LockRegistry registry;
        return registry;
    }

    // Returns the generation the holder must hand back to release.
    std::uint64_t acquire(int fd, bool writable, NativeFileBase::Share share, dev_t& device, ino_t& inode)
    {
        struct stat st {};
        detail::doFstat(fd, st);
        device = st.st_dev;
        inode = st.st_ino;
        bool const exclusive = share == NativeFileBase::Exclusive;
        std::lock_guard<std::mutex> guard(_mutex);
        auto it = _entries.find({device, inode});
        if (it == _entries.end()) {
            setLock(fd, exclusive ? F_WRLCK : F_RDLCK);
            Entry entry;
            entry.fd = detail::doFcntl(fd, F_DUPFD_CLOEXEC, 0L);
            entry.type = exclusive ? F_WRLCK : F_RDLCK;
            (exclusive ? entry.exclusive : entry.shared) = 1;
            _entries.emplace(Key{device, inode}, entry);
            return _generation;
        }
        Entry& entry = it->second;
        if (exclusive && !writable) {
            setLock(fd, F_WRLCK); // fails with EBADF like any write lock on a read-only descriptor
        }
        if (exclusive && entry.type != F_WRLCK) {
            upgrade(entry, fd);
        }
        ++(exclusive ? entry.exclusive : entry.shared);
        return _generation;
    }

    void release(dev_t device, ino_t inode, NativeFileBase::Share share, std::uint64_t generation) noexcept
    {
        std::lock_guard<std::mutex> guard(_mutex);
        if (generation != _generation) {
            return; // inherited across fork: the lock is the parent's
        }
        auto it = _entries.find({device, inode});
        if (it == _entries.end()) {
            return;
        }
        Entry& entry = it->second;
        --(share == NativeFileBase::Exclusive ? entry.exclusive : entry.shared);
        if (entry.exclusive + entry.shared == 0) {
            ::close(entry.fd);
            _entries.erase(it);
        } else if (entry.exclusive == 0 && entry.type == F_WRLCK) {
            struct flock lock = wholeFile(F_RDLCK);
            if (::fcntl(entry.fd, F_OFD_SETLK, &lock) == 0) {
                entry.type = F_RDLCK;
            }
        }
    }

private:
    LockRegistry() { ::pthread_atfork(&lockForFork, &unlockAfterFork, &forgetInChild); }

    // The mutex is held across fork so the child never inherits it locked by a thread it lacks.
    static void lockForFork() { instance()._mutex.lock(); }
    static void unlockAfterFork() { instance()._mutex.unlock(); }
    static void forgetInChild()
    {
        LockRegistry& registry = instance();
        for (auto const& [key, entry] : registry._entries) {
            ::close(entry.fd);
        }
        registry._entries.clear();
        ++registry._generation;
        registry._mutex.unlock();
    }

    using Key = std::pair<dev_t, ino_t>;
    struct Entry {
        int fd = -1;
        short type = F_RDLCK;
        int shared = 0;
        int exclusive = 0;
    };

    static struct flock wholeFile(short type)
    {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;
        lock.l_pid = 0;
        return lock;
    }

    static void setLock(int fd, short type)
    {
        struct flock lock = wholeFile(type);
        detail::doFcntl(fd, F_OFD_SETLK, &lock);
    }

    // A read lock held here becomes a write lock on the new (writable) descriptor. Locks of two
    // descriptions conflict even inside one process, so the read lock goes first; if another
    // process wins the gap, the read lock is taken back and the open fails.
    void upgrade(Entry& entry, int fd)
    {
        struct flock unlock = wholeFile(F_UNLCK);
        ::fcntl(entry.fd, F_OFD_SETLK, &unlock);
        try {
            setLock(fd, F_WRLCK);
        } catch (...) {
            struct flock relock = wholeFile(F_RDLCK);
            ::fcntl(entry.fd, F_OFD_SETLK, &relock);
            throw;
        }
        int const dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (dup >= 0) {
            ::close(entry.fd);
            entry.fd = dup;
        }
        entry.type = F_WRLCK;
    }

    std::mutex _mutex;
    std::map<Key, Entry> _entries;
    std::uint64_t _generation = 0;
};

} // namespace

bool noMmapFileStream()
{
    return NoMmapFileStream;
}

namespace detail {

void setSigBusAction()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = &SigBusAction;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, nullptr);
    });
}

int makeOpenFlags(NativeFileBase::Access access, NativeFileBase::Creation creation)
{
    int flags = access == NativeFileBase::ReadWrite ? O_RDWR : O_RDONLY;
    switch (creation) {
    case NativeFileBase::CreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    case NativeFileBase::OpenAlways:
        flags |= O_CREAT;
        break;
    case NativeFileBase::CreateAlways:
        flags |= O_CREAT | O_TRUNC;
        break;
    case NativeFileBase::TruncateExisting:
        flags |= O_TRUNC;
        break;
    default:
        break;
    }
    return flags;
}

std::string openFlagsToString(int flags)
{
    static char const* const modes[] = {"O_RDONLY ", "O_WRONLY ", "O_RDWR ", ""};
    std::string text = modes[flags & 3];
    if (flags & O_CREAT) {
        text += "O_CREAT ";
    }
    if (flags & O_EXCL) {
        text += "O_EXCL ";
    }
    if (flags & O_TRUNC) {
        text += "O_TRUNC ";
    }
    return text;
}

std::string protToString(int protection)
{
    if (protection == PROT_NONE) {
        return "PROT_NONE";
    }
    std::string text;
    if (protection & PROT_EXEC) {
        text += "PROT_EXEC ";
    }
    if (protection & PROT_READ) {
        text += "PROT_READ ";
    }
    if (protection & PROT_WRITE) {
        text += "PROT_WRITE ";
    }
    return text;
}

std::string mmapFlagsToString(int flags)
{
    std::string text;
    if (flags & MAP_SHARED) {
        text += "MAP_SHARED ";
    }
    if (flags & MAP_PRIVATE) {
        text += "MAP_PRIVATE ";
    }
    if (flags & MAP_FIXED) {
        text += "MAP_FIXED ";
    }
    return text;
}

std::string whenceToString(int whence)
{
    switch (whence) {
    case SEEK_SET:
        return "SEEK_SET";
    case SEEK_CUR:
        return "SEEK_CUR";
    case SEEK_END:
        return "SEEK_END";
    default:
        return "unknown";
    }
}

std::string fcntlToString(int command)
{
    switch (command) {
    case F_GETFL:
        return "F_GETFL";
    case F_SETFL:
        return "F_SETFL";
    case F_SETLK:
        return "F_SETLK";
    case F_OFD_SETLK:
        return "F_OFD_SETLK";
    default:
        return "unknown";
    }
}

namespace {
// Opens with flags, reporting a failure with the flags the caller asked for.
int openChecked(std::string const& path, int flags, int reported)
{
    int const fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd == -1) {
        int const error = errno;
        if (error == EACCES || error == EPERM) {
            ThrowException(AccessDeniedError(path.c_str()), __PRETTY_FUNCTION__, __LINE__);
        }
        throwOs("open failed: path: " + path + " flags: " + openFlagsToString(reported), "Utils", error,
                __PRETTY_FUNCTION__, __LINE__);
    }
    return fd;
}
} // namespace

int doOpen(std::string const& path, int flags)
{
    return openChecked(path, flags, flags);
}

int doOpenDeferredTruncate(std::string const& path, int flags)
{
    return openChecked(path, flags & ~O_TRUNC, flags);
}

long doLSeek(int fd, long offset, int whence)
{
    off_t const result = ::lseek(fd, offset, whence);
    if (result == -1) {
        int const error = errno;
        throwOs("lseek failed: fd: " + std::to_string(fd) + " offset: " + std::to_string(offset)
                    + " whence: " + whenceToString(whence),
                "Utils", error, __PRETTY_FUNCTION__, __LINE__);
    }
    return result;
}

std::size_t doReadv(int fd, iovec const* vectors, int count)
{
    ssize_t const n = ::readv(fd, vectors, std::min(count, MaxVectors));
    if (n < 0) {
        throwOs("readv failed", "", ZtGetLastError(), __PRETTY_FUNCTION__, __LINE__);
    }
    return static_cast<std::size_t>(n);
}

std::size_t doWritev(int fd, iovec const* vectors, int count)
{
    ssize_t const n = ::writev(fd, vectors, std::min(count, MaxVectors));
    if (n < 0) {
        throwOs("writev failed", "", ZtGetLastError(), __PRETTY_FUNCTION__, __LINE__);
    }
    return static_cast<std::size_t>(n);
}

namespace {
// A positioned transfer failed: the offset itself is checked the way lseek would, so that a bad
// offset or an unseekable descriptor keeps its lseek error; otherwise the transfer's error stands.
[[noreturn]] void throwPositioned(int fd, long offset, char const* what, int error, char const* function, int line)
{
    doLSeek(fd, offset, SEEK_SET);
    throwOs(what, "", error, function, line);
}
} // namespace

std::size_t doPreadv(int fd, iovec const* vectors, int count, long offset)
{
    ssize_t const n = ::preadv(fd, vectors, std::min(count, MaxVectors), offset);
    if (n < 0) {
        throwPositioned(fd, offset, "readv failed", ZtGetLastError(), __PRETTY_FUNCTION__, __LINE__);
    }
    return static_cast<std::size_t>(n);
}

std::size_t doPwritev(int fd, iovec const* vectors, int count, long offset)
{
    ssize_t const n = ::pwritev(fd, vectors, std::min(count, MaxVectors), offset);
    if (n < 0) {
        throwPositioned(fd, offset, "writev failed", ZtGetLastError(), __PRETTY_FUNCTION__, __LINE__);
    }
    return static_cast<std::size_t>(n);
}

void doFTruncate(int fd, long length)
{
    if (::ftruncate(fd, length) != 0) {
        throwOs("ftruncate failed", "", ZtGetLastError(), __PRETTY_FUNCTION__, __LINE__);
    }
}

void doFstat(int fd, struct stat& st)
{
    if (::fstat(fd, &st) != 0) {
        throwOs("fstat failed", "", ZtGetLastError(), __PRETTY_FUNCTION__, __LINE__);
    }
}

namespace {
[[noreturn]] void throwFcntl(int fd, int command, int error)
{
    throwOs("fcntl failed: fd: " + std::to_string(fd) + " action: " + fcntlToString(command), "Utils", error,
            __PRETTY_FUNCTION__, __LINE__);
}
} // namespace

int doFcntl(int fd, int command, long argument)
{
    int const result = ::fcntl(fd, command, argument);
    if (result == -1) {
        throwFcntl(fd, command, errno);
    }
    return result;
}

int doFcntl(int fd, int command, void* argument)
{
    int const result = ::fcntl(fd, command, argument);
    if (result == -1) {
        throwFcntl(fd, command, errno);
    }
    return result;
}

void* doMmap(std::string const& path, std::size_t length, int protection, int flags, int fd, long offset)
{
    void* const address = ::mmap(nullptr, length, protection, flags, fd, offset);
    if (address != MAP_FAILED) {
        return address;
    }
    int const error = errno;
    if (error == ENODEV || error == ENOMEM) {
        ThrowException(ErrorFileInvalid() << boost::errinfo_file_name(path) << boost::errinfo_errno(error),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    std::string freeSpace;
    try {
        freeSpace = describeByteSize(File(path, File::NO_SIZE).getVolumeFreeSpace());
    } catch (std::exception const& e) {
        freeSpace = e.what();
    } catch (...) {
        freeSpace = "Unknown error getting memory stats";
    }
    throwOs("mmap failed: pathname: " + path + " volume free space: " + freeSpace + " length: "
                + std::to_string(length) + " protection: " + protToString(protection)
                + " flags: " + mmapFlagsToString(flags) + " offset: " + std::to_string(offset),
            "Utils", error, __PRETTY_FUNCTION__, __LINE__);
}

} // namespace detail

ScopedHandle::~ScopedHandle()
{
    if (_handle != -1) {
        ::close(_handle);
    }
}

NativePosixFile::NativePosixFile(char const* path, Access access, Creation creation, Share share)
{
    _pathname = path;
    detail::setSigBusAction();
    int const flags = detail::makeOpenFlags(access, creation);
    // A writable file is emptied only after its lock is held, so an open that loses the lock
    // never destroys the data of the process that holds it.
    bool const deferTruncate = (flags & O_TRUNC) && access == ReadWrite;
    int fd;
    try {
        fd = deferTruncate ? detail::doOpenDeferredTruncate(path, flags) : detail::doOpen(path, flags);
    } catch (...) {
        _pathname.clear();
        throw;
    }
    ScopedHandle handle(fd);
    try {
        _lockGeneration = LockRegistry::instance().acquire(fd, access == ReadWrite, share, _device, _inode);
        _locked = true;
        _share = share;
        if (deferTruncate) {
            try {
                detail::doFTruncate(fd, 0);
            } catch (...) {
                LockRegistry::instance().release(_device, _inode, _share, _lockGeneration);
                _locked = false;
                throw;
            }
        }
    } catch (...) {
        _pathname.clear();
        throw;
    }
    _handle = handle.release();
}

NativePosixFile::~NativePosixFile()
{
    close();
}

void NativePosixFile::close() noexcept
{
    if (_handle != -1) {
        if (_locked) {
            LockRegistry::instance().release(_device, _inode, _share, _lockGeneration);
            _locked = false;
        }
        ::close(_handle);
        _handle = -1;
    }
}

int NativePosixFile::flush()
{
    return _handle == -1 ? -1 : ::fsync(_handle);
}

void NativePosixFile::setDirect(bool direct)
{
    long flags = detail::doFcntl(_handle, F_GETFL, 0L);
    flags = direct ? (flags | O_DIRECT) : (flags & ~long(O_DIRECT));
    detail::doFcntl(_handle, F_SETFL, flags);
}

std::size_t NativePosixFile::readSomeVectors(Operation* operations, std::size_t count)
{
    int const n = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
    return detail::doReadv(_handle, reinterpret_cast<iovec const*>(operations), n);
}

std::size_t NativePosixFile::writeSomeVectors(Operation const* operations, std::size_t count)
{
    int const n = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
    return detail::doWritev(_handle, reinterpret_cast<iovec const*>(operations), n);
}

std::size_t NativePosixFile::readSomeVectorsAt(Operation* operations, std::size_t count, OffsetType offset)
{
    int const n = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
    return detail::doPreadv(_handle, reinterpret_cast<iovec const*>(operations), n, offset);
}

std::size_t NativePosixFile::writeSomeVectorsAt(Operation const* operations, std::size_t count, OffsetType offset)
{
    int const n = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
    return detail::doPwritev(_handle, reinterpret_cast<iovec const*>(operations), n, offset);
}

void NativePosixFile::truncate(OffsetType length)
{
    detail::doFTruncate(_handle, length);
}

NativePosixFile::OffsetType NativePosixFile::size() const
{
    struct stat st {};
    detail::doFstat(_handle, st);
    if (S_ISBLK(st.st_mode)) {
        long const current = detail::doLSeek(_handle, 0, SEEK_CUR);
        long const end = detail::doLSeek(_handle, 0, SEEK_END);
        detail::doLSeek(_handle, current, SEEK_SET);
        return end;
    }
    if (S_ISCHR(st.st_mode)) {
        ThrowException(LogicError("Unable to determine the size of a character device file", "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    return st.st_size;
}

NativePosixFile::OffsetType NativePosixFile::sizeOnDisk() const
{
    struct stat st {};
    detail::doFstat(_handle, st);
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
        return size();
    }
    return static_cast<OffsetType>(st.st_blocks) * 512;
}

void NativePosixFile::setPos(OffsetType position)
{
    detail::doLSeek(_handle, position, SEEK_SET);
}

NativePosixFile::OffsetType NativePosixFile::getPos() const
{
    return detail::doLSeek(_handle, 0, SEEK_CUR);
}

bool NativePosixFile::isBlockDevice() const
{
    struct stat st {};
    detail::doFstat(_handle, st);
    return S_ISBLK(st.st_mode);
}

bool NativePosixFile::isCharDevice() const
{
    struct stat st {};
    detail::doFstat(_handle, st);
    return S_ISCHR(st.st_mode);
}

void NativePosixFile::swap(NativePosixFile& other) noexcept
{
    swapNativeFileBase(other);
    std::swap(_handle, other._handle);
    std::swap(_locked, other._locked);
    std::swap(_share, other._share);
    std::swap(_device, other._device);
    std::swap(_inode, other._inode);
    std::swap(_lockGeneration, other._lockGeneration);
}

void PosixMappable::swap(PosixMappable& other) noexcept
{
    std::swap(_handle, other._handle);
}

PosixMmap::PosixMmap(std::string const& path, PosixMappable const& mappable, NativeFileBase::Access access,
                     long offset, std::size_t length)
    : _length(length), _filled(length), _mapped(true)
{
    if (access == NativeFileBase::ReadWrite || !NoMmapFileStream) {
        int const protection = access == NativeFileBase::Read        ? PROT_READ
                               : access == NativeFileBase::ReadWrite ? (PROT_READ | PROT_WRITE)
                                                                     : PROT_NONE;
        _address = detail::doMmap(path, length, protection, MAP_SHARED, mappable.getHandle(), offset);
        return;
    }
    auto* buffer = new char[length];
    std::size_t filled = 0;
    while (filled < length) {
        ssize_t const n = ::pread(mappable.getHandle(), buffer + filled, length - filled,
                                  offset + static_cast<long>(filled));
        if (n == 0) {
            break;
        }
        if (n < 0) {
            int const error = errno;
            delete[] buffer;
            throwOs("File pread failed", "Utils", error, __PRETTY_FUNCTION__, __LINE__);
        }
        filled += static_cast<std::size_t>(n);
    }
    std::memset(buffer + filled, 0, length - filled);
    _address = buffer;
    _filled = filled;
    _mapped = false;
}

PosixMmap::~PosixMmap()
{
    release();
}

void PosixMmap::release() noexcept
{
    if (_address != nullptr) {
        if (_mapped) {
            ::munmap(_address, _length);
        } else {
            delete[] static_cast<char*>(_address);
        }
    }
    _address = nullptr;
    _length = 0;
    _filled = 0;
    _mapped = false;
}

void PosixMmap::swap(PosixMmap& other) noexcept
{
    std::swap(_address, other._address);
    std::swap(_length, other._length);
    std::swap(_filled, other._filled);
    std::swap(_mapped, other._mapped);
}

char const* ErrorFileInvalid::what() const noexcept
{
    return "ErrorFileInvalid, or attempt to memory map an empty file or the file doesn't support memory mapping or "
           "max memory mappings have been exceeded.";
}

} // namespace zt
