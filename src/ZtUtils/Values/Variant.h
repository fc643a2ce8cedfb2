#pragma once

// zt::Variant: the typed value of every meta item, query operand and configuration value. It adds
// operations to the plain record ZtVariant and no data: values of up to 256 bytes live inline, longer
// Text and Binary values in a heap buffer that the value owns.

#include "ZtUtils/Values/VariantFwd.h"
#include "ZtUtils/Values/ZtVariant.h"
#include "ZtUtils/Values/uint128.h"

#include <boost/regex_fwd.hpp>

#include <netinet/in.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

namespace boost::posix_time {
class ptime;
}

namespace zt {

class SockAddr;

// Storage helpers on the plain record.
namespace variant {

// Frees an extended buffer, then Undefined with size 0 and all value bytes zero.
void Reset(ZtVariant& var);
// Stores a new zero-filled buffer of n bytes in value.xdata; frees nothing.
void FastAllocateExtended(ZtVariant& vdata, std::size_t n);
// Frees the extended buffer of a record whose size exceeds 256; leaves size alone.
void DeallocateExtended(ZtVariant& vdata);
// The value bytes: inline up to 256 bytes, else the extended buffer.
uint8_t const* GetReadBuffer(ZtVariant const& var);
uint8_t* GetReadBuffer(ZtVariant& var);
// A writable area for n value bytes; format and size are left to the caller. Throws above 65535.
uint8_t* GetWriteBuffer(ZtVariant& vdata, std::size_t n);

} // namespace variant

class Variant : public ZtVariant
{
public:
    using VariantData = ZtVariant;
    using xdata_ptr = uint8_t*;

    Variant();
    Variant(Variant const& other);
    Variant(Variant&& other) noexcept;
    Variant(ZtVariant const& other);
    Variant& operator=(Variant const& other);
    Variant& operator=(Variant&& other) noexcept;
    // Stores the three unchanged; used for constants.
    Variant(uint16_t format, uint16_t size, ZtValue const& value);
    ~Variant();

    void copy(ZtVariant const& other);
    void reset();

    Variant(uint8 value);
    Variant(uint16 value);
    Variant(uint32 value);
    Variant(int64 value);
    Variant(uint64 value);
    Variant(float64 value);

    // The value converted to the requested format; an impossible format throws
    // "Unrecognized value for given format", a value out of range the numeric conversion's error.
    Variant(int8 value, ZtVariantFormat format);
    Variant(uint8 value, ZtVariantFormat format);
    Variant(int16 value, ZtVariantFormat format);
    Variant(uint16 value, ZtVariantFormat format);
    Variant(int32 value, ZtVariantFormat format);
    Variant(uint32 value, ZtVariantFormat format);
    Variant(float32 value, ZtVariantFormat format);
    Variant(float64 value, ZtVariantFormat format);
    Variant(int64 value, ZtVariantFormat format);
    Variant(uint64 value, ZtVariantFormat format);
    Variant(uint128 const& value, ZtVariantFormat format);

    Variant(ztrtp_ const& value);
    Variant(ztipv4cidr_ const& value);
    // A Binary value of the n bytes.
    Variant(unsigned char const* bytes, uint16_t n);

    // From text: parsed in the format (Text keeps the bytes), or with the format guessed.
    Variant(char const* text, uint16_t length, ZtVariantFormat format);
    Variant(char const* text, uint16_t length, bool guess);
    Variant(std::string const& text, ZtVariantFormat format);
    Variant(std::string const& text, bool guess);

    static Variant& downcast(ZtVariant& var) { return static_cast<Variant&>(var); }
    static Variant const& downcast(ZtVariant const& var) { return static_cast<Variant const&>(var); }
    static ZtVariant& upcast(Variant& var) { return var; }
    static ZtVariant const& upcast(Variant const& var) { return var; }
    static std::size_t getMemUsage() { return 268; }

