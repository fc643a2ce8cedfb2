#include "ZtStream/Compression/FileStreamCache.h"

#include "ZtCore/ByteSize.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <algorithm>
#include <cstring>

namespace zt {

FileStreamCache::FileStreamCache() : _writeCache(32768)
{
}

FileStreamCache::FileStreamCache(const File& file, Access access, Creation creation, Share share, unsigned int bufferSize)
    : _writeCache(bufferSize)
{
    openFile(file.getPathnameString(), access, creation, share);
}

FileStreamCache::~FileStreamCache()
{
    if (!_stream.isOpen())
        return;
    try {
        FileStreamCache::flush(0);
    } catch (const std::exception& e) {
        // Nothing may leave a destructor: the loss is logged.
        Log::log("Utils", e);
    } catch (...) {
        Log::log(LogLevel::Failure, "Utils", "Unknown error while flushing FileStreamCache");
    }
}

void FileStreamCache::openFile(const std::string& path, Access access, Creation creation, Share share)
{
    _pos = 0;
    _writeCacheSize = 0;
    _stream.open(File(path, File::NO_SIZE), access, creation, share);
}

std::size_t FileStreamCache::write(const void* source, std::size_t n)
{
    const auto* bytes = static_cast<const char*>(source);
    const std::size_t fileSize = _stream.size();
    if (_pos + n <= fileSize) {
        _stream.setPos(_pos);
        _stream.write(bytes, n);
        _pos += n;
        return n;
    }
    if (_pos < fileSize) {
        const std::size_t inside = fileSize - _pos;
        _stream.setPos(_pos);
        _stream.write(bytes, inside);
        _pos += inside;
        const std::size_t rest = n - inside;
        ZtAssert(rest > 0);
        if (rest > _writeCache.size()) {
            _stream.write(bytes + inside, rest);
            _pos = _stream.size();
            _writeCacheSize = 0;
            flushed();
        } else {
            std::memcpy(_writeCache.data(), bytes + inside, rest);
            _pos = fileSize + rest;
            _writeCacheSize = std::max(rest, _writeCacheSize);
        }
        return n;
    }
    ZtAssert(_pos <= (_stream.size() + _writeCacheSize));
    const std::size_t start = _pos - fileSize;
    const std::size_t end = start + n;
    if (_onlyWriteOnClose && end > _writeCache.size())
        _writeCache.resize(end * 2);
    if (end > _writeCache.size()) {
        _stream.setPos(fileSize);
        if (start > 0) {
            ZtAssert(_writeCacheSize >= start);
            _stream.write(_writeCache.data(), start);
        }
        _stream.write(bytes, n);
        _pos += n;
        _writeCacheSize = 0;
        flushed();
        return n;
    }
    std::memcpy(_writeCache[start], bytes, n);
    _pos += n;
    _writeCacheSize = std::max(_writeCacheSize, end);
    ZtAssert(_writeCacheSize <= _writeCache.size());
    return n;
}

std::size_t FileStreamCache::read(void* destination, std::size_t n)
{
    auto* out = static_cast<char*>(destination);
    const std::size_t fileSize = _stream.size();
    if (_pos + n <= fileSize) {
        _stream.setPos(_pos);
        const std::size_t got = _stream.read(out, n);
        _pos += got;
        return got;
    }
    if (_pos < fileSize) {
        const std::size_t inside = fileSize - _pos;
        _stream.setPos(_pos);
        const std::size_t amount = _stream.read(out, inside);
        // The file was shorter than its recorded size: cut from outside.
        if (amount != inside)
            ThrowException(IoError(fi18n("Read of %1% bytes from %2% returned only %3%, the file was shortened", inside,
                                         toString(), amount),
                                   "Utils", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        _pos += amount;
        const std::size_t rest = std::min(n - inside, _writeCacheSize);
        std::memcpy(out + inside, _writeCache.data(), rest);
        _pos += rest;
        return inside + rest;
    }
    if (_writeCacheSize == 0)
        return 0;
    const std::size_t at = _pos - fileSize;
    if (at >= _writeCacheSize)
        return 0;
    const std::size_t count = std::min(n, _writeCacheSize - at);
    std::memcpy(out, _writeCache[at], count);
    _pos += count;
    return count;
}

void FileStreamCache::flush(unsigned int flags)
{
    if (_writeCacheSize == 0 || _onlyWriteOnClose)
        return;
    _stream.setPos(_stream.size());
    _stream.write(_writeCache.data(), _writeCacheSize);
    _writeCacheSize = 0;
    _stream.flush(flags);
    flushed();
}

void FileStreamCache::close(unsigned int flags)
{
    if (_onlyWriteOnClose) {
        if (_stream.isOpen()) {
            const std::size_t end = _stream.size();
            const std::size_t padded =
                (_writeCacheSize + HugeBuffer::HUGE_PAGE_SIZE - 1) / HugeBuffer::HUGE_PAGE_SIZE * HugeBuffer::HUGE_PAGE_SIZE;
            if (padded > _writeCache.size())
                _writeCache.resize(padded);
            _stream.setPos(end);
            if (padded != 0)
                _stream.write(_writeCache.data(), padded);
            _stream.setPos(end + _writeCacheSize);
            _stream.truncate();
            _writeCacheSize = 0;
            flushed();
        }
    } else {
        flush(0);
    }
    _stream.close(flags);
}

void FileStreamCache::truncate()
{
    const std::size_t fileSize = _stream.size();
    if (_pos > fileSize) {
        flush(0);
        _stream.setPos(_pos);
        _stream.truncate();
        return;
    }
    _stream.setPos(_pos);
    _stream.truncate();
    _writeCacheSize = 0;
}

void FileStreamCache::setPos(StreamPos position)
{
    ZtAssert(position <= (_stream.size() + _writeCacheSize));
    _pos = position;
}

std::string FileStreamCache::toString() const
{
    return fi18n("FileStreamCache %1% pos: %2% size: %3%", getPath(), getPos(), ByteSize(size()).toString(2, true));
}

void FileStreamCache::retrieveBuffer(HugeBuffer& out)
{
    ZtAssert(isOpen() == false);
    out = std::move(_writeCache);
}

} // namespace zt
