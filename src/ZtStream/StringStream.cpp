#include "ZtStream/StringStream.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtStream/StreamText.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace zt {

StringStream::StringStream(std::string buffer) : _buffer(std::move(buffer)) {}

StringStream& StringStream::operator=(StringStream const& other)
{
    if (this != &other) {
        Stream::operator=(other);
        _buffer = other._buffer;
        _pos = other._pos;
        _baseOffset = other._baseOffset;
    }
    return *this;
}

StringStream& StringStream::operator=(StringStream&& other) noexcept
{
    if (this != &other) {
        Stream::operator=(other);
        _buffer = std::move(other._buffer);
        _pos = other._pos;
        _baseOffset = other._baseOffset;
    }
    return *this;
}

StringStream::~StringStream() = default;

std::size_t StringStream::read(void* destination, std::size_t count)
{
    std::size_t const size = _buffer.size();
    if (_pos >= size) {
        return 0;
    }
    std::size_t const n = std::min(count, size - _pos);
    std::memcpy(destination, _buffer.data() + _pos, n);
    _pos += n;
    return n;
}

std::size_t StringStream::write(void const* source, std::size_t count)
{
    auto const* bytes = static_cast<char const*>(source);
    if (_pos >= _buffer.size()) {
        _buffer.append(bytes, count);
    } else {
        std::size_t const inside = std::min(count, _buffer.size() - _pos);
        std::memcpy(_buffer.data() + _pos, bytes, inside);
        _buffer.append(bytes + inside, count - inside);
    }
    _pos += count;
    return count;
}

void StringStream::setPos(StreamPos position)
{
    ZtAssert(position < 0xFFFFFFFFull);
    std::size_t const p = position >= _baseOffset ? position - _baseOffset : 0;
    _pos = std::min(p, _buffer.size());
}

void StringStream::skip(long offset)
{
    // The distance back is negated in unsigned arithmetic: the most negative long has no positive form.
    if (offset < 0 && 0 - static_cast<std::size_t>(offset) > _pos) {
        _pos = 0;
    } else {
        _pos = std::min(_pos + static_cast<std::size_t>(offset), _buffer.size());
    }
}

void StringStream::truncate()
{
    _buffer.resize(_pos);
}

template <class T>
void StringStream::appendNumber(T value)
{
    char digits[24];
    auto const result = std::to_chars(digits, digits + sizeof(digits), value);
    if (_pos == _buffer.size()) {
        _buffer.append(digits, result.ptr);
        _pos = _buffer.size();
    } else {
        write(digits, static_cast<std::size_t>(result.ptr - digits));
    }
}

void StringStream::write(short value) { appendNumber(value); }
void StringStream::write(unsigned short value) { appendNumber(value); }
void StringStream::write(int value) { appendNumber(value); }
void StringStream::write(unsigned int value) { appendNumber(value); }
void StringStream::write(long value) { appendNumber(value); }
void StringStream::write(unsigned long value) { appendNumber(value); }

std::string StringStream::toString() const
{
    return describeStream("StringStream %1% pos: %2% size: %3%", Stream::toString(), getPos(), _buffer.size());
}

void StringStream::writeLine(std::string const& line)
{
    if (!line.empty()) {
        write(line.data(), line.size());
    }
    write("\r\n", 2);
}

void StringStream::clear()
{
    _buffer.clear();
    _pos = 0;
}

void StringStream::setBuffer(std::string buffer)
{
    _buffer = std::move(buffer);
    _pos = 0;
}

void StringStream::swap(StringStream& other) noexcept
{
    Stream::swap(other);
    _buffer.swap(other._buffer);
    std::swap(_pos, other._pos);
    std::swap(_baseOffset, other._baseOffset);
}

void StringStream::swap(std::string& other) noexcept
{
    _buffer.swap(other);
    _pos = 0;
    _baseOffset = 0;
}

StringViewStream::~StringViewStream() = default;

std::size_t StringViewStream::read(void* destination, std::size_t count)
{
    std::size_t const size = _view.size();
    if (_pos >= size) {
        return 0;
    }
    std::size_t const n = std::min(count, size - _pos);
    std::memcpy(destination, _view.data() + _pos, n);
    _pos += n;
    return n;
}

std::size_t StringViewStream::write(void const*, std::size_t)
{
    ThrowException(Exception("Cannot write to a string-view buffer stream", "", 1), __PRETTY_FUNCTION__, __LINE__);
}

void StringViewStream::truncate()
{
    ThrowException(Exception("Cannot truncate to a string-view buffer stream", "", 1), __PRETTY_FUNCTION__, __LINE__);
}

void FixedBufferBase::setPos(StreamPos position)
{
    // The end itself is a position like any other: reads and writes leave the stream there, and
    // the stepping back of readLine, peek and skip must be able to return to it.
    if (position > _limit) {
        ThrowException(LogicError("Invalid position request on FixedBufferStream. Limit is " + std::to_string(_limit)
                                      + ". Request was " + std::to_string(position),
                                  "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    _pos = position;
}

void FixedBufferBase::truncate()
{
    ThrowException(Exception("Cannot truncate a fixed-sized buffer stream", "", 1), __PRETTY_FUNCTION__, __LINE__);
}

void FixedBufferBase::skip(long offset)
{
    setPos(getPos() + static_cast<StreamPos>(offset));
}

std::size_t FixedBufferBase::doRead(char const* source, void* destination, std::size_t count)
{
    // A read past the end returns what is there, as every other stream does.
    std::size_t const n = std::min(count, _limit - _pos);
    std::memcpy(destination, source + _pos, n);
    _pos += n;
    return n;
}

std::size_t FixedBufferBase::doWrite(char* destination, void const* source, std::size_t count)
{
    if (count > _limit - _pos) {
        ThrowException(LogicError("Fixed buffer overflow. Limit is " + std::to_string(_limit) + ". Request was "
                                      + std::to_string(_pos + count),
                                  "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    std::memcpy(destination + _pos, source, count);
    _pos += count;
    return count;
}

ConstStringStream::~ConstStringStream() = default;

std::size_t ConstStringStream::write(void const*, std::size_t)
{
    ThrowException(LogicError("Attempted write on ConstStringStream.", "", 0), __PRETTY_FUNCTION__, __LINE__);
}

FixedBufferStream::~FixedBufferStream() = default;

AlignedBufferStream::AlignedBufferStream(std::size_t size, std::size_t alignment)
    : FixedBufferBase(size)
{
    ZtAssert(alignment >= 1);
    std::size_t const total = size + alignment - 1;
    _storage = std::make_unique<char[]>(total);
    std::memset(_storage.get(), 0, total);
    auto const address = reinterpret_cast<std::uintptr_t>(_storage.get());
    std::uintptr_t const aligned = (address + alignment - 1) / alignment * alignment;
    _data = _storage.get() + (aligned - address);
}

AlignedBufferStream::~AlignedBufferStream() = default;

} // namespace zt
