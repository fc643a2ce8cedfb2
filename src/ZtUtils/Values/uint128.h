#pragma once

// The 128-bit unsigned integer of UInt128 and IPv6 values, packed key names and correlation keys.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Plain record of a 128-bit value; the low word is first in memory, and other records rely on that.
struct ztuint128
{
    uint64_t low;
    uint64_t high;
};

inline bool operator==(ztuint128 const& a, ztuint128 const& b)
{
    return a.low == b.low && a.high == b.high;
}

inline bool operator<(ztuint128 const& a, ztuint128 const& b)
{
    return a.high < b.high || (a.high == b.high && a.low < b.low);
}

namespace zt {

// Arithmetic is modulo 2^128 and done on the two words; the value has no heap storage.
class uint128
{
public:
    uint128() = default;
    uint128(uint128 const&) = default;
    uint128& operator=(uint128 const&) = default;

    uint128(ztuint128 const& value) : _low(value.low), _high(value.high) {}
    uint128(unsigned int value) : _low(value), _high(0) {}
    uint128(unsigned long value) : _low(value), _high(0) {}
    uint128(unsigned long long value) : _low(value), _high(0) {}
    uint128(uint64_t low, uint64_t high) : _low(low), _high(high) {}

    uint128& operator=(unsigned int value);
    uint128& operator=(unsigned long value);
    // A negative number is sign-extended to all 128 bits, as two's complement arithmetic expects.
    uint128& operator=(long value);

    void set(uint64_t low, uint64_t high)
    {
        _low = low;
        _high = high;
    }
    void get(uint64_t& low, uint64_t& high) const
    {
        low = _low;
        high = _high;
    }

    uint64_t low64() const { return _low; }
    uint64_t high64() const { return _high; }
    // The low bits; callers use the low 32 of them.
    uint64_t toUint() const { return _low; }
    ztuint128 c_struct() const { return ztuint128{_low, _high}; }

    bool zero() const { return _low == 0 && _high == 0; }
    bool operator!() const { return zero(); }

    uint128& operator+=(uint128 const& other);
    uint128& operator-=(uint128 const& other);
    uint128& operator*=(uint128 const& other);
    // Keeps the quotient. A zero divisor throws zt::ArgumentError.
    uint128& operator/=(uint128 const& divisor);
    uint128& operator++();
    uint128 operator-() const;
    uint128 operator~() const;

    // Returns the quotient and stores the remainder; the value is unchanged. A zero divisor throws.
    uint128 div(uint128 const& divisor, uint128& remainder) const;

    uint128& operator|=(uint128 const& other);
    uint128& operator&=(uint128 const& other);
    // Shift counts are taken modulo 128.
    uint128& operator<<=(unsigned int count);
    uint128& operator>>=(unsigned int count);

    // Bit numbers are taken modulo 128; bit 0 is the least significant.
    bool bit(unsigned int n) const;
    void bit(unsigned int n, bool value);

    // Digits in the radix (2 to 36, upper-case letters), "0" for zero, "(invalid radix)" otherwise.
    std::string toString(unsigned int radix) const;
    float toFloat() const;
    double toDouble() const;

    // MessagePack form: an array of two unsigned 64-bit items, the high word first. Instantiated for
    // both MessagePack archives; the version is not used.
    template <class Archive>
    void toMsgPack(Archive& archive, unsigned int version);

    [[noreturn]] static void ThrowSerializationError(unsigned long count);

private:
    uint64_t _low = 0;
    uint64_t _high = 0;
};

inline bool operator==(uint128 const& a, uint128 const& b)
{
    return a.low64() == b.low64() && a.high64() == b.high64();
}
inline bool operator==(uint128 const& a, ztuint128 const& b)
{
    return a.low64() == b.low && a.high64() == b.high;
}
inline bool operator!=(uint128 const& a, uint128 const& b)
{
    return !(a == b);
}
inline bool operator<(uint128 const& a, uint128 const& b)
{
    return a.high64() < b.high64() || (a.high64() == b.high64() && a.low64() < b.low64());
}
inline bool operator>(uint128 const& a, uint128 const& b)
{
    return b < a;
}
inline bool operator<=(uint128 const& a, uint128 const& b)
{
    return !(b < a);
}
inline bool operator>=(uint128 const& a, uint128 const& b)
{
    return !(a < b);
}

inline uint128 operator&(uint128 const& a, uint128 const& b)
{
    return uint128(a.low64() & b.low64(), a.high64() & b.high64());
}
inline uint128 operator|(uint128 const& a, uint128 const& b)
{
    return uint128(a.low64() | b.low64(), a.high64() | b.high64());
}
inline uint128 operator<<(uint128 const& a, unsigned int count)
{
    uint128 result(a);
    result <<= count;
    return result;
}

std::size_t hash_value(uint128 const& value);

} // namespace zt

template <>
struct std::hash<zt::uint128>
{
    std::size_t operator()(zt::uint128 const& value) const { return zt::hash_value(value); }
};
