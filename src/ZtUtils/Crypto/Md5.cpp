#include "ZtUtils/Crypto/Md5.h"

#include "ZtCore/Exception.h"

#include <cstring>

namespace zt {

namespace {

constexpr std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr std::uint32_t SINE[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int SHIFTS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

unsigned char const PADDING[64] = {0x80};

} // namespace

Md5::Md5() { init(); }

Md5::Md5(std::string const& text)
{
    init();
    update(reinterpret_cast<unsigned char const*>(text.data()), static_cast<unsigned int>(text.size()));
    finalize();
}

void Md5::init()
{
    _finalized = false;
    _count[0] = _count[1] = 0;
    _state[0] = 0x67452301;
    _state[1] = 0xefcdab89;
    _state[2] = 0x98badcfe;
    _state[3] = 0x10325476;
}

void Md5::update(unsigned char const* data, unsigned int size)
{
    if (_finalized)
        ThrowException(Exception("MD5::update:  Can't update a finalized digest!", "", 1), __PRETTY_FUNCTION__, __LINE__);
    unsigned int index = (_count[0] >> 3) & 0x3F;
    if ((_count[0] += size << 3) < (size << 3))
        ++_count[1];
    _count[1] += size >> 29;
    unsigned int const partLen = 64 - index;
    unsigned int i = 0;
    if (size >= partLen) {
        std::memcpy(_buffer + index, data, partLen);
        transform(_buffer);
        for (i = partLen; i + 63 < size; i += 64)
            transform(data + i);
        index = 0;
    }
    if (size > i)
        std::memcpy(_buffer + index, data + i, size - i);
}

void Md5::finalize()
{
    if (_finalized)
        ThrowException(Exception("MD5::finalize:  Already finalized this digest!", "", 1), __PRETTY_FUNCTION__, __LINE__);
    unsigned char bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = static_cast<unsigned char>(_count[0] >> (8 * i));
        bits[4 + i] = static_cast<unsigned char>(_count[1] >> (8 * i));
    }
    unsigned int const index = (_count[0] >> 3) & 0x3F;
    unsigned int const padLen = index < 56 ? 56 - index : 120 - index;
    update(PADDING, padLen);
    update(bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b)
            _digest[4 * i + b] = static_cast<unsigned char>(_state[i] >> (8 * b));
    std::memset(_buffer, 0, sizeof(_buffer));
    _finalized = true;
}

unsigned char* Md5::raw_digest(unsigned char* output) const
{
    if (!_finalized)
        ThrowException(Exception("MD5::raw_digest:  Can't get digest if you haven't finalized the digest!", "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    std::memcpy(output, _digest, 16);
    return output;
}

std::string Md5::str_digest() const
{
    if (!_finalized)
        ThrowException(LogicError("MD5::str_digest:  Can't get digest if you haven't finalized the digest!", "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    static char const HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char b : _digest) {
        out.push_back(HEX[b >> 4]);
        out.push_back(HEX[b & 0xF]);
    }
    return out;
}

void Md5::transform(unsigned char const* block)
{
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = std::uint32_t(block[4 * i]) | (std::uint32_t(block[4 * i + 1]) << 8) |
               (std::uint32_t(block[4 * i + 2]) << 16) | (std::uint32_t(block[4 * i + 3]) << 24);
    std::uint32_t a = _state[0], b = _state[1], c = _state[2], d = _state[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        int const round = i / 16;
        switch (round) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (b & d) | (c & ~d); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        std::uint32_t const tmp = d;
        d = c;
        c = b;
        b = b + rotl(a + f + SINE[i] + x[g], SHIFTS[round][i % 4]);
        a = tmp;
    }
    _state[0] += a;
    _state[1] += b;
    _state[2] += c;
    _state[3] += d;
}

} // namespace zt
