#pragma once

// Comparisons of typed values across numeric formats. Nothing is widened into a common type: the
// right operand is converted into the left operand's type with a range check, and an overflow
// decides the comparison by its direction. The session's value always stands on the left.

#include "ZtUtils/Values/Variant.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>

namespace zt {

inline bool numeric_format(unsigned format)
{
    return format >= 1 && format <= 63;
}
inline bool has_numeric_format(Variant const& v)
{
    return numeric_format(v.format());
}
inline bool boundary_format(unsigned format)
{
    return format == ztLowerBound || format == ztUpperBound;
}
inline bool has_boundary_format(Variant const& v)
{
    return boundary_format(v.format());
}
inline bool temporal_format(unsigned format)
{
    return format == ztTimeT || format == ztRtp;
}
inline bool unsigned_integer_format(unsigned format)
{
    return format == ztUInt8 || format == ztUInt16 || format == ztUInt32 || format == ztUInt64;
}
// Either a marker, equal, both numeric or both temporal.
inline bool compatible_formats(unsigned a, unsigned b)
{
    return boundary_format(a) || boundary_format(b) || a == b || (numeric_format(a) && numeric_format(b)) ||
           (temporal_format(a) && temporal_format(b));
}

// Range-checked conversion with truncation toward zero. The lowest value of a signed target
// converts (it is representable, whatever rounding the floating bound computation would do).
template <class To, class From>
boost::numeric::range_check_result convert(From in, To& out)
{
    using boost::numeric::cInRange;
    using boost::numeric::cNegOverflow;
    using boost::numeric::cPosOverflow;
    if constexpr (std::is_same_v<To, From>) {
        out = in;
        return cInRange;
    } else if constexpr (std::is_integral_v<To> && std::is_integral_v<From>) {
        out = static_cast<To>(in);
        if (std::cmp_less(in, std::numeric_limits<To>::min()))
            return cNegOverflow;
        if (std::cmp_greater(in, std::numeric_limits<To>::max()))
            return cPosOverflow;
        return cInRange;
    } else if constexpr (std::is_integral_v<To>) {
        // Floating to integer: NaN has no integer; callers test for it before comparing.
        if (std::isnan(in)) {
            out = 0;
            return cPosOverflow;
        }
        From const t = std::trunc(in);
        if (t < static_cast<From>(std::numeric_limits<To>::min())) {
            out = std::numeric_limits<To>::min();
            return cNegOverflow;
        }
        if (t >= std::ldexp(From(1), std::numeric_limits<To>::digits)) {
            out = std::numeric_limits<To>::max();
            return cPosOverflow;
        }
        out = static_cast<To>(t);
        return cInRange;
    } else if constexpr (std::is_integral_v<From> || sizeof(To) > sizeof(From)) {
        out = static_cast<To>(in);
        return cInRange;
    } else {
        // double to float
        if (in < -static_cast<From>(std::numeric_limits<To>::max())) {
            out = std::numeric_limits<To>::lowest();
            return cNegOverflow;
        }
        if (in > static_cast<From>(std::numeric_limits<To>::max())) {
            out = std::numeric_limits<To>::max();
            return cPosOverflow;
        }
        out = static_cast<To>(in);
        return cInRange;
    }
}

// After a conversion from double: the extreme finite doubles become the extreme finite floats.
template <class T>
boost::numeric::range_check_result double_to_float_bounds(boost::numeric::range_check_result r, double in, T& out)
{
    if constexpr (std::is_same_v<T, float>) {
        if (r == boost::numeric::cNegOverflow && in == std::numeric_limits<double>::lowest()) {
            out = std::numeric_limits<float>::lowest();
            return boost::numeric::cInRange;
        }
        if (r == boost::numeric::cPosOverflow && in == std::numeric_limits<double>::max()) {
            out = std::numeric_limits<float>::max();
            return boost::numeric::cInRange;
        }
    }
    (void)in;
    (void)out;
    return r;
}

namespace detail {
template <class R>
bool isNaN(R r)
{
    if constexpr (std::is_floating_point_v<R>)
        return std::isnan(r);
    else
        return false;
}
} // namespace detail

struct converting_equal {
    struct nonconverting {};
    template <class L, class R>
    bool operator()(L a, R b) const
    {
        if (detail::isNaN(b))
            return false;
        L t{};
        return convert(b, t) == boost::numeric::cInRange && a == t;
    }
};

namespace detail {
// cmp(a, b) with b read as L; whenAbove is the answer when b lies above L's range (its opposite below it).
template <class L, class R, class Cmp>
bool convertingOrder(L a, R b, bool whenAbove, Cmp cmp)
{
    if (isNaN(b))
        return false;
    L t{};
    switch (convert(b, t)) {
    case boost::numeric::cPosOverflow:
        return whenAbove;
    case boost::numeric::cNegOverflow:
        return !whenAbove;
    default:
        return cmp(a, t);
    }
}
} // namespace detail

struct converting_less {
    struct nonconverting {};
    template <class L, class R>
    bool operator()(L a, R b) const
    {
        return detail::convertingOrder(a, b, true, std::less<>{});
    }
};

struct converting_greater {
    struct nonconverting {};
    template <class L, class R>
    bool operator()(L a, R b) const
    {
        return detail::convertingOrder(a, b, false, std::greater<>{});
    }
};

bool numeric_equal(Variant const& a, Variant const& b);
bool numeric_less(Variant const& a, Variant const& b);
bool numeric_greater(Variant const& a, Variant const& b);
inline bool numeric_less_or_equal(Variant const& a, Variant const& b)
{
    return !numeric_greater(a, b);
}
inline bool numeric_greater_or_equal(Variant const& a, Variant const& b)
{
    return !numeric_less(a, b);
}

// numeric_less and numeric_greater of a UInt16 value a (a length) against b, without building a
// typed value for a.
bool numeric_less(uint16 a, Variant const& b);
bool numeric_greater(uint16 a, Variant const& b);

// A C value a against a typed value b (read in its own type).
bool converting_compare(uint64 a, Variant const& b, converting_equal op);
bool converting_compare(uint16 a, Variant const& b, converting_equal op);

// v converted into the target format when it fits; otherwise (and for formats without a C type
// in the value table) an unchanged copy.
Variant convert_numeric_variant(ZtVariantFormat target, Variant const& v);

// Ordering of value pointers by numeric_less of the values.
struct p_less {
    bool operator()(Variant const* a, Variant const* b) const { return numeric_less(*a, *b); }
};

} // namespace zt
