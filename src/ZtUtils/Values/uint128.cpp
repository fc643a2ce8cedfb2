#include "ZtUtils/Values/uint128.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/MsgPackArchive.h"

#include <boost/container_hash/hash.hpp>

namespace zt {

namespace {

// Full 64 x 64 -> 128 bit product from 32-bit halves.
void multiply64(uint64_t a, uint64_t b, uint64_t& low, uint64_t& high)
{
    uint64_t const aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
    uint64_t const bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    uint64_t const ll = aLow * bLow;
    uint64_t const lh = aLow * bHigh;
    uint64_t const hl = aHigh * bLow;
    uint64_t const hh = aHigh * bHigh;
    uint64_t const middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    low = (middle << 32) | (ll & 0xFFFFFFFFu);
    high = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
}

[[noreturn]] void throwUint128DivisionByZero()
{
    ThrowException(ArgumentError(fi18n("Division by zero"), "Utils", 1), __PRETTY_FUNCTION__, __LINE__);
}

} // namespace

uint128& uint128::operator=(unsigned int value)
{
    _low = value;
    _high = 0;
    return *this;
}

uint128& uint128::operator=(unsigned long value)
{
    _low = value;
    _high = 0;
    return *this;
}

uint128& uint128::operator=(long value)
{
    _low = static_cast<uint64_t>(value);
    _high = value < 0 ? ~uint64_t(0) : 0;
    return *this;
}

uint128& uint128::operator+=(uint128 const& other)
{
    uint64_t const oldLow = _low;
    _low += other._low;
    _high += other._high + (_low < oldLow ? 1 : 0);
    return *this;
}

uint128& uint128::operator-=(uint128 const& other)
{
    return *this += -other;
}

uint128& uint128::operator*=(uint128 const& other)
{
    // (aH*2^64 + aL) * (bH*2^64 + bL) mod 2^128 = aL*bL + ((aH*bL + aL*bH) mod 2^64) * 2^64
    uint64_t low, high;
    multiply64(_low, other._low, low, high);
    high += _high * other._low + _low * other._high;
    _low = low;
    _high = high;
    return *this;
}

uint128& uint128::operator/=(uint128 const& divisor)
{
    uint128 remainder;
    *this = div(divisor, remainder);
    return *this;
}

uint128& uint128::operator++()
{
    if (++_low == 0)
        ++_high;
    return *this;
}

uint128 uint128::operator-() const
{
    uint128 result = ~*this;
    ++result;
    return result;
}

uint128 uint128::operator~() const
{
    return uint128(~_low, ~_high);
}

uint128 uint128::div(uint128 const& divisor, uint128& remainder) const
{
    if (divisor.zero())
        throwUint128DivisionByZero();
    if (*this < divisor) {
        remainder = *this;
        return uint128();
    }
    if (_high == 0) {
        // Both fit 64 bits (the divisor is not larger than the dividend).
        remainder = uint128(_low % divisor._low, uint64_t(0));
        return uint128(_low / divisor._low, uint64_t(0));
    }
    // Binary long division from the most significant set bit down.
    int top = 127;
    while (!bit(top))
        --top;
    uint128 quotient;
    uint128 running;
    for (int i = top; i >= 0; --i) {
        running <<= 1;
        if (bit(i))
            running._low |= 1;
        if (running >= divisor) {
            running -= divisor;
            quotient.bit(i, true);
        }
    }
    remainder = running;
    return quotient;
}

uint128& uint128::operator|=(uint128 const& other)
{
    _low |= other._low;
    _high |= other._high;
    return *this;
}

uint128& uint128::operator&=(uint128 const& other)
{
    _low &= other._low;
    _high &= other._high;
    return *this;
}

uint128& uint128::operator<<=(unsigned int count)
{
    count &= 127;
    if (count >= 64) {
        _high = _low;
        _low = 0;
        count -= 64;
    }
    if (count != 0) {
        _high = (_high << count) | (_low >> (64 - count));
        _low <<= count;
    }
    return *this;
}

uint128& uint128::operator>>=(unsigned int count)
{
    count &= 127;
    if (count >= 64) {
        _low = _high;
        _high = 0;
        count -= 64;
    }
    if (count != 0) {
        _low = (_low >> count) | (_high << (64 - count));
        _high >>= count;
    }
    return *this;
}

bool uint128::bit(unsigned int n) const
{
    uint64_t const word = (n & 64) ? _high : _low;
    return (word >> (n & 63)) & 1;
}

void uint128::bit(unsigned int n, bool value)
{
    uint64_t& word = (n & 64) ? _high : _low;
    uint64_t const mask = uint64_t(1) << (n & 63);
    if (value)
        word |= mask;
    else
        word &= ~mask;
}

std::string uint128::toString(unsigned int radix) const
{
    if (zero())
        return "0";
    if (radix < 2 || radix > 36)
        return "(invalid radix)";
    char buffer[255];
    std::size_t pos = sizeof(buffer);
    uint128 const divisor(radix);
    uint128 value(*this);
    while (!value.zero() && pos > 0) {
        uint128 remainder;
        value = value.div(divisor, remainder);
        unsigned const digit = static_cast<unsigned>(remainder.low64());
        buffer[--pos] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
    }
    return std::string(buffer + pos, sizeof(buffer) - pos);
}

float uint128::toFloat() const
{
    return static_cast<float>(_high) * 18446744073709551616.0f + static_cast<float>(_low);
}

double uint128::toDouble() const
{
    return static_cast<double>(_high) * 18446744073709551616.0 + static_cast<double>(_low);
}

void uint128::ThrowSerializationError(unsigned long count)
{
    ThrowException(SerializationError(fi18n("Invalid uint28 array size %1%, expected 2", count), "MsgPack", 126),
                   __PRETTY_FUNCTION__, __LINE__);
}

template <class Archive>
void uint128::toMsgPack(Archive& archive, unsigned int)
{
    Stream& stream = archive.getStreamRef();
    if (archive.getMode() == 1) {
        msgpack::serializeArrayHeader(2, stream);
        uint64_t high = _high, low = _low;
        archive & high;
        archive & low;
        return;
    }
    std::size_t count = 0;
    msgpack::deserializeArrayHeader(count, stream);
    if (count != 2)
        ThrowSerializationError(count);
    uint64_t high = 0, low = 0;
    archive & high;
    archive & low;
    _high = high;
    _low = low;
}

template void uint128::toMsgPack(MsgPackOutputArchive&, unsigned int);
template void uint128::toMsgPack(MsgPackInputArchive&, unsigned int);

std::size_t hash_value(uint128 const& value)
{
    std::size_t seed = 0;
    boost::hash_combine(seed, value.low64());
    boost::hash_combine(seed, value.high64());
    return seed;
}

} // namespace zt
