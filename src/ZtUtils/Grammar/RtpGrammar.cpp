#include "ZtUtils/Grammar/RtpGrammar.h"

#include <boost/phoenix/bind/bind_function.hpp>
#include <boost/phoenix/core.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/spirit/include/qi.hpp>

namespace zt {
namespace detail {

RtpGrammarRelativeTimeBoundaries::RtpGrammarRelativeTimeBoundaries()
    : boost::spirit::qi::symbols<char, ZtRelativeTimeBoundary>(std::string("time boundaries"))
{
    add("earliest", ztEarliest)("latest", ztLatest)("now", ztNow);
}

namespace {

// The record is packed: it is assigned whole, never through references to its fields.
ztrtp_ makeRtp(ZtRelativeTimeBoundary boundary, uint64_t seconds)
{
    ztrtp_ rtp;
    rtp.boundary = boundary;
    rtp.seconds = seconds;
    return rtp;
}

} // namespace
} // namespace detail

template <typename Iterator>
RtpGrammar<Iterator> const& RtpGrammar<Iterator>::instance()
{
    static RtpGrammar const grammar;
    return grammar;
}

template <typename Iterator>
RtpGrammar<Iterator>::RtpGrammar() : RtpGrammar::base_type(_start, "start")
{
    namespace qi = boost::spirit::qi;
    namespace phx = boost::phoenix;
    using qi::_1;
    using qi::_2;
    using qi::_a;
    using qi::_b;
    using qi::_val;
    using qi::eps;
    using qi::lit;

    // Unsigned 64-bit; a number that does not fit fails.
    qi::uint_parser<uint64_t, 10, 1, -1> const number;

    // Units in the order h, m, s, each at most once; the first alternative that matches wins, each from zero.
    // A count is kept only once its unit letter has matched: a failed optional part leaves nothing behind.
    _duration = (eps[(_a = 0u, _b = 0u)] >> -(number >> 'h')[_a = _1] >> -(number >> 'm')[_b = _1]
                 >> (number >> 's')[_val = _a * 3600u + _b * 60u + _1])
                | (eps[_a = 0u] >> -(number >> 'h')[_a = _1] >> (number >> 'm')[_val = _a * 3600u + _1 * 60u])
                | (number >> 'h')[_val = _1 * 3600u];
    _duration.name("duration");

    _start = (lit("rtp") >> '(' >> _boundaries >> ',' >> _duration >> ')')[_val = phx::bind(&detail::makeRtp, _1, _2)];
}

template class RtpGrammar<char const*>;

} // namespace zt
