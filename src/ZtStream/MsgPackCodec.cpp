#include "ZtStream/MsgPackCodec.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/Serialization.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace zt::msgpack {

bool const is_big_endian = std::endian::native == std::endian::big;

namespace {

struct TypeRange {
    unsigned char low;
    unsigned char high;
    MsgPack::Type type;
};

// The complete map from a value's first byte to its kind; only 0xc1 is not covered.
constexpr TypeRange MSG_PACK_TYPE_LOOKUP[23] = {
    {0x00, 0x7f, MsgPack::UInt8},     {0x80, 0x8f, MsgPack::Object},    {0x90, 0x9f, MsgPack::Array},
    {0xa0, 0xbf, MsgPack::String},    {0xc0, 0xc0, MsgPack::Null},      {0xc2, 0xc3, MsgPack::Bool},
    {0xc4, 0xc6, MsgPack::Binary},    {0xc7, 0xc9, MsgPack::Extension}, {0xca, 0xca, MsgPack::Float32},
    {0xcb, 0xcb, MsgPack::Float64},   {0xcc, 0xcc, MsgPack::UInt8},     {0xcd, 0xcd, MsgPack::UInt16},
    {0xce, 0xce, MsgPack::UInt32},    {0xcf, 0xcf, MsgPack::UInt64},    {0xd0, 0xd0, MsgPack::Int8},
    {0xd1, 0xd1, MsgPack::Int16},     {0xd2, 0xd2, MsgPack::Int32},     {0xd3, 0xd3, MsgPack::Int64},
    {0xd4, 0xd8, MsgPack::Extension}, {0xd9, 0xdb, MsgPack::String},    {0xdc, 0xdd, MsgPack::Array},
    {0xde, 0xdf, MsgPack::Object},    {0xe0, 0xff, MsgPack::Int8},
};

std::string hexByte(unsigned char byte)
{
    static char const digits[] = "0123456789ABCDEF";
    return std::string{digits[byte >> 4], digits[byte & 0x0f]};
}

template <class... Args>
[[noreturn]] void fail(char const* function, int line, char const* text, Args const&... args)
{
    std::string message;
    if constexpr (sizeof...(Args) == 0) {
        message = fi18n(text);
    } else {
        message = fi18n(text, args...);
    }
    ThrowException(SerializationError(message, "MsgPack", 107), function, line);
}

#define ZT_MSGPACK_FAIL(...) fail(__PRETTY_FUNCTION__, __LINE__, __VA_ARGS__)

MsgPack::Type identifyMsgPackType(unsigned char byte)
{
    auto const* begin = std::begin(MSG_PACK_TYPE_LOOKUP);
    auto const* end = std::end(MSG_PACK_TYPE_LOOKUP);
    auto const* it = std::lower_bound(begin, end, byte, [](TypeRange const& r, unsigned char b) { return r.low < b; });
    if (it == end) {
        it = end - 1;
    }
    if (byte < it->low || byte > it->high) {
        ZtAssert(it != begin);
        --it;
    }
    if (byte < it->low || byte > it->high) {
        ZT_MSGPACK_FAIL("Could not detect proper MsgPack type with byte '%1%'", hexByte(byte));
    }
    return it->type;
}

bool readByte(Stream& stream, unsigned char& byte)
{
    return stream.read(&byte, 1) == 1;
}

// The writers below serve both output forms: a stream (stream form) and a string that is appended
// to (byte form).
void writeByte(Stream& stream, unsigned char byte)
{
    stream.write(&byte, 1);
}

void writeByte(std::string& out, unsigned char byte)
{
    out += static_cast<char>(byte);
}

void writeBytes(Stream& stream, void const* data, std::size_t length)
{
    stream.write(data, length);
}

void writeBytes(std::string& out, void const* data, std::size_t length)
{
    out.append(static_cast<char const*>(data), length);
}

template <class T, class Out>
void serializeAsIs(unsigned char marker, T value, Out& out)
{
    writeByte(out, marker);
    serializeEndian(value, out);
}

template <class Out>
void serializeInt8(std::int8_t value, Out& out)
{
    if (value < -32) {
        writeByte(out, 0xd0);
    }
    writeByte(out, static_cast<unsigned char>(value));
}

template <class Out>
void serializeUint8(std::uint8_t value, Out& out)
{
    if (value > 127) {
        writeByte(out, 0xcc);
    }
    writeByte(out, value);
}

template <class T>
void serializeSmallestSignedIntType(T value, Stream& stream)
{
    std::int64_t const v = value;
    if (v >= -128 && v <= 127) {
        serializeInt8(static_cast<std::int8_t>(v), stream);
    } else if (v >= -32768 && v <= 32767) {
        serializeAsIs(0xd1, static_cast<std::int16_t>(v), stream);
    } else if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
        serializeAsIs(0xd2, static_cast<std::int32_t>(v), stream);
    } else {
        serializeAsIs(0xd3, v, stream);
    }
}