    // Fixed-size setters: value, then size, then format; an extended buffer is released first.
    void setInt8(int8 value);
    void setUInt8(uint8 value);
    void setInt16(int16 value);
    void setUInt16(uint16 value);
    void setInt32(int32 value);
    void setUInt32(uint32 value);
    void setInt64(int64 value);
    void setUInt64(uint64 value);
    void setUInt128(uint128 const& value);
    void setFloat32(float32 value);
    void setFloat64(float64 value);
    void setTime(int64 seconds);
    void setDayOfWeek(ZtVariantDays day);
    void setHourOfDay(uint32 hour);
    void setIPv4(uint32 address);
    void setIPv6(uint128 const& address);
    // Keeps the low 48 bits of the address, stored shifted left by 16.
    void setMAC(uint64 address);
    void setIPv4Cidr(ztipv4cidr_ const& block);
    void setRtp(ztrtp_ const& period);

    Variant& operator=(int8 value);
    Variant& operator=(uint8 value);
    Variant& operator=(int16 value);
    Variant& operator=(uint16 value);
    Variant& operator=(int32 value);
    Variant& operator=(uint32 value);
    Variant& operator=(int64 value);
    Variant& operator=(uint64 value);
    Variant& operator=(float32 value);
    Variant& operator=(float64 value);

    // Text and Binary content: the first 65535 bytes of the range; returns the count stored.
    template <class Iterator>
    std::size_t setTextOrBinaryRange(Iterator first, Iterator last, ZtVariantFormat format);
    template <class Range>
    std::size_t setTextOrBinaryRange(Range const& range, ZtVariantFormat format)
    {
        // A character array would bring its terminating NUL along.
        static_assert(!std::is_array_v<Range>, "pass a std::string_view");
        return setTextOrBinaryRange(std::begin(range), std::end(range), format);
    }
    template <class Range>
    std::size_t setText(Range const& range)
    {
        return setTextOrBinaryRange(range, ztText);
    }
    template <class Iterator>
    std::size_t setText(Iterator first, Iterator last)
    {
        return setTextOrBinaryRange(first, last, ztText);
    }
    std::size_t setText(char const* text, std::size_t length) { return setBytes(text, length, ztText); }
    template <class Range>
    std::size_t setBinary(Range const& range)
    {
        return setTextOrBinaryRange(range, ztBinary);
    }
    template <class Iterator>
    std::size_t setBinary(Iterator first, Iterator last)
    {
        return setTextOrBinaryRange(first, last, ztBinary);
    }
    std::size_t setBinary(void const* bytes, std::size_t length) { return setBytes(bytes, length, ztBinary); }

    // Raw setters: the caller keeps format and size consistent.
    void setUInt8Only(uint8 value) { VariantData::value.u8 = value; }
    void setUInt16Only(uint16 value) { VariantData::value.u16 = value; }
    void setUInt64Only(uint64 value) { VariantData::value.u64 = value; }
    void setFormat(unsigned short format) { VariantData::format = format; }
    void setSize(unsigned short size) { VariantData::size = size; }

    // Getters read the start of the value without checking the format.
    ZtVariantFormat format() const { return static_cast<ZtVariantFormat>(VariantData::format); }
    uint16_t size() const { return VariantData::size; }
    int8 getInt8() const { return VariantData::value.i8; }
    uint8 getUInt8() const { return VariantData::value.u8; }
    int16 getInt16() const { return VariantData::value.i16; }
    uint16 getUInt16() const { return VariantData::value.u16; }
    int32 getInt32() const { return VariantData::value.i32; }
    uint32 getUInt32() const { return VariantData::value.u32; }
    int64 getInt64() const { return VariantData::value.i64; }
    uint64 getUInt64() const { return VariantData::value.u64; }
    uint128 getUInt128() const { return uint128(VariantData::value.u128.low, VariantData::value.u128.high); }
    float32 getFloat32() const { return VariantData::value.f32; }
    float64 getFloat64() const { return VariantData::value.f64; }
    int64 getTime() const { return VariantData::value.time; }
    ztrtp_ getRTP() const;
    ztipv4cidr_ getIPv4Cidr() const;
    ZtValue const& getZtValue() const { return VariantData::value; }
    uint8_t const* getReadBuffer() const { return variant::GetReadBuffer(*this); }
    uint8_t const* cbegin() const;
    uint8_t const* cend() const { return cbegin() + size(); }

