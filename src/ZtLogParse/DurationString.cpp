#include "ZtLogParse/DurationString.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace zt::lumivane {

namespace {

class Cursor {
public:
    Cursor(char const* begin, char const* end) : _at(begin), _end(end) {}

    /// A signed decimal integer that fits 64 bits.
    std::optional<int64_t> number()
    {
        char const* start = _at;
        bool negative = false;
        if (start != _end && (*start == '-' || *start == '+')) {
            negative = *start == '-';
            ++start;
        }
        if (start == _end || *start < '0' || *start > '9') {
            return std::nullopt;
        }
        uint64_t magnitude = 0;
        auto const parsed = std::from_chars(start, _end, magnitude);
        if (parsed.ec != std::errc() || magnitude > uint64_t(INT64_MAX) + (negative ? 1 : 0)) {
            return std::nullopt;
        }
        _at = parsed.ptr;
        return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    }

    bool literal(char const* text)
    {
        char const* p = _at;
        for (; *text != '\0'; ++text, ++p) {
            if (p == _end || *p != *text) {
                return false;
            }
        }
        _at = p;
        return true;
    }

private:
    char const* _at;
    char const* _end;
};

/// Whether a form's text matched, and its seconds unless they overflow.
struct Result {
    bool matched = false;
    std::optional<int64_t> seconds;
};

Result const NO_MATCH{};

/// hours * 3600 + minutes * 60 + seconds, or nothing on overflow.
std::optional<int64_t> total(int64_t hours, int64_t minutes, int64_t seconds)
{
    int64_t h = 0;
    int64_t m = 0;
    int64_t sum = 0;
    if (__builtin_mul_overflow(hours, int64_t(3600), &h) || __builtin_mul_overflow(minutes, int64_t(60), &m) ||
        __builtin_add_overflow(h, m, &sum) || __builtin_add_overflow(sum, seconds, &sum)) {
        return std::nullopt;
    }
    return sum;
}

/// [D "d "] H "h:" M "m:" S "s"
Result daysForm(char const* begin, char const* end)
{
    Cursor cursor(begin, end);
    auto first = cursor.number();
    if (!first) {
        return NO_MATCH;
    }
    int64_t days = 0;
    std::optional<int64_t> hours;
    if (cursor.literal("d ")) {
        days = *first;
        hours = cursor.number();
    } else {
        hours = first;
    }
    if (!hours || !cursor.literal("h:")) {
        return NO_MATCH;
    }
    auto const minutes = cursor.number();
    if (!minutes || !cursor.literal("m:")) {
        return NO_MATCH;
    }
    auto const seconds = cursor.number();
    if (!seconds || !cursor.literal("s")) {
        return NO_MATCH;
    }
    int64_t dayHours = 0;
    if (__builtin_mul_overflow(days, int64_t(24), &dayHours) || __builtin_add_overflow(dayHours, *hours, &dayHours)) {
        return {true, std::nullopt};
    }
    return {true, total(dayHours, *minutes, *seconds)};
}

/// H ':' M ':' S
Result clockForm(char const* begin, char const* end)
{
    Cursor cursor(begin, end);
    auto const hours = cursor.number();
    if (!hours || !cursor.literal(":")) {
        return NO_MATCH;
    }
    auto const minutes = cursor.number();
    if (!minutes || !cursor.literal(":")) {
        return NO_MATCH;
    }
    auto const seconds = cursor.number();
    if (!seconds) {
        return NO_MATCH;
    }
    return {true, total(*hours, *minutes, *seconds)};
}

} // namespace

bool parseDurationString(char const* begin, char const* end, std::chrono::seconds& duration)
{
    // A form whose text matches decides, even when its total does not fit.
    Result result = daysForm(begin, end);
    if (!result.matched) {
        result = clockForm(begin, end);
    }
    if (!result.matched) {
        Cursor cursor(begin, end);
        result.seconds = cursor.number();
    }
    std::optional<int64_t> const seconds = result.seconds;
    if (!seconds) {
        return false;
    }
    duration = std::chrono::seconds(*seconds);
    return true;
}

} // namespace zt::lumivane