template <class T>
void serializeSmallestUnsignedIntType(T value, Stream& stream)
{
    std::uint64_t const v = value;
    if (v <= 0xff) {
        serializeUint8(static_cast<std::uint8_t>(v), stream);
    } else if (v <= 0xffff) {
        serializeAsIs(0xcd, static_cast<std::uint16_t>(v), stream);
    } else if (v <= 0xffffffffu) {
        serializeAsIs(0xce, static_cast<std::uint32_t>(v), stream);
    } else {
        serializeAsIs(0xcf, v, stream);
    }
}

// Headers of already checked sizes, in their shortest form.
template <class Out>
void writeStringHeader(std::uint32_t length, Out& out)
{
    if (length <= 31) {
        writeByte(out, static_cast<unsigned char>(0xa0 + length));
    } else if (length <= 0xff) {
        serializeAsIs(0xd9, static_cast<std::uint8_t>(length), out);
    } else if (length <= 0xffff) {
        serializeAsIs(0xda, static_cast<std::uint16_t>(length), out);
    } else {
        serializeAsIs(0xdb, length, out);
    }
}

template <class Out>
void writeBinaryHeader(std::uint32_t length, Out& out)
{
    if (length <= 0xff) {
        serializeAsIs(0xc4, static_cast<std::uint8_t>(length), out);
    } else if (length <= 0xffff) {
        serializeAsIs(0xc5, static_cast<std::uint16_t>(length), out);
    } else {
        serializeAsIs(0xc6, length, out);
    }
}

// Arrays (fix marker 0x90, then 0xdc, 0xdd) and maps (0x80, then 0xde, 0xdf).
template <class Out>
void writeContainerHeader(unsigned char fixMarker, std::uint32_t count, Out& out)
{
    unsigned char const marker16 = fixMarker == 0x90 ? 0xdc : 0xde;
    if (count <= 15) {
        writeByte(out, static_cast<unsigned char>(fixMarker + count));
    } else if (count <= 0xffff) {
        serializeAsIs(marker16, static_cast<std::uint16_t>(count), out);
    } else {
        serializeAsIs(static_cast<unsigned char>(marker16 + 1), count, out);
    }
}

template <class Out>
void writeExtension(std::tuple<std::int8_t, std::vector<std::uint8_t>> const& value, Out& out)
{
    auto const& payload = std::get<1>(value);
    std::size_t const n = payload.size();
    if (n > 0xffffffffu) {
        throw std::logic_error("exceeded maximum data length");
    }
    switch (n) {
    case 1: writeByte(out, 0xd4); break;
    case 2: writeByte(out, 0xd5); break;
    case 4: writeByte(out, 0xd6); break;
    case 8: writeByte(out, 0xd7); break;
    case 16: writeByte(out, 0xd8); break;
    default:
        if (n <= 0xff) {
            serializeAsIs(0xc7, static_cast<std::uint8_t>(n), out);
        } else if (n <= 0xffff) {
            serializeAsIs(0xc8, static_cast<std::uint16_t>(n), out);
        } else {
            serializeAsIs(0xc9, static_cast<std::uint32_t>(n), out);
        }
    }
    writeByte(out, static_cast<unsigned char>(std::get<0>(value)));
    writeBytes(out, payload.data(), n);
}

