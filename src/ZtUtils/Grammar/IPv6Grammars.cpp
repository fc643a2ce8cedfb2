// The one place where the IPv6 grammars are compiled for the iterator types in use.

#include "ZtUtils/Grammar/IPv6GrammarsImpl.h"

#include <boost/io/ios_state.hpp>
#include <boost/range/iterator_range.hpp>

#include <iomanip>
#include <ostream>
#include <string_view>

namespace zt {

template class IPv6Parse<char const*>;
template class IPv6Parse<std::string::const_iterator>;
template class IPv6Parse<std::string::iterator>;
template class IPv6Parse<std::vector<char>::const_iterator>;
template class IPv6CidrParse<char const*>;

template std::optional<Ip6Val128> parseIPv6(std::string const&);
template std::optional<Ip6Val128> parseIPv6(std::string_view const&);
template std::optional<Ip6Val128> parseIPv6(boost::iterator_range<char const*> const&);
template std::optional<Ip6Val128> parseIPv6(boost::iterator_range<std::string::const_iterator> const&);
template std::optional<Ip6Val128> parseIPv6(boost::iterator_range<std::string::iterator> const&);
template std::optional<Ip6Val128> parseIPv6(boost::iterator_range<std::vector<char>::const_iterator> const&);

} // namespace zt

std::ostream& operator<<(std::ostream& out, Ip6Val128 const& value)
{
    boost::io::ios_flags_saver const flags(out);
    out << std::hex << std::setfill('0');
    uint64_t const words[2] = {value.high, value.low};
    for (int w = 0; w < 2; ++w) {
        for (int shift = 48; shift >= 0; shift -= 16) {
            if (w != 0 || shift != 48) {
                out << ':';
            }
            out << std::setw(4) << ((words[w] >> shift) & 0xFFFF);
        }
    }
    return out;
}
