#pragma once

// Rule definitions of the syslog header grammars; included by the sources that instantiate them.

#include "ZtUtils/Grammar/IPGrammarsImpl.h"
#include "ZtUtils/Grammar/IPv6GrammarsImpl.h"
#include "ZtUtils/Grammar/SyslogGrammar.h"

#include <boost/fusion/include/adapt_struct.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/spirit/include/qi.hpp>

BOOST_FUSION_ADAPT_TPL_STRUCT((Iterator), (zt::LumivaneMessageType)(Iterator),
                              (typename zt::LumivaneMessageType<Iterator>::Range, deviceType)
                              (typename zt::LumivaneMessageType<Iterator>::Range, lcCid)
                              (typename zt::LumivaneMessageType<Iterator>::DeviceAddress, deviceAddress)
                              (uint64_t, time)
                              (typename zt::LumivaneMessageType<Iterator>::DeviceAddress, resolvedAddress)
                              (typename zt::LumivaneMessageType<Iterator>::Range, body))

namespace zt {

namespace rfc3164 {

template <class Iterator>
PRI<Iterator>::PRI() : PRI::base_type(_start, "PRI")
{
    namespace qi = boost::spirit::qi;
    _start = qi::lit('<') >> qi::uint_parser<unsigned, 10, 1, 3>() >> qi::lit('>');
}

} // namespace rfc3164

template <class Iterator>
LumivaneMessageParse<Iterator>::LumivaneMessageParse() : LumivaneMessageParse::base_type(_start, "LUMIVANE")
{
    namespace qi = boost::spirit::qi;
    using qi::_1;
    using qi::_val;
    _ws = qi::char_(" \t\n\v\f\r");
    _text = qi::lit('[') >> qi::raw[*(qi::char_ - ']')] >> qi::lit(']');
    _address = qi::lit('[') >> *_ws >>
               (IPv4Parse<Iterator>::instance()[_val = _1] >> *_ws | IPv6Parse<Iterator>::instance()[_val = _1] >> *_ws |
                qi::raw[*(qi::char_ - ']')][_val = _1]) >>
               qi::lit(']');
    _time = qi::lit('[') >> qi::uint_parser<uint64_t, 10, 1, -1>() >> qi::lit(']');
    _start = _text >> *_ws >> _text >> *_ws >> _address >> *_ws >> _time >> *_ws >> _address >> *_ws >>
             qi::raw[*qi::char_];
}

template <class Iterator, class Grammar, class Attribute>
bool parseWith(Iterator& first, Iterator last, Grammar const& grammar, Attribute& out)
{
    Iterator it = first;
    if (!boost::spirit::qi::parse(it, last, grammar, out))
        return false;
    first = it;
    return true;
}

} // namespace zt
