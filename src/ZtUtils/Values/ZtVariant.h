#pragma once

// Plain records of a typed value. Other records embed ZtVariant and memory pages hold it, so its
// layout is fixed: format, size and 256 value bytes, packed without gaps (260 bytes).

#include "ZtUtils/Values/uint128.h"

#include <cstdint>

namespace zt {
using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using float32 = float;
using float64 = double;
} // namespace zt

// Format codes of a typed value (stored in 16 bits).
enum ZtVariantFormat
{
    ztUndefined = 0,
    ztInt8 = 1,
    ztUInt8 = 2,
    ztInt16 = 3,
    ztUInt16 = 4,
    ztInt32 = 5,
    ztUInt32 = 6,
    ztInt64 = 7,
    ztUInt64 = 8,
    ztUInt128 = 9,
    ztFloat32 = 10,
    ztFloat64 = 11,
    ztTimeT = 32,
    ztDayOfWeek = 33,
    ztHourOfDay = 34,
    ztBinary = 64,
    ztText = 65,
    ztIPv4 = 128,
    ztIPv6 = 129,
    ztMAC = 130,
    ztIPv4CIDR = 131,
    ztRtp = 140,
    ztLowerBound = 500,
    ztUpperBound = 501,
};

// Largest inline value and largest Text or Binary value.
constexpr uint16_t ztVariantMaxSize = 256;
constexpr uint16_t ztVariantExtMaxSize = 65535;

enum ZtVariantDays : int8_t
{
    ztSunday = 0,
    ztMonday = 1,
    ztTuesday = 2,
    ztWednesday = 3,
    ztThursday = 4,
    ztFriday = 5,
    ztSaturday = 6,
};

// Boundary of a relative time period.
enum ZtRelativeTimeBoundary : int32_t
{
    ztEarliest = 0,
    ztLatest = 1,
    ztNow = 2,
};

#pragma pack(push, 1)

// Relative time period: a boundary and a count of seconds, 12 bytes without a gap.
struct ztrtp_
{
    ZtRelativeTimeBoundary boundary;
    uint64_t seconds;
};

// IPv4 block as a typed value holds it: the address (first octet most significant), then the prefix length.
struct ztipv4cidr_
{
    uint32_t address;
    uint8_t prefix;
};

struct ZtValTagInt8 {};
struct ZtValTagUInt8 {};
struct ZtValTagInt16 {};
struct ZtValTagUInt16 {};
struct ZtValTagInt32 {};
struct ZtValTagUInt32 {};
struct ZtValTagInt64 {};
struct ZtValTagUInt64 {};
struct ZtValTagUInt128 {};
struct ZtValTagFloat32 {};
struct ZtValTagFloat64 {};
struct ZtValTagTime {};
struct ZtValTagVariantDays {};

// The raw value bytes; every member starts at the first byte. Longer Text and Binary values keep their
// heap buffer's address in xdata.
union ZtValue
{
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    ztuint128 u128;
    float f32;
    double f64;
    int64_t time;
    ZtVariantDays day;
    uint8_t* xdata;
    uint8_t bytes[256];

    ZtValue() : u64(0) {}
    ZtValue(int8_t v, ZtValTagInt8) : i8(v) {}
    ZtValue(uint8_t v, ZtValTagUInt8) : u8(v) {}
    ZtValue(int16_t v, ZtValTagInt16) : i16(v) {}
    ZtValue(uint16_t v, ZtValTagUInt16) : u16(v) {}
    ZtValue(int32_t v, ZtValTagInt32) : i32(v) {}
    ZtValue(uint32_t v, ZtValTagUInt32) : u32(v) {}
    ZtValue(int64_t v, ZtValTagInt64) : i64(v) {}
    ZtValue(uint64_t v, ZtValTagUInt64) : u64(v) {}
    ZtValue(ztuint128 v, ZtValTagUInt128) : u128(v) {}
    ZtValue(float v, ZtValTagFloat32) : f32(v) {}
    ZtValue(double v, ZtValTagFloat64) : f64(v) {}
    ZtValue(int64_t v, ZtValTagTime) : time(v) {}
    ZtValue(ZtVariantDays v, ZtValTagVariantDays) : day(v) {}
};

// The plain typed value record: format code, value size, value bytes.
struct ZtVariant
{
    uint16_t format;
    uint16_t size;
    ZtValue value;
};

#pragma pack(pop)

static_assert(sizeof(ztrtp_) == 12);
static_assert(sizeof(ztipv4cidr_) == 5);
static_assert(sizeof(ZtValue) == 256);
static_assert(sizeof(ZtVariant) == 260);
