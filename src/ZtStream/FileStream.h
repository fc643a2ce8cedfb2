#pragma once

// The stream over one file on disk: its own position and cached size, reads and overwrites through
// a 1 MiB memory-mapped window that follows the position, and positioned vectored system calls
// everywhere else (appends, small accesses outside the window, unmappable files, character
// devices). Used by one thread at a time.

#include "ZtStream/File.h"
#include "ZtStream/NativePosixFile.h"
#include "ZtStream/Stream.h"

#include <boost/iostreams/categories.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace zt {

template <class NativeFile, class MemoryMappable, class MappedView>
class FileStreamBase : public Stream {
public:
    using Access = NativeFileBase::Access;
    using Creation = NativeFileBase::Creation;
    using Share = NativeFileBase::Share;

    // Boost.Iostreams device declarations, for users that wrap the stream by reference.
    using char_type = char;
    struct category : boost::iostreams::bidirectional_device_tag {};

    static constexpr std::uint64_t WindowSize = 0x100000;

    FileStreamBase() = default;
    FileStreamBase(File const& file, Access access, Creation creation, Share share);
    template <Access A, Creation C, Share S>
    FileStreamBase(File const& file, FlagValidator<A, C, S>)
    {
        open(file, A, C, S);
    }
    FileStreamBase(FileStreamBase const&) = delete;
    FileStreamBase& operator=(FileStreamBase const&) = delete;
    ~FileStreamBase() override;

    // Opens the file; on failure the stream stays as it was.
    void open(char const* path, Access access, Creation creation, Share share);
    void open(std::string const& path, Access access, Creation creation, Share share);
    void open(File const& file, Access access, Creation creation, Share share);
    // Read-only, existing file, shared lock.
    void open(File const& file);
    template <Access A, Creation C, Share S>
    void open(File const& file, FlagValidator<A, C, S>)
    {
        open(file, A, C, S);
    }

    using Stream::read;
    using Stream::write;
    std::size_t read(void* destination, std::size_t count) override;
    std::size_t write(void const* source, std::size_t count) override;
    bool isOpen() const override;
    void close(unsigned int flags) override;
    void flush(unsigned int flags) override;
    std::size_t size() const override;
    std::size_t sizeOnDisk() const override;
    void setPos(StreamPos position) override;
    StreamPos getPos() const override { return _pos; }
    void truncate() override;
    void skip(long offset) override;
    std::string toString() const override;

    // Writes the buffers back to back at the position, as one run.
    void writeVector(NativePosixFile::Operation const* operations, std::size_t count);
    // The size from the file now; stored as the cached size when update is true.
    std::int64_t realSize(bool update);
    bool isBlockDevice() const;
    std::string const& getPath() const;
    void setDirect(bool direct);
    void swap(FileStreamBase& other) noexcept;
    // Moves the window to the one containing the position.
    void remap(StreamPos position);

private:
    static std::uint64_t windowOf(std::uint64_t position) { return position & ~(WindowSize - 1); }
    char* viewAddress() const { return static_cast<char*>(_view.getAddress()); }
    // The window holding the position for an access of length bytes, or null when the access goes
    // through the descriptor. A small access that lands outside the window leaves the window where it
    // is (random reads and in-place rewrites cost one positioned system call, not a remap); the window
    // moves for large accesses, for sequential progress into the next window, and once several
    // descriptor accesses in a row fall into one other window.
    char* windowFor(StreamPos position, std::uint64_t length);
    // Reads below the cached size through the descriptor. A small read fills a read-ahead block
    // from the position, so the field-by-field reads of one record cost one system call; the block
    // is dropped when the stream moves elsewhere or writes, so a re-read always sees the file.
    std::size_t readDescriptor(char* out, std::uint64_t want, std::uint64_t avail);
    void dropReadAhead() { _aheadLength = 0; }

    StreamPos _pos = 0;
    std::int64_t _size = 0;
    NativeFile _file;
    Access _access = NativeFileBase::Read;
    MemoryMappable _mappable;
    MappedView _view;
    std::uint64_t _viewBase = 0; // file offset of the current window
    StreamPos _windowEnd = 0;    // where the last access served by the window ended
    std::uint64_t _missBase = 0; // window of the last access that went through the descriptor
    std::uint32_t _misses = 0;   // descriptor accesses in a row inside _missBase
    std::unique_ptr<char[]> _ahead; // read-ahead block: file bytes [_aheadStart, + _aheadLength)
    StreamPos _aheadStart = 0;
    std::uint64_t _aheadLength = 0;
    bool _inUse = false;
};

extern template class FileStreamBase<NativePosixFile, PosixMappable, PosixMmap>;
extern template class FileStreamBase<NativePosixFile, NoMappable, NoMapView>;

// The mapped file stream.
using FileStream = FileStreamBase<NativePosixFile, PosixMappable, PosixMmap>;

} // namespace zt
