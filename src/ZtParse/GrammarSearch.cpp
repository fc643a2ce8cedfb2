#include "ZtParse/GrammarSearch.h"

namespace zt {

BoundaryTable makeBoundaryTable(char const* notBoundaries)
{
    BoundaryTable table;
    table.set();
    for (char const* at = notBoundaries; *at != 0; ++at) {
        table.reset(static_cast<unsigned char>(*at));
    }
    return table;
}

BoundaryTable const& AnyCharacterBoundaryTable()
{
    static BoundaryTable const table = makeBoundaryTable("");
    return table;
}

} // namespace zt
