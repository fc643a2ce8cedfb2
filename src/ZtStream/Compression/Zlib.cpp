#include "ZtStream/Compression/Zlib.h"

#include "ZtCore/I18n.h"
#include "ZtCore/Log.h"
#include "ZtStream/Compression/ZlibStream.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace zt {

namespace {

constexpr char ZLIB_MODULE[] = "ZLIB";
constexpr int WINDOW_BITS_RAW = -15;
constexpr int MEMORY_LEVEL = 8;

// Capacity to reserve up front: a guess, never above the output limit.
std::uint64_t reserveFor(std::uint64_t sourceSize, std::uint64_t limit)
{
    return std::min<std::uint64_t>(sourceSize * 2, limit);
}

void reportLimit(std::uint64_t produced, std::uint64_t limit)
{
    detail::reportCodecFailure(ZLIB_MODULE, fi18n("Failure in ZLIB inflate: output of %1% bytes exceeds the limit of %2%", produced, limit),
                               false);
}

} // namespace

Zlib::Zlib(CompressionType type, std::uint32_t bufferSize)
    : _type(type)
    , _bufferSize(std::max<std::uint32_t>(bufferSize, 64))
    , _buffer(new unsigned char[_bufferSize])
{
    reset();
}

Zlib::~Zlib() = default;

std::unique_ptr<Compressor> Zlib::clone() const
{
    auto copy = std::make_unique<Zlib>(_type, 65536);
    copy->setCompressionLevel(_compressionLevel);
    copy->setMaxOutputSize(_maxOutputSize);
    return copy;
}

void Zlib::reset()
{
    _bufferUsed = 0;
    _source = nullptr;
    _sourcePos = 0;
    _sourceSize = 0;
    _inputLeft = 0;
    _status = 0;
    std::memset(&_zStream, 0, sizeof(_zStream));
    _zStream.zalloc = Z_NULL;
    _zStream.zfree = Z_NULL;
    _zStream.opaque = Z_NULL;
}

unsigned char Zlib::getNextSourceByte()
{
    if (_sourcePos >= _sourceSize)
        return 0;
    return _source[_sourcePos++];
}

bool Zlib::checkHeaders()
{
    if (!ZlibStream::isGzipMagicHeader(_source + _sourcePos, _sourceSize - _sourcePos))
        return false;
    _sourcePos += 2;
    const unsigned char method = getNextSourceByte();
    const unsigned char flags = getNextSourceByte();
    if (method != Z_DEFLATED || (flags & 0xE0) != 0)
        return false;
    _sourcePos += 6; // modification time, extra flags, operating system
    if (flags & 0x04) {
        std::uint64_t length = getNextSourceByte();
        length |= static_cast<std::uint64_t>(getNextSourceByte()) << 8;
        while (length-- != 0 && _sourcePos < _sourceSize)
            ++_sourcePos;
    }
    for (const unsigned char flag : {0x08, 0x10}) {
        if (flags & flag) {
            while (_sourcePos < _sourceSize && getNextSourceByte() != 0) {
            }
        }
    }
    if (flags & 0x02)
        _sourcePos += 2;
    return _sourcePos <= _sourceSize;
}

void Zlib::feedInput()
{
    if (_zStream.avail_in != 0 || _inputLeft == 0)
        return;
    const auto chunk = static_cast<uInt>(std::min<std::uint64_t>(_inputLeft, UINT_MAX));
    _zStream.next_in = const_cast<Bytef*>(_source + (_sourceSize - _inputLeft));
    _zStream.avail_in = chunk;
    _inputLeft -= chunk;
}

bool Zlib::initInflate(const unsigned char* source, std::uint64_t size)
{
    _source = source;
    _sourceSize = size;
    _bufferUsed = 0;
    _passType = _type;
    if (_passType == GZIP && !checkHeaders())
        return false;
    if (_sourcePos > _sourceSize)
        return false;
    // Data without the zlib header is taken as raw deflate, for this pass only.
    if (_passType == ZLIB && size > 1 && source[0] != 0x78)
        _passType = RAW_DEFLATE;
    _inputLeft = _sourceSize - _sourcePos;
    _zStream.next_in = Z_NULL;
    _zStream.avail_in = 0;
    _status = _passType == ZLIB ? inflateInit(&_zStream) : inflateInit2(&_zStream, WINDOW_BITS_RAW);
    if (_status != Z_OK) {
        detail::reportCodecFailure(ZLIB_MODULE, fi18n("inflateInit returned status = %1%", _status), true);
        return false;
    }
    return true;
}

std::uint32_t Zlib::read()
{
    feedInput();
    _zStream.next_out = _buffer.get();
    _zStream.avail_out = _bufferSize;
    _status = ::inflate(&_zStream, Z_NO_FLUSH);
    // A failing step still hands over what it produced before the fault; the next step yields nothing.
    _bufferUsed = _bufferSize - _zStream.avail_out;
    return _bufferUsed;
}

