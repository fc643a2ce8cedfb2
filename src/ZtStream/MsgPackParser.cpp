// Reading one whole MessagePack value of any shape into a zt::MsgPack tree, from bytes in memory or
// from a stream. The parsers accept every well-formed value and report a failure through the
// caller's error text instead of throwing.

#include "ZtStream/MsgPack.h"

#include "ZtStream/MsgPackCodec.h"
#include "ZtStream/Serialization.h"
#include "ZtStream/Stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace zt {

namespace {

constexpr char const* EndOfBuffer = "end of buffer.";

// Bytes held in memory. Nothing is allocated for a body before its bytes are known to be there.
class MemoryInput {
public:
    explicit MemoryInput(std::string_view input) : _input(input) {}

    bool readByte(unsigned char& byte)
    {
        if (_offset >= _input.size()) {
            return false;
        }
        byte = static_cast<unsigned char>(_input[_offset++]);
        return true;
    }

    bool read(void* destination, std::size_t count)
    {
        if (count > _input.size() - _offset) {
            _offset = _input.size();
            return false;
        }
        std::memcpy(destination, _input.data() + _offset, count);
        _offset += count;
        return true;
    }

    template <class Container>
    bool readBody(Container& body, std::size_t length)
    {
        if (length > _input.size() - _offset) {
            _offset = _input.size();
            return false;
        }
        auto const* first = reinterpret_cast<unsigned char const*>(_input.data() + _offset);
        body.assign(first, first + length);
        _offset += length;
        return true;
    }

    // Storage worth reserving for count elements: each takes at least one byte.
    std::size_t reserveFor(std::size_t count) const { return std::min(count, _input.size() - _offset); }

private:
    std::string_view _input;
    std::uint64_t _offset = 0;
};

// A stream from its current position; it stands after the last byte consumed.
class StreamInput {
public:
    explicit StreamInput(Stream& stream) : _stream(stream) {}

    bool readByte(unsigned char& byte) { return _stream.read(&byte, 1) == 1; }

    bool read(void* destination, std::size_t count) { return _stream.read(destination, count) == count; }

    // A damaged length must not reserve more than the bytes that actually arrive.
    template <class Container>
    bool readBody(Container& body, std::size_t length)
    {
        return detail::readBody(_stream, body, length) == length;
    }

    std::size_t reserveFor(std::size_t count) const { return std::min<std::size_t>(count, 1024); }

private:
    Stream& _stream;
};

// One parse of one top-level value. After the first failure nothing more is read: the containers
// around the failed value end with the elements read so far and a null value in its place.
template <class Input>
class Parser {
public:
    Parser(Input input, std::string& errorText) : _input(std::move(input)), _errorText(errorText) {}

    MsgPack parse_msgpack(int depth)
    {
        if (depth > MsgPack::MAX_DEPTH) {
            return fail("exceeded maximum nesting depth");
        }
        unsigned char byte = 0;
        if (!get_first_byte(byte)) {
            return MsgPack();
        }
        if (byte <= 0x7f) {
            return MsgPack(static_cast<std::uint8_t>(byte));
        }
        if (byte <= 0x8f) {
            return parse_object_impl(byte & 0x0f, depth);
        }
        if (byte <= 0x9f) {
            return parse_array_impl(byte & 0x0f, depth);
        }
        if (byte <= 0xbf) {
            return parse_body_impl<std::string>(byte & 0x1f);
        }
        if (byte >= 0xe0) {
            return MsgPack(static_cast<std::int8_t>(byte));
        }
        switch (byte) {
        case 0xc0: return MsgPack(nullptr);
        case 0xc1: return fail("invalid first byte.");
        case 0xc2: return MsgPack(false);
        case 0xc3: return MsgPack(true);
        case 0xc4: return parse_body<MsgPack::binary, std::uint8_t>();
        case 0xc5: return parse_body<MsgPack::binary, std::uint16_t>();
        case 0xc6: return parse_body<MsgPack::binary, std::uint32_t>();
        case 0xc7: return parse_extension<std::uint8_t>();
        case 0xc8: return parse_extension<std::uint16_t>();
        case 0xc9: return parse_extension<std::uint32_t>();
        case 0xca: return parse_number<float>();
        case 0xcb: return parse_number<double>();
        case 0xcc: return parse_number<std::uint8_t>();
        case 0xcd: return parse_number<std::uint16_t>();
        case 0xce: return parse_number<std::uint32_t>();
        case 0xcf: return parse_number<std::uint64_t>();
        case 0xd0: return parse_number<std::int8_t>();
        case 0xd1: return parse_number<std::int16_t>();
        case 0xd2: return parse_number<std::int32_t>();
        case 0xd3: return parse_number<std::int64_t>();
        case 0xd4: return parse_fixext(1);
        case 0xd5: return parse_fixext(2);
        case 0xd6: return parse_fixext(4);
        case 0xd7: return parse_fixext(8);
        case 0xd8: return parse_fixext(16);
        case 0xd9: return parse_body<std::string, std::uint8_t>();
        case 0xda: return parse_body<std::string, std::uint16_t>();
        case 0xdb: return parse_body<std::string, std::uint32_t>();
        case 0xdc: return parse_array<std::uint16_t>(depth);
        case 0xdd: return parse_array<std::uint32_t>(depth);
        case 0xde: return parse_object<std::uint16_t>(depth);
        default: return parse_object<std::uint32_t>(depth); // 0xdf
        }
    }

private:
    bool get_first_byte(unsigned char& byte)
    {
        if (_hasFailed) {
            return false;
        }
        if (!_input.readByte(byte)) {
            fail(EndOfBuffer);
            return false;
        }
        return true;
    }

