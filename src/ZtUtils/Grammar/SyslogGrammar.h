#pragma once

// The start of a raw log line: the RFC 3164 priority in angle brackets, and the bracketed
// Lumivane header that log collectors put in front of a forwarded event. Ordered-choice
// grammars without skipper, for text in memory and for socket buffers. Heavy (Spirit Qi):
// include only from grammar and intake sources.

#include "ZtUtils/Grammar/ParseManPage.h"
#include "ZtUtils/Values/IPGrammarTypes.h"

#include <boost/range/iterator_range.hpp>
#include <boost/spirit/include/qi_grammar.hpp>
#include <boost/spirit/include/qi_rule.hpp>
#include <boost/variant.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace zt {

namespace rfc3164 {

// "<" one to three digits ">": 0 to 999, no range check.
template <class Iterator>
class PRI : public boost::spirit::qi::grammar<Iterator, unsigned()> {
public:
    PRI();

private:
    boost::spirit::qi::rule<Iterator, unsigned()> _start;
};

} // namespace rfc3164

template <class Iterator>
struct LumivaneMessageType {
    using Range = boost::iterator_range<Iterator>;
    // IPv4 value, IPv6 value, or text (a host name).
    using DeviceAddress = boost::variant<unsigned, Ip6Val128, Range>;

    Range deviceType;
    Range lcCid;
    DeviceAddress deviceAddress;
    uint64_t time = 0;
    DeviceAddress resolvedAddress;
    Range body;

    Range const& getDeviceType() const { return deviceType; }
    Range const& getLcCid() const { return lcCid; }
    DeviceAddress const& getDeviceAddress() const { return deviceAddress; }
    uint64_t getTime() const { return time; }
    DeviceAddress const& getResolvedAddress() const { return resolvedAddress; }
    Range const& getBody() const { return body; }
};

template <class Iterator>
struct LumivaneMessage {
    using Type = LumivaneMessageType<Iterator>;
    using Range = typename Type::Range;
    using DeviceAddress = typename Type::DeviceAddress;
};

template <class Iterator>
class LumivaneMessageParse : public boost::spirit::qi::grammar<Iterator, typename LumivaneMessage<Iterator>::Type()> {
public:
    using Type = typename LumivaneMessage<Iterator>::Type;
    using Range = typename LumivaneMessage<Iterator>::Range;
    using DeviceAddress = typename LumivaneMessage<Iterator>::DeviceAddress;

    LumivaneMessageParse();

private:
    boost::spirit::qi::rule<Iterator, Type()> _start;
    boost::spirit::qi::rule<Iterator, Range()> _text;
    boost::spirit::qi::rule<Iterator, DeviceAddress()> _address;
    boost::spirit::qi::rule<Iterator, uint64_t()> _time;
    boost::spirit::qi::rule<Iterator> _ws;
};

// Parses from `first`; on success `first` stands after the match.
template <class Iterator, class Grammar, class Attribute>
bool parseWith(Iterator& first, Iterator last, Grammar const& grammar, Attribute& out);

// Instantiated in SyslogGrammar.cpp for text in memory (and for socket buffers).
extern template class rfc3164::PRI<char const*>;
extern template class LumivaneMessageParse<char const*>;
extern template bool parseWith(char const*&, char const*, rfc3164::PRI<char const*> const&, unsigned&);
extern template bool parseWith(char const*&, char const*, LumivaneMessageParse<char const*> const&,
                               LumivaneMessage<char const*>::Type&);


} // namespace zt
