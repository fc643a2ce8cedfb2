#include "ZtStream/MsgPack.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Base64.h"
#include "ZtCore/Exception.h"
#include "ZtCore/JsonValue.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/MsgPackCodec.h"
#include "ZtStream/MsgPackValue.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace zt::msgpack {

namespace {

struct Statics {
    std::shared_ptr<MsgPackValue> nullNode;
    std::shared_ptr<MsgPackValue> trueNode;
    std::shared_ptr<MsgPackValue> falseNode;
    std::string emptyString;
    MsgPack::array emptyArray;
    MsgPack::object emptyObject;
    MsgPack::binary emptyBinary;
    MsgPack::extension emptyExtension{0, {}};

    Statics();
};

Statics const& statics()
{
    static Statics const instance;
    return instance;
}

// JSON values of the held natives.
JsonValue jsonOf(bool value) { return JsonValue(value); }
JsonValue jsonOf(float value) { return JsonValue(static_cast<double>(value)); }
JsonValue jsonOf(double value) { return JsonValue(value); }
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
JsonValue jsonOf(T value)
{
    if constexpr (std::is_signed_v<T>) {
        return JsonValue(static_cast<std::int64_t>(value));
    } else {
        return JsonValue(static_cast<std::uint64_t>(value));
    }
}
JsonValue jsonOf(std::string const& value) { return JsonValue(value); }
JsonValue jsonOf(MsgPack::binary const& value)
{
    std::string text;
    Base64::encode(value.data(), value.size(), text, true);
    return JsonValue(std::move(text));
}
JsonValue jsonOf(MsgPack::array const& values)
{
    JsonValue::Array elements;
    elements.reserve(values.size());
    for (auto const& value : values) {
        elements.push_back(value.toJsonSpirit());
    }
    return JsonValue(std::move(elements));
}
JsonValue jsonOf(MsgPack::object const& values)
{
    JsonValue::Object members;
    members.reserve(values.size());
    for (auto const& [key, value] : values) {
        if (!key.isString()) {
            ThrowException(SerializationError(fi18n("toJsonSpirit:: Unable to convert MsgPack object name from type %1%",
                                                    static_cast<int>(key.type())),
                                              "MsgPack", 107),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        members.emplace_back(key.getString(), value.toJsonSpirit());
    }
    return JsonValue(std::move(members));
}
JsonValue jsonOf(MsgPack::extension const&) { return JsonValue(); }

// Bare texts of the held natives.
std::string textOf(bool value) { return value ? "1" : "0"; }
template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
std::string textOf(T value)
{
    return std::to_string(value);
}
std::string textOf(std::string const& value) { return value; }
std::string textOf(MsgPack::binary const& value) { return std::string(value.begin(), value.end()); }
std::string textOf(MsgPack::array const& values)
{
    std::string text;
    for (auto const& value : values) {
        if (!text.empty()) {
            text += ',';
        }
        text += value.toString();
    }
    return text;
}
std::string textOf(MsgPack::extension const& value)
{
    StringParams params;
    auto const& payload = std::get<1>(value);
    params.add(std::to_string(std::get<0>(value)), std::string(payload.begin(), payload.end()));
    return params.encodeEscNonAscii(' ');
}

// An object's text at the given depth of objects directly inside objects. Each level escapes the
// text of the level below once more, which doubles its backslashes, so the depth is bounded.
std::string objectText(MsgPack::object const& values, int nesting);

std::string memberText(MsgPack const& value, int nesting)
{
    return value.isObject() ? objectText(value.node().getObject(), nesting + 1) : value.toValueString();
}

std::string objectText(MsgPack::object const& values, int nesting)
{
    if (nesting >= MsgPack::MAX_TEXT_NESTING) {
        ThrowException(SerializationError(fi18n("MsgPack objects nested more than %1% deep have no plain text",
                                                MsgPack::MAX_TEXT_NESTING),
                                          "MsgPack", 107),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    StringParams params;
    for (auto const& [key, value] : values) {
        params.add(memberText(key, nesting), memberText(value, nesting));
    }
    return params.encodeEscNonAscii(' ');
}
std::string textOf(MsgPack::object const& values) { return objectText(values, 0); }

template <class T>
using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

template <MsgPack::Type Kind, class T>
class Value : public MsgPackValue {
public:
    explicit Value(T const& value) : _value(value) {}
    explicit Value(T&& value) : _value(std::move(value)) {}

    MsgPack::Type type() const override { return Kind; }
    bool equals(MsgPackValue const& other) const override
    {
        return _value == static_cast<Value const&>(other)._value;
    }
    bool less(MsgPackValue const& other) const override
    {
        return lessThan(_value, static_cast<Value const&>(other)._value);
    }
    std::size_t hash() const override
    {
        if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
            return std::hash<T>{}(_value);
        } else {
            return reinterpret_cast<std::size_t>(this);
        }
    }
    JsonValue toJsonSpirit() const override { return jsonOf(_value); }
    std::string toString() const override { return textOf(_value); }
    void serialize(std::string& out) const override { msgpack::serialize(_value, out); }
    void serialize(Stream& stream) const override { msgpack::serialize(_value, stream); }

protected:
    static bool lessThan(T const& a, T const& b)
    {
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, MsgPack::binary>) {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](auto x, auto y) {
                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
            });
        } else if constexpr (std::is_same_v<T, MsgPack::extension>) {
            if (std::get<0>(a) != std::get<0>(b)) {
                return std::get<0>(a) < std::get<0>(b);
            }
            return lessThan(std::get<1>(a), std::get<1>(b));
        } else if constexpr (std::is_same_v<T, MsgPack::object>) {
            return a < b;
        } else if constexpr (std::is_floating_point_v<T>) {
            // Map keys need a strict weak order, which IEEE less-than is not once a NaN takes part:
            // NaNs sort after every number, among themselves by their bits.
            bool const aNan = a != a;
            bool const bNan = b != b;
            if (aNan || bNan) {
                return aNan && bNan ? std::bit_cast<Bits<T>>(a) < std::bit_cast<Bits<T>>(b) : bNan;
            }
            return a < b;
        } else {
            return a < b;
        }
    }
    static bool lessThan(MsgPack::binary const& a, MsgPack::binary const& b) requires(!std::is_same_v<T, MsgPack::binary>)
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }

