#pragma once

// The bottom layer of the file streams on Linux: how a file is opened, the owner of one descriptor
// with checked system calls, and the 1 MiB map windows of the mapped file stream. The first open in
// the process installs the SIGBUS action that lets a guarded copy from a failed mapped page surface
// as zt::detail::InPageException (see InPageErrorWrap).
//
// Whole-file locks are open-file-description locks: they are not dropped when some other
// descriptor of the file closes. Opens of one file inside one process never exclude each other;
// across processes an Exclusive open fails at once while any other process holds a lock. A forked
// child counts as another process; descriptors it inherited keep the parent's lock alive until
// the child closes them or exits.

#include <boost/exception/exception.hpp>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace zt {

class NativeFileBase {
public:
    enum Access : std::int32_t { Read = 0, ReadWrite = 1 };
    enum Creation : std::int32_t {
        OpenExisting = 0,     // must exist
        CreateNew = 1,        // fails if it exists
        OpenAlways = 2,       // opens or creates, keeps the contents
        CreateAlways = 3,     // creates or empties
        TruncateExisting = 4  // must exist; emptied
    };
    enum Share : std::int32_t { Exclusive = 0, Shared = 1 };

    std::string const& getPathname() const { return _pathname; }
    void swapNativeFileBase(NativeFileBase& other) noexcept { _pathname.swap(other._pathname); }

protected:
    std::string _pathname;
};

// One (access, creation, share) combination as a compile-time tag.
template <NativeFileBase::Access A, NativeFileBase::Creation C, NativeFileBase::Share S>
struct FlagValidator {
    static constexpr NativeFileBase::Access access = A;
    static constexpr NativeFileBase::Creation creation = C;
    static constexpr NativeFileBase::Share share = S;
};

// Owns a descriptor while a file is being opened.
class ScopedHandle {
public:
    explicit ScopedHandle(int handle) : _handle(handle) {}
    ScopedHandle(ScopedHandle const&) = delete;
    ScopedHandle& operator=(ScopedHandle const&) = delete;
    ~ScopedHandle();
    int get() const { return _handle; }
    int release()
    {
        int const handle = _handle;
        _handle = -1;
        return handle;
    }

private:
    int _handle;
};

// Owner of one POSIX file descriptor. Opens only in its constructor; moved around by swap.
class NativePosixFile : public NativeFileBase {
public:
    using OffsetType = std::int64_t;

    // One buffer of a vectored transfer, laid out like struct iovec.
    class Operation {
    public:
        Operation() = default;
        Operation(void* buffer, std::size_t length) : _buffer(buffer), _length(length) {}
        Operation(void const* buffer, std::size_t length) : _buffer(const_cast<void*>(buffer)), _length(length) {}
        void setBuffer(void const* buffer, std::size_t length)
        {
            _buffer = const_cast<void*>(buffer);
            _length = length;
        }
        void* getBuffer() const { return _buffer; }
        std::size_t getLength() const { return _length; }

    private:
        void* _buffer = nullptr;
        std::size_t _length = 0;
    };

    NativePosixFile() = default;
    // Opens the file and takes its whole-file lock; throws, leaving nothing open, on failure.
    NativePosixFile(char const* path, Access access, Creation creation, Share share);
    NativePosixFile(NativePosixFile const&) = delete;
    NativePosixFile& operator=(NativePosixFile const&) = delete;
    ~NativePosixFile();

    int flush();
    void setDirect(bool direct);
    // One readv/writev at the current offset of at most 1024 vectors; may transfer less than asked.
    std::size_t readSomeVectors(Operation* operations, std::size_t count);
    std::size_t writeSomeVectors(Operation const* operations, std::size_t count);
    // The same at a given offset in one system call, leaving the descriptor's offset alone. Failures
    // carry the errors of setPos followed by readSomeVectors / writeSomeVectors.
    std::size_t readSomeVectorsAt(Operation* operations, std::size_t count, OffsetType offset);
    std::size_t writeSomeVectorsAt(Operation const* operations, std::size_t count, OffsetType offset);
    void truncate(OffsetType length);
    OffsetType size() const;
    OffsetType sizeOnDisk() const;
    void setPos(OffsetType position);
    OffsetType getPos() const;
    bool isBlockDevice() const;
    bool isCharDevice() const;
    int getHandle() const { return _handle; }
    bool isOpen() const { return _handle != -1; }
    void swap(NativePosixFile& other) noexcept;

private:
    void close() noexcept;