    // The first failure's text is kept: it names the cause, later ones only follow from it.
    MsgPack fail(std::string message)
    {
        if (!_hasFailed) {
            _errorText = std::move(message);
            _hasFailed = true;
        }
        return MsgPack();
    }

    // One big-endian number; false (and a failure) when the input ends first.
    template <class T>
    bool parse_arith(T& value)
    {
        unsigned char bytes[sizeof(T)];
        if (!_input.read(bytes, sizeof(T))) {
            fail(EndOfBuffer);
            return false;
        }
        using Bits = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                        std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                           std::conditional_t<sizeof(T) == 4, std::uint32_t,
                                                                              std::uint64_t>>>;
        Bits bits = 0;
        for (unsigned char const byte : bytes) {
            bits = static_cast<Bits>((static_cast<std::uint64_t>(bits) << 8) | byte);
        }
        value = std::bit_cast<T>(bits);
        return true;
    }

    // Integers take the smallest kind of their signedness through the constructors.
    template <class T>
    MsgPack parse_number()
    {
        T value{};
        return parse_arith(value) ? MsgPack(value) : MsgPack();
    }

    // A string or byte string whose length field has the type Length.
    template <class Body, class Length>
    MsgPack parse_body()
    {
        Length length = 0;
        return parse_arith(length) ? parse_body_impl<Body>(length) : MsgPack();
    }

    template <class Body>
    MsgPack parse_body_impl(std::uint32_t length)
    {
        Body body;
        if (!_input.readBody(body, length)) {
            return fail(EndOfBuffer);
        }
        return MsgPack(std::move(body));
    }

    template <class Count>
    MsgPack parse_array(int depth)
    {
        Count count = 0;
        return parse_arith(count) ? parse_array_impl(count, depth) : MsgPack();
    }

    MsgPack parse_array_impl(std::uint32_t count, int depth)
    {
        MsgPack::array values;
        values.reserve(_input.reserveFor(count));
        for (std::uint32_t i = 0; i < count && !_hasFailed; ++i) {
            values.push_back(parse_msgpack(depth + 1));
        }
        return MsgPack(std::move(values));
    }

    template <class Count>
    MsgPack parse_object(int depth)
    {
        Count count = 0;
        return parse_arith(count) ? parse_object_impl(count, depth) : MsgPack();
    }

    // A repeated key keeps its first value.
    MsgPack parse_object_impl(std::uint32_t count, int depth)
    {
        MsgPack::object values;
        for (std::uint32_t i = 0; i < count && !_hasFailed; ++i) {
            MsgPack key = parse_msgpack(depth + 1);
            if (_hasFailed) {
                break;
            }
            MsgPack value = parse_msgpack(depth + 1);
            values.emplace(std::move(key), std::move(value));
        }
        return MsgPack(std::move(values));
    }

    template <class Length>
    MsgPack parse_extension()
    {
        Length length = 0;
        return parse_arith(length) ? parse_extension_body(length) : MsgPack();
    }

    MsgPack parse_fixext(std::uint32_t length) { return parse_extension_body(length); }

    MsgPack parse_extension_body(std::uint32_t length)
    {
        std::int8_t code = 0;
        if (!parse_arith(code)) {
            return MsgPack();
        }
        MsgPack::binary payload;
        if (!_input.readBody(payload, length)) {
            return fail(EndOfBuffer);
        }
        return MsgPack(MsgPack::extension(code, std::move(payload)));
    }

    Input _input;
    std::string& _errorText;
    bool _hasFailed = false;
};

using MsgPackParser = Parser<MemoryInput>;
using MsgPackStreamParser = Parser<StreamInput>;

} // namespace

MsgPack MsgPack::deserialize(std::string const& bytes, std::string& error)
{
    return MsgPackParser(MemoryInput(bytes), error).parse_msgpack(0);
}

MsgPack MsgPack::deserialize(Stream& input, std::string& error)
{
    return MsgPackStreamParser(StreamInput(input), error).parse_msgpack(0);
}

MsgPack MsgPack::deserialize(char const* data, std::size_t length, std::string& error)
{
    if (data == nullptr) {
        error = "null input";
        return MsgPack();
    }
    return MsgPackParser(MemoryInput(std::string_view(data, length)), error).parse_msgpack(0);
}

namespace msgpack {

void deserialize(MsgPack& value, Stream& stream)
{
    std::string error;
    value = MsgPack::deserialize(stream, error);
    if (!error.empty()) {
        zt::detail::ThrowSerializationError(error, __PRETTY_FUNCTION__, __LINE__);
    }
}

} // namespace msgpack

} // namespace zt
