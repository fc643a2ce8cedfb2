#pragma once

// Relative time period text, "rtp(<boundary>, <duration>)", for example "rtp(latest, 1h30m)", into a ztrtp_
// record. Used with the standard white-space skipper (phrase parse, or inside a grammar that skips white space);
// inside the duration nothing is skipped. One shared read-only object exists, for const char* text.

#include "ZtUtils/Values/ZtVariant.h"

#include <boost/spirit/include/qi_char_class.hpp>
#include <boost/spirit/include/qi_grammar.hpp>
#include <boost/spirit/include/qi_rule.hpp>
#include <boost/spirit/include/qi_symbols.hpp>

#include <cstdint>

namespace zt {
namespace detail {

// The boundary keywords "earliest", "latest" and "now", matched exactly.
struct RtpGrammarRelativeTimeBoundaries : boost::spirit::qi::symbols<char, ZtRelativeTimeBoundary> {
    RtpGrammarRelativeTimeBoundaries();
};

} // namespace detail

template <typename Iterator>
class RtpGrammar : public boost::spirit::qi::grammar<Iterator, ztrtp_(), boost::spirit::standard::space_type> {
public:
    // Built on the first call (safe from any thread), then shared.
    static RtpGrammar const& instance();

    RtpGrammar(RtpGrammar const&) = delete;
    RtpGrammar& operator=(RtpGrammar const&) = delete;

private:
    RtpGrammar();

    boost::spirit::qi::rule<Iterator, ztrtp_(), boost::spirit::standard::space_type> _start;
    detail::RtpGrammarRelativeTimeBoundaries _boundaries;
    boost::spirit::qi::rule<Iterator, uint64_t(), boost::spirit::qi::locals<uint64_t, uint64_t>> _duration;
};

extern template class RtpGrammar<char const*>;

} // namespace zt