template <class T>
void deserializeSignedIntType(T& value, Stream& stream)
{
    constexpr std::size_t width = sizeof(T);
    unsigned char byte;
    if (!readByte(stream, byte)) {
        ZT_MSGPACK_FAIL("Expected MsgPack signed integer type, received no data");
    }
    if (byte <= 0x7f || byte >= 0xe0) {
        value = static_cast<T>(static_cast<std::int8_t>(byte));
        return;
    }
    switch (byte) {
    case 0xd0: {
        unsigned char next;
        if (!readByte(stream, next)) {
            ZT_MSGPACK_FAIL("Expected MsgPack int8 value, received no data");
        }
        value = static_cast<T>(static_cast<std::int8_t>(next));
        return;
    }
    case 0xd1: {
        if (width < 2) {
            ZT_MSGPACK_FAIL("Received MsgPack int16 value, but caller passed %1% bytes", width);
        }
        std::int16_t v;
        deserializeEndian(v, stream);
        value = static_cast<T>(v);
        return;
    }
    case 0xd2: {
        if (width < 4) {
            ZT_MSGPACK_FAIL("Received MsgPack int32 value, but caller passed %1% bytes", width);
        }
        std::int32_t v;
        deserializeEndian(v, stream);
        value = static_cast<T>(v);
        return;
    }
    case 0xd3: {
        if (width < 8) {
            ZT_MSGPACK_FAIL("Received MsgPack int64 value, but caller passed %1% bytes", width);
        }
        std::int64_t v;
        deserializeEndian(v, stream);
        value = static_cast<T>(v);
        return;
    }
    default:
        ZT_MSGPACK_FAIL("Received MsgPack %1% type, but caller expected signed int type", hexByte(byte));
    }
}

template <class T>
void deserializeUnsignedIntType(T& value, Stream& stream)
{
    constexpr std::size_t width = sizeof(T);
    unsigned char byte;
    if (!readByte(stream, byte)) {
        ZT_MSGPACK_FAIL("Expected MsgPack unsigned integer type, received no data");
    }
    if (byte <= 0x7f) {
        value = static_cast<T>(byte);
        return;
    }
    switch (byte) {
    case 0xcc: {
        unsigned char next;
        if (!readByte(stream, next)) {
            ZT_MSGPACK_FAIL("Expected MsgPack uint8 value, received no data");
        }
        value = static_cast<T>(next);
        return;
    }
    case 0xcd: {
        if (width < 2) {
            ZT_MSGPACK_FAIL("Received MsgPack uint16 value, but caller passed %1% bytes", width);
        }
        std::uint16_t v;
        deserializeEndian(v, stream);
        value = static_cast<T>(v);
        return;
    }
    case 0xce: {
        if (width < 4) {
            ZT_MSGPACK_FAIL("Received MsgPack uint32 value, but caller passed %1% bytes", width);
        }
        std::uint32_t v;
        deserializeEndian(v, stream);
        value = static_cast<T>(v);
        return;
    }
    case 0xcf: {
        if (width < 8) {
            ZT_MSGPACK_FAIL("Received MsgPack uint64 value, but caller passed %1% bytes", width);
        }
        std::uint64_t v;
        deserializeEndian(v, stream);
        value = static_cast<T>(v);
        return;
    }
    default:
        ZT_MSGPACK_FAIL("Received MsgPack %1% type, but caller expected unsigned int type", hexByte(byte));
    }
}

std::size_t deserializeStringOrBinaryLength(Stream& stream)
{
    unsigned char byte;
    if (!readByte(stream, byte)) {
        ZT_MSGPACK_FAIL("Expected MsgPack binary or string type, received no data");
    }
    if (byte >= 0xa0 && byte <= 0xbf) {
        return byte & 0x1f;
    }
    switch (byte) {
    case 0xc4:
    case 0xd9: {
        unsigned char length;
        if (!readByte(stream, length)) {
            ZT_MSGPACK_FAIL("Expected MsgPack 1 byte binary or string length, received no data");
        }
        return length;
    }
    case 0xc5:
    case 0xda: {
        std::uint16_t length;
        deserializeEndian(length, stream);
        return length;
    }
    case 0xc6:
    case 0xdb: {
        std::uint32_t length;
        deserializeEndian(length, stream);
        return length;
    }
    default:
        ZT_MSGPACK_FAIL("Expected MsgPack binary or string type, received type '%1%'", hexByte(byte));
    }
}

