#pragma once

// The smallest and largest value of each format, as constants built once and only read afterwards.
// Rtp borrows the TimeT bounds; Undefined, Binary, Text, IPv4CIDR and the markers have none.

#include "ZtUtils/Values/Variant.h"

namespace zt {

// Lowest finite value of a signed or floating format.
template <ZtVariantFormat F>
struct MinVariantValueNumericLowest
{
    static Variant const variant;
};

// Zero, for unsigned formats, TimeT and IPv4.
template <ZtVariantFormat F>
struct MinVariantValueNumericZero
{
    static Variant const variant;
};

// Largest value of a numeric format, TimeT and IPv4.
template <ZtVariantFormat F>
struct MaxVariantValueNumeric
{
    static Variant const variant;
};

// Bounds of DayOfWeek, HourOfDay, MAC, UInt128 and IPv6.
template <ZtVariantFormat F>
struct MinVariantValue
{
    static Variant const variant;
};

template <ZtVariantFormat F>
struct MaxVariantValue
{
    static Variant const variant;
};

// The 128-bit bounds from which the UInt128 and IPv6 constants are built.
template <>
struct MinVariantValue<ztUInt128>
{
    static uint128 const value;
    static Variant const variant;
};

template <>
struct MinVariantValue<ztIPv6>
{
    static uint128 const value;
    static Variant const variant;
};

template <>
struct MaxVariantValueNumeric<ztUInt128>
{
    static uint128 const value;
};

template <>
struct MaxVariantValueNumeric<ztIPv6>
{
    static uint128 const value;
};

template <> Variant const MinVariantValueNumericLowest<ztInt8>::variant;
template <> Variant const MinVariantValueNumericLowest<ztInt16>::variant;
template <> Variant const MinVariantValueNumericLowest<ztInt32>::variant;
template <> Variant const MinVariantValueNumericLowest<ztInt64>::variant;
template <> Variant const MinVariantValueNumericLowest<ztFloat32>::variant;
template <> Variant const MinVariantValueNumericLowest<ztFloat64>::variant;
template <> Variant const MinVariantValueNumericZero<ztUInt8>::variant;
template <> Variant const MinVariantValueNumericZero<ztUInt16>::variant;
template <> Variant const MinVariantValueNumericZero<ztUInt32>::variant;
template <> Variant const MinVariantValueNumericZero<ztUInt64>::variant;
template <> Variant const MinVariantValueNumericZero<ztTimeT>::variant;
template <> Variant const MinVariantValueNumericZero<ztIPv4>::variant;
template <> Variant const MaxVariantValueNumeric<ztInt8>::variant;
template <> Variant const MaxVariantValueNumeric<ztUInt8>::variant;
template <> Variant const MaxVariantValueNumeric<ztInt16>::variant;
template <> Variant const MaxVariantValueNumeric<ztUInt16>::variant;
template <> Variant const MaxVariantValueNumeric<ztInt32>::variant;
template <> Variant const MaxVariantValueNumeric<ztUInt32>::variant;
template <> Variant const MaxVariantValueNumeric<ztInt64>::variant;
template <> Variant const MaxVariantValueNumeric<ztUInt64>::variant;
template <> Variant const MaxVariantValueNumeric<ztFloat32>::variant;
template <> Variant const MaxVariantValueNumeric<ztFloat64>::variant;
template <> Variant const MaxVariantValueNumeric<ztTimeT>::variant;
template <> Variant const MaxVariantValueNumeric<ztIPv4>::variant;
template <> Variant const MinVariantValue<ztDayOfWeek>::variant;
template <> Variant const MinVariantValue<ztHourOfDay>::variant;
template <> Variant const MinVariantValue<ztMAC>::variant;
template <> Variant const MaxVariantValue<ztDayOfWeek>::variant;
template <> Variant const MaxVariantValue<ztHourOfDay>::variant;
template <> Variant const MaxVariantValue<ztMAC>::variant;
template <> Variant const MaxVariantValue<ztUInt128>::variant;
template <> Variant const MaxVariantValue<ztIPv6>::variant;

} // namespace zt
