// Conversions of typed values to native types, in-place arithmetic and the bounds of each format.

#include "ZtUtils/Values/Variant.h"
#include "ZtUtils/Values/VariantBounds.h"
#include "ZtUtils/Values/VariantCast.h"

#include "ZtCore/Exception.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Grammar/SockAddr.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <fmt/format.h>

#include <arpa/inet.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace zt {

namespace {

[[noreturn]] void throwBadCast()
{
    ThrowException(Exception(fi18n("Bad cast"), "Utils", 1), __PRETTY_FUNCTION__, __LINE__);
}

[[noreturn]] void throwVariantDivisionByZero()
{
    ThrowException(ArgumentError(fi18n("Division by zero"), "Utils", 1), __PRETTY_FUNCTION__, __LINE__);
}

template <class T>
T cast(Variant const& v)
{
    switch (v.format()) {
    case ztInt8:
        return numericCast<T>(v.getInt8());
    case ztUInt8:
        return numericCast<T>(v.getUInt8());
    case ztInt16:
        return numericCast<T>(v.getInt16());
    case ztUInt16:
        return numericCast<T>(v.getUInt16());
    case ztInt32:
        return numericCast<T>(v.getInt32());
    case ztUInt32:
    case ztIPv4:
        return numericCast<T>(v.getUInt32());
    case ztInt64:
        return numericCast<T>(v.getInt64());
    case ztUInt64:
        return numericCast<T>(v.getUInt64());
    case ztTimeT:
        return numericCast<T>(v.getTime());
    case ztMAC:
        return numericCast<T>(v.getUInt64() >> 16);
    case ztFloat32:
        return numericCast<T>(v.getFloat32());
    case ztFloat64:
        return numericCast<T>(v.getFloat64());
    case ztUInt128:
    case ztIPv6: {
        uint128 const value = v.getUInt128();
        if (value.high64() != 0 || value.low64() > static_cast<uint64>(std::numeric_limits<T>::max()))
            throwBadCast();
        return static_cast<T>(value.low64());
    }
    default:
        throwBadCast();
    }
}

// Wrapping integer arithmetic without signed overflow.
template <class T>
T wrapAdd(T a, T b)
{
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}

template <class T>
T wrapMul(T a, T b)
{
    using U = std::make_unsigned_t<T>;
    using Wide = std::conditional_t<(sizeof(U) < sizeof(unsigned)), unsigned, U>;
    return static_cast<T>(static_cast<U>(static_cast<Wide>(static_cast<U>(a)) * static_cast<Wide>(static_cast<U>(b))));
}

// Division truncating toward zero; the one overflowing case (lowest / -1) wraps instead of trapping.
template <class T>
T safeDiv(T a, T b)
{
    if (b == 0)
        throwVariantDivisionByZero();
    if constexpr (std::is_signed_v<T>) {
        if (b == -1)
            return wrapMul(a, T(-1));
    }
    return static_cast<T>(a / b);
}

enum class Op { add, mul, div };

template <class T>
T apply(Op op, T a, T b)
{
    if constexpr (std::is_floating_point_v<T>) {
        switch (op) {
        case Op::add:
            return a + b;
        case Op::mul:
            return a * b;
        default:
            return a / b;
        }
    } else {
        switch (op) {
        case Op::add:
            return wrapAdd(a, b);
        case Op::mul:
            return wrapMul(a, b);
        default:
            return safeDiv(a, b);
        }
    }
}

[[noreturn]] void throwUnsupported(Op op, uint16_t format)
{
    char const* const id = op == Op::add   ? "Unsupported Variant format %1% for addition operator"
                           : op == Op::mul ? "Unsupported Variant format %1% for multiplication operator"
                                           : "Unsupported Variant format %1% for division operator";
    ThrowException(LogicError(fi18n(id, static_cast<unsigned>(format)), "", 0), __PRETTY_FUNCTION__, __LINE__);
}

void arithmetic(Variant& self, Variant const& other, Op op)
{
    // Converting the right side first leaves this value unchanged when that fails.
    switch (self.format()) {
    case ztInt8:
        self.setInt8(apply(op, self.getInt8(), as<int8>(other)));
        break;
    case ztUInt8:
        self.setUInt8(apply(op, self.getUInt8(), as<uint8>(other)));
        break;
    case ztInt16:
        self.setInt16(apply(op, self.getInt16(), as<int16>(other)));
        break;
    case ztUInt16:
        self.setUInt16(apply(op, self.getUInt16(), as<uint16>(other)));
        break;
    case ztInt32:
        self.setInt32(apply(op, self.getInt32(), as<int32>(other)));
        break;
    case ztUInt32:
        self.setUInt32(apply(op, self.getUInt32(), as<uint32>(other)));
        break;
    case ztInt64:
        self.setInt64(apply(op, self.getInt64(), as<int64>(other)));
        break;
    case ztTimeT:
        self.setTime(apply(op, self.getTime(), as<int64>(other)));
        break;
    case ztUInt64:
        self.setUInt64(apply(op, self.getUInt64(), as<uint64>(other)));
        break;
    case ztUInt128: {
        uint128 const right = as<uint128>(other);
        uint128 value = self.getUInt128();
        if (op == Op::add)
            value += right;
        else if (op == Op::mul)
            value *= right;
        else
            value /= right;
        self.setUInt128(value);
        break;
    }
    case ztFloat32:
        self.setFloat32(apply(op, self.getFloat32(), as<float32>(other)));
        break;
    case ztFloat64:
        self.setFloat64(apply(op, self.getFloat64(), as<float64>(other)));
        break;
    default:
        throwUnsupported(op, self.format());
    }
}

} // namespace