    T _value;
};

template <MsgPack::Type Kind, class T>
class NumberValue final : public Value<Kind, T> {
public:
    using Value<Kind, T>::Value;
    float getFloat32() const override { return static_cast<float>(this->_value); }
    double getFloat64() const override { return static_cast<double>(this->_value); }
    std::int8_t getInt8() const override { return toInteger<std::int8_t>(); }
    std::int16_t getInt16() const override { return toInteger<std::int16_t>(); }
    std::int32_t getInt32() const override { return toInteger<std::int32_t>(); }
    std::int64_t getInt64() const override { return toInteger<std::int64_t>(); }
    std::uint8_t getUInt8() const override { return toInteger<std::uint8_t>(); }
    std::uint16_t getUInt16() const override { return toInteger<std::uint16_t>(); }
    std::uint32_t getUInt32() const override { return toInteger<std::uint32_t>(); }
    std::uint64_t getUInt64() const override { return toInteger<std::uint64_t>(); }

private:
    // Integers wrap as the language converts them; a floating value is truncated toward zero and
    // saturates outside the target's range (NaN gives 0) instead of being undefined.
    template <class I>
    I toInteger() const
    {
        if constexpr (std::is_floating_point_v<T>) {
            double const v = this->_value;
            if (!(v == v)) {
                return 0;
            }
            if (v <= static_cast<double>(std::numeric_limits<I>::min())) {
                return std::numeric_limits<I>::min();
            }
            if (v >= static_cast<double>(std::numeric_limits<I>::max())) {
                return std::numeric_limits<I>::max();
            }
            return static_cast<I>(v);
        } else {
            return static_cast<I>(this->_value);
        }
    }
};

