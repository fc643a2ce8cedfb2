#pragma once

// Archives over the MessagePack codec: operator& writes or reads one value as one MessagePack item,
// through the value's toMsgPack(archive, version) member when it has one. serializeEndian moves raw
// numbers big-endian for headers that callers compose themselves.

#include "ZtStream/MsgPackCodec.h"
#include "ZtStream/StreamFwd.h"

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>

namespace zt {

namespace msgpack::detail {

template <class T, class Archive>
concept HasToMsgPack = requires(T& value, Archive& archive, unsigned int version) {
    value.toMsgPack(archive, version);
};

// Raw big-endian transfers shared by the archives.
void writeEndian(void const* bytes, std::size_t size, Stream& stream);
void readEndian(void* bytes, std::size_t size, Stream& stream);

} // namespace msgpack::detail

class MsgPackInputArchive {
public:
    MsgPackInputArchive(Stream& stream, unsigned int version) : _stream(stream), _version(version) {}

    int getMode() const { return 0; }
    Stream& getStreamRef() const { return _stream; }
    unsigned int getVersion() const { return _version; }

    // Reads count bytes into the number, converting from big-endian; returns count.
    std::size_t serializeEndian(void* bytes, std::size_t count)
    {
        msgpack::detail::readEndian(bytes, count, _stream);
        return count;
    }

    template <class T>
    MsgPackInputArchive& operator&(T& value)
    {
        if constexpr (msgpack::detail::HasToMsgPack<T, MsgPackInputArchive>) {
            value.toMsgPack(*this, _version);
        } else if constexpr (std::is_same_v<T, std::string>) {
            msgpack::deserialize(value, _stream, true);
        } else {
            msgpack::deserialize(value, _stream);
        }
        return *this;
    }

private:
    Stream& _stream;
    unsigned int _version;
};

class MsgPackOutputArchive {
public:
    MsgPackOutputArchive(Stream& stream, unsigned int version) : _stream(stream), _version(version) {}

    int getMode() const { return 1; }
    Stream& getStreamRef() const { return _stream; }
    unsigned int getVersion() const { return _version; }

    // Writes count bytes of the number most significant byte first; returns count.
    std::size_t serializeEndian(void const* bytes, std::size_t count)
    {
        msgpack::detail::writeEndian(bytes, count, _stream);
        return count;
    }

    template <class T>
    MsgPackOutputArchive& operator&(T& value)
    {
        using Plain = std::remove_const_t<T>;
        if constexpr (msgpack::detail::HasToMsgPack<Plain, MsgPackOutputArchive>) {
            const_cast<Plain&>(value).toMsgPack(*this, _version);
        } else {
            msgpack::serialize(value, _stream);
        }
        return *this;
    }

private:
    Stream& _stream;
    unsigned int _version;
};

// Read-or-write archive over a shared stream that moves raw numbers big-endian, with no markers.
class MsgPackArchive {
public:
    enum Mode : int { Read = 0, Write = 1 };

    MsgPackArchive(StreamPtr stream, unsigned int version) : _stream(std::move(stream)), _version(version) {}

    void setStream(StreamPtr stream) { _stream = std::move(stream); }
    void setMode(Mode mode) { _mode = mode; }
    Mode getMode() const { return _mode; }
    unsigned int getVersion() const { return _version; }

    // Precondition: a stream is set.
    std::size_t serializeEndian(void* bytes, std::size_t count);

private:
    StreamPtr _stream;
    Mode _mode = Read;
    unsigned int _version;
};

} // namespace zt
