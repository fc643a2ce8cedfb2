#pragma once

// A JSON value that keeps object members in order, repeated names included, and writes the
// compact and the formatted texts the service has always produced:
//   compact:   {"a":1,"b":[1,2]}
//   formatted: members one per line, four blanks of indent per level (up to MAX_INDENT_DEPTH levels),
//              " : " after a name.
// Reading goes through nlohmann's SAX parser; this header stays free of it.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zt {

class JsonValue {
public:
    enum class Type { Null, Bool, Int, UInt, Real, String, Array, Object };

    using Array = std::vector<JsonValue>;
    using Member = std::pair<std::string, JsonValue>;
    using Object = std::vector<Member>;

    // Nesting deeper than this is refused on reading, so outside text cannot exhaust the stack.
    static constexpr std::size_t MAX_DEPTH = 512;
    // The formatted text indents this many levels at most; deeper levels line up with the last one,
    // so that a deeply nested value's text grows by a bounded factor, not with the square of its depth.
    static constexpr std::size_t MAX_INDENT_DEPTH = 16;

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool value) : _value(value) {}
    JsonValue(int value) : _value(std::int64_t(value)) {}
    JsonValue(long value) : _value(std::int64_t(value)) {}
    JsonValue(long long value) : _value(std::int64_t(value)) {}
    JsonValue(unsigned int value) : _value(std::uint64_t(value)) {}
    JsonValue(unsigned long value) : _value(std::uint64_t(value)) {}
    JsonValue(unsigned long long value) : _value(std::uint64_t(value)) {}
    JsonValue(double value) : _value(value) {}
    JsonValue(std::string value) : _value(std::move(value)) {}
    JsonValue(char const* value) : _value(std::string(value)) {}
    JsonValue(Array value) : _value(std::move(value)) {}
    JsonValue(Object value) : _value(std::move(value)) {}

    Type type() const { return static_cast<Type>(_value.index()); }
    bool isNull() const { return type() == Type::Null; }

    // Typed access; asking for the wrong type is a programming error (ZtAssert).
    bool getBool() const;
    std::int64_t getInt() const;
    std::uint64_t getUInt() const;
    double getReal() const;
    std::string const& getString() const;
    Array const& getArray() const;
    Array& getArray();
    Object const& getObject() const;
    Object& getObject();

    // Parses one JSON text (surrounding whitespace allowed). Malformed text, or nesting beyond
    // MAX_DEPTH, throws zt::LogicError with module "JSON".
    static JsonValue read(std::string_view text);
    static JsonValue read(std::istream& input);

    // Writes the value; `pretty` selects the formatted form. Text that is valid UTF-8 is written
    // as it is apart from the JSON escapes; bytes that are not valid UTF-8 become \u00XX.
    std::string write(bool pretty = false) const;
    void write(std::string& output, bool pretty = false) const;

    friend bool operator==(JsonValue const&, JsonValue const&) = default;

private:
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> _value;
};

} // namespace zt
