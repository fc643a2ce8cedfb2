#include "ZtCore/StringUtils.h"

#include "ZtCore/ProcessUtils.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>

#include <strings.h>

#include <cctype>
#include <charconv>
#include <istream>
#include <locale>
#include <streambuf>

namespace zt {

namespace {

template <class T>
std::string& appendInteger(std::string& s, T x)
{
    char buffer[24];
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, x);
    s.append(buffer, result.ptr);
    return s;
}

template <class T>
std::string& appendFloat(std::string& s, T x, int digits)
{
    // to_chars is locale-independent and gives printf's %g form.
    char buffer[64];
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, digits);
    s.append(buffer, result.ptr);
    return s;
}

// A read-only buffer over a string's bytes, so reading a number copies nothing.
class ViewBuffer : public std::streambuf {
public:
    explicit ViewBuffer(std::string const& s)
    {
        char* begin = const_cast<char*>(s.data());
        setg(begin, begin, begin + s.size());
    }
};

template <class T>
std::string const& readNumber(std::string const& s, T& x)
{
    ViewBuffer buffer(s);
    std::istream in(&buffer);
    in.imbue(std::locale::classic());
    x = T();
    in >> x;
    return s;
}

} // namespace

std::string& operator<<(std::string& s, std::string const& x) { return s.append(x); }
std::string& operator<<(std::string& s, std::string_view x) { return s.append(x); }
std::string& operator<<(std::string& s, char const* x) { return s.append(x); }
std::string& operator<<(std::string& s, short x) { return appendInteger(s, x); }
std::string& operator<<(std::string& s, int x) { return appendInteger(s, x); }
std::string& operator<<(std::string& s, long x) { return appendInteger(s, x); }
std::string& operator<<(std::string& s, long long x) { return appendInteger(s, x); }
std::string& operator<<(std::string& s, unsigned short x) { return appendInteger(s, x); }
std::string& operator<<(std::string& s, unsigned int x) { return appendInteger(s, x); }
std::string& operator<<(std::string& s, unsigned long x) { return appendInteger(s, x); }
std::string& operator<<(std::string& s, unsigned long long x) { return appendInteger(s, x); }
std::string& operator<<(std::string& s, float x) { return appendFloat(s, x, 6); }
std::string& operator<<(std::string& s, double x) { return appendFloat(s, x, 15); }

std::string const& operator>>(std::string const& s, int& x) { return readNumber(s, x); }
std::string const& operator>>(std::string const& s, unsigned int& x) { return readNumber(s, x); }
std::string const& operator>>(std::string const& s, long& x) { return readNumber(s, x); }
std::string const& operator>>(std::string const& s, unsigned long& x) { return readNumber(s, x); }
std::string const& operator>>(std::string const& s, long long& x) { return readNumber(s, x); }
std::string const& operator>>(std::string const& s, unsigned long long& x) { return readNumber(s, x); }
std::string const& operator>>(std::string const& s, unsigned short& x) { return readNumber(s, x); }
std::string const& operator>>(std::string const& s, double& x) { return readNumber(s, x); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    return boost::iequals(a, b);
}

bool LessThanIgnoreCase::operator()(std::string const& a, std::string const& b) const
{
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return boost::istarts_with(text, prefix, std::locale::classic());
}

void TrimWhitespace(std::string_view& text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
}

std::string RightAlign(std::string const& text, std::size_t width, char fill)
{
    if (text.size() >= width)
        return text;
    return std::string(width - text.size(), fill) + text;
}

std::string AddSeparatorFromRight(std::string const& text, char separator, std::size_t groupLength)
{
    std::string result = text;
    if (groupLength == 0)
        return result;
    for (std::size_t i = result.size(); i > groupLength;) {
        i -= groupLength;
        result.insert(i, 1, separator);
    }
    return result;
}

std::string calcPercent(std::uint64_t part, std::uint64_t whole, unsigned int decimals)
{
    double const value = static_cast<double>(part) / static_cast<double>(whole) * 100.0;
    std::string const format = (boost::format("%%.%1%f", std::locale::classic()) % decimals).str();
    return (boost::format(format, std::locale::classic()) % value).str();
}

std::string capitalize(std::string const& text)
{
    std::string result = text;
    if (!result.empty())
        result[0] = std::toupper(result[0], std::locale());
    return result;
}

void escapeValueForIO(std::string_view value, std::string& output, std::size_t maxLength, bool alwaysQuote,
                      bool quoteAndEquals)
{
    bool const truncated = value.size() > maxLength;
    if (truncated)
        value = value.substr(0, maxLength);
    output.clear();
    bool const quoted = alwaysQuote || value.find(' ') != std::string_view::npos;
    bool const escapeEquals = quoteAndEquals && !quoted;
    if (quoted)
        output += '"';
    for (char c : value) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            switch (c) {
            case '\t': output += "\\t"; break;
            case '\n': output += "\\n"; break;
            case '\r': output += "\\r"; break;
            case '\0': output += "\\0"; break;
            default:
                output += "\\x";
                convertToHex(&byte, 1, false, output);
                break;
            }
            continue;
        }
        if (c == '\\' || (c == '"' && (quoted || escapeEquals)) || (c == '=' && escapeEquals))
            output += '\\';
        output += c;
    }
    if (truncated)
        output += "...";
    if (quoted)
        output += '"';
}

std::string commafy(std::uint64_t number)
{
    std::string digits;
    digits << static_cast<unsigned long>(number);
    return AddSeparatorFromRight(digits, ',', 3);
}

} // namespace zt