class NullValue final : public MsgPackValue {
public:
    MsgPack::Type type() const override { return MsgPack::Null; }
    bool equals(MsgPackValue const&) const override { return true; }
    bool less(MsgPackValue const&) const override { return false; }
    std::size_t hash() const override { return reinterpret_cast<std::size_t>(this); }
    JsonValue toJsonSpirit() const override { return JsonValue(); }
    std::string toString() const override { return {}; }
    void serialize(std::string& out) const override { msgpack::serialize(nullptr, out); }
    void serialize(Stream& stream) const override { msgpack::serialize(nullptr, stream); }
};

class BoolValue final : public Value<MsgPack::Bool, bool> {
public:
    using Value::Value;
    bool getBool() const override { return _value; }
};

class StringValue final : public Value<MsgPack::String, std::string> {
public:
    using Value::Value;
    std::string const& getString() const override { return _value; }
};

class BinaryValue final : public Value<MsgPack::Binary, MsgPack::binary> {
public:
    using Value::Value;
    MsgPack::binary const& getBinary() const override { return _value; }
};

class ArrayValue final : public Value<MsgPack::Array, MsgPack::array> {
public:
    using Value::Value;
    bool less(MsgPackValue const& other) const override
    {
        auto const& b = static_cast<ArrayValue const&>(other)._value;
        return std::lexicographical_compare(_value.begin(), _value.end(), b.begin(), b.end());
    }
    MsgPack::array const& getArray() const override { return _value; }
    MsgPack::array& getArray() override { return _value; }
    MsgPack const& operator[](std::size_t index) const override
    {
        return index < _value.size() ? _value[index] : static_null();
    }
};

class ObjectValue final : public Value<MsgPack::Object, MsgPack::object> {
public:
    using Value::Value;
    MsgPack::object const& getObject() const override { return _value; }
    MsgPack::object& getObject() override { return _value; }
    MsgPack const& operator[](std::string const& name) const override
    {
        auto const it = _value.find(MsgPack(name));
        return it == _value.end() ? static_null() : it->second;
    }
};

class ExtensionValue final : public Value<MsgPack::Extension, MsgPack::extension> {
public:
    using Value::Value;
    MsgPack::extension const& getExtension() const override { return _value; }
};

Statics::Statics()
    : nullNode(std::make_shared<NullValue>()),
      trueNode(std::make_shared<BoolValue>(true)),
      falseNode(std::make_shared<BoolValue>(false))
{
}

template <class Node, class T>
std::shared_ptr<MsgPackValue> make(T&& value)
{
    return std::make_shared<Node>(std::forward<T>(value));
}

template <class T>
std::shared_ptr<MsgPackValue> returnSmallestSignedIntType(T value)
{
    std::int64_t const v = value;
    if (v >= -128 && v <= 127) {
        return make<NumberValue<MsgPack::Int8, std::int8_t>>(static_cast<std::int8_t>(v));
    }
    if (v >= -32768 && v <= 32767) {
        return make<NumberValue<MsgPack::Int16, std::int16_t>>(static_cast<std::int16_t>(v));
    }
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
        return make<NumberValue<MsgPack::Int32, std::int32_t>>(static_cast<std::int32_t>(v));
    }
    ZtAssert(sizeof(value) == 8);
    return make<NumberValue<MsgPack::Int64, std::int64_t>>(v);
}

template <class T>
std::shared_ptr<MsgPackValue> returnSmallestUnsignedIntType(T value)
{
    std::uint64_t const v = value;
    if (v <= 0xff) {
        return make<NumberValue<MsgPack::UInt8, std::uint8_t>>(static_cast<std::uint8_t>(v));
    }
    if (v <= 0xffff) {
        return make<NumberValue<MsgPack::UInt16, std::uint16_t>>(static_cast<std::uint16_t>(v));
    }
    if (v <= 0xffffffffu) {
        return make<NumberValue<MsgPack::UInt32, std::uint32_t>>(static_cast<std::uint32_t>(v));
    }
    ZtAssert(sizeof(value) == 8);
    return make<NumberValue<MsgPack::UInt64, std::uint64_t>>(v);
}

} // namespace

