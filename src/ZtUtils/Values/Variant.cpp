#include "ZtUtils/Values/Variant.h"

#include "ZtCore/Debug.h"
#include "ZtCore/Exception.h"
#include "ZtCore/StringUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Values/VariantCast.h"

#include <fmt/format.h>

#include <cstring>

namespace zt {

namespace variant {

void Reset(ZtVariant& var)
{
    if (var.size > ztVariantMaxSize)
        DeallocateExtended(var);
    var.format = ztUndefined;
    var.size = 0;
    std::memset(var.value.bytes, 0, sizeof(var.value.bytes));
}

void FastAllocateExtended(ZtVariant& vdata, std::size_t n)
{
    vdata.value.xdata = new uint8_t[n]();
}

void DeallocateExtended(ZtVariant& vdata)
{
    ZtAssert(vdata.size > ztVariantMaxSize &&
             "Trying to deallocate Variant's size that is less than ztVariantMaxSize");
    if (vdata.value.xdata != nullptr)
        delete[] vdata.value.xdata;
    vdata.value.xdata = nullptr;
}

uint8_t const* GetReadBuffer(ZtVariant const& var)
{
    if (var.size <= ztVariantMaxSize)
        return var.value.bytes;
    ZtAssert(nullptr != var.value.xdata);
    return var.value.xdata;
}

uint8_t* GetReadBuffer(ZtVariant& var)
{
    return const_cast<uint8_t*>(GetReadBuffer(static_cast<ZtVariant const&>(var)));
}

uint8_t* GetWriteBuffer(ZtVariant& vdata, std::size_t n)
{
    if (n <= ztVariantMaxSize) {
        if (vdata.size > ztVariantMaxSize)
            DeallocateExtended(vdata);
        return vdata.value.bytes;
    }
    if (n > ztVariantExtMaxSize)
        ThrowException(Exception(fmt::format("Variant size is too large: {}", n), "Utils", 1), __PRETTY_FUNCTION__,
                       __LINE__);
    if (vdata.size < n) {
        if (vdata.size > ztVariantMaxSize)
            DeallocateExtended(vdata);
        FastAllocateExtended(vdata, n);
    }
    ZtAssert(nullptr != vdata.value.xdata);
    return vdata.value.xdata;
}

} // namespace variant

namespace {

[[noreturn]] void throwUnrecognizedValue()
{
    ThrowException(Exception(fi18n("Unrecognized value for given format"), "Utils", 1), __PRETTY_FUNCTION__,
                   __LINE__);
}

// Appends a number as Text: 8-bit values as the character with that code, others as their text.
template <class T>
void appendForText(std::string& text, T value)
{
    if constexpr (sizeof(T) == 1)
        text.push_back(static_cast<char>(value));
    else
        text << value;
}

// The formats every native number converts to; false when the format is not one of them.
template <class T>
bool standardCaseNumbers(Variant& var, T value, ZtVariantFormat format)
{
    switch (format) {
    case ztInt8:
        var.setInt8(numericCast<int8>(value));
        return true;
    case ztUInt8:
        var.setUInt8(numericCast<uint8>(value));
        return true;
    case ztInt16:
        var.setInt16(numericCast<int16>(value));
        return true;
    case ztUInt16:
        var.setUInt16(numericCast<uint16>(value));
        return true;
    case ztInt32:
        var.setInt32(numericCast<int32>(value));
        return true;
    case ztUInt32:
        var.setUInt32(numericCast<uint32>(value));
        return true;
    case ztInt64:
        var.setInt64(numericCast<int64>(value));
        return true;
    case ztUInt64:
        var.setUInt64(numericCast<uint64>(value));
        return true;
    case ztUInt128:
        var.setUInt128(uint128(numericCast<uint64>(value)));
        return true;
    case ztFloat32:
        var.setFloat32(numericCast<float32>(value));
        return true;
    case ztFloat64:
        var.setFloat64(numericCast<float64>(value));
        return true;
    case ztTimeT:
        var.setTime(numericCast<int64>(value));
        return true;
    case ztDayOfWeek: {
        int32 const day = numericCast<int32>(value);
        if (day < 0 || day > 6)
            ThrowException(Exception(fi18n("Invalid day of week"), "Utils", 1), __PRETTY_FUNCTION__, __LINE__);
        var.setDayOfWeek(static_cast<ZtVariantDays>(day));
        return true;
    }
    case ztHourOfDay:
        var.setHourOfDay(numericCast<uint32>(value));
        return true;
    case ztText: {
        std::string text;
        appendForText(text, value);
        var.setText(text);
        return true;
    }
    default:
        return false;
    }
}

template <class T>
void constructNumber(Variant& var, T value, ZtVariantFormat format)
{
    if (!standardCaseNumbers(var, value, format))
        throwUnrecognizedValue();
}

} // namespace

Variant::Variant()
{
    VariantData::format = ztUndefined;
    VariantData::size = 0;
    std::memset(VariantData::value.bytes, 0, sizeof(VariantData::value.bytes));
}

Variant::Variant(Variant const& other) : Variant()
{
    copy(other);
}

Variant::Variant(Variant&& other) noexcept : Variant()
{
    // Takes over the bytes, and with them an extended buffer.
    std::memcpy(static_cast<ZtVariant*>(this), static_cast<ZtVariant const*>(&other), sizeof(ZtVariant));
    other.VariantData::format = ztUndefined;
    other.VariantData::size = 0;
    other.VariantData::value.xdata = nullptr;
}

Variant::Variant(ZtVariant const& other) : Variant()
{
    copy(other);
}

Variant& Variant::operator=(Variant const& other)
{
    copy(other);
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept
{
    if (this != &other) {
        releaseExtended();
        std::memcpy(static_cast<ZtVariant*>(this), static_cast<ZtVariant const*>(&other), sizeof(ZtVariant));
        other.VariantData::format = ztUndefined;
        other.VariantData::size = 0;
        other.VariantData::value.xdata = nullptr;
    }
    return *this;
}

Variant::Variant(uint16_t format, uint16_t size, ZtValue const& value)
{
    VariantData::format = format;
    VariantData::size = size;
    std::memcpy(VariantData::value.bytes, value.bytes, sizeof(value.bytes));
}

Variant::~Variant()
{
    releaseExtended();
}

void Variant::copy(ZtVariant const& other)
{
    if (this == &other)
        return;
    uint16_t const n = other.size;
    uint8_t* target = variant::GetWriteBuffer(*this, n);
    std::memcpy(target, variant::GetReadBuffer(other), n);
    VariantData::format = other.format;
    VariantData::size = n;
}

void Variant::reset()
{
    variant::Reset(*this);
}

void Variant::releaseExtended()
{
    if (VariantData::size > ztVariantMaxSize) {
        variant::DeallocateExtended(*this);
        VariantData::size = 0;
    }
}

Variant::Variant(uint8 value) : Variant()
{
    setUInt8(value);
}
Variant::Variant(uint16 value) : Variant()
{
    setUInt16(value);
}
Variant::Variant(uint32 value) : Variant()
{
    setUInt32(value);
}
Variant::Variant(int64 value) : Variant()
{
    setInt64(value);
}
Variant::Variant(uint64 value) : Variant()
{
    setUInt64(value);
}
Variant::Variant(float64 value) : Variant()
{
    setFloat64(value);
}

Variant::Variant(int8 value, ZtVariantFormat format) : Variant()
{
    constructNumber(*this, value, format);
}
Variant::Variant(uint8 value, ZtVariantFormat format) : Variant()
{
    constructNumber(*this, value, format);
}
Variant::Variant(int16 value, ZtVariantFormat format) : Variant()
{
    constructNumber(*this, value, format);
}
Variant::Variant(uint16 value, ZtVariantFormat format) : Variant()
{
    constructNumber(*this, value, format);
}
Variant::Variant(int32 value, ZtVariantFormat format) : Variant()
{
    constructNumber(*this, value, format);
}
Variant::Variant(float32 value, ZtVariantFormat format) : Variant()
{
    constructNumber(*this, value, format);
}
Variant::Variant(float64 value, ZtVariantFormat format) : Variant()
{
    constructNumber(*this, value, format);
}

Variant::Variant(uint32 value, ZtVariantFormat format) : Variant()
{
    if (standardCaseNumbers(*this, value, format))
        return;
    if (format != ztIPv4)
        throwUnrecognizedValue();
    setIPv4(value);
}

Variant::Variant(int64 value, ZtVariantFormat format) : Variant()
{
    if (standardCaseNumbers(*this, value, format))
        return;
    if (format == ztIPv4)
        setIPv4(numericCast<uint32>(value));
    else if (format == ztMAC)
        setMAC(static_cast<uint64>(value));
    else
        throwUnrecognizedValue();
}

Variant::Variant(uint64 value, ZtVariantFormat format) : Variant()
{
    if (standardCaseNumbers(*this, value, format))
        return;
    if (format == ztIPv4)
        setIPv4(numericCast<uint32>(value));
    else if (format == ztMAC)
        setMAC(value);
    else
        throwUnrecognizedValue();
}

Variant::Variant(uint128 const& value, ZtVariantFormat format) : Variant()
{
    switch (format) {
    case ztUInt128:
        setUInt128(value);
        return;
    case ztIPv6:
        setIPv6(value);
        return;
    case ztText:
        setText(value.toString(10));
        return;
    case ztFloat32:
        setFloat32(numericCast<float32>(value.toDouble()));
        return;
    case ztFloat64:
        setFloat64(value.toDouble());
        return;
    default:
        break;
    }
    // Every other format holds at most 64 bits: a set high word must not be dropped silently.
    Variant low(value.low64(), format);
    if (value.high64() != 0)
        throw boost::numeric::positive_overflow();
    *this = std::move(low);
}

Variant::Variant(ztrtp_ const& value) : Variant()
{
    setRtp(value);
}

Variant::Variant(ztipv4cidr_ const& value) : Variant()
{
    setIPv4Cidr(value);
}

Variant::Variant(unsigned char const* bytes, uint16_t n) : Variant()
{
    setBinary(bytes, n);
}

// Fixed-size setters. Releasing first keeps an extended buffer from leaking when its address is overwritten.
#define ZT_VARIANT_SETTER(NAME, TYPE, MEMBER, FORMAT)                                                                  \
    void Variant::NAME(TYPE v)                                                                                         \
    {                                                                                                                  \
        releaseExtended();                                                                                             \
        VariantData::value.MEMBER = v;                                                                                 \
        VariantData::size = sizeof(VariantData::value.MEMBER);                                                         \
        VariantData::format = FORMAT;                                                                                  \
    }

ZT_VARIANT_SETTER(setInt8, int8, i8, ztInt8)
ZT_VARIANT_SETTER(setUInt8, uint8, u8, ztUInt8)
ZT_VARIANT_SETTER(setInt16, int16, i16, ztInt16)
ZT_VARIANT_SETTER(setUInt16, uint16, u16, ztUInt16)
ZT_VARIANT_SETTER(setInt32, int32, i32, ztInt32)
ZT_VARIANT_SETTER(setUInt32, uint32, u32, ztUInt32)
ZT_VARIANT_SETTER(setInt64, int64, i64, ztInt64)
ZT_VARIANT_SETTER(setUInt64, uint64, u64, ztUInt64)
ZT_VARIANT_SETTER(setFloat32, float32, f32, ztFloat32)
ZT_VARIANT_SETTER(setFloat64, float64, f64, ztFloat64)
ZT_VARIANT_SETTER(setTime, int64, time, ztTimeT)
ZT_VARIANT_SETTER(setIPv4, uint32, u32, ztIPv4)

#undef ZT_VARIANT_SETTER

void Variant::setUInt128(uint128 const& value)
{
    releaseExtended();
    VariantData::value.u128 = value.c_struct();
    VariantData::size = 16;
    VariantData::format = ztUInt128;
}

void Variant::setIPv6(uint128 const& address)
{
    releaseExtended();
    VariantData::value.u128 = address.c_struct();
    VariantData::size = 16;
    VariantData::format = ztIPv6;
}

void Variant::setDayOfWeek(ZtVariantDays day)
{
    if (day < ztSunday || day > ztSaturday)
        ThrowException(Exception(fi18n("Invalid day of week"), "Utils", 1), __PRETTY_FUNCTION__, __LINE__);
    releaseExtended();
    VariantData::value.day = day;
    VariantData::size = 1;
    VariantData::format = ztDayOfWeek;
}

void Variant::setHourOfDay(uint32 hour)
{
    if (hour > 23)
        ThrowException(Exception(fi18n("Invalid hour of day"), "Utils", 1), __PRETTY_FUNCTION__, __LINE__);
    releaseExtended();
    VariantData::value.u8 = static_cast<uint8>(hour);
    VariantData::size = 1;
    VariantData::format = ztHourOfDay;
}

void Variant::setMAC(uint64 address)
{
    releaseExtended();
    VariantData::value.u64 = address << 16;
    VariantData::size = 8;
    VariantData::format = ztMAC;
}

void Variant::setIPv4Cidr(ztipv4cidr_ const& block)
{
    releaseExtended();
    std::memcpy(VariantData::value.bytes, &block, sizeof(block));
    VariantData::size = sizeof(block);
    VariantData::format = ztIPv4CIDR;
}

void Variant::setRtp(ztrtp_ const& period)
{
    releaseExtended();
    std::memcpy(VariantData::value.bytes, &period, sizeof(period));
    VariantData::size = sizeof(period);
    VariantData::format = ztRtp;
}

Variant& Variant::operator=(int8 value)
{
    setInt8(value);
    return *this;
}
Variant& Variant::operator=(uint8 value)
{
    setUInt8(value);
    return *this;
}
Variant& Variant::operator=(int16 value)
{
    setInt16(value);
    return *this;
}
Variant& Variant::operator=(uint16 value)
{
    setUInt16(value);
    return *this;
}
Variant& Variant::operator=(int32 value)
{
    setInt32(value);
    return *this;
}
Variant& Variant::operator=(uint32 value)
{
    setUInt32(value);
    return *this;
}
Variant& Variant::operator=(int64 value)
{
    setInt64(value);
    return *this;
}
Variant& Variant::operator=(uint64 value)
{
    setUInt64(value);
    return *this;
}
Variant& Variant::operator=(float32 value)
{
    setFloat32(value);
    return *this;
}
Variant& Variant::operator=(float64 value)
{
    setFloat64(value);
    return *this;
}

std::size_t Variant::setBytes(void const* bytes, std::size_t length, ZtVariantFormat format)
{
    ZtAssert((format == ztText) || (format == ztBinary));
    std::size_t const n = length > ztVariantExtMaxSize ? ztVariantExtMaxSize : length;
    // The source may lie inside this value's own buffer, which GetWriteBuffer can replace.
    if (n != 0 && static_cast<uint8_t const*>(bytes) >= cbegin() && static_cast<uint8_t const*>(bytes) < cend()) {
        std::string const copyOfSelf(static_cast<char const*>(bytes), n);
        return setBytes(copyOfSelf.data(), n, format);
    }
    uint8_t* target = variant::GetWriteBuffer(*this, n);
    if (n != 0)
        std::memcpy(target, bytes, n);
    VariantData::size = static_cast<uint16_t>(n);
    VariantData::format = static_cast<uint16_t>(format);
    return n;
}

ztrtp_ Variant::getRTP() const
{
    ztrtp_ period;
    std::memcpy(&period, VariantData::value.bytes, sizeof(period));
    return period;
}

ztipv4cidr_ Variant::getIPv4Cidr() const
{
    ztipv4cidr_ block;
    std::memcpy(&block, VariantData::value.bytes, sizeof(block));
    return block;
}

uint8_t const* Variant::cbegin() const
{
    if (VariantData::size <= ztVariantMaxSize)
        return VariantData::value.bytes;
    ZtAssert(nullptr != this->VariantData::value.xdata);
    return VariantData::value.xdata;
}

uint8_t& Variant::operator[](std::size_t idx)
{
    ZtAssert(format() == ztText || format() == ztBinary);
    ZtAssert(idx < size());
    return variant::GetReadBuffer(*this)[idx];
}

uint8_t const& Variant::operator[](std::size_t idx) const
{
    ZtAssert(format() == ztText || format() == ztBinary);
    ZtAssert(idx < size());
    return variant::GetReadBuffer(*this)[idx];
}

void Variant::push_back(char c)
{
    if (size() >= ztVariantMaxSize)
        ThrowException(Exception(fi18n("Variant push_back does not support extended buffer"), "Variant", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    VariantData::value.bytes[size()] = static_cast<uint8_t>(c);
    ++VariantData::size;
}

void Variant::fill(std::size_t pos, std::size_t count, char c)
{
    ZtAssert(pos + count <= ztVariantMaxSize);
    std::memset(VariantData::value.bytes + pos, static_cast<unsigned char>(c), count);
}

uint16_t Variant::getNativeSize(uint16_t format)
{
    switch (format) {
    case ztInt8:
    case ztUInt8:
    case ztDayOfWeek:
    case ztHourOfDay:
    case ztBinary:
    case ztText:
        return 1;
    case ztInt16:
    case ztUInt16:
        return 2;
    case ztInt32:
    case ztUInt32:
    case ztFloat32:
    case ztIPv4:
        return 4;
    case ztInt64:
    case ztUInt64:
    case ztFloat64:
    case ztTimeT:
    case ztMAC:
        return 8;
    case ztUInt128:
    case ztIPv6:
        return 16;
    default:
        return 0;
    }
}

bool Variant::isNumber(uint16_t format)
{
    return format >= ztInt8 && format <= ztFloat64;
}

namespace {

struct FormatName
{
    ZtVariantFormat format;
    char const* name;
};

// The named formats, in the order parseFormatText tries them.
constexpr FormatName formatNames[] = {
    {ztInt8, "Int8"},       {ztUInt8, "UInt8"},           {ztInt16, "Int16"},         {ztUInt16, "UInt16"},
    {ztInt32, "Int32"},     {ztUInt32, "UInt32"},         {ztInt64, "Int64"},         {ztUInt64, "UInt64"},
    {ztUInt128, "UInt128"}, {ztFloat32, "Float32"},       {ztFloat64, "Float64"},     {ztTimeT, "TimeT"},
    {ztDayOfWeek, "DayOfWeek"}, {ztHourOfDay, "HourOfDay"}, {ztBinary, "Binary"},     {ztText, "Text"},
    {ztIPv4, "IPv4"},       {ztIPv6, "IPv6"},             {ztMAC, "MAC"},             {ztLowerBound, "LowerBound"},
    {ztUpperBound, "UpperBound"},
};

} // namespace

std::string Variant::getFormatText(uint16_t format)
{
    std::string text;
    getFormatText(format, text);
    return text;
}

void Variant::getFormatText(uint16_t format, std::string& text)
{
    if (format == ztUndefined) {
        text = "Undefined";
        return;
    }
    for (auto const& entry : formatNames) {
        if (entry.format == format) {
            text = entry.name;
            return;
        }
    }
    ThrowInvalidFormatError(format);
}

ZtVariantFormat Variant::parseFormatText(std::string const& name)
{
    for (auto const& entry : formatNames) {
        if (EqualsIgnoreCase(name, entry.name))
            return entry.format;
    }
    return ztUndefined;
}

void Variant::ThrowInvalidFormatError(uint16_t format)
{
    ThrowException(Exception(fi18n("Invalid Variant format enumeration %1%", static_cast<unsigned>(format)), "Utils", 1),
                   __PRETTY_FUNCTION__, __LINE__);
}

} // namespace zt
