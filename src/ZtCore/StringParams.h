#pragma once

// The ordered list of (name, value) text pairs carried by every management message, device and
// parser configuration, audit record and database manifest. Order and repeated names are kept
// exactly; lookups scan from the front and take the first match.
//
// External forms: the text form (parse / encode / encodeEscNonAscii, and the older oldDecode), a
// JSON object (encodeJson / decodeJson), a MessagePack map (toMsgPack) and the binary archive form
// (serialize).

#include <cstdint>
#include <iosfwd>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace boost::posix_time {
class ptime;
class time_duration;
} // namespace boost::posix_time

namespace zt {

class StringParams {
public:
    using Pair = std::pair<std::string, std::string>;
    using Container = std::vector<Pair>;
    using const_iterator = Container::const_iterator;

    // Name comparison: byte for byte, or ignoring ASCII letter case (iget).
    struct StringsEqual {
        bool operator()(std::string const& a, std::string const& b) const { return a == b; }
    };
    struct StringsEqualNoCase {
        bool operator()(std::string const& a, std::string const& b) const;
    };

    StringParams() = default;
    explicit StringParams(std::string const& text) { parse(text); }
    StringParams(StringParams const&) = default;
    StringParams(StringParams&&) noexcept = default;
    StringParams& operator=(StringParams other) noexcept
    {
        swap(other);
        return *this;
    }
    void swap(StringParams& other) noexcept { _params.swap(other._params); }

    std::size_t size() const { return _params.size(); }
    bool empty() const { return _params.empty(); }
    void clear() { _params.clear(); }
    const_iterator begin() const { return _params.begin(); }
    const_iterator end() const { return _params.end(); }

    std::string const& name(std::size_t i) const { return _params[i].first; }
    std::string const& value(std::size_t i) const { return _params[i].second; }
    void get(std::size_t i, std::string& name, std::string& value) const;

    void add(StringParams const& other);
    void setOrAdd(StringParams const& other);
    // Appends the pairs of `other` whose names are listed in `names` (separated by commas and blanks).
    void copyFrom(StringParams const& other, std::string const& names);

    bool erase(std::size_t i);
    std::size_t erase(std::string const& name);
    std::size_t erase(char const* name) { return erase(std::string(name)); }
    std::size_t count(std::string const& name) const;
    bool exists(std::string const& name) const { return find(name) != nullptr; }
    // Exchanges the first match's value with `value`, so large values move out without a copy.
    bool swapValue(std::string const& name, std::string& value);

    // "" when every name is in `accepted`, else the message naming the first unknown name.
    std::string validate(std::set<std::string> const& accepted, std::nothrow_t) const;

    // Appends (name, text of value); never replaces.
    template <class V>
    void add(std::string name, V const& value)
    {
        _params.emplace_back(std::move(name), toText(value));
    }
    // Replaces the first match's value; false (and nothing changed) when there is none.
    template <class V>
    bool set(std::string const& name, V const& value)
    {
        Pair* pair = find(name);
        if (!pair)
            return false;
        pair->second = toText(value);
        return true;
    }
    template <class V>
    void setOrAdd(std::string const& name, V const& value)
    {
        if (!set(name, value))
            add(name, value);
    }

    // The first match's value; appends (name, "") when there is none.
    std::string& at(std::string const& name);
    // The first match's value, or the shared empty string; never changes the list.
    std::string const& operator[](std::string const& name) const { return doConstLookup(name); }
    std::string const& doConstLookup(std::string const& name) const;