void deserializeStringOrBinary(std::string& value, Stream& stream)
{
    std::size_t const length = deserializeStringOrBinaryLength(stream);
    std::size_t const got = zt::detail::readBody(stream, value, length);
    if (got != length) {
        ZT_MSGPACK_FAIL("Expected MsgPack %1% byte binary or string, received %2% bytes", length, got);
    }
}

// The C "%f" text with every trailing '0' removed: 1.5 gives "1.5", 2.0 gives "2.".
template <class T>
std::string floatText(T value)
{
    int const size = std::snprintf(nullptr, 0, "%f", static_cast<double>(value));
    std::string text(static_cast<std::size_t>(size), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", static_cast<double>(value));
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    return text;
}

template <class T>
std::string integerText(Stream& stream)
{
    T value{};
    deserialize(value, stream);
    return std::to_string(value);
}

} // namespace

namespace detail {

void CheckSerializationReadLen(std::size_t expected, std::size_t received)
{
    if (received < expected) {
        ZT_MSGPACK_FAIL("Expected %1% MsgPack bytes, received %2% bytes", expected, received);
    }
}

} // namespace detail

void serialize(std::nullptr_t, Stream& stream) { writeByte(stream, 0xc0); }
void serialize(bool value, Stream& stream) { writeByte(stream, value ? 0xc3 : 0xc2); }
void serialize(float value, Stream& stream) { serializeAsIs(0xca, value, stream); }
void serialize(double value, Stream& stream) { serializeAsIs(0xcb, value, stream); }
void serialize(std::int8_t value, Stream& stream) { serializeInt8(value, stream); }
void serialize(std::int16_t value, Stream& stream) { serializeSmallestSignedIntType(value, stream); }
void serialize(std::int32_t value, Stream& stream) { serializeSmallestSignedIntType(value, stream); }
void serialize(std::int64_t value, Stream& stream) { serializeSmallestSignedIntType(value, stream); }
void serialize(std::uint8_t value, Stream& stream) { serializeUint8(value, stream); }
void serialize(std::uint16_t value, Stream& stream) { serializeSmallestUnsignedIntType(value, stream); }
void serialize(std::uint32_t value, Stream& stream) { serializeSmallestUnsignedIntType(value, stream); }
void serialize(std::uint64_t value, Stream& stream) { serializeSmallestUnsignedIntType(value, stream); }

void serialize(std::string const& value, Stream& stream)
{
    serialize(value.data(), value.size(), stream, MsgPack::String);
}

void serialize(std::vector<std::uint8_t> const& value, Stream& stream)
{
    serialize(value.data(), value.size(), stream, MsgPack::Binary);
}

void serialize(void const* data, std::size_t length, Stream& stream, MsgPack::Type type)
{
    if (type == MsgPack::Binary) {
        serializeBinaryHeader(length, stream);
    } else if (type == MsgPack::String) {
        serializeStringHeader(length, stream);
    } else {
        throw std::logic_error("serialize() received invalid type argument");
    }
    stream.write(data, length);
}

void serialize(std::tuple<std::int8_t, std::vector<std::uint8_t>> const& value, Stream& stream)
{
    writeExtension(value, stream);
}

void serialize(StringVector const& values, Stream& stream)
{
    serializeArrayHeader(values.size(), stream);
    for (auto const& value : values) {
        serialize(value, stream);
    }
}

void serializeStringHeader(std::size_t length, Stream& stream)
{
    if (length > 0xffffffffu) {
        throw std::logic_error("exceeded maximum data length for string");
    }
    writeStringHeader(static_cast<std::uint32_t>(length), stream);
}

void serializeBinaryHeader(std::size_t length, Stream& stream)
{
    if (length > 0xffffffffu) {
        throw std::logic_error("exceeded maximum data length for binary");
    }
    writeBinaryHeader(static_cast<std::uint32_t>(length), stream);
}

void serializeArrayHeader(std::size_t count, Stream& stream)
{
    if (count > 0xffffffffu) {
        throw std::logic_error("exceeded maximum data length for array");
    }
    writeContainerHeader(0x90, static_cast<std::uint32_t>(count), stream);
}

void serializeObjectHeader(std::size_t count, Stream& stream)
{
    if (count > 0xffffffffu) {
        throw std::logic_error("exceeded maximum data length for object");
    }
    writeContainerHeader(0x80, static_cast<std::uint32_t>(count), stream);
}

