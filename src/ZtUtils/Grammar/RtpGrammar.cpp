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

// Seconds of a duration; false when they do not fit in 64 bits, so the duration fails to parse
// instead of wrapping to a short one.
bool durationSeconds(uint64_t hours, uint64_t minutes, uint64_t seconds, uint64_t& total)
{
    uint64_t h = 0;
    uint64_t m = 0;
    return !__builtin_mul_overflow(hours, uint64_t(3600), &h) && !__builtin_mul_overflow(minutes, uint64_t(60), &m) &&
           !__builtin_add_overflow(h, m, &total) && !__builtin_add_overflow(total, seconds, &total);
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
    // Seconds that do not fit in 64 bits fail the alternative.
    auto const seconds = [](auto hours, auto minutes, auto secs) {
        return qi::_pass = phx::bind(&detail::durationSeconds, hours, minutes, secs, _val);
    };
    uint64_t const zero = 0;
    _duration = (eps[(_a = zero, _b = zero)] >> -(number >> 'h')[_a = _1] >> -(number >> 'm')[_b = _1]
                 >> (number >> 's')[seconds(_a, _b, _1)])
                | (eps[_a = zero] >> -(number >> 'h')[_a = _1] >> (number >> 'm')[seconds(_a, _1, zero)])
                | (number >> 'h')[seconds(_1, zero, zero)];
    _duration.name("duration");

    _start = (lit("rtp") >> '(' >> _boundaries >> ',' >> _duration >> ')')[_val = phx::bind(&detail::makeRtp, _1, _2)];
}

template class RtpGrammar<char const*>;

} // namespace zt
