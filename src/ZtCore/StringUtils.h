#pragma once

// Locale-independent number text, case-insensitive comparison, trimming, padding, grouping and
// the escaped display form of a value. Numbers are always written and read in the classic locale.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zt {

// Appending: each appends to the string and returns it.
std::string& operator<<(std::string& s, std::string const& x);
std::string& operator<<(std::string& s, std::string_view x);
std::string& operator<<(std::string& s, char const* x);
std::string& operator<<(std::string& s, short x);
std::string& operator<<(std::string& s, int x);
std::string& operator<<(std::string& s, long x);
std::string& operator<<(std::string& s, long long x);
std::string& operator<<(std::string& s, unsigned short x);
std::string& operator<<(std::string& s, unsigned int x);
std::string& operator<<(std::string& s, unsigned long x);
std::string& operator<<(std::string& s, unsigned long long x);
std::string& operator<<(std::string& s, float x);  // 6 significant digits
std::string& operator<<(std::string& s, double x); // 15 significant digits

// Reading by stream extraction over the string's bytes: leading whitespace skipped, stops at the
// first unfitting character, 0 when no number, the type's limit when out of range.
std::string const& operator>>(std::string const& s, int& x);
std::string const& operator>>(std::string const& s, unsigned int& x);
std::string const& operator>>(std::string const& s, long& x);
std::string const& operator>>(std::string const& s, unsigned long& x);
std::string const& operator>>(std::string const& s, long long& x);
std::string const& operator>>(std::string const& s, unsigned long long& x);
std::string const& operator>>(std::string const& s, unsigned short& x);
std::string const& operator>>(std::string const& s, double& x);

// Equality ignoring case in the global locale.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Case-insensitive ordering (strcasecmp), for maps keyed by names.
struct LessThanIgnoreCase {
    bool operator()(std::string const& a, std::string const& b) const;
};

// Whether text begins with prefix, ignoring case (classic locale).
bool StartsWith(std::string_view text, std::string_view prefix);

// Removes isspace characters from both ends of the view.
void TrimWhitespace(std::string_view& text);

// text preceded by fill up to width; longer texts unchanged.
std::string RightAlign(std::string const& text, std::size_t width, char fill);

// Inserts separator between groups of groupLength characters counted from the right.
std::string AddSeparatorFromRight(std::string const& text, char separator, std::size_t groupLength);

// part / whole * 100 with exactly `decimals` decimals, no percent sign.
std::string calcPercent(std::uint64_t part, std::uint64_t whole, unsigned int decimals);

// The first character upper-cased in the global locale.
std::string capitalize(std::string const& text);

// The display form of a value: control and non-ASCII bytes escaped, quoted when asked or when it
// holds a space, cut to maxLength with "..." appended. quoteAndEquals escapes '"' and '=' in an
// unquoted value. The output is replaced.
void escapeValueForIO(std::string_view value, std::string& output, std::size_t maxLength, bool alwaysQuote,
                      bool quoteAndEquals);

// The decimal text with ',' between groups of three digits.
std::string commafy(std::uint64_t number);

} // namespace zt