void serialize(std::nullptr_t, std::string& out) { writeByte(out, 0xc0); }
void serialize(bool value, std::string& out) { writeByte(out, value ? 0xc3 : 0xc2); }
void serialize(float value, std::string& out) { serializeAsIs(0xca, value, out); }
void serialize(double value, std::string& out) { serializeAsIs(0xcb, value, out); }
void serialize(std::int8_t value, std::string& out) { serializeInt8(value, out); }
void serialize(std::int16_t value, std::string& out) { serializeAsIs(0xd1, value, out); }
void serialize(std::int32_t value, std::string& out) { serializeAsIs(0xd2, value, out); }
void serialize(std::int64_t value, std::string& out) { serializeAsIs(0xd3, value, out); }
void serialize(std::uint8_t value, std::string& out) { serializeUint8(value, out); }
void serialize(std::uint16_t value, std::string& out) { serializeAsIs(0xcd, value, out); }
void serialize(std::uint32_t value, std::string& out) { serializeAsIs(0xce, value, out); }
void serialize(std::uint64_t value, std::string& out) { serializeAsIs(0xcf, value, out); }

void serialize(std::string const& value, std::string& out)
{
    if (value.size() > 0xffffffffu) {
        throw std::runtime_error("exceeded maximum data length");
    }
    writeStringHeader(static_cast<std::uint32_t>(value.size()), out);
    out += value;
}

void serialize(std::vector<std::uint8_t> const& value, std::string& out)
{
    if (value.size() > 0xffffffffu) {
        throw std::logic_error("exceeded maximum data length");
    }
    writeBinaryHeader(static_cast<std::uint32_t>(value.size()), out);
    writeBytes(out, value.data(), value.size());
}

void serialize(std::tuple<std::int8_t, std::vector<std::uint8_t>> const& value, std::string& out)
{
    writeExtension(value, out);
}

void serializeArrayHeader(std::size_t count, std::string& out)
{
    if (count > 0xffffffffu) {
        throw std::runtime_error("exceeded maximum data length");
    }
    writeContainerHeader(0x90, static_cast<std::uint32_t>(count), out);
}

void serializeObjectHeader(std::size_t count, std::string& out)
{
    if (count > 0xffffffffu) {
        throw std::logic_error("value too long");
    }
    writeContainerHeader(0x80, static_cast<std::uint32_t>(count), out);
}

void deserializeArrayHeader(std::size_t& count, Stream& stream)
{
    unsigned char byte;
    if (!readByte(stream, byte)) {
        ZT_MSGPACK_FAIL("Expected MsgPack %1% byte array type, received %2% bytes", 1, 0);
    }
    if (byte >= 0x90 && byte <= 0x9f) {
        count = byte & 0x0f;
    } else if (byte == 0xdc) {
        std::uint16_t n;
        deserializeEndian(n, stream);
        count = n;
    } else if (byte == 0xdd) {
        std::uint32_t n;
        deserializeEndian(n, stream);
        count = n;
    } else {
        ZT_MSGPACK_FAIL("Expected MsgPack array type, received %1%", hexByte(byte));
    }
}

void deserializeObjectHeader(std::size_t& count, Stream& stream)
{
    unsigned char byte;
    if (!readByte(stream, byte)) {
        ZT_MSGPACK_FAIL("Expected MsgPack %1% byte object type, received %2% bytes", 1, 0);
    }
    if (byte >= 0x80 && byte <= 0x8f) {
        count = byte & 0x0f;
    } else if (byte == 0xde) {
        std::uint16_t n;
        deserializeEndian(n, stream);
        count = n;
    } else if (byte == 0xdf) {
        std::uint32_t n;
        deserializeEndian(n, stream);
        count = n;
    } else {
        ZT_MSGPACK_FAIL("Expected MsgPack object type, received %1%", hexByte(byte));
    }
}

