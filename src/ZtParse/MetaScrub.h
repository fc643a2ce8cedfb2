#pragma once

// Scrubbing of meta values before they enter a session: binary values are cut to their key's
// maximum length; text is trimmed, cut, stopped at the first control byte and never left ending
// inside a UTF-8 sequence; text in another character set is converted to UTF-8 on the way.

#include <cstdint>
#include <string>
#include <string_view>

namespace zt::scrub {

constexpr uint32_t MAX_VALUE = 65535;

bool isBlank(unsigned char c);
/// Drops an incomplete UTF-8 sequence at the end of the text.
std::string_view dropCutSequence(std::string_view text);
/// The part of a value that may be added; empty text means nothing is added (binary may be empty).
std::string_view scrubValue(std::string_view value, uint16_t maxLength, bool binary);
/// Converts from the character set to UTF-8 (unconvertible characters skipped), trims and cuts to
/// at most maxLength bytes on a code point boundary.
std::string convert(std::string_view bytes, uint32_t maxLength, std::string const& charset);

} // namespace zt::scrub
