#include "ZtUtils/Threads/MemPagesPosix.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <tuple>

namespace zt {
namespace {

constexpr uint64_t TWO_MIB = 2097152;
constexpr char const* SEGMENT_PREFIX = "ybn_zt_";
constexpr char const* HUGE_PAGE_DIR = "/dev/hugepages";

class NoSharedSegment : public MemPages::SharedSegment {
public:
    void unlink(char const*) const override {}
    std::string generateName(std::string const& name) const override { return name; }
};

class HugePagesSharedSegment : public MemPages::SharedSegment {
public:
    void unlink(char const* name) const override { ::unlink(name); }
    std::string generateName(std::string const& name) const override { return name; }
};

class PosixSharedSegment : public MemPages::SharedSegment {
public:
    void unlink(char const* name) const override { ::shm_unlink(name); }
    std::string generateName(std::string const& name) const override { return "shm:" + name; }
};

NoSharedSegment const gNoSharedSegment;
HugePagesSharedSegment const gHugePagesSharedSegment;
PosixSharedSegment const gPosixSharedSegment;

void logPages(LogLevel level, std::string const& text)
{
    Log::log(level, "MemPages", text);
}

std::string errorText(int error)
{
    return std::strerror(error);
}

/// Removes a created segment on every exit until the creation has succeeded.
class SegmentGuard {
public:
    SegmentGuard(MemPages::SharedSegment const& kind, std::string name) : _kind(kind), _name(std::move(name)) {}
    ~SegmentGuard()
    {
        if (_armed) {
            _kind.unlink(_name.c_str());
        }
    }
    void release() { _armed = false; }

private:
    MemPages::SharedSegment const& _kind;
    std::string _name;
    bool _armed = true;
};

class FdCloser {
public:
    explicit FdCloser(int fd) : _fd(fd) {}
    ~FdCloser() { ::close(_fd); }

private:
    int _fd;
};

bool SetSegmentSize(int fd, size_t size, std::string const& name)
{
    struct stat status;
    if (::fstat(fd, &status) == 0 && status.st_size == 0) {
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            int error = errno;
            logPages(LogLevel::Failure, "Failed to set size of shared segement " + name + " to size " +
                                            std::to_string(size) + ": " + errorText(error));
            return false;
        }
    }
    return true;
}

/// Replaces whatever holds the name with a new segment. Another process starting at the same
/// moment can create the name between our unlink and our exclusive create: take it over again
/// rather than fail the whole pool.
template <typename Unlink, typename Create>
int createFresh(Unlink unlink, Create create)
{
    int fd = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        unlink();
        fd = create();
        if (fd >= 0 || errno != EEXIST) {
            break;
        }
    }
    return fd;
}

using SharedMemory = std::tuple<void*, MemPages::SharedSegment const*, std::string>;

SharedMemory MakeSharedMemory(std::string const& name, bool hugePages, size_t size)
{
    std::string const fullName = SEGMENT_PREFIX + name;

    boost::system::error_code ec;
    if (hugePages && boost::filesystem::is_directory(HUGE_PAGE_DIR, ec)) {
        std::string const path = std::string(HUGE_PAGE_DIR) + "/" + fullName;
        int fd = createFresh([&] { ::unlink(path.c_str()); },
                             [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600); });
        if (fd >= 0) {
            FdCloser closer(fd);
            SegmentGuard guard(gHugePagesSharedSegment, path);
            if (SetSegmentSize(fd, size, name)) {
                void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                if (address != MAP_FAILED) {
                    guard.release();
                    return {address, &gHugePagesSharedSegment, path};
                }
                int error = errno;
                logPages(LogLevel::Warning, "Hugepages memory segment " + path + " of size " + std::to_string(size) +
                                                " could not be mapped: " + errorText(error) + " (will retry as shm)");
            }
        }
    }

    int fd = createFresh([&] { ::shm_unlink(fullName.c_str()); },
                         [&] { return ::shm_open(fullName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600); });
    if (fd >= 0) {
        FdCloser closer(fd);
        SegmentGuard guard(gPosixSharedSegment, fullName);
        if (SetSegmentSize(fd, size, name)) {
            void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (address != MAP_FAILED) {
                ::madvise(address, size, MADV_HUGEPAGE);
                guard.release();
                return {address, &gPosixSharedSegment, fullName};
            }
            int error = errno;
            logPages(LogLevel::Warning, "Shared memory segment " + fullName + " of size " + std::to_string(size) +
                                            " could not be mapped: " + errorText(error));
        }
    }
    return {nullptr, nullptr, std::string()};
}

