// The one place where the IPv4, IPv4 block and MAC grammars are compiled for the iterator types in use.

#include "ZtUtils/Grammar/IPGrammarsImpl.h"

#include <boost/range/iterator_range.hpp>

#include <string_view>

namespace zt {

template class IPv4Parse<char const*>;
template class IPv4Parse<std::string::const_iterator>;
template class IPv4Parse<std::string::iterator>;
template class IPv4Parse<std::vector<char>::const_iterator>;
template class IPv4CidrParse<char const*>;
template class IPv4CidrParse<std::string::const_iterator>;
template class MacParse<char const*>;

template std::optional<unsigned int> parseIPv4(std::string const&);
template std::optional<unsigned int> parseIPv4(std::string_view const&);
template std::optional<unsigned int> parseIPv4(boost::iterator_range<char const*> const&);
template std::optional<unsigned int> parseIPv4(boost::iterator_range<std::string::const_iterator> const&);
template std::optional<IPv4Cidr> parseIPv4Cidr(std::string const&);
template std::optional<unsigned long> parseMac(boost::iterator_range<char const*> const&);

} // namespace zt
