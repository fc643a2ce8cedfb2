#pragma once

// IPv4 address, IPv4 block and MAC address grammars. One shared, read-only grammar object exists per grammar and
// iterator type (instance()); the objects never skip white space, never throw, stop right after the value and
// leave the caller to decide about trailing text. Their rules are defined in IPGrammarsImpl.h and instantiated
// in IPGrammars.cpp for const char*, std::string and std::vector<char> iterators; a unit that needs another
// iterator type includes IPGrammarsImpl.h and instantiates the classes itself.

#include "ZtUtils/Grammar/IPGrammarsFwd.h"

#include <boost/range/begin.hpp>
#include <boost/range/end.hpp>
#include <boost/range/iterator.hpp>
#include <boost/spirit/include/qi_grammar.hpp>
#include <boost/spirit/include/qi_parse.hpp>
#include <boost/spirit/include/qi_rule.hpp>

#include <string>
#include <vector>

namespace zt {

// Dotted quad into a 32-bit value, the first octet most significant. Octets are 1 to 3 decimal digits up to 255.
template <typename Iterator>
class IPv4Parse : public boost::spirit::qi::grammar<Iterator, unsigned int()> {
public:
    // Built on the first call (safe from any thread), then shared.
    static IPv4Parse const& instance();

    IPv4Parse(IPv4Parse const&) = delete;
    IPv4Parse& operator=(IPv4Parse const&) = delete;

private:
    IPv4Parse();

    boost::spirit::qi::rule<Iterator, unsigned int()> _address;
    boost::spirit::qi::rule<Iterator, unsigned int()> _octet;
};

// Address "/" prefix length (0 to 32); the address is kept as written.
template <typename Iterator>
class IPv4CidrParse : public boost::spirit::qi::grammar<Iterator, IPv4Cidr()> {
public:
    static IPv4CidrParse const& instance();

    IPv4CidrParse(IPv4CidrParse const&) = delete;
    IPv4CidrParse& operator=(IPv4CidrParse const&) = delete;

private:
    IPv4CidrParse();

    boost::spirit::qi::rule<Iterator, IPv4Cidr()> _block;
    boost::spirit::qi::rule<Iterator, unsigned char()> _prefix;
};

// 48-bit MAC address in the low bits: six 1-2 digit hex groups separated by ':' or '-', three dotted 4-digit
// groups, or twelve bare hex digits.
template <typename Iterator>
class MacParse : public boost::spirit::qi::grammar<Iterator, unsigned long()> {
public:
    static MacParse const& instance();

    MacParse(MacParse const&) = delete;
    MacParse& operator=(MacParse const&) = delete;

private:
    MacParse();

    boost::spirit::qi::rule<Iterator, unsigned long()> _address;
    boost::spirit::qi::rule<Iterator> _separator;
};

extern template class IPv4Parse<char const*>;
extern template class IPv4Parse<std::string::const_iterator>;
extern template class IPv4Parse<std::string::iterator>;
extern template class IPv4Parse<std::vector<char>::const_iterator>;
extern template class IPv4CidrParse<char const*>;
extern template class IPv4CidrParse<std::string::const_iterator>;
extern template class MacParse<char const*>;

template <typename Grammar, typename Attribute, typename Range>
std::optional<Attribute> parseFullRange(Range const& text)
{
    auto first = boost::begin(text);
    auto const last = boost::end(text);
    Attribute value{};
    if (boost::spirit::qi::parse(first, last, Grammar::instance(), value) && first == last) {
        return value;
    }
    return std::nullopt;
}

template <typename Range>
std::optional<unsigned int> parseIPv4(Range const& text)
{
    using Iterator = typename boost::range_const_iterator<Range>::type;
    return parseFullRange<IPv4Parse<Iterator>, unsigned int, Range>(text);
}

template <typename Range>
std::optional<IPv4Cidr> parseIPv4Cidr(Range const& text)
{
    using Iterator = typename boost::range_const_iterator<Range>::type;
    return parseFullRange<IPv4CidrParse<Iterator>, IPv4Cidr, Range>(text);
}

template <typename Range>
std::optional<unsigned long> parseMac(Range const& text)
{
    return parseFullRange<MacParse<char const*>, unsigned long, Range>(text);
}

} // namespace zt