    int _handle = -1;
    bool _locked = false;
    Share _share = Shared;
    dev_t _device = 0;
    ino_t _inode = 0;
    std::uint64_t _lockGeneration = 0;
};

// Which descriptor map windows are made from; does not own it.
class PosixMappable {
public:
    PosixMappable() = default;
    PosixMappable(NativePosixFile const& file, NativeFileBase::Access) : _handle(file.getHandle()) {}
    bool isOpen() const { return _handle != -1; }
    int getHandle() const { return _handle; }
    void swap(PosixMappable& other) noexcept;

private:
    int _handle = -1;
};

// One owned window of a file: a shared mapping, or (read-only with NO_MMAP_FILE_STREAM set) a heap copy.
class PosixMmap {
public:
    PosixMmap() = default;
    // Offset must be a multiple of the page size. Throws ErrorFileInvalid when the file cannot be mapped.
    PosixMmap(std::string const& path, PosixMappable const& mappable, NativeFileBase::Access access, long offset,
              std::size_t length);
    PosixMmap(PosixMmap const&) = delete;
    PosixMmap& operator=(PosixMmap const&) = delete;
    ~PosixMmap();
    void* getAddress() const { return _address; }
    std::size_t getLength() const { return _length; }
    // The bytes from the start that hold the file's bytes: all of a mapping; of a heap copy, those the
    // file had when it was copied (the rest is zero, and stays so when the file grows).
    std::size_t getFilledLength() const { return _filled; }
    bool isMapped() const { return _mapped; }
    void swap(PosixMmap& other) noexcept;

private:
    void release() noexcept;

    void* _address = nullptr;
    std::size_t _length = 0;
    std::size_t _filled = 0;
    bool _mapped = false;
};

// The do-nothing mapping pair of the unmapped file stream.
class NoMappable {
public:
    NoMappable() = default;
    template <class File, class Access>
    NoMappable(File const&, Access)
    {
    }
    bool isOpen() const { return false; }
    void swap(NoMappable&) noexcept {}
};

class NoMapView {
public:
    NoMapView() = default;
    template <class... Args>
    explicit NoMapView(Args const&...)
    {
    }
    void* getAddress() const { return nullptr; }
    std::size_t getFilledLength() const { return 0; }
    void swap(NoMapView&) noexcept {}
};

// A file that cannot be memory-mapped (ENODEV, ENOMEM). File name and errno travel as error info.
class ErrorFileInvalid : public boost::exception, public std::exception {
public:
    char const* what() const noexcept override;
};

// True when NO_MMAP_FILE_STREAM was present in the environment at start-up.
bool noMmapFileStream();

namespace detail {

// Checked system calls: one call each, no retry; failures throw with fixed texts.
int doOpen(std::string const& path, int flags);
// Opens without O_TRUNC (the caller truncates once the lock is held); errors show the full flags.
int doOpenDeferredTruncate(std::string const& path, int flags);
long doLSeek(int fd, long offset, int whence);
std::size_t doReadv(int fd, iovec const* vectors, int count);
std::size_t doWritev(int fd, iovec const* vectors, int count);
// preadv / pwritev; a failure reports what lseek to the offset and then readv / writev would.
std::size_t doPreadv(int fd, iovec const* vectors, int count, long offset);
std::size_t doPwritev(int fd, iovec const* vectors, int count, long offset);
void doFTruncate(int fd, long length);
void doFstat(int fd, struct stat& st);
int doFcntl(int fd, int command, long argument);
int doFcntl(int fd, int command, void* argument);
void* doMmap(std::string const& path, std::size_t length, int protection, int flags, int fd, long offset);

int makeOpenFlags(NativeFileBase::Access access, NativeFileBase::Creation creation);
std::string openFlagsToString(int flags);
std::string protToString(int protection);
std::string mmapFlagsToString(int flags);
std::string whenceToString(int whence);
std::string fcntlToString(int command);

// Installs the process-wide SIGBUS action once.
void setSigBusAction();

} // namespace detail

} // namespace zt
