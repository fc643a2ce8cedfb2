#pragma once

// Streams over memory: a growable owned string, a read-only view, and three fixed-size buffers
// (read-only constant bytes, a caller's writable buffer, an owned aligned buffer).

#include "ZtStream/Stream.h"

#include <memory>
#include <string>
#include <string_view>

namespace zt {

// The general in-memory buffer. Writing inside the data overwrites, writing at the end appends.
class StringStream : public Stream {
public:
    StringStream() = default;
    explicit StringStream(std::string buffer);
    StringStream(StringStream const& other) = default;
    StringStream& operator=(StringStream const& other);
    StringStream& operator=(StringStream&& other) noexcept;
    ~StringStream() override;

    std::size_t read(void* destination, std::size_t count) override;
    std::size_t write(void const* source, std::size_t count) override;
    bool isOpen() const override { return true; }
    std::size_t size() const override { return _buffer.size(); }
    // Precondition: position below 0xFFFFFFFF. The position is limited to the data's size.
    void setPos(StreamPos position) override;
    StreamPos getPos() const override { return _pos + _baseOffset; }
    void truncate() override;
    void skip(long offset) override;
    using Stream::read;
    using Stream::write;
    void write(short value) override;
    void write(unsigned short value) override;
    void write(int value) override;
    void write(unsigned int value) override;
    void write(long value) override;
    void write(unsigned long value) override;
    std::string toString() const override;

    // Writes the text and then CR LF.
    virtual void writeLine(std::string const& line);
    virtual std::size_t capacity() const { return _buffer.capacity(); }

    void clear();
    std::string& getBuffer() { return _buffer; }
    std::string const& getBuffer() const { return _buffer; }
    void setBuffer(std::string buffer);
    void swap(StringStream& other) noexcept;
    // Exchanges the data with the string and rewinds.
    void swap(std::string& other) noexcept;

private:
    template <class T>
    void appendNumber(T value);

    std::string _buffer;
    std::size_t _pos = 0;
    std::size_t _baseOffset = 0;
};

// Read-only stream over characters owned elsewhere; positions beyond the view read nothing.
class StringViewStream : public Stream {
public:
    explicit StringViewStream(std::string_view view) : _view(view) {}
    ~StringViewStream() override;

    std::size_t read(void* destination, std::size_t count) override;
    std::size_t write(void const* source, std::size_t count) override;
    bool isOpen() const override { return true; }
    std::size_t size() const override { return _view.size(); }
    void setPos(StreamPos position) override { _pos = position; }
    StreamPos getPos() const override { return _pos; }
    void truncate() override;
    void skip(long offset) override { _pos += static_cast<std::size_t>(offset); }
    using Stream::read;
    using Stream::write;

    void reset_view(std::string_view view)
    {
        _view = view;
        _pos = 0;
    }

private:
    std::string_view _view;
    std::size_t _pos = 0;
};

// A stream over a fixed number of bytes: reads past the end return what remains, writes never grow
// it and refuse what does not fit.
class FixedBufferBase : public Stream {
public:
    explicit FixedBufferBase(std::size_t limit) : _limit(limit) {}

    bool isOpen() const override { return true; }
    std::size_t size() const override { return _limit; }
    // Throws zt::LogicError for a position past the limit.
    void setPos(StreamPos position) override;
    StreamPos getPos() const override { return _pos; }
    void truncate() override;
    void skip(long offset) override;

protected:
    std::size_t doRead(char const* source, void* destination, std::size_t count);
    // Throws zt::LogicError when the bytes do not fit.
    std::size_t doWrite(char* destination, void const* source, std::size_t count);

    std::size_t _limit;
    std::size_t _pos = 0;
};

// Read-only over constant bytes it does not own.
class ConstStringStream : public FixedBufferBase {
public:
    ConstStringStream(char const* data, std::size_t length) : FixedBufferBase(length), _data(data) {}
    ~ConstStringStream() override;

    std::size_t read(void* destination, std::size_t count) override { return doRead(_data, destination, count); }
    std::size_t write(void const* source, std::size_t count) override;
    using Stream::read;
    using Stream::write;

private:
    char const* _data;
};

// Read-write over a caller's buffer.
class FixedBufferStream : public FixedBufferBase {
public:
    FixedBufferStream(char* data, std::size_t length) : FixedBufferBase(length), _data(data) {}
    ~FixedBufferStream() override;

    std::size_t read(void* destination, std::size_t count) override { return doRead(_data, destination, count); }
    std::size_t write(void const* source, std::size_t count) override { return doWrite(_data, source, count); }
    using Stream::read;
    using Stream::write;

private:
    char* _data;
};

// Read-write over a zero-filled buffer it owns, whose data starts at a multiple of the alignment.
class AlignedBufferStream : public FixedBufferBase {
public:
    AlignedBufferStream(std::size_t size, std::size_t alignment);
    ~AlignedBufferStream() override;

    std::size_t read(void* destination, std::size_t count) override { return doRead(_data, destination, count); }
    std::size_t write(void const* source, std::size_t count) override { return doWrite(_data, source, count); }
    using Stream::read;
    using Stream::write;

    char* getData() { return _data; }

private:
    std::unique_ptr<char[]> _storage;
    char* _data;
};

} // namespace zt
