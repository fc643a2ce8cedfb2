#include "ZtCore/StringParams.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/JsonValue.h"
#include "ZtCore/ProcessUtils.h"
#include "ZtCore/StringUtils.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/MsgPackArchive.h"
#include "ZtUtils/FlattenToString.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <istream>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace zt {

namespace {

// Built during static initialisation and never changed: const lookups hand it out by reference.
std::string const g_emptyString;

bool isWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isAllDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Boost's lexical cast reads "-1" into an unsigned type as its maximum; a negative number is out
// of an unsigned type's range and is refused instead. The caller's value changes only on success.
template <class T>
bool convertInteger(std::string const& text, T& value)
{
    if constexpr (std::is_unsigned_v<T>)
        if (!text.empty() && text.front() == '-')
            return false;
    T converted{};
    if (!boost::conversion::try_lexical_convert(text, converted))
        return false;
    value = converted;
    return true;
}

[[noreturn]] void throwConversionError(std::string const& name, std::string const& text, char const* typeName)
{
    ThrowException(ArgumentError(fi18n("Unable to convert the parameter '%1%' with value '%2%' to %3%", name, text,
                                       typeName),
                                 "StringParams", 111),
                   __PRETTY_FUNCTION__, __LINE__);
}

// "<digits>[.<digits>]" times `unit` seconds, exactly, in microseconds; nullopt when the number is
// malformed, is no whole number of microseconds, or exceeds the largest duration read by H:M:S.
std::optional<std::int64_t> unitMicroseconds(std::string_view number, std::int64_t unit)
{
    constexpr std::int64_t microsecondsPerSecond = 1000000;
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} * 3600 * microsecondsPerSecond;
    bool const negative = !number.empty() && number.front() == '-';
    if (!number.empty() && (number.front() == '-' || number.front() == '+'))
        number.remove_prefix(1);
    std::size_t const dot = number.find('.');
    std::string_view const wholeText = number.substr(0, dot);
    std::string_view fractionText = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
    if (wholeText.empty() && fractionText.empty())
        return std::nullopt;
    if ((!wholeText.empty() && !isAllDigits(wholeText)) || (!fractionText.empty() && !isAllDigits(fractionText)))
        return std::nullopt;
    // Trailing zeros of a fraction change nothing; past 18 significant digits no fraction of a second,
    // minute, hour or day is a whole number of microseconds.
    while (!fractionText.empty() && fractionText.back() == '0')
        fractionText.remove_suffix(1);
    if (fractionText.size() > 18)
        return std::nullopt;

    std::uint64_t whole = 0;
    if (!wholeText.empty() &&
        std::from_chars(wholeText.data(), wholeText.data() + wholeText.size(), whole).ec != std::errc())
        return std::nullopt;
    std::uint64_t fraction = 0;
    std::uint64_t scale = 1;
    if (!fractionText.empty())
        std::from_chars(fractionText.data(), fractionText.data() + fractionText.size(), fraction);
    for (std::size_t i = 0; i < fractionText.size(); ++i)
        scale *= 10;

    unsigned __int128 const unitMicros = static_cast<unsigned __int128>(unit) * microsecondsPerSecond;
    unsigned __int128 const fractionMicros = fraction * unitMicros;
    if (fractionMicros % scale != 0)
        return std::nullopt;
    unsigned __int128 const total = whole * unitMicros + fractionMicros / scale;
    if (total > static_cast<unsigned __int128>(limit))
        return std::nullopt;
    auto const micros = static_cast<std::int64_t>(total);
    return negative ? -micros : micros;
}

// "H:M:S[.f]" as Boost reads it, with its errors caught.
std::optional<boost::posix_time::time_duration> readDuration(std::string const& text)
{
    if (!durationTextFits(text))
        return std::nullopt;
    try {
        return boost::posix_time::duration_from_string(text);
    } catch (...) {
        // bad_lexical_cast, std::out_of_range and the like: no duration.
        return std::nullopt;
    }
}

template <class T>
char const* ValueTypeName()
{
    if constexpr (sizeof(T) == 2)
        return std::is_signed_v<T> ? "int16" : "uint16";
    else if constexpr (sizeof(T) == 4)
        return std::is_signed_v<T> ? "int32" : "uint32";
    else
        return std::is_signed_v<T> ? "long" : "unsigned long";
}