void deserializeStringHeader(std::size_t& length, Stream& stream)
{
    unsigned char byte;
    if (!readByte(stream, byte)) {
        ZT_MSGPACK_FAIL("Expected MsgPack string type, received no data");
    }
    if (byte >= 0xa0 && byte <= 0xbf) {
        length = byte & 0x1f;
    } else if (byte == 0xd9) {
        unsigned char n;
        if (!readByte(stream, n)) {
            ZT_MSGPACK_FAIL("Expected MsgPack 1 byte string length, received no data");
        }
        length = n;
    } else if (byte == 0xda) {
        std::uint16_t n;
        deserializeEndian(n, stream);
        length = n;
    } else if (byte == 0xdb) {
        std::uint32_t n;
        deserializeEndian(n, stream);
        length = n;
    } else {
        ZT_MSGPACK_FAIL("Expected MsgPack string type, received type '%1%'", hexByte(byte));
    }
}

void deserializeBinaryHeader(std::size_t& length, Stream& stream)
{
    unsigned char byte;
    if (!readByte(stream, byte)) {
        ZT_MSGPACK_FAIL("Expected MsgPack binary type, received no data");
    }
    if (byte == 0xc4) {
        unsigned char n;
        if (!readByte(stream, n)) {
            ZT_MSGPACK_FAIL("Expected MsgPack 1 byte binary length, received no data");
        }
        length = n;
    } else if (byte == 0xc5) {
        std::uint16_t n;
        deserializeEndian(n, stream);
        length = n;
    } else if (byte == 0xc6) {
        std::uint32_t n;
        deserializeEndian(n, stream);
        length = n;
    } else {
        ZT_MSGPACK_FAIL("Expected MsgPack binary type, received type '%1%'", hexByte(byte));
    }
}

void deserialize(std::nullptr_t, Stream& stream)
{
    unsigned char byte;
    if (!readByte(stream, byte)) {
        ZT_MSGPACK_FAIL("Expected MsgPack NUL type, received no data");
    }
    if (byte != 0xc0) {
        ZT_MSGPACK_FAIL("Expected MsgPack NUL type, received '%1%'", hexByte(byte));
    }
}

void deserialize(bool& value, Stream& stream)
{
    unsigned char byte;
    if (!readByte(stream, byte)) {
        ZT_MSGPACK_FAIL("Expected MsgPack bool type, received no data");
    }
    if (byte != 0xc2 && byte != 0xc3) {
        ZT_MSGPACK_FAIL("Expected MsgPack bool type, received '%1%'", hexByte(byte));
    }
    value = byte == 0xc3;
}

void deserialize(float& value, Stream& stream)
{
    unsigned char byte;
    if (!readByte(stream, byte)) {
        ZT_MSGPACK_FAIL("Expected MsgPack float type, received no data");
    }
    if (byte != 0xca) {
        ZT_MSGPACK_FAIL("Expected MsgPack float type, received '%1%'", hexByte(byte));
    }
    deserializeEndian(value, stream);
}

void deserialize(double& value, Stream& stream)
{
    unsigned char byte;
    if (!readByte(stream, byte)) {
        ZT_MSGPACK_FAIL("Expected MsgPack double type, received no data");
    }
    if (byte != 0xcb) {
        ZT_MSGPACK_FAIL("Expected MsgPack double type, received '%1%'", hexByte(byte));
    }
    deserializeEndian(value, stream);
}

void deserialize(std::int8_t& value, Stream& stream) { deserializeSignedIntType(value, stream); }
void deserialize(std::int16_t& value, Stream& stream) { deserializeSignedIntType(value, stream); }
void deserialize(std::int32_t& value, Stream& stream) { deserializeSignedIntType(value, stream); }
void deserialize(std::int64_t& value, Stream& stream) { deserializeSignedIntType(value, stream); }
void deserialize(std::uint8_t& value, Stream& stream) { deserializeUnsignedIntType(value, stream); }
void deserialize(std::uint16_t& value, Stream& stream) { deserializeUnsignedIntType(value, stream); }
void deserialize(std::uint32_t& value, Stream& stream) { deserializeUnsignedIntType(value, stream); }
void deserialize(std::uint64_t& value, Stream& stream) { deserializeUnsignedIntType(value, stream); }

void deserialize(std::string& value, Stream& stream, bool convert)
{
    if (convert) {
        deserializeToString(value, stream);
    } else {
        deserializeStringOrBinary(value, stream);
    }
}