MsgPackValue::~MsgPackValue() = default;

std::string const& MsgPackValue::getString() const { return statics().emptyString; }
MsgPack::array const& MsgPackValue::getArray() const { return statics().emptyArray; }
MsgPack::array& MsgPackValue::getArray() { throw std::runtime_error("This is not a MsgPack array"); }
MsgPack::binary const& MsgPackValue::getBinary() const { return statics().emptyBinary; }
MsgPack const& MsgPackValue::operator[](std::size_t) const { return static_null(); }
MsgPack::object const& MsgPackValue::getObject() const { return statics().emptyObject; }
MsgPack::object& MsgPackValue::getObject() { throw std::runtime_error("This is not a MsgPack object"); }
MsgPack const& MsgPackValue::operator[](std::string const&) const { return static_null(); }
MsgPack::extension const& MsgPackValue::getExtension() const { return statics().emptyExtension; }

MsgPack const& static_null()
{
    static MsgPack const value;
    return value;
}

bool operator<(MsgPack::object const& a, MsgPack::object const& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](auto const& x, auto const& y) {
        return x.first < y.first || (!(y.first < x.first) && x.second < y.second);
    });
}

void serialize(std::vector<MsgPack> const& values, Stream& stream)
{
    if (values.size() > 0xffffffffu) {
        throw std::runtime_error("exceeded array maximum data length");
    }
    serializeArrayHeader(values.size(), stream);
    for (auto const& value : values) {
        value.serialize(stream);
    }
}

void serialize(std::map<MsgPack, MsgPack> const& values, Stream& stream)
{
    serializeObjectHeader(values.size(), stream);
    for (auto const& [key, value] : values) {
        key.serialize(stream);
        value.serialize(stream);
    }
}

void serialize(MsgPack const& value, Stream& stream)
{
    value.serialize(stream);
}

void serialize(std::vector<MsgPack> const& values, std::string& out)
{
    serializeArrayHeader(values.size(), out);
    for (auto const& value : values) {
        value.serialize(out);
    }
}

void serialize(std::map<MsgPack, MsgPack> const& values, std::string& out)
{
    serializeObjectHeader(values.size(), out);
    for (auto const& [key, value] : values) {
        key.serialize(out);
        value.serialize(out);
    }
}

} // namespace zt::msgpack

