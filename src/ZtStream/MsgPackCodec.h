#pragma once

// The MessagePack codec on streams: one native value or header per call, big-endian multi-byte
// fields, the smallest encodings for integers, and strict typed decoding (a decoder accepts only
// its own kind; integers of the same signedness and no greater width). Decoding failures throw
// zt::SerializationError (module "MsgPack", code 107); encoding size failures std::logic_error.

#include "ZtStream/MsgPack.h"
#include "ZtStream/Stream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <map>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zt::msgpack {

using StringVector = std::vector<std::string>;

// Whether the host stores numbers most significant byte first.
extern bool const is_big_endian;

namespace detail {
// Throws when fewer bytes than expected were read.
void CheckSerializationReadLen(std::size_t expected, std::size_t received);
} // namespace detail

// Numbers in MessagePack byte order.
template <class T>
    requires(std::is_arithmetic_v<T>)
void serializeEndian(T value, Stream& stream)
{
    auto const* bytes = reinterpret_cast<unsigned char const*>(&value);
    if (is_big_endian) {
        stream.write(bytes, sizeof(T));
        return;
    }
    for (std::size_t i = sizeof(T); i-- > 0;) {
        stream.write(bytes + i, 1);
    }
}

template <class T>
    requires(std::is_arithmetic_v<T>)
void serializeEndian(T value, std::string& out)
{
    auto const* bytes = reinterpret_cast<char const*>(&value);
    if (is_big_endian) {
        out.append(bytes, sizeof(T));
        return;
    }
    for (std::size_t i = sizeof(T); i-- > 0;) {
        out += bytes[i];
    }
}

template <class T>
    requires(std::is_arithmetic_v<T>)
void deserializeEndian(T& value, Stream& stream)
{
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t const n = stream.read(bytes, sizeof(T));
    detail::CheckSerializationReadLen(sizeof(T), n);
    if (!is_big_endian) {
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i) {
            std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
        }
    }
}

void serialize(std::nullptr_t, Stream& stream);
void serialize(float value, Stream& stream);
void serialize(double value, Stream& stream);
void serialize(bool value, Stream& stream);
void serialize(std::int8_t value, Stream& stream);
void serialize(std::int16_t value, Stream& stream);
void serialize(std::int32_t value, Stream& stream);
void serialize(std::int64_t value, Stream& stream);
void serialize(std::uint8_t value, Stream& stream);
void serialize(std::uint16_t value, Stream& stream);
void serialize(std::uint32_t value, Stream& stream);
void serialize(std::uint64_t value, Stream& stream);
void serialize(std::string const& value, Stream& stream);
// A text literal would otherwise convert to bool and be written as true.
void serialize(char const* value, Stream& stream) = delete;
void serialize(std::vector<std::uint8_t> const& value, Stream& stream);
// A string (kind String) or binary (kind Binary) value from a raw buffer.
void serialize(void const* data, std::size_t length, Stream& stream, MsgPack::Type type);
void serialize(std::tuple<std::int8_t, std::vector<std::uint8_t>> const& value, Stream& stream);
void serialize(StringVector const& values, Stream& stream);
void serialize(std::vector<MsgPack> const& values, Stream& stream);
void serialize(std::map<MsgPack, MsgPack> const& values, Stream& stream);
void serialize(MsgPack const& value, Stream& stream);

// Headers in their shortest form; the caller writes the elements or bytes that follow.
void serializeArrayHeader(std::size_t count, Stream& stream);
void serializeObjectHeader(std::size_t count, Stream& stream);
void serializeStringHeader(std::size_t length, Stream& stream);
void serializeBinaryHeader(std::size_t length, Stream& stream);

// Byte form, appended to out: the same bytes as the stream form, except that 16-, 32- and 64-bit
// integers always take their fixed width (int32 5 is d2 00 00 00 05).
void serialize(std::nullptr_t, std::string& out);
void serialize(float value, std::string& out);
void serialize(double value, std::string& out);
void serialize(bool value, std::string& out);
void serialize(std::int8_t value, std::string& out);
void serialize(std::int16_t value, std::string& out);
void serialize(std::int32_t value, std::string& out);
void serialize(std::int64_t value, std::string& out);
void serialize(std::uint8_t value, std::string& out);
void serialize(std::uint16_t value, std::string& out);
void serialize(std::uint32_t value, std::string& out);
void serialize(std::uint64_t value, std::string& out);
void serialize(std::string const& value, std::string& out);
void serialize(char const* value, std::string& out) = delete;
void serialize(std::vector<std::uint8_t> const& value, std::string& out);
void serialize(std::tuple<std::int8_t, std::vector<std::uint8_t>> const& value, std::string& out);
void serialize(std::vector<MsgPack> const& values, std::string& out);
void serialize(std::map<MsgPack, MsgPack> const& values, std::string& out);
void serializeArrayHeader(std::size_t count, std::string& out);
void serializeObjectHeader(std::size_t count, std::string& out);

void deserializeArrayHeader(std::size_t& count, Stream& stream);
void deserializeObjectHeader(std::size_t& count, Stream& stream);
void deserializeStringHeader(std::size_t& length, Stream& stream);
void deserializeBinaryHeader(std::size_t& length, Stream& stream);

void deserialize(std::nullptr_t, Stream& stream);
void deserialize(float& value, Stream& stream);
void deserialize(double& value, Stream& stream);
void deserialize(bool& value, Stream& stream);
void deserialize(std::int8_t& value, Stream& stream);
void deserialize(std::int16_t& value, Stream& stream);
void deserialize(std::int32_t& value, Stream& stream);
void deserialize(std::int64_t& value, Stream& stream);
void deserialize(std::uint8_t& value, Stream& stream);
void deserialize(std::uint16_t& value, Stream& stream);
void deserialize(std::uint32_t& value, Stream& stream);
void deserialize(std::uint64_t& value, Stream& stream);
// With convert set any scalar becomes text; otherwise only a string or binary value is taken.
void deserialize(std::string& value, Stream& stream, bool convert);
// An array of scalars, or one scalar, as a list of texts.
void deserialize(StringVector& values, Stream& stream);
// A string or binary body into the caller's buffer; length is the capacity in, the size out.
void deserialize(void* buffer, std::size_t& length, Stream& stream);
// Any scalar as text.
void deserializeToString(std::string& value, Stream& stream);
// One whole value of any shape; a malformed or cut value throws zt::SerializationError (module
// "Serialization", code 107) with the parser's text.
void deserialize(MsgPack& value, Stream& stream);

// The kind of the next value; false when no byte is left. With peek the value stays unread.
bool deserializeType(MsgPack::Type& type, Stream& stream, bool peek);
// Kind and length or count of the next value; false on no data or a malformed header, never throws.
bool deserializeTypeAndLength(MsgPack::Type& type, std::size_t& length, Stream& stream, bool restore);

} // namespace zt::msgpack
