#include "ZtStream/FileStream.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/InPageErrorHandler.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/StreamText.h"
#include "ZtUtils/Threads/TestSingleThreadEntry.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <utility>

namespace zt {

namespace {
// An access at least this long moves the window: a remap is cheap next to the copy it serves.
constexpr std::uint64_t LargeAccess = 0x10000;
// Descriptor accesses in a row inside one other window after which that window is mapped. A remap
// (mmap, page faults, munmap with its TLB shootdown) costs about as much as this many small preads.
constexpr std::uint32_t MissesBeforeRemap = 64;
// The read-ahead block of descriptor reads; reads at least this long go straight to the caller.
constexpr std::uint64_t ReadAhead = 0x1000;
} // namespace

#define ZT_FILESTREAM_TEMPLATE_ template <class NativeFile, class MemoryMappable, class MappedView>
#define ZT_FILESTREAM_ FileStreamBase<NativeFile, MemoryMappable, MappedView>

ZT_FILESTREAM_TEMPLATE_
ZT_FILESTREAM_::FileStreamBase(File const& file, Access access, Creation creation, Share share)
{
    open(file, access, creation, share);
}

ZT_FILESTREAM_TEMPLATE_
ZT_FILESTREAM_::~FileStreamBase() = default;

ZT_FILESTREAM_TEMPLATE_
void ZT_FILESTREAM_::open(char const* path, Access access, Creation creation, Share share)
{
    // Declared in this order so that the previous window is released before the previous descriptor.
    NativeFile file(path, access, creation, share);
    MemoryMappable mappable;
    MappedView view;
    std::int64_t size = 0;
    if (!file.isCharDevice()) {
        MemoryMappable candidate(file, access);
        try {
            MappedView first(std::string(path), candidate, access, 0L, static_cast<std::size_t>(WindowSize));
            view.swap(first);
            mappable.swap(candidate);
        } catch (ErrorFileInvalid const&) {
        } catch (AccessDeniedError const&) {
        }
        size = file.size();
    }
    _pos = 0;
    _size = size;
    _viewBase = 0;
    _windowEnd = 0;
    _misses = 0;
    dropReadAhead();
    _file.swap(file);
    _mappable.swap(mappable);
    _access = access;
    _view.swap(view);
}

ZT_FILESTREAM_TEMPLATE_
void ZT_FILESTREAM_::open(std::string const& path, Access access, Creation creation, Share share)
{
    open(path.c_str(), access, creation, share);
}

ZT_FILESTREAM_TEMPLATE_
void ZT_FILESTREAM_::open(File const& file, Access access, Creation creation, Share share)
{
    open(file.getPathnameString().c_str(), access, creation, share);
}

ZT_FILESTREAM_TEMPLATE_
void ZT_FILESTREAM_::open(File const& file)
{
    open(file, NativeFileBase::Read, NativeFileBase::OpenExisting, NativeFileBase::Shared);
}

ZT_FILESTREAM_TEMPLATE_
void ZT_FILESTREAM_::remap(StreamPos position)
{
    if (!_mappable.isOpen()) {
        return;
    }
    std::uint64_t const base = windowOf(position);
    MappedView view;
    try {
        MappedView next(_file.getPathname(), _mappable, _access, static_cast<long>(base),
                        static_cast<std::size_t>(WindowSize));
        view.swap(next);
    } catch (ErrorFileInvalid const&) {
    } catch (AccessDeniedError const&) {
    }
    _view.swap(view);
    _viewBase = base;
}

ZT_FILESTREAM_TEMPLATE_
char* ZT_FILESTREAM_::windowFor(StreamPos position, std::uint64_t length)
{
    // The only place a window moves: seeks just set the position, so a seek that is not followed by
    // an access in another window costs nothing. A window that could not be mapped is retried only
    // once the position has left it.
    if (!_mappable.isOpen()) {
        return nullptr;
    }
    std::uint64_t const base = windowOf(position);
    if (base == _viewBase) {
        return viewAddress();
    }
    bool const sequential = position == _windowEnd && base == _viewBase + WindowSize;
    if (length < LargeAccess && !sequential) {
        if (base != _missBase) {
            _missBase = base;
            _misses = 0;
        }
        if (++_misses < MissesBeforeRemap) {
            return nullptr;
        }
    }
    _misses = 0;
    remap(position);
    return viewAddress();
}

ZT_FILESTREAM_TEMPLATE_
std::size_t ZT_FILESTREAM_::read(void* destination, std::size_t count)
{
    debug::TestSingleThreadEntry guard(_inUse);
    if (static_cast<std::int64_t>(_pos) > _size) {
        return 0;
    }
    std::uint64_t avail = static_cast<std::uint64_t>(_size) - _pos;
    std::uint64_t want = count;
    auto* out = static_cast<char*>(destination);
    std::size_t delivered = 0;
    char* window;
    while (want != 0 && avail != 0 && (window = windowFor(_pos, std::min(want, avail))) != nullptr) {
        std::uint64_t const offset = _pos & (WindowSize - 1);
        // A heap window holds the file as it was copied; what the file has gained since comes from it.
        std::uint64_t const filled = _view.getFilledLength();
        if (offset >= filled) {
            break;
        }
        std::uint64_t const chunk = std::min(filled - offset, avail);
        std::uint64_t const n = std::min(chunk, want);
        InPageErrorWrap(MemcpyFunctor(out, window + offset, n));
        out += n;
        delivered += n;
        want -= n;
        avail -= n;
        _pos += n;
        _windowEnd = _pos;
    }
    if (want != 0 && avail != 0) {
        delivered += readDescriptor(out, want, avail);
    }
    return delivered;
}

ZT_FILESTREAM_TEMPLATE_
std::size_t ZT_FILESTREAM_::readDescriptor(char* out, std::uint64_t want, std::uint64_t avail)
{
    std::size_t delivered = 0;
    while (want != 0 && avail != 0) {
        std::uint64_t const wanted = std::min(want, avail);
        std::size_t n = 0;
        if (_aheadLength != 0 && _pos >= _aheadStart && _pos < _aheadStart + _aheadLength) {
            n = static_cast<std::size_t>(std::min(wanted, _aheadStart + _aheadLength - _pos));
            std::memcpy(out, _ahead.get() + (_pos - _aheadStart), n);
        } else if (wanted < ReadAhead) {
            if (!_ahead) {
                _ahead.reset(new char[ReadAhead]);
            }
            NativePosixFile::Operation op(static_cast<void*>(_ahead.get()),
                                          static_cast<std::size_t>(std::min(ReadAhead, avail)));
            _aheadLength = 0;
            std::size_t const got = _file.readSomeVectorsAt(&op, 1, static_cast<std::int64_t>(_pos));
            if (got == 0) {
                break; // the file was shortened behind the cached size
            }
            _aheadStart = _pos;
            _aheadLength = got;
            continue;
        } else {
            NativePosixFile::Operation op(static_cast<void*>(out), static_cast<std::size_t>(wanted));
            n = _file.readSomeVectorsAt(&op, 1, static_cast<std::int64_t>(_pos));
            if (n == 0) {
                break; // the file was shortened behind the cached size
            }
        }
        out += n;
        delivered += n;
        want -= n;
        avail -= n;
        _pos += n;
    }
    return delivered;
}

ZT_FILESTREAM_TEMPLATE_
std::size_t ZT_FILESTREAM_::write(void const* source, std::size_t count)
{
    debug::TestSingleThreadEntry guard(_inUse);
    if (count == 0) {
        return 0;
    }
    std::uint64_t const inFile = static_cast<std::int64_t>(_pos) < _size ? static_cast<std::uint64_t>(_size) - _pos : 0;
    std::uint64_t const offset = _pos & (WindowSize - 1);
    std::size_t written = 0;
    dropReadAhead();
    try {
        char* window = nullptr;
        if (count <= WindowSize - offset && count <= inFile) {
            window = windowFor(_pos, count);
        }
        if (window != nullptr) {
            // Guarded too: a file shortened from outside must not take the process down.
            InPageErrorWrap(MemcpyFunctor(window + offset, source, count));
            _pos += count;
            _windowEnd = _pos;
            written = count;
        } else {
            auto const* in = static_cast<char const*>(source);
            while (written < count) {
                NativePosixFile::Operation const op(static_cast<void const*>(in + written), count - written);
                std::size_t const n = _file.writeSomeVectorsAt(&op, 1, static_cast<std::int64_t>(_pos));
                if (n == 0) {
                    break;
                }
                written += n;
                _pos += n;
            }
        }
    } catch (std::exception const& e) {
        std::string const text = fi18n("Error '%1%' writing to pathname '%2%'", e.what(), _file.getPathname());
        std::cerr << text << std::endl;
        if (Log::get() != nullptr) {
            Log::log(LogLevel::Failure, "FileStream::write", text);
        }
        throw;
    }
    if (static_cast<std::int64_t>(_pos) > _size) {
        _size = static_cast<std::int64_t>(_pos);
    }
    return written;
}

ZT_FILESTREAM_TEMPLATE_
void ZT_FILESTREAM_::writeVector(NativePosixFile::Operation const* operations, std::size_t count)
{
    dropReadAhead();
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        total += operations[i].getLength();
    }
    auto const at = static_cast<std::int64_t>(_pos);
    std::size_t done = _file.writeSomeVectorsAt(operations, count, at);
    while (done < total) {
        std::size_t skipped = 0;
        std::size_t covered = 0;
        while (skipped < count && covered + operations[skipped].getLength() <= done) {
            covered += operations[skipped].getLength();
            ++skipped;
        }
        std::unique_ptr<NativePosixFile::Operation[]> rest(new NativePosixFile::Operation[count - skipped]);
        for (std::size_t i = skipped; i < count; ++i) {
            rest[i - skipped] = operations[i];
        }
        std::size_t const into = done - covered;
        rest[0].setBuffer(static_cast<char const*>(rest[0].getBuffer()) + into, rest[0].getLength() - into);
        std::size_t const n = _file.writeSomeVectorsAt(rest.get(), count - skipped, at + static_cast<std::int64_t>(done));
        if (n == 0) {
            break;
        }
        done += n;
    }
    _pos += done;
    if (static_cast<std::int64_t>(_pos) > _size) {
        _size = static_cast<std::int64_t>(_pos);
    }
}

