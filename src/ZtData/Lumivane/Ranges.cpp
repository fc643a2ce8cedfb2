#include "ZtData/Lumivane/Ranges.h"

namespace zt::lumivane::Ranges {

CharRange makeCharRange(std::string const& s)
{
    if (s.empty())
        return CharRange();
    return CharRange(s.c_str(), s.c_str() + s.size());
}

StringRange emptyStringRange()
{
    static std::string const empty;
    return StringRange(empty.begin(), empty.end());
}

} // namespace zt::lumivane::Ranges