void deserialize(void* buffer, std::size_t& length, Stream& stream)
{
    std::size_t const announced = deserializeStringOrBinaryLength(stream);
    if (announced > length) {
        ZT_MSGPACK_FAIL("Received MsgPack %1% byte binary or string but buffer is too small (%2% bytes)", announced,
                        length);
    }
    std::size_t const got = announced == 0 ? 0 : stream.read(buffer, announced);
    if (got != announced) {
        ZT_MSGPACK_FAIL("Expected MsgPack %1% byte binary or string, received %2% bytes", announced, got);
    }
    length = announced;
}

void deserializeToString(std::string& value, Stream& stream)
{
    MsgPack::Type type;
    if (!deserializeType(type, stream, true)) {
        ZT_MSGPACK_FAIL("deserializeToString returned zero bytes remaining in Stream");
    }
    value.clear();
    switch (type) {
    case MsgPack::Null:
        deserialize(nullptr, stream);
        return;
    case MsgPack::Bool: {
        bool b = false;
        deserialize(b, stream);
        value = b ? "true" : "false";
        return;
    }
    case MsgPack::Float32: {
        float f = 0;
        deserialize(f, stream);
        value = floatText(f);
        return;
    }
    case MsgPack::Float64: {
        double d = 0;
        deserialize(d, stream);
        value = floatText(d);
        return;
    }
    case MsgPack::Int8: value = integerText<std::int8_t>(stream); return;
    case MsgPack::Int16: value = integerText<std::int16_t>(stream); return;
    case MsgPack::Int32: value = integerText<std::int32_t>(stream); return;
    case MsgPack::Int64: value = integerText<std::int64_t>(stream); return;
    case MsgPack::UInt8: value = integerText<std::uint8_t>(stream); return;
    case MsgPack::UInt16: value = integerText<std::uint16_t>(stream); return;
    case MsgPack::UInt32: value = integerText<std::uint32_t>(stream); return;
    case MsgPack::UInt64: value = integerText<std::uint64_t>(stream); return;
    case MsgPack::String:
    case MsgPack::Binary:
        deserializeStringOrBinary(value, stream);
        return;
    case MsgPack::Array:
        ZT_MSGPACK_FAIL("Unable to convert MsgPack Array type to a string");
    case MsgPack::Object:
        ZT_MSGPACK_FAIL("Unable to convert MsgPack Object type to a string");
    case MsgPack::Extension:
        ZT_MSGPACK_FAIL("Unable to convert MsgPack Extension type to a string");
    }
}

void deserialize(StringVector& values, Stream& stream)
{
    values.clear();
    MsgPack::Type type;
    if (!deserializeType(type, stream, true)) {
        ZT_MSGPACK_FAIL("deserializeToStringArray returned zero bytes remaining in Stream");
    }
    if (type != MsgPack::Array) {
        values.emplace_back();
        deserializeToString(values.back(), stream);
        return;
    }
    std::size_t count = 0;
    deserializeArrayHeader(count, stream);
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        deserializeToString(text, stream);
        values.push_back(std::move(text));
    }
}

bool deserializeType(MsgPack::Type& type, Stream& stream, bool peek)
{
    StreamPos const position = stream.getPos();
    unsigned char byte;
    if (!readByte(stream, byte)) {
        return false;
    }
    if (peek) {
        stream.setPos(position);
    }
    type = identifyMsgPackType(byte);
    return true;
}

bool deserializeTypeAndLength(MsgPack::Type& type, std::size_t& length, Stream& stream, bool restore)
{
    StreamPos const position = stream.getPos();
    bool result = false;
    try {
        if (deserializeType(type, stream, true)) {
            length = 0;
            switch (type) {
            case MsgPack::String:
                deserializeStringHeader(length, stream);
                break;
            case MsgPack::Binary:
                deserializeBinaryHeader(length, stream);
                break;
            case MsgPack::Array:
                deserializeArrayHeader(length, stream);
                break;
            case MsgPack::Object:
                deserializeObjectHeader(length, stream);
                break;
            default:
                break;
            }
            result = true;
        }
    } catch (...) {
        result = false;
    }
    if (restore) {
        stream.setPos(position);
    }
    return result;
}

} // namespace zt::msgpack

#undef ZT_MSGPACK_FAIL