template <> int8 as<int8>(Variant const& value) { return cast<int8>(value); }
template <> uint8 as<uint8>(Variant const& value) { return cast<uint8>(value); }
template <> int16 as<int16>(Variant const& value) { return cast<int16>(value); }
template <> uint16 as<uint16>(Variant const& value) { return cast<uint16>(value); }
template <> int32 as<int32>(Variant const& value) { return cast<int32>(value); }
template <> uint32 as<uint32>(Variant const& value) { return cast<uint32>(value); }
template <> int64 as<int64>(Variant const& value) { return cast<int64>(value); }
template <> uint64 as<uint64>(Variant const& value) { return cast<uint64>(value); }

// Signed sources are sign-extended to 128 bits, so that -1 stays -1 in two's complement.
template <>
uint128 as<uint128>(Variant const& value)
{
    auto const fromSigned = [](int64 v) {
        uint128 result;
        result = static_cast<long>(v);
        return result;
    };
    switch (value.format()) {
    case ztInt8:
        return fromSigned(value.getInt8());
    case ztInt16:
        return fromSigned(value.getInt16());
    case ztInt32:
        return fromSigned(value.getInt32());
    case ztInt64:
        return fromSigned(value.getInt64());
    case ztUInt8:
        return uint128(static_cast<uint64>(value.getUInt8()));
    case ztUInt16:
        return uint128(static_cast<uint64>(value.getUInt16()));
    case ztUInt32:
    case ztIPv4:
        return uint128(static_cast<uint64>(value.getUInt32()));
    case ztUInt64:
        return uint128(value.getUInt64());
    case ztMAC:
        return uint128(value.getUInt64() >> 16);
    case ztUInt128:
    case ztIPv6:
        return value.getUInt128();
    default:
        throwBadCast();
    }
}

template <>
float32 as<float32>(Variant const& value)
{
    switch (value.format()) {
    case ztInt8:
        return static_cast<float32>(value.getInt8());
    case ztUInt8:
    case ztDayOfWeek:
        return static_cast<float32>(value.getUInt8());
    case ztInt16:
        return static_cast<float32>(value.getInt16());
    case ztUInt16:
        return static_cast<float32>(value.getUInt16());
    case ztInt32:
        return static_cast<float32>(value.getInt32());
    case ztUInt32:
        return static_cast<float32>(value.getUInt32());
    case ztInt64:
        return static_cast<float32>(value.getInt64());
    case ztUInt64:
        return static_cast<float32>(value.getUInt64());
    case ztUInt128:
        return value.getUInt128().toFloat();
    case ztFloat32:
        return value.getFloat32();
    case ztFloat64: {
        float64 const d = value.getFloat64();
        float32 const f = static_cast<float32>(d);
        if (static_cast<float64>(f) != d)
            throwBadCast();
        return f;
    }
    default:
        throwBadCast();
    }
}

template <>
float64 as<float64>(Variant const& value)
{
    switch (value.format()) {
    case ztInt8:
        return value.getInt8();
    case ztUInt8:
    case ztDayOfWeek:
        return value.getUInt8();
    case ztInt16:
        return value.getInt16();
    case ztUInt16:
        return value.getUInt16();
    case ztInt32:
        return value.getInt32();
    case ztUInt32:
        return value.getUInt32();
    case ztInt64:
        return static_cast<float64>(value.getInt64());
    case ztUInt64:
        return static_cast<float64>(value.getUInt64());
    case ztUInt128:
        return value.getUInt128().toDouble();
    case ztFloat32:
        return value.getFloat32();
    case ztFloat64:
        return value.getFloat64();
    case ztTimeT:
        return static_cast<float64>(value.getTime());
    default:
        throwBadCast();
    }
}

