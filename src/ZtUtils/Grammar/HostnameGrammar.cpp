#include "ZtUtils/Grammar/HostnameGrammar.h"

namespace zt {

namespace {

constexpr long MAX_NAME_LENGTH = 255;

bool isLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

bool RFC1123HostnameParser::parse(char const* first, char const* last)
{
    if (first == nullptr || last - first <= 0 || last - first > MAX_NAME_LENGTH) {
        return false;
    }
    // Each label: a letter or digit, then groups of hyphens followed by letters or digits.
    char const* at = first;
    for (;;) {
        if (at == last || !isLetterOrDigit(*at)) {
            return false;
        }
        ++at;
        while (at != last && (isLetterOrDigit(*at) || *at == '-')) {
            ++at;
        }
        if (at[-1] == '-') {
            return false;
        }
        if (at == last) {
            return true;
        }
        if (*at != '.') {
            return false;
        }
        ++at;
    }
}

} // namespace zt