    // Typed getters: false (output unchanged) when the name is missing. A value that does not convert
    // throws (zt::ArgumentError, module "StringParams", code 111, or the text form's error for a
    // nested list) and leaves the output unchanged.
    bool get(std::string const& name, std::string& value) const;
    bool get(std::string const& name, StringParams& value) const;
    bool get(std::string const& name, std::int16_t& value) const { return GetIntegerStringParam(name, value); }
    bool get(std::string const& name, std::uint16_t& value) const { return GetIntegerStringParam(name, value); }
    bool get(std::string const& name, std::int32_t& value) const { return GetIntegerStringParam(name, value); }
    bool get(std::string const& name, std::uint32_t& value) const { return GetIntegerStringParam(name, value); }
    bool get(std::string const& name, long& value) const { return GetIntegerStringParam(name, value); }
    bool get(std::string const& name, unsigned long& value) const { return GetIntegerStringParam(name, value); }
    bool get(std::string const& name, long long& value) const { return GetIntegerStringParam(name, value); }
    bool get(std::string const& name, unsigned long long& value) const { return GetIntegerStringParam(name, value); }
    bool get(std::string const& name, bool& value) const;
    bool getBool(std::string const& name) const;
    // Seconds since 1970 (digits only), or a date text, within the years 1400 to 9999; an empty
    // value gives not-a-date-time.
    bool get(std::string const& name, boost::posix_time::ptime& value) const;
    // "30s", "5m", "1.5h", "2d" (an exact fraction of the unit) or H:M:S; an empty value gives
    // not-a-date-time.
    bool get(std::string const& name, boost::posix_time::time_duration& value) const;

    // As get, with the name matched ignoring letter case; the one-argument form gives 0 when missing.
    bool iget(std::string const& name, std::uint32_t& value) const { return igetpriv(name, value); }
    bool iget(std::string const& name, unsigned long& value) const { return igetpriv(name, value); }
    bool iget(std::string const& name, unsigned long long& value) const { return igetpriv(name, value); }
    template <class T>
    T iget(std::string const& name) const
    {
        T value = 0;
        igetpriv(name, value);
        return value;
    }

    // Text form. Throws zt::LogicError on a bad "\x" escape (pairs read before it stay).
    void parse(std::string const& text);
    void decode(std::string const& text) { parse(text); }
    // The divider must be ' ', '\n' or '\t'.
    void encode(std::string& output, char wsDivider = ' ') const;
    std::string encode(char wsDivider = ' ') const;
    // Printable ASCII only: control and non-ASCII bytes are escaped.
    void encodeEscNonAscii(std::string& output, char wsDivider = ' ') const;
    std::string encodeEscNonAscii(char wsDivider = ' ') const;
    void oldDecode(std::string const& text);

    // JSON object form: digit-only values become integers while they fit a signed 64-bit number.
    void encodeJson(std::string& output, bool pretty = false) const;
    std::string encodeJson(bool pretty = false) const;
    void decodeJson(std::string const& text);
    void decodeJson(std::istream& input);

    // MessagePack map form, in the archive's direction (MsgPackOutputArchive / MsgPackInputArchive).
    template <class Archive>
    void toMsgPack(Archive& archive, unsigned int version);

    // Binary archive form: the archive's sequence of string pairs.
    template <class Archive>
    void serialize(Archive& archive, unsigned int)
    {
        archive & _params;
    }

    static std::string IToS(std::int64_t value);
    static std::string IToS(std::uint64_t value);
    [[noreturn]] static void throwSerializationError(std::string const& text);
    static std::string const& getEmptyString();

    friend bool operator==(StringParams const& a, StringParams const& b) { return a._params == b._params; }

    // Text of a value for add and set.
    static std::string const& toText(std::string const& value) { return value; }
    static std::string toText(char const* value) { return value ? std::string(value) : std::string(); }
    static std::string toText(char* value) { return toText(static_cast<char const*>(value)); }
    static std::string toText(bool value) { return value ? "1" : "0"; }
    static std::string toText(boost::posix_time::ptime const& value);
    template <class T>
    static std::string toText(T const& value)
    {
        if constexpr (std::is_enum_v<T>)
            return toText(static_cast<std::underlying_type_t<T>>(value));
        else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, unsigned char>) {
            if constexpr (std::is_signed_v<T>)
                return IToS(static_cast<std::int64_t>(value));
            else
                return IToS(static_cast<std::uint64_t>(value));
        } else
            return static_cast<std::string>(value);
    }

private:
    Pair* find(std::string const& name);
    Pair const* find(std::string const& name) const;

    template <class T>
    bool GetIntegerStringParam(std::string const& name, T& value) const;
    template <class T>
    bool igetpriv(std::string const& name, T& value) const;

    Container _params;
};

inline void swap(StringParams& a, StringParams& b) noexcept
{
    a.swap(b);
}

} // namespace zt