// Text form writers. `quoteSet` lists the bytes that make a text quoted; `escapeControls` selects
// the printable-ASCII form. Quoting on TAB and CR as well as blank and LF keeps a value such as
// "x<TAB>role=admin" from reading back as a second parameter.
void escape(std::string& out, std::string const& text, bool escapeControls)
{
    static char const hex[] = "0123456789ABCDEF";
    bool const quoted = std::any_of(text.begin(), text.end(), [&](char c) {
        if (c == ' ' || c == '\n')
            return true;
        if (escapeControls)
            return false;
        return c == '=' || c == '\t' || c == '\r';
    });
    out.reserve(out.size() + text.size() + 10);
    if (quoted)
        out += '"';
    for (char const c : text) {
        unsigned char const u = static_cast<unsigned char>(c);
        if (escapeControls && (u < 0x20 || u >= 0x7F)) {
            switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default:
                out += "\\x";
                out += hex[u >> 4];
                out += hex[u & 0xF];
            }
            continue;
        }
        if (c == '\\' || c == '"' || (!quoted && c == '='))
            out += '\\';
        out += c;
    }
    if (quoted)
        out += '"';
}

void encodeWith(StringParams const& params, std::string& output, char wsDivider, bool escapeControls)
{
    ZtAssert(wsDivider == ' ' || wsDivider == '\n' || wsDivider == '\t');
    output.clear();
    for (auto const& [name, value] : params) {
        if (!output.empty())
            output += wsDivider;
        escape(output, name, escapeControls);
        if (!value.empty()) {
            output += '=';
            escape(output, value, escapeControls);
        }
    }
}

std::string jsonText(JsonValue const& value)
{
    switch (value.type()) {
    case JsonValue::Type::String: return value.getString();
    case JsonValue::Type::Int: return StringParams::IToS(value.getInt());
    case JsonValue::Type::UInt: return StringParams::IToS(value.getUInt());
    case JsonValue::Type::Real: {
        std::string text;
        text << value.getReal();
        return text;
    }
    case JsonValue::Type::Bool: return value.getBool() ? "true" : "false";
    case JsonValue::Type::Null: return std::string();
    default: break;
    }
    ThrowException(LogicError("Unsupported json value type for conversion to StringParams", "", 0),
                   __PRETTY_FUNCTION__, __LINE__);
}

void addJsonObject(StringParams& params, JsonValue const& top)
{
    if (top.type() != JsonValue::Type::Object)
        ThrowException(LogicError("Unsupported json value type for conversion to StringParams", "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    for (auto const& [name, value] : top.getObject()) {
        if (value.type() == JsonValue::Type::Array) {
            for (auto const& element : value.getArray())
                params.add(name, jsonText(element));
        } else
            params.add(name, jsonText(value));
    }
}

} // namespace

bool StringParams::StringsEqualNoCase::operator()(std::string const& a, std::string const& b) const
{
    if (a.size() != b.size())
        return false;
    std::locale const& classic = std::locale::classic();
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(a[i], classic) != std::tolower(b[i], classic))
            return false;
    return true;
}

std::string const& StringParams::getEmptyString()
{
    return g_emptyString;
}