template <class Sink>
bool Zlib::inflatePass(const unsigned char* data, std::uint64_t size, Sink&& sink)
{
    reset();
    if (!initInflate(data, size))
        return false;
    bool withinLimit = true;
    while (read() != 0) {
        if (!sink(_buffer.get(), _bufferUsed)) {
            withinLimit = false;
            break;
        }
    }
    inflateEnd(&_zStream);
    // Damaged data is a failure; the output before the damage stays in the target for callers that
    // can use a prefix. Input that merely ends (this codec never finishes its streams) is not damage.
    if (withinLimit && (_status == Z_NEED_DICT || (_status < 0 && _status != Z_BUF_ERROR))) {
        Log::log(LogLevel::Debug, ZLIB_MODULE, fi18n("ZLIB inflate stopped at damaged data, status = %1%", _status));
        return false;
    }
    return withinLimit;
}

bool Zlib::inflate(const std::string& source, std::string& target)
{
    detail::checkDistinct(source.data(), target.data(), "Zlib source and target strings cannot be the same");
    target.clear();
    const auto want = reserveFor(source.size(), _maxOutputSize);
    if (target.capacity() < want)
        target.reserve(want);
    return inflatePass(reinterpret_cast<const unsigned char*>(source.data()), source.size(),
                       [&target, limit = _maxOutputSize](const unsigned char* chunk, std::uint32_t n) {
                           if (target.size() + n > limit) {
                               reportLimit(target.size() + n, limit);
                               return false;
                           }
                           target.append(reinterpret_cast<const char*>(chunk), n);
                           return true;
                       });
}

bool Zlib::inflateRaw(const unsigned char* data, std::uint64_t size, std::vector<unsigned char>& target)
{
    target.clear();
    const auto want = reserveFor(size, _maxOutputSize);
    if (target.capacity() < want)
        target.reserve(want);
    return inflatePass(data, size, [&target, limit = _maxOutputSize](const unsigned char* chunk, std::uint32_t n) {
        if (target.size() + n > limit) {
            reportLimit(target.size() + n, limit);
            return false;
        }
        target.insert(target.end(), chunk, chunk + n);
        return true;
    });
}

bool Zlib::inflate(const std::vector<unsigned char>& source, std::vector<unsigned char>& target)
{
    if (source.empty())
        return false;
    if (!target.empty())
        detail::checkDistinct(source.data(), target.data(), "Zlib source and target vectors cannot be the same");
    return inflateRaw(source.data(), source.size(), target);
}

bool Zlib::decompress(const std::string& source, std::string& target)
{
    return inflate(source, target);
}

bool Zlib::autoDecompress(const std::string& source, std::string& target)
{
    _type = ZlibStream::isGzipMagicHeader(source.data(), source.size()) ? GZIP : ZLIB;
    return inflate(source, target);
}

bool Zlib::initDeflate(const unsigned char* source, std::uint64_t size)
{
    static constexpr unsigned char HEADER[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
    int level = _compressionLevel;
    if (level < 1)
        level = Z_DEFAULT_COMPRESSION;
    else if (level > 9)
        level = 9;
    _passType = _type;
    if (_type == ZLIB) {
        _status = deflateInit(&_zStream, level);
    } else {
        _status = deflateInit2(&_zStream, level, Z_DEFLATED, WINDOW_BITS_RAW, MEMORY_LEVEL, Z_DEFAULT_STRATEGY);
        if (_type == GZIP && _status == Z_OK) {
            std::memcpy(_buffer.get(), HEADER, sizeof(HEADER));
            _sourcePos = sizeof(HEADER);
        }
    }
    if (_status != Z_OK) {
        detail::reportCodecFailure(ZLIB_MODULE, fi18n("deflateInit returned status = %1%", _status), true);
        return false;
    }
    _source = source;
    _sourceSize = size;
    _inputLeft = size;
    _zStream.next_in = Z_NULL;
    _zStream.avail_in = 0;
    return true;
}

std::uint32_t Zlib::write()
{
    feedInput();
    const auto headerBytes = static_cast<std::uint32_t>(_sourcePos);
    _zStream.next_out = _buffer.get() + headerBytes;
    _zStream.avail_out = _bufferSize - headerBytes;
    _status = ::deflate(&_zStream, Z_SYNC_FLUSH);
    _sourcePos = 0;
    if (_status < 0) {
        _bufferUsed = 0;
        return 0;
    }
    _bufferUsed = _bufferSize - _zStream.avail_out;
    return _bufferUsed;
}

bool Zlib::deflate(const void* data, std::size_t size, std::string& target)
{
    reset();
    target.clear();
    if (target.capacity() < size)
        target.reserve(size);
    if (!initDeflate(static_cast<const unsigned char*>(data), size))
        return false;
    while (write() != 0)
        target.append(reinterpret_cast<const char*>(_buffer.get()), _bufferUsed);
    // Z_BUF_ERROR only says that nothing was left to do; anything else is a failure.
    const bool ok = (_status >= 0 || _status == Z_BUF_ERROR) && _inputLeft == 0 && _zStream.avail_in == 0;
    deflateEnd(&_zStream);
    if (!ok)
        detail::reportCodecFailure(ZLIB_MODULE, fi18n("deflate returned status = %1%", _status), false);
    return ok;
}

bool Zlib::deflate(const std::string& source, std::string& target)
{
    detail::checkDistinct(source.data(), target.data(), "Zlib source and target strings cannot be the same");
    return deflate(source.data(), source.size(), target);
}

bool Zlib::compress(const std::string& source, std::string& target)
{
    return deflate(source.data(), source.size(), target);
}

} // namespace zt
