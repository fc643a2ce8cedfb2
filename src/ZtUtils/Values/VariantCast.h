#pragma once

// Range-checked numeric conversion used by the typed value's constructors and conversions.

#include <boost/numeric/conversion/cast.hpp>

#include <cmath>
#include <type_traits>

namespace zt {

// boost::numeric_cast (truncation toward zero, overflow errors outside the target's range), and a NaN
// refused for integer targets, where converting it would be undefined.
template <class Target, class Source>
Target numericCast(Source value)
{
    if constexpr (std::is_floating_point_v<Source> && std::is_integral_v<Target>) {
        if (std::isnan(value))
            throw boost::numeric::bad_numeric_cast();
    }
    return boost::numeric_cast<Target>(value);
}

} // namespace zt
