#include "ZtCore/ByteSize.h"

#include "ZtCore/Exception.h"
#include "ZtCore/StringUtils.h"
#include "ZtCore/ZtI18n.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <locale>
#include <ostream>
#include <sstream>
#include <string_view>

namespace zt {

namespace {

struct Unit {
    char const* name;
    std::uint64_t size;
};

constexpr Unit units[] = {
    {"EB", 1ULL << 60}, {"PB", 1ULL << 50}, {"TB", 1ULL << 40}, {"GB", 1ULL << 30}, {"MB", 1ULL << 20}, {"KB", 1ULL << 10},
};

[[noreturn]] void failByteSize(std::string const& message)
{
    ThrowException(LogicError(message, "ByteSize", 126), __PRETTY_FUNCTION__, __LINE__);
}

bool isBlank(std::string const& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

std::uint64_t multiplierOf(std::string const& unit)
{
    if (unit.size() > 3)
        failByteSize(fi18n("Unknown size unit '%1%'", unit));
    std::string const lower = boost::to_lower_copy(unit, std::locale::classic());
    switch (lower[0]) {
    case 'e': return 1ULL << 60;
    case 'p': return 1ULL << 50;
    case 't': return 1ULL << 40;
    case 'g': return 1ULL << 30;
    case 'm': return 1ULL << 20;
    case 'k': return 1ULL << 10;
    case 'b': return 1;
    default: failByteSize(fi18n("Unknown size unit '%1%'", lower));
    }
}

// Round half away from zero of remainder * 10^digits / unit, without overflowing 64 bits.
std::uint64_t scaledFraction(std::uint64_t remainder, std::uint64_t unit, int digits)
{
    unsigned __int128 value = remainder;
    for (int i = 0; i < digits; ++i)
        value *= 10;
    return static_cast<std::uint64_t>((value + unit / 2) / unit);
}

} // namespace

ByteSize::ByteSize(std::string const& text, std::string const& defaultUnit)
{
    parse(text, defaultUnit);
}

void ByteSize::parse(std::string const& text, std::string const& defaultUnit)
{
    _count = 0;
    std::string const trimmed = boost::trim_copy(text, std::locale::classic());
    if (trimmed.empty())
        return;

    std::size_t const numberEnd = trimmed.find_first_not_of("0123456789.");
    std::string const number = trimmed.substr(0, numberEnd);
    std::string unit = numberEnd == std::string::npos ? std::string() : trimmed.substr(numberEnd);
    if (isBlank(unit))
        unit = defaultUnit;

    if (number.empty()) {
        if (!unit.empty())
            failByteSize(fi18n("You must declare a size with unit '%1%'", unit));
        return;
    }
    boost::trim(unit, std::locale::classic());
    if (unit.empty())
        failByteSize(fi18n("Size specifier ('MB', 'GB', 'TB', etc) is required with '%1%'", number));

    std::uint64_t const multiplier = multiplierOf(unit);
    std::size_t const dot = number.find('.');
    // Digits before the first dot; none read as 0.
    std::string_view const wholeText = std::string_view(number).substr(0, dot);
    std::uint64_t whole = 0;
    std::uint64_t count = 0;
    bool fits = wholeText.empty() ||
                std::from_chars(wholeText.data(), wholeText.data() + wholeText.size(), whole).ec == std::errc();
    fits = fits && !__builtin_mul_overflow(whole, multiplier, &count);
    if (fits && dot != std::string::npos && multiplier > 1) {
        double fraction = 0;
        number.substr(dot) >> fraction;
        // The fraction is at most 1, so its part fits the multiplier.
        auto const part = static_cast<std::uint64_t>(static_cast<double>(multiplier) * fraction);
        fits = !__builtin_add_overflow(count, part, &count);
    }
    if (!fits)
        failByteSize(fi18n("The size '%1%' does not fit in 64 bits", trimmed));
    _count = count;
}

std::string ByteSize::toString(int precision, bool general) const
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(precision);
    if (!general)
        out.setf(std::ios::fixed, std::ios::floatfield);
    out << *this;
    return out.str();
}

std::ostream& operator<<(std::ostream& out, ByteSize const& size)
{
    std::uint64_t const count = size;
    char const* unitName = "B";
    std::uint64_t unitSize = 1;
    for (Unit const& unit : units) {
        if (unit.size <= count) {
            unitName = unit.name;
            unitSize = unit.size;
            break;
        }
    }

    std::uint64_t whole = count / unitSize;
    auto const precision = static_cast<int>(out.precision());
    std::string fraction;
    if (precision > 0) {
        int digits = precision;
        std::uint64_t value = 0;
        if (unitSize > 1) {
            digits = std::min(precision, 10);
            value = scaledFraction(count % unitSize, unitSize, digits);
            std::uint64_t limit = 1;
            for (int i = 0; i < digits; ++i)
                limit *= 10;
            if (value >= limit) {
                // The fraction rounded up to a whole unit: carry it.
                value -= limit;
                ++whole;
            }
        }
        std::string digitsText;
        digitsText << static_cast<unsigned long>(value);
        fraction = RightAlign(digitsText, static_cast<std::size_t>(digits), '0');
        if ((out.flags() & std::ios::floatfield) != std::ios::fixed) {
            while (!fraction.empty() && fraction.back() == '0')
                fraction.pop_back();
        }
    }

    std::string text;
    text << static_cast<unsigned long>(whole);
    if (!fraction.empty()) {
        text += std::use_facet<std::numpunct<char>>(out.getloc()).decimal_point();
        text += fraction;
    }
    text += ' ';
    text += unitName;
    return out << text;
}

} // namespace zt
