#pragma once

// Entry function of the grammar fuzz target: one text through every grammar that reads outside
// text (syslog priority and forwarder header, RFC 5424 full and light, RFC 3339 timestamps,
// address and block forms, relative time periods), in memory and over a socket buffer. Grammars
// answer match or no match; they never throw.

#include "FuzzFinding.h"

#include "ZtUtils/Grammar/BufferAddressGrammar.h"
#include "ZtUtils/Grammar/IPGrammars.h"
#include "ZtUtils/Grammar/IPv6Grammars.h"
#include "ZtUtils/Grammar/InternetTimestampGrammar.h"
#include "ZtUtils/Grammar/Rfc5424Grammar.h"
#include "ZtUtils/Grammar/SyslogGrammar.h"
#include "ZtUtils/Values/VariantParse.h"

#include <boost/asio/buffer.hpp>
#include <boost/range/iterator_range.hpp>
#include <boost/spirit/include/qi_parse.hpp>

#include <string>

namespace zt::fuzz {

namespace detail {

template <class Iterator>
void parseSyslogStart(Iterator first, Iterator last)
{
    static rfc3164::PRI<Iterator> const pri;
    static LumivaneMessageParse<Iterator> const lumivane;
    static rfc5424::Zt5424LiteParse<Iterator> const lite;
    Iterator at = first;
    unsigned priority = 0;
    (void)parseWith(at, last, pri, priority);
    at = first;
    typename LumivaneMessage<Iterator>::Type header;
    (void)parseWith(at, last, lumivane, header);
    at = first;
    rfc5424::LiteType<Iterator> line;
    if (boost::spirit::qi::parse(at, last, lite, line)) {
        (void)line.getZtDataPresent();
        (void)line.getHeaderLen(boost::make_iterator_range(first, last));
    }
}

} // namespace detail

inline void fuzzGrammars(std::string const& text)
{
    try {
        char const* const begin = text.data();
        char const* const end = begin + text.size();
        detail::parseSyslogStart(begin, end);
        boost::asio::const_buffers_1 const buffer(text.data(), text.size());
        detail::parseSyslogStart(boost::asio::buffers_begin(buffer), boost::asio::buffers_end(buffer));

        Zt5424ParseHelper helper;
        (void)helper.parse(rfc5424::Range(begin, end), sharedMessageParse());

        char const* at = begin;
        InternetTimestamp timestamp;
        (void)parseInternetTimestamp(at, end, timestamp);

        boost::iterator_range<char const*> const range(begin, end);
        (void)parseIPv4(range);
        (void)parseIPv4Cidr(range);
        (void)parseMac(range);
        (void)parseIPv6(range);
        (void)parseFullRange<IPv6CidrParse<char const*>, IPv6Cidr>(range);
        (void)parseIPv4(text);
        (void)parseIPv6(text);
        (void)parseRtp(range);
        (void)ParseManPage(begin, text.size());
    } catch (...) {
        finding("a grammar threw: " + currentExceptionText());
    }
}

} // namespace zt::fuzz
