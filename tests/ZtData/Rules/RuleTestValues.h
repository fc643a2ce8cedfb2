#pragma once

// Typed values the rule tests build their cases from.

#include "ZtUtils/Values/Variant.h"

#include <string>

namespace zt::test {

// A value of a boundary format (ztLowerBound, ztUpperBound) with no content.
inline Variant marker(ZtVariantFormat f)
{
    Variant v;
    v.setFormat(f);
    return v;
}

inline Variant text(char const* s)
{
    return Variant(std::string(s), ztText);
}

// A C value held in the given format: `constexpr auto u8 = typed<uint8, ztUInt8>;`.
template <class T, ZtVariantFormat F>
Variant typed(T v)
{
    return Variant(v, F);
}

} // namespace zt::test
