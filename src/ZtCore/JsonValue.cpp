#include "ZtCore/JsonValue.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <istream>
#include <iterator>
#include <limits>

namespace zt {

namespace {

// Builds a JsonValue from nlohmann's SAX events, keeping members in order and repeated names.
class JsonBuilder {
public:
    using json = nlohmann::json;

    bool null() { return put(JsonValue()); }
    bool boolean(bool value) { return put(JsonValue(value)); }
    bool number_integer(json::number_integer_t value) { return put(JsonValue(std::int64_t(value))); }
    // Integers are signed unless they only fit unsigned.
    bool number_unsigned(json::number_unsigned_t value)
    {
        if (value <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return put(JsonValue(std::int64_t(value)));
        return put(JsonValue(std::uint64_t(value)));
    }
    bool number_float(json::number_float_t value, json::string_t const&) { return put(JsonValue(double(value))); }
    bool string(json::string_t& value) { return put(JsonValue(std::move(value))); }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(JsonValue(JsonValue::Object())); }
    bool key(json::string_t& name)
    {
        _key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonValue(JsonValue::Array())); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& error)
    {
        return fail(error.what());
    }

    JsonValue& result() { return _root; }
    std::string const& error() const { return _error; }

private:
    bool fail(std::string text)
    {
        if (_error.empty())
            _error = std::move(text);
        return false;
    }

    // Places a value in the innermost open container, or makes it the root.
    JsonValue* place(JsonValue&& value)
    {
        if (_open.empty()) {
            _root = std::move(value);
            return &_root;
        }
        JsonValue& parent = *_open.back();
        if (parent.type() == JsonValue::Type::Array) {
            parent.getArray().push_back(std::move(value));
            return &parent.getArray().back();
        }
        parent.getObject().emplace_back(std::move(_key), std::move(value));
        _key.clear();
        return &parent.getObject().back().second;
    }

    bool put(JsonValue&& value)
    {
        place(std::move(value));
        return true;
    }

    bool open(JsonValue&& container)
    {
        if (_open.size() >= JsonValue::MAX_DEPTH)
            return fail("JSON nesting deeper than " + std::to_string(JsonValue::MAX_DEPTH) + " levels");
        _open.push_back(place(std::move(container)));
        return true;
    }

    bool close()
    {
        _open.pop_back();
        return true;
    }

    JsonValue _root;
    std::vector<JsonValue*> _open;
    std::string _key;
    std::string _error;
};

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char const lead = byte(i);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else
        return 0;
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

void writeEscapedByte(std::string& out, unsigned char c)
{
    static char const digits[] = "0123456789ABCDEF";
    out += "\\u00";
    out += digits[c >> 4];
    out += digits[c & 0xF];
}

void writeString(std::string& out, std::string_view text)
{
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        unsigned char const c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                writeEscapedByte(out, c);
            else if (c < 0x80)
                out += char(c);
            else if (std::size_t const length = utf8SequenceLength(text, i)) {
                out.append(text.substr(i, length));
                i += length;
                continue;
            } else
                writeEscapedByte(out, c);
        }
        ++i;
    }
    out += '"';
}

void writeReal(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

class Writer {
public:
    Writer(std::string& out, bool pretty) : _out(out), _pretty(pretty) {}

    void value(JsonValue const& v)
    {
        switch (v.type()) {
        case JsonValue::Type::Null: _out += "null"; break;
        case JsonValue::Type::Bool: _out += v.getBool() ? "true" : "false"; break;
        case JsonValue::Type::Int: _out += std::to_string(v.getInt()); break;
        case JsonValue::Type::UInt: _out += std::to_string(v.getUInt()); break;
        case JsonValue::Type::Real: writeReal(_out, v.getReal()); break;
        case JsonValue::Type::String: writeString(_out, v.getString()); break;
        case JsonValue::Type::Array: container(v.getArray(), '[', ']'); break;
        case JsonValue::Type::Object: container(v.getObject(), '{', '}'); break;
        }
    }

private:
    void element(JsonValue const& v) { value(v); }
    void element(JsonValue::Member const& member)
    {
        writeString(_out, member.first);
        _out += _pretty ? " : " : ":";
        value(member.second);
    }

    template <class Container>
    void container(Container const& items, char open, char close)
    {
        _out += open;
        newLine();
        ++_level;
        for (auto it = items.begin(); it != items.end(); ++it) {
            indent();
            element(*it);
            if (std::next(it) != items.end())
                _out += ',';
            newLine();
        }
        --_level;
        indent();
        _out += close;
    }

    void newLine()
    {
        if (_pretty)
            _out += '\n';
    }
    void indent()
    {
        if (_pretty)
            _out.append(4 * std::min(_level, JsonValue::MAX_INDENT_DEPTH), ' ');
    }

    std::string& _out;
    bool _pretty;
    std::size_t _level = 0;
};

[[noreturn]] void throwReadError(std::string const& detail)
{
    ThrowException(LogicError("Invalid JSON text: " + detail, "JSON", 0), __PRETTY_FUNCTION__, __LINE__);
}

template <class Input>
JsonValue readWith(Input&& input)
{
    JsonBuilder builder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(std::forward<Input>(input), &builder);
    } catch (nlohmann::json::exception const& error) {
        throwReadError(error.what());
    }
    if (!ok)
        throwReadError(builder.error());
    return std::move(builder.result());
}

} // namespace

bool JsonValue::getBool() const
{
    ZtAssert(type() == Type::Bool);
    return std::get<bool>(_value);
}

std::int64_t JsonValue::getInt() const
{
    ZtAssert(type() == Type::Int);
    return std::get<std::int64_t>(_value);
}

std::uint64_t JsonValue::getUInt() const
{
    ZtAssert(type() == Type::UInt);
    return std::get<std::uint64_t>(_value);
}

double JsonValue::getReal() const
{
    ZtAssert(type() == Type::Real);
    return std::get<double>(_value);
}

std::string const& JsonValue::getString() const
{
    ZtAssert(type() == Type::String);
    return std::get<std::string>(_value);
}

JsonValue::Array const& JsonValue::getArray() const
{
    ZtAssert(type() == Type::Array);
    return std::get<Array>(_value);
}

JsonValue::Array& JsonValue::getArray()
{
    ZtAssert(type() == Type::Array);
    return std::get<Array>(_value);
}

JsonValue::Object const& JsonValue::getObject() const
{
    ZtAssert(type() == Type::Object);
    return std::get<Object>(_value);
}

JsonValue::Object& JsonValue::getObject()
{
    ZtAssert(type() == Type::Object);
    return std::get<Object>(_value);
}

JsonValue JsonValue::read(std::string_view text)
{
    return readWith(text);
}

JsonValue JsonValue::read(std::istream& input)
{
    return readWith(input);
}

std::string JsonValue::write(bool pretty) const
{
    std::string out;
    write(out, pretty);
    return out;
}

void JsonValue::write(std::string& output, bool pretty) const
{
    output.clear();
    Writer(output, pretty).value(*this);
}

} // namespace zt