    // Byte access to Text and Binary values; the index must be below size().
    uint8_t& operator[](std::size_t idx);
    uint8_t const& operator[](std::size_t idx) const;
    // Appends to an inline value; throws once the value holds 256 bytes.
    void push_back(char c);
    // Sets count inline bytes from pos; size and format unchanged.
    void fill(std::size_t pos, std::size_t count, char c);

    static uint16_t getNativeSize(uint16_t format);
    static bool isNumber(uint16_t format);
    bool isUndefined() const { return VariantData::format == ztUndefined; }

    // Names of the formats; a code without a name throws "Invalid Variant format enumeration %1%".
    static std::string getFormatText(uint16_t format);
    static void getFormatText(uint16_t format, std::string& text);
    // The code of a name in any letter case; anything else gives ztUndefined.
    static ZtVariantFormat parseFormatText(std::string const& name);
    [[noreturn]] static void ThrowInvalidFormatError(uint16_t format);

    // Text forms.
    static void getValueText(uint16_t format, uint16_t size, ZtValue const& value, std::string& out);
    static void getTimeText(int64 seconds, std::string& out);
    static void getDaysText(ZtVariantDays day, std::string& out);
    static char const* getRelativeTimeBoundaryText(ZtRelativeTimeBoundary boundary);
    static std::string_view getIPv4Text(uint32 address, char (&buffer)[45]);
    static void getIPv4Text(uint32 address, std::string& out);
    static std::string_view getIPv6Text(uint128 const& address, char (&buffer)[45]);
    static std::string_view getIPv6Text(ztuint128 const& address, char (&buffer)[45]);
    static void getIPv6Text(uint128 const& address, std::string& out);
    static void getIPv6Text(ztuint128 const& address, std::string& out);
    static void getMac48Text(uint64 address, std::string& out);

    // Parsing. parseString never throws: on failure the value is left exactly as it was.
    bool parseString(char const* text, std::size_t length, ZtVariantFormat format);
    void fillVariant(char const* text, std::size_t length, ZtVariantFormat format);
    void fillVariant(char const* text, std::size_t length, bool guess);
    bool fillVariantNoThrow(char const* text, std::size_t length, ZtVariantFormat format);
    void setValue(std::string const& text, ZtVariantFormat format);
    void setValue(char const* text, std::size_t length, ZtVariantFormat format);
    bool setValueNoThrow(char const* text, std::size_t length, ZtVariantFormat format);
    [[noreturn]] static void ThrowVariantParseError(uint16_t format, std::string_view text);
    static bool parseIPv4Text(char const* text, uint16_t length, uint32& value);
    static bool parseIPv6Text(char const* text, uint16_t length, uint128& value);
    static bool parseMac48Text(char const* text, uint16_t length, uint64& value);

    // Order, hash and Text matching.
    int compare(Variant const& other) const;
    std::size_t hash() const;
    bool contains(Variant const& pattern) const;
    bool begins(Variant const& pattern) const;
    bool ends(Variant const& pattern) const;
    bool regex(boost::regex const& expression) const;

    // In-place arithmetic; the right side is converted to this value's type first.
    Variant& operator+=(Variant const& other);
    Variant& operator*=(Variant const& other);
    Variant& operator/=(Variant const& other);
    Variant operator*(Variant const& other) const;

    static Variant getMinValue(uint16_t format);
    static Variant getMaxValue(uint16_t format);