ZT_FILESTREAM_TEMPLATE_
bool ZT_FILESTREAM_::isOpen() const
{
    return _file.isOpen();
}

ZT_FILESTREAM_TEMPLATE_
void ZT_FILESTREAM_::close(unsigned int flags)
{
    if (flags & 1u) {
        _file.flush();
    }
    _access = NativeFileBase::Read;
    NativeFile file;
    MemoryMappable mappable;
    MappedView view;
    _file.swap(file);
    _mappable.swap(mappable);
    _view.swap(view);
    _viewBase = 0;
    _windowEnd = 0;
    _misses = 0;
    dropReadAhead();
}

ZT_FILESTREAM_TEMPLATE_
void ZT_FILESTREAM_::flush(unsigned int flags)
{
    if (flags & 1u) {
        _file.flush();
    }
}

ZT_FILESTREAM_TEMPLATE_
std::size_t ZT_FILESTREAM_::size() const
{
    return static_cast<std::size_t>(_size);
}

ZT_FILESTREAM_TEMPLATE_
std::size_t ZT_FILESTREAM_::sizeOnDisk() const
{
    return static_cast<std::size_t>(_file.sizeOnDisk());
}

ZT_FILESTREAM_TEMPLATE_
void ZT_FILESTREAM_::setPos(StreamPos position)
{
    // Descriptor transfers name their offset, the window follows in windowFor.
    if (position != _pos) {
        dropReadAhead();
    }
    _pos = position;
}

