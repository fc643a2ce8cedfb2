#include "ZtLogParse/Ranges.h"

namespace zt::lumivane::Ranges {

StringRange emptyStringRange()
{
    static std::string const empty;
    return StringRange(empty.begin(), empty.end());
}

} // namespace zt::lumivane::Ranges