template <>
boost::posix_time::ptime as<boost::posix_time::ptime>(Variant const& value)
{
    std::optional<boost::posix_time::ptime> const time =
        value.format() == ztTimeT ? tryTimetToPTime(value.getTime()) : std::nullopt;
    if (!time)
        throwBadCast();
    return *time;
}

template <>
in_addr as<in_addr>(Variant const& value)
{
    in_addr address{};
    address.s_addr = htonl(as<uint32>(value));
    return address;
}

template <>
in6_addr as<in6_addr>(Variant const& value)
{
    uint128 const number = as<uint128>(value);
    in6_addr address{};
    for (int i = 0; i < 8; ++i) {
        address.s6_addr[i] = static_cast<uint8_t>(number.high64() >> (56 - 8 * i));
        address.s6_addr[8 + i] = static_cast<uint8_t>(number.low64() >> (56 - 8 * i));
    }
    return address;
}

template <>
SockAddr as<SockAddr>(Variant const& value)
{
    if (value.format() == ztIPv4) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = 0;
        address.sin_addr = as<in_addr>(value);
        return SockAddr(address);
    }
    if (value.format() == ztIPv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = 0;
        address.sin6_flowinfo = 0;
        address.sin6_scope_id = 0;
        address.sin6_addr = as<in6_addr>(value);
        return SockAddr(address);
    }
    throwBadCast();
}

template <>
unsigned char const* as<unsigned char const*>(Variant const& value)
{
    return value.getReadBuffer();
}

