#pragma once

// RFC 3339 date-time grammar ("1985-04-12T23:20:50.52Z"). Only recognises and splits the
// text: calendar ranges are not checked and the offset is not applied. Heavy (Spirit Qi):
// include only from grammar sources.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/spirit/include/qi_grammar.hpp>
#include <boost/spirit/include/qi_rule.hpp>

#include <ctime>
#include <memory>
#include <tuple>

namespace zt {

// Broken-down time (year, month, day, hour, minute, second set) and the written zone offset.
using InternetTimestamp = std::tuple<std::tm, boost::posix_time::time_duration>;

template <class Iterator>
class InternetTimestampGrammar : public boost::spirit::qi::grammar<Iterator, InternetTimestamp()> {
public:
    struct Impl;

    InternetTimestampGrammar();
    ~InternetTimestampGrammar();
    InternetTimestampGrammar(InternetTimestampGrammar const&) = delete;
    InternetTimestampGrammar& operator=(InternetTimestampGrammar const&) = delete;

private:
    std::unique_ptr<Impl> _impl;
    boost::spirit::qi::rule<Iterator, InternetTimestamp()> _start;
};

extern template class InternetTimestampGrammar<char const*>;

// Convenience: parses [first, last) from the start; on success `first` stands after the offset.
bool parseInternetTimestamp(char const*& first, char const* last, InternetTimestamp& out);

} // namespace zt