namespace zt {

using namespace msgpack;

MsgPack::MsgPack() : _value(statics().nullNode) {}
MsgPack::MsgPack(std::nullptr_t) : _value(statics().nullNode) {}
MsgPack::MsgPack(bool value) : _value(value ? statics().trueNode : statics().falseNode) {}
MsgPack::MsgPack(float value) : _value(make<NumberValue<Float32, float>>(value)) {}
MsgPack::MsgPack(double value) : _value(make<NumberValue<Float64, double>>(value)) {}
MsgPack::MsgPack(std::int8_t value) : _value(make<NumberValue<Int8, std::int8_t>>(value)) {}
MsgPack::MsgPack(std::int16_t value) : _value(returnSmallestSignedIntType(value)) {}
MsgPack::MsgPack(std::int32_t value) : _value(returnSmallestSignedIntType(value)) {}
MsgPack::MsgPack(std::int64_t value) : _value(returnSmallestSignedIntType(value)) {}
MsgPack::MsgPack(std::uint8_t value) : _value(make<NumberValue<UInt8, std::uint8_t>>(value)) {}
MsgPack::MsgPack(std::uint16_t value) : _value(returnSmallestUnsignedIntType(value)) {}
MsgPack::MsgPack(std::uint32_t value) : _value(returnSmallestUnsignedIntType(value)) {}
MsgPack::MsgPack(std::uint64_t value) : _value(returnSmallestUnsignedIntType(value)) {}
MsgPack::MsgPack(std::string const& value) : _value(make<StringValue>(value)) {}
MsgPack::MsgPack(std::string&& value) : _value(make<StringValue>(std::move(value))) {}
MsgPack::MsgPack(std::string_view value) : _value(make<StringValue>(std::string(value))) {}
MsgPack::MsgPack(char const* value) : _value(make<StringValue>(std::string(value))) {}
MsgPack::MsgPack(array const& values) : _value(make<ArrayValue>(values)) {}
MsgPack::MsgPack(array&& values) : _value(make<ArrayValue>(std::move(values))) {}
MsgPack::MsgPack(object const& values) : _value(make<ObjectValue>(values)) {}
MsgPack::MsgPack(object&& values) : _value(make<ObjectValue>(std::move(values))) {}
MsgPack::MsgPack(binary&& values) : _value(make<BinaryValue>(std::move(values))) {}
MsgPack::MsgPack(extension&& value) : _value(make<ExtensionValue>(std::move(value))) {}

MsgPack::~MsgPack() = default;

MsgPack::Type MsgPack::type() const { return _value->type(); }
float MsgPack::getFloat32() const { return _value->getFloat32(); }
double MsgPack::getFloat64() const { return _value->getFloat64(); }
std::int8_t MsgPack::getInt8() const { return _value->getInt8(); }
std::int16_t MsgPack::getInt16() const { return _value->getInt16(); }
std::int32_t MsgPack::getInt32() const { return _value->getInt32(); }
std::int64_t MsgPack::getInt64() const { return _value->getInt64(); }
std::uint8_t MsgPack::getUInt8() const { return _value->getUInt8(); }
std::uint16_t MsgPack::getUInt16() const { return _value->getUInt16(); }
std::uint32_t MsgPack::getUInt32() const { return _value->getUInt32(); }
std::uint64_t MsgPack::getUInt64() const { return _value->getUInt64(); }
bool MsgPack::getBool() const { return _value->getBool(); }
std::string const& MsgPack::getString() const { return _value->getString(); }
MsgPack::array const& MsgPack::getArray() const { return _value->getArray(); }
MsgPack::array& MsgPack::getArray() { return _value->getArray(); }
MsgPack::binary const& MsgPack::getBinary() const { return _value->getBinary(); }
MsgPack::object const& MsgPack::getObject() const { return _value->getObject(); }
MsgPack::object& MsgPack::getObject() { return _value->getObject(); }

MsgPack const& MsgPack::operator[](std::string const& name) const
{
    return (*_value)[name];
}

MsgPack const& MsgPack::operator[](char const* name) const
{
    return (*_value)[std::string(name)];
}

bool MsgPack::operator==(MsgPack const& other) const
{
    return type() == other.type() && _value->equals(*other._value);
}

bool MsgPack::operator<(MsgPack const& other) const
{
    if (type() != other.type()) {
        return type() < other.type();
    }
    return _value->less(*other._value);
}

void MsgPack::serialize(Stream& stream) const
{
    _value->serialize(stream);
}

void MsgPack::serialize(std::string& out) const
{
    _value->serialize(out);
}

JsonValue MsgPack::toJsonSpirit() const
{
    return _value->toJsonSpirit();
}

std::string MsgPack::toJson(bool compact) const
{
    return toJsonSpirit().write(!compact);
}

std::string MsgPack::toString() const
{
    return toJson(false);
}

std::string MsgPack::toValueString() const
{
    return _value->toString();
}

MsgPack::StringParamsResult MsgPack::toStringParams(StringParamsCallback const& callback) const
{
    auto const fromObject = [&callback](object const& values) {
        StringParams params;
        for (auto const& [key, value] : values) {
            std::string name = key.toValueString();
            std::string text = callback ? callback(name, value) : value.toValueString();
            params.add(std::move(name), text);
        }
        return params;
    };
    StringParamsResult result;
    if (isObject()) {
        result.first = fromObject(_value->getObject());
    } else if (isArray()) {
        std::vector<StringParams> lists;
        for (auto const& element : _value->getArray()) {
            if (!element.isObject()) {
                break;
            }
            lists.push_back(fromObject(element.node().getObject()));
        }
        result.second = std::move(lists);
    }
    return result;
}

} // namespace zt
