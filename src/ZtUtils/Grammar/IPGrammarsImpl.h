#pragma once

// Rule definitions of the IPv4, IPv4 block and MAC grammars. Heavy: include only from the one source that
// instantiates the grammars for an iterator type.

#include "ZtUtils/Grammar/IPGrammars.h"

#include <boost/phoenix/core.hpp>
#include <boost/phoenix/object/static_cast.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/spirit/include/qi.hpp>

namespace zt {

template <typename Iterator>
IPv4Parse<Iterator> const& IPv4Parse<Iterator>::instance()
{
    static IPv4Parse const grammar;
    return grammar;
}

template <typename Iterator>
IPv4Parse<Iterator>::IPv4Parse() : IPv4Parse::base_type(_address)
{
    namespace qi = boost::spirit::qi;
    using qi::_1;
    using qi::_val;

    // Leading zeros count toward the three digits; a value above 255 fails instead of wrapping.
    _octet = qi::uint_parser<unsigned char, 10, 1, 3>()[_val = _1];
    _address = qi::eps[_val = 0u] >> _octet[_val = _1 << 24] >> '.' >> _octet[_val |= _1 << 16] >> '.'
               >> _octet[_val |= _1 << 8] >> '.' >> _octet[_val |= _1];
}

template <typename Iterator>
IPv4CidrParse<Iterator> const& IPv4CidrParse<Iterator>::instance()
{
    static IPv4CidrParse const grammar;
    return grammar;
}

template <typename Iterator>
IPv4CidrParse<Iterator>::IPv4CidrParse() : IPv4CidrParse::base_type(_block)
{
    namespace qi = boost::spirit::qi;
    using qi::_1;
    using qi::_pass;
    using qi::_val;

    _prefix = qi::uint_parser<unsigned char, 10, 1, 2>()[(_pass = _1 <= 32u, _val = _1)];
    _block %= IPv4Parse<Iterator>::instance() >> '/' >> _prefix;
}

template <typename Iterator>
MacParse<Iterator> const& MacParse<Iterator>::instance()
{
    static MacParse const grammar;
    return grammar;
}

template <typename Iterator>
MacParse<Iterator>::MacParse() : MacParse::base_type(_address)
{
    namespace qi = boost::spirit::qi;
    namespace phx = boost::phoenix;
    using qi::_1;
    using qi::_val;

    qi::uint_parser<unsigned long, 16, 1, 2> const byteGroup;
    qi::uint_parser<unsigned long, 16, 4, 4> const wordGroup;
    qi::uint_parser<unsigned long, 16, 12, 12> const wholeAddress;

    _separator = qi::lit(':') | qi::lit('-');
    _address = (qi::eps[_val = 0ul] >> byteGroup[_val = _1 << 40] >> _separator >> byteGroup[_val |= _1 << 32]
                >> _separator >> byteGroup[_val |= _1 << 24] >> _separator >> byteGroup[_val |= _1 << 16]
                >> _separator >> byteGroup[_val |= _1 << 8] >> _separator >> byteGroup[_val |= _1])
               | (qi::eps[_val = 0ul] >> wordGroup[_val = _1 << 32] >> '.' >> wordGroup[_val |= _1 << 16] >> '.'
                  >> wordGroup[_val |= _1])
               | (qi::eps[_val = 0ul] >> wholeAddress[_val = _1]);
}

} // namespace zt