ZT_FILESTREAM_TEMPLATE_
void ZT_FILESTREAM_::skip(long offset)
{
    dropReadAhead();
    _pos += static_cast<StreamPos>(offset);
}

ZT_FILESTREAM_TEMPLATE_
void ZT_FILESTREAM_::truncate()
{
    {
        MappedView view;
        MemoryMappable mappable;
        _view.swap(view);
        _mappable.swap(mappable);
    }
    dropReadAhead();
    try {
        _file.truncate(static_cast<std::int64_t>(_pos));
    } catch (Exception const& e) {
        ThrowException(LogicError(e.message() + " pathname: " + _file.getPathname(), "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    }
    _size = static_cast<std::int64_t>(_pos);
    if (_pos > 0) {
        MemoryMappable mappable(_file, _access);
        _mappable.swap(mappable);
    }
}

ZT_FILESTREAM_TEMPLATE_
std::string ZT_FILESTREAM_::toString() const
{
    return describeStream("FileStream %1% pos: %2% size: %3%", _file.getPathname(), getPos(), size());
}

ZT_FILESTREAM_TEMPLATE_
std::int64_t ZT_FILESTREAM_::realSize(bool update)
{
    std::int64_t const size = _file.size();
    if (update) {
        dropReadAhead();
        _size = size;
    }
    return size;
}

ZT_FILESTREAM_TEMPLATE_
bool ZT_FILESTREAM_::isBlockDevice() const
{
    return _file.isBlockDevice();
}

ZT_FILESTREAM_TEMPLATE_
std::string const& ZT_FILESTREAM_::getPath() const
{
    return _file.getPathname();
}

ZT_FILESTREAM_TEMPLATE_
void ZT_FILESTREAM_::setDirect(bool direct)
{
    _file.setDirect(direct);
}

ZT_FILESTREAM_TEMPLATE_
void ZT_FILESTREAM_::swap(FileStreamBase& other) noexcept
{
    Stream::swap(other);
    std::swap(_pos, other._pos);
    std::swap(_size, other._size);
    _file.swap(other._file);
    std::swap(_access, other._access);
    _mappable.swap(other._mappable);
    _view.swap(other._view);
    std::swap(_viewBase, other._viewBase);
    std::swap(_windowEnd, other._windowEnd);
    std::swap(_missBase, other._missBase);
    std::swap(_misses, other._misses);
    _ahead.swap(other._ahead);
    std::swap(_aheadStart, other._aheadStart);
    std::swap(_aheadLength, other._aheadLength);
}

#undef ZT_FILESTREAM_
#undef ZT_FILESTREAM_TEMPLATE_

template class FileStreamBase<NativePosixFile, PosixMappable, PosixMmap>;
template class FileStreamBase<NativePosixFile, NoMappable, NoMapView>;

// Cutting a range out of a file and streaming a file through a processor work through the mapped
// file stream, so they live with it.
void File::slice(uint64 offset, uint64 length)
{
    if (length == 0) {
        return;
    }
    if (!exists()) {
        ThrowException(Exception(fi18n("The file %1% does not exist.", _path.string()), "File::slice", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    uint64 const size = getSize(true);
    if (offset >= size) {
        return;
    }
    FileStream stream(*this, NativeFileBase::ReadWrite, NativeFileBase::OpenExisting, NativeFileBase::Exclusive);
    if (length < size - offset) {
        constexpr std::size_t BufferSize = 0x20000;
        std::unique_ptr<char[]> buffer(new char[BufferSize]);
        uint64 readPos = offset + length;
        uint64 writePos = offset;
        while (readPos < size) {
            stream.setPos(readPos);
            std::size_t const n = stream.read(buffer.get(), BufferSize);
            if (n == 0) {
                break;
            }
            stream.setPos(writePos);
            stream.write(buffer.get(), n);
            readPos += n;
            writePos += n;
        }
        stream.setPos(writePos);
    } else {
        stream.setPos(offset);
    }
    stream.truncate();
    stream.close(0);
}

File::BufferProcessor const File::PassThruProcessor = [](std::string const& chunk) { return chunk; };

void File::processBinary(Stream& input, Stream& output, BufferProcessor const& processor, std::size_t bufferSize)
{
    ZtAssert(bufferSize > 0);
    std::string chunk;
    while (!input.eos()) {
        chunk.resize(bufferSize);
        std::size_t const n = input.read(chunk.data(), bufferSize);
        if (n == 0) {
            // The input claims more than it delivers (a file shortened behind the stream): a copy
            // that ended here quietly would pass for complete.
            ThrowException(IoError(fi18n("Input %1% ended at position %2% before its end at %3%", input.toString(),
                                         input.getPos(), input.getEndPos()),
                                   "File::processBinary", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        chunk.resize(n);
        std::string const result = processor(chunk);
        if (!result.empty() && output.isOpen()) {
            std::size_t const written = output.write(result.data(), result.size());
            if (written != result.size()) {
                ThrowException(IoError(fi18n("Output %1% took %2% of %3% bytes", output.toString(), written,
                                             result.size()),
                                       "File::processBinary", 1),
                               __PRETTY_FUNCTION__, __LINE__);
            }
        }
    }
}

void File::processBinary(File const& input, File const& output, BufferProcessor const& processor,
                         std::size_t bufferSize)
{
    FileStream in(input, NativeFileBase::Read, NativeFileBase::OpenExisting, NativeFileBase::Shared);
    FileStream out;
    if (!output.isEmpty()) {
        // Opening the output empties it: were it the input, the data would be gone before it is read.
        if (output.equivalent(input)) {
            ThrowException(Exception(fi18n("The file %1% cannot be processed into itself.", input.getPathnameString()),
                                     "File::processBinary", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        out.open(output, NativeFileBase::ReadWrite, NativeFileBase::CreateAlways, NativeFileBase::Exclusive);
    }
    processBinary(in, out, processor, bufferSize);
    out.close(0);
    in.close(0);
}

void File::processBinary(File const& input, BufferProcessor const& processor, std::size_t bufferSize)
{
    processBinary(input, File(), processor, bufferSize);
}


} // namespace zt