std::string StringParams::IToS(std::int64_t value)
{
    char buffer[24];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string StringParams::IToS(std::uint64_t value)
{
    char buffer[24];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void StringParams::throwSerializationError(std::string const& text)
{
    ThrowException(LogicError(text, "MsgPack", 0), __PRETTY_FUNCTION__, __LINE__);
}

std::string StringParams::toText(boost::posix_time::ptime const& value)
{
    return ptimeToSimpleString(value);
}

StringParams::Pair* StringParams::find(std::string const& name)
{
    for (auto& pair : _params)
        if (pair.first == name)
            return &pair;
    return nullptr;
}

StringParams::Pair const* StringParams::find(std::string const& name) const
{
    return const_cast<StringParams*>(this)->find(name);
}

void StringParams::get(std::size_t i, std::string& name, std::string& value) const
{
    ZtAssert(i < _params.size());
    name = _params[i].first;
    value = _params[i].second;
}

void StringParams::add(StringParams const& other)
{
    if (&other == this) {
        Container copy = _params;
        _params.insert(_params.end(), copy.begin(), copy.end());
        return;
    }
    _params.insert(_params.end(), other._params.begin(), other._params.end());
}

void StringParams::setOrAdd(StringParams const& other)
{
    Container const pairs = other._params; // `other` may be this list
    for (auto const& [name, value] : pairs)
        setOrAdd(name, value);
}

void StringParams::copyFrom(StringParams const& other, std::string const& names)
{
    std::set<std::string> wanted;
    std::string current;
    for (char const c : names) {
        if (c == ',' || c == ' ') {
            wanted.insert(std::move(current));
            current.clear();
        } else
            current += c;
    }
    wanted.insert(std::move(current));
    wanted.erase(std::string());
    Container const pairs = other._params; // `other` may be this list
    for (auto const& pair : pairs)
        if (wanted.count(pair.first))
            _params.push_back(pair);
}

bool StringParams::erase(std::size_t i)
{
    _params.erase(_params.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

std::size_t StringParams::erase(std::string const& name)
{
    return std::erase_if(_params, [&](Pair const& pair) { return pair.first == name; });
}

std::size_t StringParams::count(std::string const& name) const
{
    return static_cast<std::size_t>(
        std::count_if(_params.begin(), _params.end(), [&](Pair const& pair) { return pair.first == name; }));
}

bool StringParams::swapValue(std::string const& name, std::string& value)
{
    Pair* pair = find(name);
    if (!pair)
        return false;
    pair->second.swap(value);
    return true;
}

std::string StringParams::validate(std::set<std::string> const& accepted, std::nothrow_t) const
{
    for (auto const& pair : _params)
        if (!accepted.count(pair.first))
            return fi18n("The parameter name '%1%' is not recognized. The following names are accepted: %2%",
                         pair.first, flattenToString(accepted.begin(), accepted.end(), ", "));
    return std::string();
}

std::string& StringParams::at(std::string const& name)
{
    if (Pair* pair = find(name))
        return pair->second;
    _params.emplace_back(name, std::string());
    return _params.back().second;
}

std::string const& StringParams::doConstLookup(std::string const& name) const
{
    Pair const* pair = find(name);
    return pair ? pair->second : g_emptyString;
}

bool StringParams::get(std::string const& name, std::string& value) const
{
    Pair const* pair = find(name);
    if (!pair)
        return false;
    value = pair->second;
    return true;
}

bool StringParams::get(std::string const& name, StringParams& value) const
{
    Pair const* pair = find(name);
    if (!pair)
        return false;
    // Read aside first: a bad escape then leaves the caller's list as it was.
    StringParams nested(pair->second);
    value.swap(nested);
    return true;
}

template <class T>
bool StringParams::GetIntegerStringParam(std::string const& name, T& value) const
{
    Pair const* pair = find(name);
    if (!pair)
        return false;
    if (!convertInteger(pair->second, value))
        throwConversionError(name, pair->second, ValueTypeName<T>());
    return true;
}

template <class T>
bool StringParams::igetpriv(std::string const& name, T& value) const
{
    StringsEqualNoCase const equal;
    for (auto const& pair : _params) {
        if (!equal(pair.first, name))
            continue;
        if (!convertInteger(pair.second, value))
            throwConversionError(name, pair.second, ValueTypeName<T>());
        return true;
    }
    return false;
}

bool StringParams::get(std::string const& name, bool& value) const
{
    std::string const& text = doConstLookup(name);
    if (text.empty())
        return false;
    value = convertBool(text);
    return true;
}

bool StringParams::getBool(std::string const& name) const
{
    bool value = false;
    return get(name, value) && value;
}

bool StringParams::get(std::string const& name, boost::posix_time::ptime& value) const
{
    Pair const* pair = find(name);
    if (!pair)
        return false;
    std::string const& text = pair->second;
    std::optional<boost::posix_time::ptime> time;
    if (text.empty())
        time = boost::posix_time::ptime();
    else if (isAllDigits(text)) {
        std::int64_t seconds = 0;
        if (convertInteger(text, seconds))
            time = tryTimetToPTime(seconds);
    } else {
        time = tryTimeOrDateFromText(text);
    }
    if (!time)
        throwConversionError(name, text, "time");
    value = *time;
    return true;
}

bool StringParams::get(std::string const& name, boost::posix_time::time_duration& value) const
{
    Pair const* pair = find(name);
    if (!pair)
        return false;
    std::string const& text = pair->second;
    if (text.empty()) {
        value = boost::posix_time::time_duration(boost::posix_time::not_a_date_time);
        return true;
    }
    std::optional<boost::posix_time::time_duration> duration;
    std::int64_t unit = 0;
    switch (std::tolower(static_cast<unsigned char>(text.back()))) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    default: break;
    }
    if (unit) {
        // The number before the unit may carry a fraction: "1.5h" is 90 minutes.
        if (auto const micros = unitMicroseconds(std::string_view(text).substr(0, text.size() - 1), unit))
            duration = boost::posix_time::microseconds(*micros);
    } else {
        duration = readDuration(text);
    }
    if (!duration)
        throwConversionError(name, text, "duration");
    value = *duration;
    return true;
}

void StringParams::parse(std::string const& text)
{
    _params.clear();
    std::string name, value, hexBuffer;
    bool fillingName = true;
    bool inQuotes = false, quoteAllowed = true, skippingSpace = true, escaped = false, hexPending = false;

    auto finishItem = [&] {
        if (!name.empty())
            _params.emplace_back(std::move(name), std::move(value));
        name.clear();
        value.clear();
        fillingName = true;
    };

    for (char const c : text) {
        std::string& buffer = fillingName ? name : value;
        if (quoteAllowed && c == '"' && !escaped) {
            inQuotes = true;
            quoteAllowed = false;
            skippingSpace = false;
            continue;
        }
        if (skippingSpace) {
            if (isWhitespace(c))
                continue;
            skippingSpace = false;
            quoteAllowed = false;
        }
        if (c == '"' && inQuotes && !escaped) {
            inQuotes = false;
            quoteAllowed = true;
        } else if (isWhitespace(c) && !escaped && !inQuotes) {
            finishItem();
            quoteAllowed = true;
            skippingSpace = true;
        } else if (c == '=' && !escaped && !inQuotes && fillingName) {
            fillingName = false;
            quoteAllowed = true;
            skippingSpace = false;
        } else if (c == '\\' && !escaped) {
            escaped = true;
        } else if (!escaped) {
            buffer += c;
        } else if (hexPending) {
            hexBuffer += c;
            if (hexBuffer.size() == 2) {
                hexPending = false;
                escaped = false;
                buffer += static_cast<char>(convertFromHex(hexBuffer) & 0xFF);
                hexBuffer.clear();
            }
        } else if (c == 'n' || c == 't' || c == 'r' || c == '0') {
            buffer += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : '\0';
            escaped = false;
        } else if (c == 'x') {
            hexPending = true;
            hexBuffer.clear();
        } else {
            buffer += c;
            escaped = false;
        }
    }
    finishItem();
}

void StringParams::encode(std::string& output, char wsDivider) const
{
    encodeWith(*this, output, wsDivider, false);
}

std::string StringParams::encode(char wsDivider) const
{
    std::string output;
    encode(output, wsDivider);
    return output;
}

void StringParams::encodeEscNonAscii(std::string& output, char wsDivider) const
{
    encodeWith(*this, output, wsDivider, true);
}

std::string StringParams::encodeEscNonAscii(char wsDivider) const
{
    std::string output;
    encodeEscNonAscii(output, wsDivider);
    return output;
}

void StringParams::oldDecode(std::string const& text)
{
    _params.clear();
    std::string name, value;
    bool fillingName = true, escaped = false;
    auto finishItem = [&] {
        if (!name.empty())
            _params.emplace_back(std::move(name), std::move(value));
        name.clear();
        value.clear();
        fillingName = true;
    };
    for (char const c : text) {
        if (escaped) {
            (fillingName ? name : value) += c;
            escaped = false;
        } else if (c == '\\')
            escaped = true;
        else if (c == ';')
            finishItem();
        else if (c == ':' && fillingName)
            fillingName = false;
        else
            (fillingName ? name : value) += c;
    }
    finishItem();
}

void StringParams::encodeJson(std::string& output, bool pretty) const
{
    JsonValue::Object members;
    members.reserve(_params.size());
    for (auto const& [name, value] : _params) {
        if (isAllDigits(value)) {
            // Leading zeros vanish; a number beyond the signed 64-bit range stays text rather than
            // turning into a different number.
            std::int64_t number = 0;
            auto const result = std::from_chars(value.data(), value.data() + value.size(), number);
            if (result.ec == std::errc() && result.ptr == value.data() + value.size()) {
                members.emplace_back(name, JsonValue(number));
                continue;
            }
        }
        members.emplace_back(name, JsonValue(value));
    }
    JsonValue(std::move(members)).write(output, pretty);
}

std::string StringParams::encodeJson(bool pretty) const
{
    std::string output;
    encodeJson(output, pretty);
    return output;
}

void StringParams::decodeJson(std::string const& text)
{
    _params.clear();
    addJsonObject(*this, JsonValue::read(text));
}

void StringParams::decodeJson(std::istream& input)
{
    _params.clear();
    addJsonObject(*this, JsonValue::read(input));
}

} // namespace zt

namespace zt {

template <class Archive>
void StringParams::toMsgPack(Archive& archive, unsigned int)
{
    Stream& stream = archive.getStreamRef();
    if (static_cast<int>(archive.getMode()) == 1) {
        // One map entry per distinct name, in order of first appearance; repeated names carry an
        // array of their values.
        std::vector<std::pair<std::string, std::vector<std::string>>> groups;
        groups.reserve(_params.size());
        std::unordered_map<std::string_view, std::size_t> index;
        for (auto const& [name, value] : _params) {
            // The map key must be a name; a list holding an empty one (possible through the JSON
            // reader or add) is refused rather than written malformed.
            if (name.empty())
                throwSerializationError("Unable to serialize StringParams, empty parameter name");
            auto const [it, added] = index.try_emplace(name, groups.size());
            if (added)
                groups.emplace_back(name, std::vector<std::string>());
            groups[it->second].second.push_back(value);
        }
        if (groups.size() > 0xFFFFFFFFull)
            throwSerializationError("Unable to serialize StringParams, size too large " +
                                    IToS(std::uint64_t(groups.size())));
        msgpack::serializeObjectHeader(groups.size(), stream);
        for (auto& [name, values] : groups) {
            archive & name;
            if (values.size() == 1)
                archive & values.front();
            else
                archive & values;
        }
        return;
    }

    _params.clear();
    unsigned char marker = 0;
    msgpack::detail::CheckSerializationReadLen(1, stream.read(&marker, 1));
    std::uint32_t count = 0;
    if ((marker >> 4) == 0x8)
        count = marker & 0x0F;
    else if (marker == 0xDE) {
        std::uint16_t count16 = 0;
        archive.serializeEndian(&count16, sizeof count16);
        count = count16;
    } else if (marker == 0xDF)
        archive.serializeEndian(&count, sizeof count);
    else
        throwSerializationError("Not a type convertable to StringParams " + IToS(std::uint64_t(marker)));
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        std::vector<std::string> values;
        archive & name;
        // The writer refuses an empty name, so a map holding one could not be written back.
        if (name.empty())
            throwSerializationError("Unable to deserialize StringParams, empty parameter name");
        archive & values;
        for (auto& value : values)
            _params.emplace_back(name, std::move(value));
    }
}

template void StringParams::toMsgPack(MsgPackOutputArchive&, unsigned int);
template void StringParams::toMsgPack(MsgPackInputArchive&, unsigned int);

template bool StringParams::GetIntegerStringParam(std::string const&, std::int16_t&) const;
template bool StringParams::GetIntegerStringParam(std::string const&, std::uint16_t&) const;
template bool StringParams::GetIntegerStringParam(std::string const&, std::int32_t&) const;
template bool StringParams::GetIntegerStringParam(std::string const&, std::uint32_t&) const;
template bool StringParams::GetIntegerStringParam(std::string const&, long&) const;
template bool StringParams::GetIntegerStringParam(std::string const&, unsigned long&) const;
template bool StringParams::GetIntegerStringParam(std::string const&, long long&) const;
template bool StringParams::GetIntegerStringParam(std::string const&, unsigned long long&) const;
template bool StringParams::igetpriv(std::string const&, std::uint32_t&) const;
template bool StringParams::igetpriv(std::string const&, unsigned long&) const;
template bool StringParams::igetpriv(std::string const&, unsigned long long&) const;

} // namespace zt
