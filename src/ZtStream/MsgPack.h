#pragma once

// A dynamically typed MessagePack value. Copies share one immutable node (one reference count);
// integer constructors store the smallest kind of the argument's signedness; objects are maps
// ordered by MsgPack::operator<.

#include "ZtStream/StreamFwd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zt {

class JsonValue;
class StringParams;

namespace msgpack {
class MsgPackValue;
}

class MsgPack {
public:
    enum Type : std::int32_t {
        Null = 0,
        Bool = 1,
        Float32 = 2,
        Float64 = 3,
        Int8 = 4,
        Int16 = 5,
        Int32 = 6,
        Int64 = 7,
        UInt8 = 8,
        UInt16 = 9,
        UInt32 = 10,
        UInt64 = 11,
        String = 12,
        Binary = 13,
        Array = 14,
        Object = 15,
        Extension = 16
    };

    using array = std::vector<MsgPack>;
    using object = std::map<MsgPack, MsgPack>;
    using binary = std::vector<std::uint8_t>;
    using extension = std::tuple<std::int8_t, binary>;

    MsgPack();
    MsgPack(std::nullptr_t);
    MsgPack(bool value);
    MsgPack(float value);
    MsgPack(double value);
    MsgPack(std::int8_t value);
    MsgPack(std::int16_t value);
    MsgPack(std::int32_t value);
    MsgPack(std::int64_t value);
    MsgPack(std::uint8_t value);
    MsgPack(std::uint16_t value);
    MsgPack(std::uint32_t value);
    MsgPack(std::uint64_t value);
    MsgPack(std::string const& value);
    MsgPack(std::string&& value);
    MsgPack(std::string_view value);
    MsgPack(char const* value);
    MsgPack(array const& values);
    MsgPack(array&& values);
    MsgPack(object const& values);
    MsgPack(object&& values);
    MsgPack(binary&& values);
    MsgPack(extension&& value);

    MsgPack(MsgPack const&) = default;
    MsgPack(MsgPack&&) noexcept = default;
    MsgPack& operator=(MsgPack const&) = default;
    MsgPack& operator=(MsgPack&&) noexcept = default;
    ~MsgPack();

    Type type() const;
    bool isNull() const { return type() == Null; }
    bool isBool() const { return type() == Bool; }
    bool isFloat32() const { return type() == Float32; }
    bool isFloat64() const { return type() == Float64; }
    bool isInt8() const { return type() == Int8; }
    bool isInt16() const { return type() == Int16; }
    bool isInt32() const { return type() == Int32; }
    bool isInt64() const { return type() == Int64; }
    bool isUInt8() const { return type() == UInt8; }
    bool isUInt16() const { return type() == UInt16; }
    bool isUInt32() const { return type() == UInt32; }
    bool isUInt64() const { return type() == UInt64; }
    bool isString() const { return type() == String; }
    bool isBinary() const { return type() == Binary; }
    bool isArray() const { return type() == Array; }
    bool isObject() const { return type() == Object; }
    bool isExtension() const { return type() == Extension; }

    // Numeric getters convert any number kind (language conversions, no range check); 0 otherwise.
    float getFloat32() const;
    double getFloat64() const;
    std::int8_t getInt8() const;
    std::int16_t getInt16() const;
    std::int32_t getInt32() const;
    std::int64_t getInt64() const;
    std::uint8_t getUInt8() const;
    std::uint16_t getUInt16() const;
    std::uint32_t getUInt32() const;
    std::uint64_t getUInt64() const;
    bool getBool() const;
    std::string const& getString() const;
    // Throw std::runtime_error on a value of another kind. The writable forms change the shared node.
    array const& getArray() const;
    array& getArray();
    binary const& getBinary() const;
    object const& getObject() const;
    object& getObject();
    operator object const&() const { return getObject(); }

    // The member of an object named by the text; the shared null value when there is none.
    MsgPack const& operator[](std::string const& name) const;
    MsgPack const& operator[](char const* name) const;

    // Values of different kinds are never equal and order by kind number. Within a kind the order is
    // strict and total, so any values can be map keys: NaNs (equal to nothing) sort after numbers.
    bool operator==(MsgPack const& other) const;
    bool operator<(MsgPack const& other) const;

    // Writes the stream form (smallest integer encodings).
    void serialize(Stream& stream) const;
    // Appends the byte form (16-, 32- and 64-bit integer kinds at their fixed width; as every integer
    // value holds the smallest kind of its signedness, the bytes equal the stream form's).
    void serialize(std::string& out) const;

    // One whole value parsed from the input. A failure never throws: it stores a text in error
    // (which is otherwise left untouched) and the tree read so far is returned, with a null value
    // in place of the value that failed; nothing is read after the failure. The string forms ignore
    // bytes after the value; the stream form leaves the stream after the last byte consumed.
    // Nesting is limited to MAX_DEPTH levels below the top value.
    static constexpr int MAX_DEPTH = 200;
    static MsgPack deserialize(std::string const& bytes, std::string& error);
    static MsgPack deserialize(Stream& input, std::string& error);
    static MsgPack deserialize(char const* data, std::size_t length, std::string& error);

    // JSON: objects need String keys (anything else throws zt::SerializationError); binaries become
    // Base64 text with line breaks, extensions null; floating values that are not finite null.
    JsonValue toJsonSpirit() const;
    std::string toJson(bool compact) const;
    // The formatted JSON text.
    std::string toString() const;
    // Bare text: scalars unquoted, arrays as the elements' JSON texts joined by ",", objects and
    // extensions as parameter lists (name=value, escaped). A chain of more than MAX_TEXT_NESTING
    // objects, each a key or value of the one before, throws zt::SerializationError: each level
    // escapes the text of the level below again, so the text would double in length per level.
    static constexpr int MAX_TEXT_NESTING = 8;
    std::string toValueString() const;

    // An object as one parameter list, or an array as the lists of its leading objects; nothing for
    // any other kind. The callback, when given, makes the text of each member from its name and value.
    using StringParamsCallback = std::function<std::string(std::string const& name, MsgPack value)>;
    using StringParamsResult = std::pair<std::optional<StringParams>, std::optional<std::vector<StringParams>>>;
    StringParamsResult toStringParams(StringParamsCallback const& callback) const;

    msgpack::MsgPackValue const& node() const { return *_value; }

private:
    std::shared_ptr<msgpack::MsgPackValue> _value;
};

namespace msgpack {

// The null value that lookups return when they find nothing.
MsgPack const& static_null();

// Objects order lexicographically over their pairs in map order (key, then value), a proper prefix
// first, so that distinct objects stay distinct map keys.
bool operator<(MsgPack::object const& a, MsgPack::object const& b);

} // namespace msgpack

class Variant;
template <class T>
T as(Variant const& value);
// A typed value as a MessagePack value: numbers keep their kind (integers in the smallest kind of
// their signedness), TimeT becomes milliseconds, text-like formats their text; Undefined is nil.
template <>
MsgPack as<MsgPack>(Variant const& value);

} // namespace zt
