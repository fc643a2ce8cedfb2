#include "ZtData/Rules/NumericCompare.h"

#include "ZtCore/Assert.h"

namespace zt {

namespace {

// Calls f with the value read in its C type; false for a format without a row in the value table
// (UInt128 and unlisted numeric codes), which is never a real comparison.
template <class F>
bool visitNumeric(Variant const& v, F&& f)
{
    switch (v.format()) {
    case ztInt8:
        return f(v.getInt8());
    case ztUInt8:
    case ztDayOfWeek:
    case ztHourOfDay:
        return f(v.getUInt8());
    case ztInt16:
        return f(v.getInt16());
    case ztUInt16:
        return f(v.getUInt16());
    case ztInt32:
        return f(v.getInt32());
    case ztUInt32:
        return f(v.getUInt32());
    case ztInt64:
        return f(v.getInt64());
    case ztTimeT:
        return f(static_cast<int64>(v.getTime()));
    case ztUInt64:
        return f(v.getUInt64());
    case ztFloat32:
        return f(v.getFloat32());
    case ztFloat64:
        return f(v.getFloat64());
    default:
        return false;
    }
}

template <class Op>
bool sameFormat(Variant const& a, Variant const& b, Op)
{
    if constexpr (std::is_same_v<Op, converting_equal>)
        return a == b;
    else if constexpr (std::is_same_v<Op, converting_less>)
        return a < b;
    else
        return a > b;
}

template <class Op>
bool numeric_compare(Variant const& a, Variant const& b, Op op)
{
    ZtAssert(!has_boundary_format(a));
    ZtAssert(!has_boundary_format(b));
    if (a.format() == b.format())
        return sameFormat(a, b, op);
    if (!has_numeric_format(a) || !has_numeric_format(b))
        return false;
    return visitNumeric(a, [&](auto left) { return visitNumeric(b, [&](auto right) { return op(left, right); }); });
}

template <class T>
Variant makeVariant(T value, ZtVariantFormat format)
{
    Variant out;
    if constexpr (std::is_same_v<T, int8>)
        out.setInt8(value);
    else if constexpr (std::is_same_v<T, uint8>)
        out.setUInt8(value);
    else if constexpr (std::is_same_v<T, int16>)
        out.setInt16(value);
    else if constexpr (std::is_same_v<T, uint16>)
        out.setUInt16(value);
    else if constexpr (std::is_same_v<T, int32>)
        out.setInt32(value);
    else if constexpr (std::is_same_v<T, uint32>)
        out.setUInt32(value);
    else if constexpr (std::is_same_v<T, uint64>)
        out.setUInt64(value);
    else if constexpr (std::is_same_v<T, float32>)
        out.setFloat32(value);
    else if constexpr (std::is_same_v<T, float64>)
        out.setFloat64(value);
    else if (format == ztTimeT)
        out.setTime(value);
    else
        out.setInt64(value);
    return out;
}

template <class T>
Variant convertTo(ZtVariantFormat target, Variant const& v)
{
    T out{};
    boost::numeric::range_check_result r = boost::numeric::cPosOverflow;
    bool const known = visitNumeric(v, [&](auto in) {
        r = convert(in, out);
        if constexpr (std::is_same_v<decltype(in), float64>)
            r = double_to_float_bounds(r, in, out);
        return true;
    });
    if (!known || r != boost::numeric::cInRange)
        return v;
    return makeVariant<T>(out, target);
}

} // namespace

bool numeric_equal(Variant const& a, Variant const& b)
{
    if (has_boundary_format(a) || has_boundary_format(b))
        return a.format() == b.format();
    return numeric_compare(a, b, converting_equal{});
}

bool numeric_less(Variant const& a, Variant const& b)
{
    if (a.format() == b.format()) {
        if (has_boundary_format(a))
            return false;
        return numeric_compare(a, b, converting_less{});
    }
    if (a.format() == ztLowerBound || b.format() == ztUpperBound)
        return true;
    if (a.format() == ztUpperBound || b.format() == ztLowerBound)
        return false;
    return numeric_compare(a, b, converting_less{});
}

bool numeric_greater(Variant const& a, Variant const& b)
{
    if (a.format() == b.format()) {
        if (has_boundary_format(a))
            return false;
        return numeric_compare(a, b, converting_greater{});
    }
    if (a.format() == ztUpperBound || b.format() == ztLowerBound)
        return true;
    if (a.format() == ztLowerBound || b.format() == ztUpperBound)
        return false;
    return numeric_compare(a, b, converting_greater{});
}

bool numeric_less(uint16 a, Variant const& b)
{
    switch (b.format()) {
    case ztUInt16:
        return a < b.getUInt16();
    case ztLowerBound:
        return false;
    case ztUpperBound:
        return true;
    default:
        return visitNumeric(b, [&](auto right) { return converting_less{}(a, right); });
    }
}

bool numeric_greater(uint16 a, Variant const& b)
{
    switch (b.format()) {
    case ztUInt16:
        return a > b.getUInt16();
    case ztLowerBound:
        return true;
    case ztUpperBound:
        return false;
    default:
        return visitNumeric(b, [&](auto right) { return converting_greater{}(a, right); });
    }
}

bool converting_compare(uint64 a, Variant const& b, converting_equal op)
{
    return visitNumeric(b, [&](auto right) { return op(a, right); });
}

bool converting_compare(uint16 a, Variant const& b, converting_equal op)
{
    return visitNumeric(b, [&](auto right) { return op(a, right); });
}

Variant convert_numeric_variant(ZtVariantFormat target, Variant const& v)
{
    switch (v.format()) {
    case ztInt8:
    case ztUInt8:
    case ztInt16:
    case ztUInt16:
    case ztInt32:
    case ztUInt32:
    case ztInt64:
    case ztUInt64:
    case ztFloat32:
    case ztFloat64:
        break;
    default:
        return v;
    }
    switch (target) {
    case ztInt8:
        return convertTo<int8>(target, v);
    case ztUInt8:
        return convertTo<uint8>(target, v);
    case ztInt16:
        return convertTo<int16>(target, v);
    case ztUInt16:
        return convertTo<uint16>(target, v);
    case ztInt32:
        return convertTo<int32>(target, v);
    case ztUInt32:
        return convertTo<uint32>(target, v);
    case ztInt64:
    case ztTimeT:
        return convertTo<int64>(target, v);
    case ztUInt64:
        return convertTo<uint64>(target, v);
    case ztFloat32:
        return convertTo<float32>(target, v);
    case ztFloat64:
        return convertTo<float64>(target, v);
    default:
        return v;
    }
}

} // namespace zt