    // Binary archive form: format, size, then the raw value bytes.
    template <class Archive>
    void serialize(Archive& archive, unsigned int version);
    template <class Archive>
    static void SerializeZtVariantData(ZtVariant& var, Archive& archive);
    // MessagePack form: "format", the code, "value", the value item.
    template <class Archive>
    void toMsgPack(Archive& archive, unsigned int version);
    template <class Archive>
    void toMsgPackValue(Archive& archive, unsigned int version);
    [[noreturn]] static void ThrowSerializationArrayError(uint16_t format, unsigned long size);

private:
    std::size_t setBytes(void const* bytes, std::size_t length, ZtVariantFormat format);
    void releaseExtended();
};

template <class Iterator>
std::size_t Variant::setTextOrBinaryRange(Iterator first, Iterator last, ZtVariantFormat format)
{
    using Category = typename std::iterator_traits<Iterator>::iterator_category;
    if constexpr (std::is_base_of_v<std::contiguous_iterator_tag, Category> || std::is_pointer_v<Iterator>) {
        std::size_t const length = static_cast<std::size_t>(last - first);
        return setBytes(length ? &*first : nullptr, length, format);
    } else {
        if (format != ztText && format != ztBinary)
            return setBytes(nullptr, 0, format); // fails the format check
        std::size_t n = 0;
        for (Iterator it = first; it != last && n < ztVariantExtMaxSize; ++it)
            ++n;
        uint8_t* out = variant::GetWriteBuffer(*this, n);
        for (std::size_t i = 0; i < n; ++i, ++first)
            out[i] = static_cast<uint8_t>(*first);
        VariantData::size = static_cast<uint16_t>(n);
        VariantData::format = static_cast<uint16_t>(format);
        return n;
    }
}

// Order: only the sign of compare counts.
inline bool operator==(Variant const& a, Variant const& b)
{
    return a.compare(b) == 0;
}
inline bool operator!=(Variant const& a, Variant const& b)
{
    return !(a == b);
}
inline bool operator<(Variant const& a, Variant const& b)
{
    return a.compare(b) < 0;
}
inline bool operator>(Variant const& a, Variant const& b)
{
    return a.compare(b) > 0;
}
inline bool operator<=(Variant const& a, Variant const& b)
{
    return a.compare(b) <= 0;
}
inline bool operator>=(Variant const& a, Variant const& b)
{
    return a.compare(b) >= 0;
}

// -1, 0 or 1; neither smaller counts as equal.
template <class T>
int compareT(T const& a, T const& b)
{
    if (a < b)
        return -1;
    if (b < a)
        return 1;
    return 0;
}

std::size_t hash_value(Variant const& value);

// Conversions of a value to native types; a format the target does not accept throws "Bad cast".
template <class T>
T as(Variant const& value);

template <> int8 as<int8>(Variant const& value);
template <> uint8 as<uint8>(Variant const& value);
template <> int16 as<int16>(Variant const& value);
template <> uint16 as<uint16>(Variant const& value);
template <> int32 as<int32>(Variant const& value);
template <> uint32 as<uint32>(Variant const& value);
template <> int64 as<int64>(Variant const& value);
template <> uint64 as<uint64>(Variant const& value);
template <> uint128 as<uint128>(Variant const& value);
template <> float32 as<float32>(Variant const& value);
template <> float64 as<float64>(Variant const& value);
template <> boost::posix_time::ptime as<boost::posix_time::ptime>(Variant const& value);
template <> in_addr as<in_addr>(Variant const& value);
template <> in6_addr as<in6_addr>(Variant const& value);
template <> SockAddr as<SockAddr>(Variant const& value);
template <> unsigned char const* as<unsigned char const*>(Variant const& value);
template <> std::string_view as<std::string_view>(Variant const& value);
template <> std::string as<std::string>(Variant const& value);

// Assign the bound of a format (Rtp takes the TimeT bound); false, value unchanged, for a format without one.
bool setMinVariant(Variant& value, uint16_t format);
bool setMaxVariant(Variant& value, uint16_t format);

} // namespace zt

template <>
struct std::hash<zt::Variant>
{
    std::size_t operator()(zt::Variant const& value) const { return value.hash(); }
};