void* MmapHugePages(size_t size)
{
    void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, -1, 0);
    if (address == MAP_FAILED) {
        int error = errno;
        logPages(LogLevel::Warning, "Failed to allocate huge page memory of size " + std::to_string(size) +
                                        " error: " + errorText(error) + " (will retry as standard allocation)");
        return nullptr;
    }
    return address;
}

std::string readOvercommitHugePages()
{
    std::ifstream in("/proc/sys/vm/nr_overcommit_hugepages");
    std::string text;
    std::getline(in, text);
    return text;
}

void try_compact_memory()
{
    logPages(LogLevel::Info, "compacting memory");
    ::sync();
    struct utsname name;
    std::string release;
    if (::uname(&name) == 0) {
        release = name.release;
    }
    if (!detail::compactionAllowed(release)) {
        logPages(LogLevel::Failure, "Linux kernel 2.6.32-358.18.1.el6.x86_64 will panic when compacting memory, so "
                                    "memory is not being compacted.");
        return;
    }
    std::ofstream out("/proc/sys/vm/compact_memory");
    if (out) {
        out << "1\n";
        out.close();
        logPages(LogLevel::Info, "memory compacted");
    }
}

} // namespace

namespace detail {

MemPages::SharedSegment const& privateSegment()
{
    return gNoSharedSegment;
}

bool compactionAllowed(std::string const& kernelRelease)
{
    return kernelRelease != "2.6.32-358.18.1.el6.x86_64";
}

bool hugePageOvercommitAllowed(std::string const& overcommitText)
{
    // One decimal number, perhaps with its line break; anything else reads as none.
    std::string const number = overcommitText.substr(0, overcommitText.find_last_not_of(" \n") + 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return number.find_first_not_of('0') != std::string::npos;
}

} // namespace detail

bool MemPages::allocLevel1()
{
    _actualSize = (_requestedSize + TWO_MIB - 1) / TWO_MIB * TWO_MIB;
    size_t const size = static_cast<size_t>(_actualSize);

    if (!_segmentName.empty()) {
        auto [address, segment, fullName] = MakeSharedMemory(_segmentName, _enableHugePages, size);
        if (address == nullptr) {
            logPages(LogLevel::Failure, "No shared memory of size " + std::to_string(_actualSize) +
                                            " could be allocated for shared memory region " + _segmentName);
            return false;
        }
        _raw = static_cast<uint8_t*>(address);
        _segment = segment;
        _segmentName = fullName;
        _release = [this, size]() {
            if (!_segmentName.empty() && _segment != nullptr) {
                _segment->unlink(_segmentName.c_str());
            }
            ::munmap(_raw, size);
        };
        return true;
    }

    // A huge page mapping takes the host's reserved huge pages; compacting the whole host's memory
    // (and syncing every file system first) helps only when the kernel may make more of them.
    if (_enableHugePages && detail::hugePageOvercommitAllowed(readOvercommitHugePages())) {
        try_compact_memory();
    }
    if (void* address = MmapHugePages(size)) {
        _raw = static_cast<uint8_t*>(address);
        _release = [this, size]() {
            ::munmap(_raw, size);
            _raw = nullptr;
        };
        return true;
    }

    void* memory = nullptr;
    int result = ::posix_memalign(&memory, TWO_MIB, size);
    if (result != 0) {
        logPages(LogLevel::Warning, "Failed to allocate memory of size " + std::to_string(_actualSize) +
                                        " error: " + std::to_string(result));
        logPages(LogLevel::Warning, "Failed to allocate memory of size " + std::to_string(_requestedSize) +
                                        ", all allocation methods failed.");
        return false;
    }
    _raw = static_cast<uint8_t*>(memory);
    _release = [this]() {
        std::free(_raw);
        _raw = nullptr;
    };
    if (::madvise(memory, size, MADV_HUGEPAGE) != 0) {
        int error = errno;
        logPages(LogLevel::Warning, "Mempages could not advise a memory region was hugepages: " + errorText(error));
    }
    return true;
}

bool MemPages::allocLevel2()
{
    if (!allocLevel1()) {
        return false;
    }
    if (::mlock(_raw, _actualSize) != 0) {
        if (_release) {
            _release();
        }
        _release = nullptr;
        _raw = nullptr;
        logPages(LogLevel::Warning, fi18n("Failed to lock memory of size %1% bytes in physical memory.", _requestedSize));
        return false;
    }
    return true;
}

void MemPages::allocLevel3()
{
    ThrowException(Exception("Level 3 not supported under this OS", "", 1), __PRETTY_FUNCTION__, __LINE__);
}

void MemPages::freeLevel2()
{
    if (_raw != nullptr) {
        ::munlock(_raw, _actualSize);
    }
    if (_release) {
        _release();
    }
}

} // namespace zt
