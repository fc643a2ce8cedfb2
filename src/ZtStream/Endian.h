#pragma once

// Byte-order helpers of the binary record format: integers are stored little-endian at their
// exact width, at any byte address. The host is little-endian (x86-64).

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zt {

static_assert(std::endian::native == std::endian::little, "the record format assumes a little-endian host");

namespace detail {
template <class T>
constexpr T byteSwap(T value) noexcept
{
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(value);
    if constexpr (sizeof(T) == 2) {
        u = __builtin_bswap16(u);
    } else if constexpr (sizeof(T) == 4) {
        u = __builtin_bswap32(u);
    } else if constexpr (sizeof(T) == 8) {
        u = __builtin_bswap64(u);
    }
    return static_cast<T>(u);
}
} // namespace detail

inline short HostToLittleEndian(short v) noexcept { return v; }
inline unsigned short HostToLittleEndian(unsigned short v) noexcept { return v; }
inline int HostToLittleEndian(int v) noexcept { return v; }
inline unsigned int HostToLittleEndian(unsigned int v) noexcept { return v; }
inline long HostToLittleEndian(long v) noexcept { return v; }
inline unsigned long HostToLittleEndian(unsigned long v) noexcept { return v; }

inline short LittleToHostEndian(short v) noexcept { return v; }
inline unsigned short LittleToHostEndian(unsigned short v) noexcept { return v; }
inline int LittleToHostEndian(int v) noexcept { return v; }
inline unsigned int LittleToHostEndian(unsigned int v) noexcept { return v; }
inline long LittleToHostEndian(long v) noexcept { return v; }
inline unsigned long LittleToHostEndian(unsigned long v) noexcept { return v; }

inline unsigned long BigToHostEndian(unsigned long v) noexcept { return detail::byteSwap(v); }
inline unsigned long HostToBigEndian(unsigned long v) noexcept { return detail::byteSwap(v); }

// Stores the value little-endian at an address of any alignment.
template <class T>
    requires(std::is_same_v<T, short> || std::is_same_v<T, unsigned short> || std::is_same_v<T, int>
             || std::is_same_v<T, unsigned int> || std::is_same_v<T, long> || std::is_same_v<T, unsigned long>)
inline void serialize(char* destination, T value) noexcept
{
    T const le = HostToLittleEndian(value);
    std::memcpy(destination, &le, sizeof(T));
}

inline void enserialize(char* destination, unsigned short value) noexcept { serialize(destination, value); }
inline void enserialize(char* destination, int value) noexcept { serialize(destination, value); }
inline void enserialize(char* destination, unsigned int value) noexcept { serialize(destination, value); }
inline void enserialize(char* destination, unsigned long value) noexcept { serialize(destination, value); }

// Loads a little-endian value of the type's width from an address of any alignment.
template <class T>
inline T deserialize(char const* source) noexcept;

template <>
inline unsigned char deserialize<unsigned char>(char const* source) noexcept
{
    return static_cast<unsigned char>(*source);
}

#define ZT_ENDIAN_DESERIALIZE_(T)                                                                                   \
    template <>                                                                                                     \
    inline T deserialize<T>(char const* source) noexcept                                                            \
    {                                                                                                               \
        T value;                                                                                                    \
        std::memcpy(&value, source, sizeof(T));                                                                     \
        return LittleToHostEndian(value);                                                                           \
    }
ZT_ENDIAN_DESERIALIZE_(short)
ZT_ENDIAN_DESERIALIZE_(unsigned short)
ZT_ENDIAN_DESERIALIZE_(int)
ZT_ENDIAN_DESERIALIZE_(unsigned int)
ZT_ENDIAN_DESERIALIZE_(long)
ZT_ENDIAN_DESERIALIZE_(unsigned long)
#undef ZT_ENDIAN_DESERIALIZE_

// Six bytes in network order as the low 48 bits of a number; reads exactly six bytes.
inline unsigned long extractBigEndianMAC(unsigned char const* bytes) noexcept
{
    unsigned long value = 0;
    for (int i = 0; i < 6; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

} // namespace zt
