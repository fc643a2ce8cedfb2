#pragma once

// Light entry to the address grammars: whole-text parsing of IPv4, IPv4 blocks, MAC and IPv6 addresses without
// pulling the parser library into the including unit. The forms named below are instantiated once in the
// grammar sources; include "ZtUtils/Grammar/IPGrammars.h" or "ZtUtils/Grammar/IPv6Grammars.h" to parse other
// range types or to use the grammar objects directly.

#include "ZtUtils/Values/IPGrammarTypes.h"

#include <optional>

namespace zt {

template <typename Iterator>
class IPv4Parse;
template <typename Iterator>
class IPv4CidrParse;
template <typename Iterator>
class MacParse;
template <typename Iterator>
class IPv6Parse;
template <typename Iterator>
class IPv6CidrParse;

// The value of `text` when the grammar matches it and consumes every character; otherwise empty.
template <typename Grammar, typename Attribute, typename Range>
std::optional<Attribute> parseFullRange(Range const& text);

// Instances: std::string, std::string_view, boost::iterator_range over const char* and over
// std::string::const_iterator.
template <typename Range>
std::optional<unsigned int> parseIPv4(Range const& text);

// Instance: std::string.
template <typename Range>
std::optional<IPv4Cidr> parseIPv4Cidr(Range const& text);

// Instance: boost::iterator_range<const char*>. The 48-bit address is in the low bits.
template <typename Range>
std::optional<unsigned long> parseMac(Range const& text);

// Instances: std::string, std::string_view and boost::iterator_range over const char*,
// std::string::const_iterator, std::string::iterator and std::vector<char>::const_iterator.
template <typename Range>
std::optional<Ip6Val128> parseIPv6(Range const& text);

} // namespace zt
