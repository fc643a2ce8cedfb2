#include "ZtDecoderShared/RangeMap.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <cctype>
#include <limits>
#include <optional>

namespace zt {

namespace {

constexpr std::uint64_t RANGE_N = 18446744073709551614ull;
constexpr std::uint64_t RANGE_U = 18446744073709551615ull;

class RangeListReader {
public:
    RangeListReader(std::string const& text, char separator) : _text(text), _separator(separator) {}

    void read(RangeMap& ranges)
    {
        skipSpace();
        if (_pos == _text.size())
            return;
        std::size_t itemStart = _pos;
        if (!readItem(ranges, itemStart))
            failList(itemStart);
        for (;;) {
            std::size_t const before = _pos;
            skipSpace();
            if (_pos == _text.size())
                return;
            if (_text[_pos] != _separator)
                failList(before);
            ++_pos;
            itemStart = _pos;
            skipSpace();
            if (!readItem(ranges, itemStart))
                failList(itemStart - 1);
        }
    }

private:
    void skipSpace()
    {
        while (_pos < _text.size() && std::isspace(static_cast<unsigned char>(_text[_pos])))
            ++_pos;
    }

    std::optional<std::uint64_t> readNumber()
    {
        std::size_t p = _pos;
        std::uint64_t value = 0;
        while (p < _text.size() && std::isdigit(static_cast<unsigned char>(_text[p]))) {
            std::uint64_t const digit = static_cast<std::uint64_t>(_text[p] - '0');
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
            ++p;
        }
        if (p == _pos)
            return std::nullopt;
        _pos = p;
        return value;
    }

    bool letter(char lower)
    {
        if (_pos < _text.size() && std::tolower(static_cast<unsigned char>(_text[_pos])) == lower) {
            ++_pos;
            return true;
        }
        return false;
    }

    // False when no item starts here; throws once an item has started and cannot be completed.
    bool readItem(RangeMap& ranges, std::size_t itemStart)
    {
        std::optional<std::uint64_t> lower = readNumber();
        bool const keyword = !lower && (letter('l') || letter('n'));
        if (keyword)
            lower = std::tolower(static_cast<unsigned char>(_text[_pos - 1])) == 'l' ? 1 : RANGE_N;
        if (!lower)
            return false;
        std::size_t const afterLower = _pos;
        skipSpace();
        if (_pos == _text.size() || _text[_pos] != '-') {
            if (keyword)
                expected("unnamed-rule", itemStart);
            _pos = afterLower;
            ranges.add(*lower, *lower);
            return true;
        }
        ++_pos;
        skipSpace();
        std::optional<std::uint64_t> upper = readNumber();
        if (!upper) {
            if (letter('n'))
                upper = RANGE_N;
            else if (letter('u'))
                upper = RANGE_U;
        }
        if (!upper)
            expected("unsigned integer, 'n' or 'u'", itemStart);
        if (*upper < *lower)
            expected("lower to be less than or equal to upper", itemStart);
        ranges.add(*lower, *upper);
        return true;
    }

    [[noreturn]] void expected(char const* what, std::size_t itemStart) const
    {
        ThrowException(Exception(fi18n("Expected %1% at %2%", what, _text.substr(itemStart, _pos - itemStart)), "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    }

    [[noreturn]] void failList(std::size_t at) const
    {
        ThrowException(Exception(fi18n("Failed to parse ranges at '%1%'", _text.substr(at)), "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    }

    std::string const& _text;
    char _separator;
    std::size_t _pos = 0;
};

} // namespace

void RangeMap::add(std::uint64_t first, std::uint64_t last)
{
    // Merge with a range that starts at or before `first` and reaches it (or ends right before it).
    auto it = _ranges.upper_bound(first);
    if (it != _ranges.begin()) {
        auto const previous = std::prev(it);
        if (previous->second == RANGE_U || previous->second + 1 >= first) {
            first = previous->first;
            last = std::max(last, previous->second);
            it = _ranges.erase(previous);
        }
    }
    // Swallow the ranges that start inside first..last+1.
    while (it != _ranges.end() && (last == RANGE_U || it->first <= last + 1)) {
        last = std::max(last, it->second);
        it = _ranges.erase(it);
    }
    _ranges.emplace(first, last);
}

bool RangeMap::contains(std::uint64_t value) const
{
    auto it = _ranges.upper_bound(value);
    if (it == _ranges.begin())
        return false;
    return std::prev(it)->second >= value;
}

void RangeMap::parseRanges(std::string const& text, RangeMap& ranges, char separator)
{
    RangeListReader(text, separator).read(ranges);
}

} // namespace zt