template <>
std::string_view as<std::string_view>(Variant const& value)
{
    if (value.format() != ztText && value.format() != ztBinary)
        ThrowException(Exception(fmt::format("Bad cast from type {} to std::string_view",
                                             Variant::getFormatText(value.format())),
                                 "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    return std::string_view(reinterpret_cast<char const*>(value.cbegin()), value.size());
}

Variant& Variant::operator+=(Variant const& other)
{
    arithmetic(*this, other, Op::add);
    return *this;
}

Variant& Variant::operator*=(Variant const& other)
{
    arithmetic(*this, other, Op::mul);
    return *this;
}

Variant& Variant::operator/=(Variant const& other)
{
    arithmetic(*this, other, Op::div);
    return *this;
}

Variant Variant::operator*(Variant const& other) const
{
    Variant result(*this);
    result *= other;
    return result;
}

// Bound constants.

namespace {

template <class T, class Tag>
Variant bound(ZtVariantFormat format, T value)
{
    return Variant(format, sizeof(T), ZtValue(value, Tag{}));
}

Variant bound128(ZtVariantFormat format, uint128 const& value)
{
    return Variant(format, 16, ZtValue(value.c_struct(), ZtValTagUInt128{}));
}

template <class T>
constexpr T lowest()
{
    return std::numeric_limits<T>::lowest();
}

template <class T>
constexpr T highest()
{
    return std::numeric_limits<T>::max();
}

} // namespace

// clang-format off
template <> Variant const MinVariantValueNumericLowest<ztInt8>::variant = bound<int8_t, ZtValTagInt8>(ztInt8, lowest<int8_t>());
template <> Variant const MinVariantValueNumericLowest<ztInt16>::variant = bound<int16_t, ZtValTagInt16>(ztInt16, lowest<int16_t>());
template <> Variant const MinVariantValueNumericLowest<ztInt32>::variant = bound<int32_t, ZtValTagInt32>(ztInt32, lowest<int32_t>());
template <> Variant const MinVariantValueNumericLowest<ztInt64>::variant = bound<int64_t, ZtValTagInt64>(ztInt64, lowest<int64_t>());
template <> Variant const MinVariantValueNumericLowest<ztFloat32>::variant = bound<float, ZtValTagFloat32>(ztFloat32, lowest<float>());
template <> Variant const MinVariantValueNumericLowest<ztFloat64>::variant = bound<double, ZtValTagFloat64>(ztFloat64, lowest<double>());
template <> Variant const MinVariantValueNumericZero<ztUInt8>::variant = bound<uint8_t, ZtValTagUInt8>(ztUInt8, 0);
template <> Variant const MinVariantValueNumericZero<ztUInt16>::variant = bound<uint16_t, ZtValTagUInt16>(ztUInt16, 0);
template <> Variant const MinVariantValueNumericZero<ztUInt32>::variant = bound<uint32_t, ZtValTagUInt32>(ztUInt32, 0);
template <> Variant const MinVariantValueNumericZero<ztUInt64>::variant = bound<uint64_t, ZtValTagUInt64>(ztUInt64, 0);
template <> Variant const MinVariantValueNumericZero<ztTimeT>::variant = bound<int64_t, ZtValTagTime>(ztTimeT, 0);
template <> Variant const MinVariantValueNumericZero<ztIPv4>::variant = bound<uint32_t, ZtValTagUInt32>(ztIPv4, 0);
template <> Variant const MaxVariantValueNumeric<ztInt8>::variant = bound<int8_t, ZtValTagInt8>(ztInt8, highest<int8_t>());
template <> Variant const MaxVariantValueNumeric<ztUInt8>::variant = bound<uint8_t, ZtValTagUInt8>(ztUInt8, highest<uint8_t>());
template <> Variant const MaxVariantValueNumeric<ztInt16>::variant = bound<int16_t, ZtValTagInt16>(ztInt16, highest<int16_t>());
template <> Variant const MaxVariantValueNumeric<ztUInt16>::variant = bound<uint16_t, ZtValTagUInt16>(ztUInt16, highest<uint16_t>());
template <> Variant const MaxVariantValueNumeric<ztInt32>::variant = bound<int32_t, ZtValTagInt32>(ztInt32, highest<int32_t>());
template <> Variant const MaxVariantValueNumeric<ztUInt32>::variant = bound<uint32_t, ZtValTagUInt32>(ztUInt32, highest<uint32_t>());
template <> Variant const MaxVariantValueNumeric<ztInt64>::variant = bound<int64_t, ZtValTagInt64>(ztInt64, highest<int64_t>());
template <> Variant const MaxVariantValueNumeric<ztUInt64>::variant = bound<uint64_t, ZtValTagUInt64>(ztUInt64, highest<uint64_t>());
template <> Variant const MaxVariantValueNumeric<ztFloat32>::variant = bound<float, ZtValTagFloat32>(ztFloat32, highest<float>());
template <> Variant const MaxVariantValueNumeric<ztFloat64>::variant = bound<double, ZtValTagFloat64>(ztFloat64, highest<double>());
template <> Variant const MaxVariantValueNumeric<ztTimeT>::variant = bound<int64_t, ZtValTagTime>(ztTimeT, highest<int64_t>());
template <> Variant const MaxVariantValueNumeric<ztIPv4>::variant = bound<uint32_t, ZtValTagUInt32>(ztIPv4, highest<uint32_t>());
template <> Variant const MinVariantValue<ztDayOfWeek>::variant = Variant(ztDayOfWeek, 1, ZtValue(ztSunday, ZtValTagVariantDays{}));
template <> Variant const MinVariantValue<ztHourOfDay>::variant = bound<uint8_t, ZtValTagUInt8>(ztHourOfDay, 0);
template <> Variant const MinVariantValue<ztMAC>::variant = bound<uint64_t, ZtValTagUInt64>(ztMAC, 0);
template <> Variant const MaxVariantValue<ztDayOfWeek>::variant = Variant(ztDayOfWeek, 1, ZtValue(ztSaturday, ZtValTagVariantDays{}));
template <> Variant const MaxVariantValue<ztHourOfDay>::variant = bound<uint8_t, ZtValTagUInt8>(ztHourOfDay, 23);
template <> Variant const MaxVariantValue<ztMAC>::variant = bound<uint64_t, ZtValTagUInt64>(ztMAC, highest<uint64_t>());
// clang-format on

uint128 const MinVariantValue<ztUInt128>::value(uint64_t(0), uint64_t(0));
uint128 const MinVariantValue<ztIPv6>::value(uint64_t(0), uint64_t(0));
uint128 const MaxVariantValueNumeric<ztUInt128>::value(~uint64_t(0), ~uint64_t(0));
uint128 const MaxVariantValueNumeric<ztIPv6>::value(~uint64_t(0), ~uint64_t(0));
Variant const MinVariantValue<ztUInt128>::variant = bound128(ztUInt128, MinVariantValue<ztUInt128>::value);
Variant const MinVariantValue<ztIPv6>::variant = bound128(ztIPv6, MinVariantValue<ztIPv6>::value);
template <>
Variant const MaxVariantValue<ztUInt128>::variant = bound128(ztUInt128, MaxVariantValueNumeric<ztUInt128>::value);
template <>
Variant const MaxVariantValue<ztIPv6>::variant = bound128(ztIPv6, MaxVariantValueNumeric<ztIPv6>::value);

namespace {

Variant const* minBound(uint16_t format)
{
    switch (format) {
    case ztInt8: return &MinVariantValueNumericLowest<ztInt8>::variant;
    case ztUInt8: return &MinVariantValueNumericZero<ztUInt8>::variant;
    case ztInt16: return &MinVariantValueNumericLowest<ztInt16>::variant;
    case ztUInt16: return &MinVariantValueNumericZero<ztUInt16>::variant;
    case ztInt32: return &MinVariantValueNumericLowest<ztInt32>::variant;
    case ztUInt32: return &MinVariantValueNumericZero<ztUInt32>::variant;
    case ztInt64: return &MinVariantValueNumericLowest<ztInt64>::variant;
    case ztUInt64: return &MinVariantValueNumericZero<ztUInt64>::variant;
    case ztUInt128: return &MinVariantValue<ztUInt128>::variant;
    case ztFloat32: return &MinVariantValueNumericLowest<ztFloat32>::variant;
    case ztFloat64: return &MinVariantValueNumericLowest<ztFloat64>::variant;
    case ztTimeT:
    case ztRtp: return &MinVariantValueNumericZero<ztTimeT>::variant;
    case ztDayOfWeek: return &MinVariantValue<ztDayOfWeek>::variant;
    case ztHourOfDay: return &MinVariantValue<ztHourOfDay>::variant;
    case ztIPv4: return &MinVariantValueNumericZero<ztIPv4>::variant;
    case ztIPv6: return &MinVariantValue<ztIPv6>::variant;
    case ztMAC: return &MinVariantValue<ztMAC>::variant;
    default: return nullptr;
    }
}

Variant const* maxBound(uint16_t format)
{
    switch (format) {
    case ztInt8: return &MaxVariantValueNumeric<ztInt8>::variant;
    case ztUInt8: return &MaxVariantValueNumeric<ztUInt8>::variant;
    case ztInt16: return &MaxVariantValueNumeric<ztInt16>::variant;
    case ztUInt16: return &MaxVariantValueNumeric<ztUInt16>::variant;
    case ztInt32: return &MaxVariantValueNumeric<ztInt32>::variant;
    case ztUInt32: return &MaxVariantValueNumeric<ztUInt32>::variant;
    case ztInt64: return &MaxVariantValueNumeric<ztInt64>::variant;
    case ztUInt64: return &MaxVariantValueNumeric<ztUInt64>::variant;
    case ztUInt128: return &MaxVariantValue<ztUInt128>::variant;
    case ztFloat32: return &MaxVariantValueNumeric<ztFloat32>::variant;
    case ztFloat64: return &MaxVariantValueNumeric<ztFloat64>::variant;
    case ztTimeT:
    case ztRtp: return &MaxVariantValueNumeric<ztTimeT>::variant;
    case ztDayOfWeek: return &MaxVariantValue<ztDayOfWeek>::variant;
    case ztHourOfDay: return &MaxVariantValue<ztHourOfDay>::variant;
    case ztIPv4: return &MaxVariantValueNumeric<ztIPv4>::variant;
    case ztIPv6: return &MaxVariantValue<ztIPv6>::variant;
    case ztMAC: return &MaxVariantValue<ztMAC>::variant;
    default: return nullptr;
    }
}

} // namespace

bool setMinVariant(Variant& value, uint16_t format)
{
    Variant const* bound = minBound(format);
    if (bound == nullptr)
        return false;
    value = *bound;
    return true;
}

bool setMaxVariant(Variant& value, uint16_t format)
{
    Variant const* bound = maxBound(format);
    if (bound == nullptr)
        return false;
    value = *bound;
    return true;
}

Variant Variant::getMinValue(uint16_t format)
{
    Variant const* bound = minBound(format);
    if (bound == nullptr)
        ThrowException(ArgumentError(i18n("format has no defined lower bound").str(), "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    return *bound;
}

Variant Variant::getMaxValue(uint16_t format)
{
    Variant const* bound = maxBound(format);
    if (bound == nullptr)
        ThrowException(ArgumentError(i18n("format has no defined upper bound").str(), "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    return *bound;
}

} // namespace zt
