// Parsing of typed values from text, in a given format or with the format guessed.

#include "ZtUtils/Values/VariantParse.h"
#include "ZtUtils/Values/Variant.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ProcessUtils.h"
#include "ZtCore/StringUtils.h"
#include "ZtCore/TimeUtils.h"
#include "ZtUtils/Grammar/IPGrammarsFwd.h"
#include "ZtUtils/Grammar/RtpGrammar.h"

#include <boost/range/iterator_range.hpp>
#include <boost/spirit/include/qi.hpp>

#include <fmt/format.h>

#include <string>

namespace zt {

template <typename Grammar, typename Attribute, typename Range>
std::optional<Attribute> phraseParseFullRange(Range const& text)
{
    auto first = std::begin(text);
    auto const last = std::end(text);
    Attribute value{};
    if (boost::spirit::qi::phrase_parse(first, last, Grammar::instance(), boost::spirit::standard::space, value) &&
        first == last)
        return value;
    return std::nullopt;
}

template <typename Range>
std::optional<ztrtp_> parseRtp(Range const& text)
{
    return phraseParseFullRange<RtpGrammar<char const*>, ztrtp_, Range>(text);
}

template std::optional<ztrtp_> phraseParseFullRange<RtpGrammar<char const*>, ztrtp_, boost::iterator_range<char const*>>(
    boost::iterator_range<char const*> const&);
template std::optional<ztrtp_> parseRtp(boost::iterator_range<char const*> const&);

namespace {

namespace qi = boost::spirit::qi;

template <class T>
bool parseSigned(char const* first, char const* last, T& out)
{
    qi::int_parser<T, 10, 1, -1> const number;
    T value{};
    if (!qi::parse(first, last, number, value) || first != last)
        return false;
    out = value;
    return true;
}

// Decimal digits, or "0x"/"0X" and hexadecimal digits.
template <class T>
bool parseUnsigned(char const* first, char const* last, T& out)
{
    T value{};
    bool ok;
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
        first += 2;
        qi::uint_parser<T, 16, 1, -1> const number;
        ok = qi::parse(first, last, number, value);
    } else {
        qi::uint_parser<T, 10, 1, -1> const number;
        ok = qi::parse(first, last, number, value);
    }
    if (!ok || first != last)
        return false;
    out = value;
    return true;
}

template <class T>
bool parseReal(char const* first, char const* last, T& out)
{
    qi::real_parser<T> const number;
    T value{};
    if (!qi::parse(first, last, number, value) || first != last)
        return false;
    out = value;
    return true;
}

// "hex:" in any case, then pairs of hexadecimal digits; "hex:" alone is the empty Binary's text.
bool parseBinary(char const* text, std::size_t length, std::string& bytes)
{
    // More bytes than a value holds would be cut by the setter: refused instead.
    if (length < 4 || (length - 4) % 2 != 0 || (length - 4) / 2 > ztVariantExtMaxSize)
        return false;
    if (!EqualsIgnoreCase(std::string_view(text, 4), "hex:"))
        return false;
    bytes.clear();
    bytes.reserve(256);
    for (std::size_t i = 4; i < length; i += 2) {
        int const high = hexDecode(text[i], noThrow);
        int const low = hexDecode(text[i + 1], noThrow);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return true;
}

bool secondsFromTimeText(std::string const& text, int64& seconds)
{
    auto const time = tryTimeFromText(text);
    if (!time)
        return false;
    seconds = *ptimeToTimet(*time);
    return true;
}

bool parseTime(char const* text, std::size_t length, int64& seconds)
{
    std::string first(text, length);
    if (length <= 8)
        first += "T0";
    if (secondsFromTimeText(first, seconds))
        return true;
    std::string second(text, length);
    if (second.find(' ') == std::string::npos)
        second += " 00:00:0000";
    if (secondsFromTimeText(second, seconds))
        return true;
    return parseSigned(text, text + length, seconds);
}

// Parses into natives first and stores only on success, so a failed parse leaves the value untouched.
bool parseInto(Variant& var, char const* text, std::size_t length, ZtVariantFormat format)
{
    char const* const last = text + length;
    switch (format) {
    case ztInt8: {
        int8 v;
        return parseSigned(text, last, v) && (var.setInt8(v), true);
    }
    case ztInt16: {
        int16 v;
        return parseSigned(text, last, v) && (var.setInt16(v), true);
    }
    case ztInt32: {
        int32 v;
        return parseSigned(text, last, v) && (var.setInt32(v), true);
    }
    case ztInt64: {
        int64 v;
        return parseSigned(text, last, v) && (var.setInt64(v), true);
    }
    case ztUInt8: {
        uint8 v;
        return parseUnsigned(text, last, v) && (var.setUInt8(v), true);
    }
    case ztUInt16: {
        uint16 v;
        return parseUnsigned(text, last, v) && (var.setUInt16(v), true);
    }
    case ztUInt32: {
        uint32 v;
        return parseUnsigned(text, last, v) && (var.setUInt32(v), true);
    }
    case ztUInt64: {
        uint64 v;
        return parseUnsigned(text, last, v) && (var.setUInt64(v), true);
    }
    case ztFloat32: {
        float32 v;
        return parseReal(text, last, v) && (var.setFloat32(v), true);
    }
    case ztFloat64: {
        float64 v;
        return parseReal(text, last, v) && (var.setFloat64(v), true);
    }
    case ztTimeT: {
        int64 v;
        return parseTime(text, length, v) && (var.setTime(v), true);
    }
    case ztDayOfWeek: {
        uint8 v;
        return parseUnsigned(text, last, v) && v <= 6 && (var.setDayOfWeek(static_cast<ZtVariantDays>(v)), true);
    }
    case ztHourOfDay: {
        uint8 v;
        return parseUnsigned(text, last, v) && v <= 23 && (var.setHourOfDay(v), true);
    }
    case ztBinary: {
        std::string bytes;
        return parseBinary(text, length, bytes) && (var.setBinary(bytes), true);
    }
    case ztText:
        var.setText(text, length);
        return true;
    case ztIPv4: {
        if (auto const address = parseIPv4(std::string_view(text, length))) {
            var.setIPv4(*address);
            return true;
        }
        uint32 v;
        return parseUnsigned(text, last, v) && (var.setIPv4(v), true);
    }
    case ztIPv6: {
        auto const address = parseIPv6(std::string_view(text, length));
        return address && (var.setIPv6(uint128(*address)), true);
    }
    case ztMAC: {
        auto const address = parseMac(boost::iterator_range<char const*>(text, last));
        return address && (var.setMAC(*address), true);
    }
    case ztRtp: {
        auto const period = parseRtp(boost::iterator_range<char const*>(text, last));
        return period && (var.setRtp(*period), true);
    }
    case ztLowerBound:
        if (length == 1 && (text[0] == 'L' || text[0] == 'l')) {
            var.setFormat(ztLowerBound);
            return true;
        }
        return false;
    case ztUpperBound:
        if (length == 1 && (text[0] == 'U' || text[0] == 'u')) {
            var.setFormat(ztUpperBound);
            return true;
        }
        return false;
    default:
        // Undefined, UInt128, IPv4CIDR and unknown codes have no text to read.
        return false;
    }
}

} // namespace

bool Variant::parseString(char const* text, std::size_t length, ZtVariantFormat format)
{
    try {
        return parseInto(*this, text, length, format);
    } catch (...) {
        return false;
    }
}

void Variant::fillVariant(char const* text, std::size_t length, ZtVariantFormat format)
{
    if (format == ztText)
        setText(text, length);
    else if (format == ztUndefined)
        fillVariant(text, length, true);
    else if (!parseString(text, length, format))
        ThrowVariantParseError(format, std::string_view(text, length));
}

void Variant::fillVariant(char const* text, std::size_t length, bool guess)
{
    static constexpr ZtVariantFormat guesses[] = {ztUInt64, ztInt64, ztFloat64, ztRtp, ztTimeT,
                                                  ztIPv4,   ztIPv6,  ztMAC,     ztBinary};
    if (guess) {
        for (ZtVariantFormat const format : guesses) {
            if (parseString(text, length, format))
                return;
        }
    }
    setText(text, length);
}

bool Variant::fillVariantNoThrow(char const* text, std::size_t length, ZtVariantFormat format)
{
    if (format == ztText) {
        setText(text, length);
        return true;
    }
    if (format == ztUndefined) {
        fillVariant(text, length, true);
        return true;
    }
    return parseString(text, length, format);
}

void Variant::setValue(std::string const& text, ZtVariantFormat format)
{
    fillVariant(text.data(), text.size(), format);
}

void Variant::setValue(char const* text, std::size_t length, ZtVariantFormat format)
{
    fillVariant(text, length, format);
}

bool Variant::setValueNoThrow(char const* text, std::size_t length, ZtVariantFormat format)
{
    return fillVariantNoThrow(text, length, format);
}

Variant::Variant(char const* text, uint16_t length, ZtVariantFormat format) : Variant()
{
    fillVariant(text, length, format);
}

Variant::Variant(char const* text, uint16_t length, bool guess) : Variant()
{
    fillVariant(text, length, guess);
}

// The whole text is parsed: the hex: form of a long Binary is longer than any value. Text is still
// cut to the longest value by its setter.
Variant::Variant(std::string const& text, ZtVariantFormat format) : Variant()
{
    fillVariant(text.data(), text.size(), format);
}

Variant::Variant(std::string const& text, bool guess) : Variant()
{
    fillVariant(text.data(), text.size(), guess);
}

void Variant::ThrowVariantParseError(uint16_t format, std::string_view text)
{
    std::string escaped;
    escapeValueForIO(text, escaped, 255, true, false);
    std::string message;
    std::string name;
    try {
        getFormatText(format, name);
        message = fmt::format("Unrecognized string, cannot convert {} to variant format {}", escaped, name);
    } catch (Exception const&) {
        message = fmt::format("Invalid format enumeration {}, cannot convert {} to a variant", format, escaped);
    }
    ThrowException(Exception(message, "Utils", 1), __PRETTY_FUNCTION__, __LINE__);
}

bool Variant::parseIPv4Text(char const* text, uint16_t length, uint32& value)
{
    try {
        if (auto const address = parseIPv4(std::string_view(text, length))) {
            value = *address;
            return true;
        }
    } catch (...) {
    }
    return false;
}

bool Variant::parseIPv6Text(char const* text, uint16_t length, uint128& value)
{
    try {
        if (auto const address = parseIPv6(std::string_view(text, length))) {
            value = uint128(*address);
            return true;
        }
    } catch (...) {
    }
    return false;
}

bool Variant::parseMac48Text(char const* text, uint16_t length, uint64& value)
{
    try {
        if (auto const address = parseMac(boost::iterator_range<char const*>(text, text + length))) {
            value = static_cast<uint64>(*address) << 16;
            return true;
        }
    } catch (...) {
    }
    return false;
}

} // namespace zt
