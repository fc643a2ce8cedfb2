#pragma once

// IPv6 address and block grammars: every text form of an RFC 3986 IPv6address (at most one "::", an optional
// dotted-quad tail). As with the IPv4 grammars, one shared read-only object exists per iterator type, parsing
// never skips white space nor throws, and the match stops right after the address. Rules are defined in
// IPv6GrammarsImpl.h and instantiated in IPv6Grammars.cpp.

#include "ZtUtils/Grammar/IPGrammars.h"

#include <array>
#include <iosfwd>
#include <utility>

namespace zt {

template <typename Iterator>
class IPv6Parse : public boost::spirit::qi::grammar<Iterator, Ip6Val128()> {
public:
    using Groups = std::array<unsigned short, 8>;
    using LastTwoHextets = std::pair<unsigned short, unsigned short>;

    // Built on the first call (safe from any thread), then shared. Building it also builds the IPv4 grammar
    // of the same iterator type, which reads a dotted-quad tail.
    static IPv6Parse const& instance();

    IPv6Parse(IPv6Parse const&) = delete;
    IPv6Parse& operator=(IPv6Parse const&) = delete;

private:
    IPv6Parse();

    using FormRule = boost::spirit::qi::rule<Iterator, Groups(), boost::spirit::qi::locals<unsigned int>>;

    boost::spirit::qi::rule<Iterator, Ip6Val128()> _address;
    boost::spirit::qi::rule<Iterator, Groups()> _groups;
    std::array<FormRule, 9> _forms;
    boost::spirit::qi::rule<Iterator, LastTwoHextets()> _ls32;
};

// Address "/" prefix length (0 to 128, at most three digits); the address is kept as written.
template <typename Iterator>
class IPv6CidrParse : public boost::spirit::qi::grammar<Iterator, IPv6Cidr()> {
public:
    static IPv6CidrParse const& instance();

    IPv6CidrParse(IPv6CidrParse const&) = delete;
    IPv6CidrParse& operator=(IPv6CidrParse const&) = delete;

private:
    IPv6CidrParse();

    boost::spirit::qi::rule<Iterator, IPv6Cidr()> _block;
    boost::spirit::qi::rule<Iterator, unsigned char()> _prefix;
};

extern template class IPv6Parse<char const*>;
extern template class IPv6Parse<std::string::const_iterator>;
extern template class IPv6Parse<std::string::iterator>;
extern template class IPv6Parse<std::vector<char>::const_iterator>;
extern template class IPv6CidrParse<char const*>;

template <typename Range>
std::optional<Ip6Val128> parseIPv6(Range const& text)
{
    using Iterator = typename boost::range_const_iterator<Range>::type;
    return parseFullRange<IPv6Parse<Iterator>, Ip6Val128, Range>(text);
}

namespace detail {

// Splits a 32-bit value into its high and low 16 bits.
struct UInt32SplitImpl {
    using result_type = std::pair<unsigned short, unsigned short>;

    result_type operator()(unsigned int value) const
    {
        return {static_cast<unsigned short>(value >> 16), static_cast<unsigned short>(value & 0xFFFF)};
    }
};

} // namespace detail

} // namespace zt

// Eight zero-filled groups of four hex digits joined by ':', most significant first, in the stream's letter case.
// The stream's format flags are restored on return.
std::ostream& operator<<(std::ostream& out, Ip6Val128 const& value);
