// The total order of typed values, the hash that agrees with it, and Text matching.

#include "ZtUtils/Values/IPGrammarTypes.h"
#include "ZtUtils/Values/Variant.h"

#include "ZtCore/Exception.h"
#include "ZtCore/StringUtils.h"

#include <boost/container_hash/hash.hpp>
#include <boost/regex.hpp>

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace zt {

namespace {

inline uint8_t lowerAscii(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + ('a' - 'A')) : c;
}

// Takes its operands by value: the value bytes are packed, and references to them would be misaligned.
template <class T>
int compareValues(T a, T b)
{
    return compareT(a, b);
}

// Floating order with one place for NaN: after every number, all NaNs equal. Keeps the order total
// and in step with the hash.
template <class T>
int compareFloat(T a, T b)
{
    bool const aNan = std::isnan(a), bNan = std::isnan(b);
    if (aNan || bNan)
        return aNan == bNan ? 0 : (aNan ? 1 : -1);
    return compareT(a, b);
}

// Equal floats hash alike: every NaN one value, -0 as +0.
template <class T>
std::size_t hashFloat(T v)
{
    if (std::isnan(v))
        return 0x7FC00000u;
    if (v == 0)
        v = 0;
    return boost::hash<T>()(v);
}

int compareBytes(uint8_t const* a, std::size_t aSize, uint8_t const* b, std::size_t bSize)
{
    std::size_t const n = aSize < bSize ? aSize : bSize;
    if (n != 0) {
        int const result = std::memcmp(a, b, n);
        if (result != 0)
            return result;
    }
    return aSize == bSize ? 0 : (aSize < bSize ? -1 : 1);
}

int compareText(uint8_t const* a, std::size_t aSize, uint8_t const* b, std::size_t bSize)
{
    std::size_t const n = aSize < bSize ? aSize : bSize;
    for (std::size_t i = 0; i < n; ++i) {
        int const diff = int(lowerAscii(a[i])) - int(lowerAscii(b[i]));
        if (diff != 0)
            return diff;
    }
    return aSize == bSize ? 0 : (aSize < bSize ? -1 : 1);
}

bool equalIgnoreCase(uint8_t const* a, uint8_t const* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

} // namespace

int Variant::compare(Variant const& other) const
{
    uint16_t const left = VariantData::format, right = other.VariantData::format;
    if (left != right) {
        if (left == ztLowerBound)
            return -1;
        if (left == ztUpperBound)
            return 1;
        if (right == ztLowerBound)
            return 1;
        return left < right ? -1 : 1;
    }
    ZtValue const& a = VariantData::value;
    ZtValue const& b = other.VariantData::value;
    switch (left) {
    case ztUndefined:
    case ztLowerBound:
    case ztUpperBound:
        return 0;
    case ztInt8:
    case ztDayOfWeek:
    case ztHourOfDay:
        return compareValues(a.i8, b.i8);
    case ztUInt8:
        return compareValues(a.u8, b.u8);
    case ztInt16:
        return compareValues(a.i16, b.i16);
    case ztUInt16:
        return compareValues(a.u16, b.u16);
    case ztInt32:
        return compareValues(a.i32, b.i32);
    case ztUInt32:
    case ztIPv4:
        return compareValues(a.u32, b.u32);
    case ztInt64:
    case ztTimeT:
        return compareValues(a.i64, b.i64);
    case ztUInt64:
    case ztMAC:
        return compareValues(a.u64, b.u64);
    case ztUInt128:
    case ztIPv6:
        return compareT(getUInt128(), other.getUInt128());
    case ztFloat32:
        return compareFloat<float>(a.f32, b.f32);
    case ztFloat64:
        return compareFloat<double>(a.f64, b.f64);
    case ztBinary:
        return compareBytes(cbegin(), size(), other.cbegin(), other.size());
    case ztText:
        return compareText(cbegin(), size(), other.cbegin(), other.size());
    case ztIPv4CIDR:
        return compareT(IPv4Cidr(getIPv4Cidr()), IPv4Cidr(other.getIPv4Cidr()));
    case ztRtp: {
        ztrtp_ const x = getRTP(), y = other.getRTP();
        if (int const result = compareT(static_cast<int32_t>(x.boundary), static_cast<int32_t>(y.boundary)))
            return result;
        return compareT(static_cast<uint64_t>(x.seconds), static_cast<uint64_t>(y.seconds));
    }
    default:
        ThrowException(Exception("Unknown variant format compared", "", 1), __PRETTY_FUNCTION__, __LINE__);
    }
}

std::size_t Variant::hash() const
{
    std::size_t seed = 0;
    uint16_t const fmt = VariantData::format;
    boost::hash_combine(seed, fmt);
    ZtValue const& v = VariantData::value;
    switch (fmt) {
    case ztUndefined:
        break;
    case ztInt8:
    case ztDayOfWeek:
    case ztHourOfDay:
        boost::hash_combine(seed, static_cast<int8_t>(v.i8));
        break;
    case ztUInt8:
        boost::hash_combine(seed, static_cast<uint8_t>(v.u8));
        break;
    case ztInt16:
        boost::hash_combine(seed, static_cast<int16_t>(v.i16));
        break;
    case ztUInt16:
        boost::hash_combine(seed, static_cast<uint16_t>(v.u16));
        break;
    case ztInt32:
        boost::hash_combine(seed, static_cast<int32_t>(v.i32));
        break;
    case ztUInt32:
    case ztIPv4:
        boost::hash_combine(seed, static_cast<uint32_t>(v.u32));
        break;
    case ztInt64:
    case ztTimeT:
        boost::hash_combine(seed, static_cast<int64_t>(v.i64));
        break;
    case ztUInt64:
    case ztMAC:
        boost::hash_combine(seed, static_cast<uint64_t>(v.u64));
        break;
    case ztUInt128:
    case ztIPv6:
        boost::hash_combine(seed, hash_value(getUInt128()));
        break;
    case ztFloat32:
        boost::hash_combine(seed, hashFloat(static_cast<float>(v.f32)));
        break;
    case ztFloat64:
        boost::hash_combine(seed, hashFloat(static_cast<double>(v.f64)));
        break;
    case ztBinary:
        boost::hash_range(seed, cbegin(), cend());
        break;
    case ztText:
        for (uint8_t const* p = cbegin(); p != cend(); ++p)
            boost::hash_combine(seed, lowerAscii(*p));
        break;
    case ztIPv4CIDR: {
        IPv4Cidr const block(getIPv4Cidr());
        boost::hash_combine(seed, block.begin());
        boost::hash_combine(seed, block.prefix);
        break;
    }
    default:
        ThrowException(LogicError("Unhandled variant type", "", 0), __PRETTY_FUNCTION__, __LINE__);
    }
    boost::hash_combine(seed, static_cast<uint16_t>(VariantData::size));
    return seed;
}

std::size_t hash_value(Variant const& value)
{
    return value.hash();
}

bool Variant::contains(Variant const& pattern) const
{
    if (format() != ztText)
        ThrowException(Exception("Invalid 'contains' comparison, left side value has format " +
                                     std::to_string(VariantData::format) + " instead of text. Value is: " +
                                     as<std::string>(*this),
                                 "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    if (pattern.format() != ztText)
        ThrowException(Exception("Invalid 'contains' comparison, right side value has format " +
                                     std::to_string(pattern.VariantData::format) + " instead of text. Value is: " +
                                     as<std::string>(pattern),
                                 "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    std::size_t const n = size(), m = pattern.size();
    if (m > n)
        return false;
    uint8_t const* text = cbegin();
    uint8_t const* needle = pattern.cbegin();
    for (std::size_t i = 0; i + m <= n; ++i) {
        if (equalIgnoreCase(text + i, needle, m))
            return true;
    }
    return false;
}

bool Variant::begins(Variant const& pattern) const
{
    if (format() != ztText)
        ThrowException(Exception(fmt::format("Invalid Variant 'begins': target variant is invalid type ({})",
                                              VariantData::format),
                                 "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    if (pattern.format() != ztText)
        ThrowException(Exception(fmt::format("Invalid Variant 'begins': pattern variant is invalid type ({})",
                                              pattern.VariantData::format),
                                 "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    if (pattern.size() > size())
        return false;
    return equalIgnoreCase(cbegin(), pattern.cbegin(), pattern.size());
}

bool Variant::ends(Variant const& pattern) const
{
    if (format() != ztText)
        ThrowException(Exception(fmt::format("Invalid Variant 'ends': target variant is invalid type ({})",
                                              VariantData::format),
                                 "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    if (pattern.format() != ztText)
        ThrowException(Exception(fmt::format("Invalid Variant 'ends': pattern variant is invalid type ({})",
                                              pattern.VariantData::format),
                                 "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    if (pattern.size() > size())
        return false;
    return equalIgnoreCase(cend() - pattern.size(), pattern.cbegin(), pattern.size());
}

bool Variant::regex(boost::regex const& expression) const
{
    if (format() != ztText)
        ThrowException(Exception("Variant regular expression comparison of non-string data attempted", "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    char const* first = reinterpret_cast<char const*>(cbegin());
    return boost::regex_search(first, first + size(), expression);
}

} // namespace zt
