#include "ZtUtils/Grammar/InternetTimestampGrammar.h"

#include <boost/fusion/include/at_c.hpp>
#include <boost/fusion/include/vector.hpp>
#include <boost/phoenix/bind/bind_function.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/spirit/include/qi.hpp>

namespace zt {

namespace qi = boost::spirit::qi;
namespace ph = boost::phoenix;

namespace {

using Triple = boost::fusion::vector<unsigned, unsigned, unsigned>;
using TailAttr = boost::fusion::vector<Triple, boost::posix_time::time_duration>;

void storeDate(InternetTimestamp& out, Triple const& date)
{
    std::tm& t = std::get<0>(out);
    t.tm_year = static_cast<int>(boost::fusion::at_c<0>(date)) - 1900;
    t.tm_mon = static_cast<int>(boost::fusion::at_c<1>(date)) - 1;
    t.tm_mday = static_cast<int>(boost::fusion::at_c<2>(date));
}

void storeTail(InternetTimestamp& out, TailAttr const& tail)
{
    std::tm& t = std::get<0>(out);
    Triple const& time = boost::fusion::at_c<0>(tail);
    t.tm_hour = static_cast<int>(boost::fusion::at_c<0>(time));
    t.tm_min = static_cast<int>(boost::fusion::at_c<1>(time));
    t.tm_sec = static_cast<int>(boost::fusion::at_c<2>(time));
    std::get<1>(out) = boost::fusion::at_c<1>(tail);
}

boost::posix_time::time_duration makeOffset(char sign, unsigned hours, unsigned minutes)
{
    boost::posix_time::time_duration d = boost::posix_time::hours(hours) + boost::posix_time::minutes(minutes);
    return sign == '-' ? -d : d;
}

boost::posix_time::time_duration zeroOffset()
{
    return boost::posix_time::time_duration(0, 0, 0);
}

} // namespace

template <class Iterator>
struct InternetTimestampGrammar<Iterator>::Impl : qi::grammar<Iterator, InternetTimestamp()> {
    Impl() : Impl::base_type(start)
    {
        using qi::_1;
        using qi::_2;
        using qi::_3;
        using qi::_val;
        using qi::lit;

        date = digit4 >> lit('-') >> digit2 >> lit('-') >> digit2;
        fraction = lit('.') >> +qi::digit;
        time = digit2 >> lit(':') >> digit2 >> lit(':') >> digit2 >> -fraction;
        numOffset = (qi::char_("+-") >> digit2 >> lit(':') >> digit2)[_val = ph::bind(&makeOffset, _1, _2, _3)];
        // Both alternatives assign: a semantic action in one turns off automatic propagation for the rule.
        offset = (lit('Z') | lit('z'))[_val = ph::bind(&zeroOffset)] | numOffset[_val = _1];
        tail = time >> offset;
        start = date[ph::bind(&storeDate, _val, _1)] >> (lit('T') | lit('t')) >> tail[ph::bind(&storeTail, _val, _1)];
    }

    qi::uint_parser<unsigned, 10, 4, 4> digit4;
    qi::uint_parser<unsigned, 10, 2, 2> digit2;
    qi::rule<Iterator, InternetTimestamp()> start;
    qi::rule<Iterator, TailAttr()> tail;
    qi::rule<Iterator, Triple()> date;
    qi::rule<Iterator, Triple()> time;
    qi::rule<Iterator, boost::posix_time::time_duration()> offset;
    qi::rule<Iterator, boost::posix_time::time_duration()> numOffset;
    qi::rule<Iterator> fraction;
};

template <class Iterator>
InternetTimestampGrammar<Iterator>::InternetTimestampGrammar()
    : InternetTimestampGrammar::base_type(_start), _impl(std::make_unique<Impl>())
{
    _start = *_impl;
}

template <class Iterator>
InternetTimestampGrammar<Iterator>::~InternetTimestampGrammar() = default;

template class InternetTimestampGrammar<char const*>;

bool parseInternetTimestamp(char const*& first, char const* last, InternetTimestamp& out)
{
    static InternetTimestampGrammar<char const*> const grammar;
    char const* it = first;
    if (!qi::parse(it, last, grammar, out))
        return false;
    first = it;
    return true;
}

} // namespace zt
