#pragma once

// Whole-text parsing helpers of the typed value, without the parser library in the including unit.

#include "ZtUtils/Values/ZtVariant.h"

#include <optional>

namespace zt {

// The value of `text` when the grammar matches it, skipping white space between tokens and after the
// last, and consumes every character; otherwise empty. Instance: RtpGrammar<char const*>, ztrtp_,
// boost::iterator_range<char const*>.
template <typename Grammar, typename Attribute, typename Range>
std::optional<Attribute> phraseParseFullRange(Range const& text);

// A whole text as a relative time period. Instance: boost::iterator_range<char const*>.
template <typename Range>
std::optional<ztrtp_> parseRtp(Range const& text);

} // namespace zt
