#pragma once

// Frame building and decoding helpers of the packet decoder tests.

#include "ZtData/Packet/PacketChecksum.h"
#include "ZtData/Packet/PacketDecoder.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Rules/TokenValues.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace zt::test {

// Big-endian frame bytes, appended field by field.
struct Bytes : std::vector<uint8_t> {
    Bytes() = default;
    Bytes(std::initializer_list<uint8_t> bytes) : std::vector<uint8_t>(bytes) {}

    Bytes& u8(uint32_t v)
    {
        push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    Bytes& mac(uint64_t v) { return u16(uint32_t(v >> 32)).u32(uint32_t(v)); }
    Bytes& zeros(std::size_t n)
    {
        insert(end(), n, 0);
        return *this;
    }
    Bytes& add(std::vector<uint8_t> const& more)
    {
        insert(end(), more.begin(), more.end());
        return *this;
    }
    Bytes& text(std::string const& s)
    {
        insert(end(), s.begin(), s.end());
        return *this;
    }
    Bytes cut(std::size_t n) const
    {
        Bytes out;
        out.assign(begin(), begin() + static_cast<std::ptrdiff_t>(std::min(n, size())));
        return out;
    }
    void put16(std::size_t at, uint32_t v)
    {
        (*this)[at] = static_cast<uint8_t>(v >> 8);
        (*this)[at + 1] = static_cast<uint8_t>(v);
    }
};

constexpr uint64_t MAC_A = 0x001122334455ULL;
constexpr uint64_t MAC_B = 0x66778899AABBULL;
constexpr uint32_t IP_A = 0x0A000001;  // 10.0.0.1
constexpr uint32_t IP_B = 0x0A000002;  // 10.0.0.2

inline Bytes ethernet(uint16_t type, std::vector<uint8_t> const& payload = {})
{
    return Bytes().mac(MAC_B).mac(MAC_A).u16(type).add(payload);
}

inline Bytes vlanTag(uint16_t inner, uint16_t tci = 10)
{
    return Bytes().u16(tci).u16(inner);
}

struct IPv4Fields {
    uint8_t ihl = 5;
    int32_t total = -1;  // -1: the real length
    uint16_t fragment = 0;
    uint8_t ttl = 64;
    uint32_t src = IP_A;
    uint32_t dst = IP_B;
};

inline Bytes ipv4(uint8_t protocol, std::vector<uint8_t> const& payload, IPv4Fields f = {})
{
    Bytes h;
    uint32_t const headerLength = f.ihl * 4u;
    uint32_t const total = f.total >= 0 ? uint32_t(f.total) : std::max<uint32_t>(headerLength, 20) + uint32_t(payload.size());
    h.u8(0x40 | f.ihl).u8(0).u16(total).u16(0x1234).u16(f.fragment).u8(f.ttl).u8(protocol).u16(0).u32(f.src).u32(f.dst);
    if (headerLength > 20)
        h.zeros(headerLength - 20);
    uint32_t const sum = ChecksumAdd(0, h.data(), std::max<std::size_t>(headerLength, 20));
    uint32_t folded = sum;
    while (folded >> 16)
        folded = (folded >> 16) + (folded & 0xFFFF);
    h.put16(10, ~folded & 0xFFFF);
    return h.add(payload);
}

inline Bytes ipv6(uint8_t next, std::vector<uint8_t> const& payload, int32_t payloadLength = -1)
{
    Bytes h;
    h.u32(0x60000000).u16(payloadLength >= 0 ? uint32_t(payloadLength) : uint32_t(payload.size())).u8(next).u8(64);
    h.u32(0x20010DB8).u32(0).u32(0).u32(1);   // 2001:db8::1
    h.u32(0x20010DB8).u32(0).u32(0).u32(2);   // 2001:db8::2
    return h.add(payload);
}

inline Bytes tcp(uint16_t sport, uint16_t dport, uint32_t seq, uint8_t flags, std::vector<uint8_t> const& payload = {},
                 uint8_t dataOffset = 5)
{
    Bytes h;
    h.u16(sport).u16(dport).u32(seq).u32(0).u8(uint32_t(dataOffset) << 4).u8(flags).u16(1024).u16(0).u16(0);
    return h.add(payload);
}

inline Bytes udp(uint16_t sport, uint16_t dport, std::vector<uint8_t> const& payload = {})
{
    return Bytes().u16(sport).u16(dport).u16(8 + uint32_t(payload.size())).u16(0).add(payload);
}

// The segment or datagram with its checksum over the IPv4 pseudo-header filled in.
inline Bytes withChecksum(Bytes segment, uint8_t protocol, std::size_t checksumAt, uint32_t src = IP_A,
                          uint32_t dst = IP_B)
{
    segment.put16(checksumAt, 0);
    uint32_t sum = uint32_t(segment.size()) + protocol + (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF);
    sum = ChecksumAdd(sum, segment.data(), segment.size());
    while (sum >> 16)
        sum = (sum >> 16) + (sum & 0xFFFF);
    segment.put16(checksumAt, ~sum & 0xFFFF);
    return segment;
}

// One decode's results, with the token values as texts by key.
struct Decoded {
    PacketData packet;
    PacketParseOutput output;
    std::vector<PacketOffset> offsets;
    std::map<std::string, std::vector<std::string>> tokens;

    std::string token(std::string const& key) const
    {
        auto const it = tokens.find(key);
        return it == tokens.end() || it->second.empty() ? std::string() : it->second.back();
    }
    uint16_t flags() const { return packet.getFlags(); }
    std::string payload() const
    {
        return std::string(reinterpret_cast<char const*>(packet.getPayload()), packet.getPayloadSize());
    }
};

inline std::string valueText(Variant const& v)
{
    char buffer[64];
    switch (static_cast<ZtVariantFormat>(v.VariantData::format)) {
    case ztMAC: {
        uint64_t const mac = v.getUInt64() >> 16;
        std::snprintf(buffer, sizeof buffer, "%02x:%02x:%02x:%02x:%02x:%02x", unsigned(mac >> 40) & 0xFF,
                      unsigned(mac >> 32) & 0xFF, unsigned(mac >> 24) & 0xFF, unsigned(mac >> 16) & 0xFF,
                      unsigned(mac >> 8) & 0xFF, unsigned(mac) & 0xFF);
        return buffer;
    }
    case ztIPv4: {
        uint32_t const a = v.getUInt32();
        std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
        return buffer;
    }
    case ztIPv6: {
        uint128 const a = v.getUInt128();
        uint8_t raw[16];
        for (int i = 0; i < 8; ++i) {
            raw[i] = static_cast<uint8_t>(a.high64() >> (56 - 8 * i));
            raw[8 + i] = static_cast<uint8_t>(a.low64() >> (56 - 8 * i));
        }
        return inet_ntop(AF_INET6, raw, buffer, sizeof buffer);
    }
    case ztUInt8:
        return std::to_string(v.getUInt8());
    case ztUInt16:
        return std::to_string(v.getUInt16());
    default:
        return "?";
    }
}

inline void decodeInto(PacketDecoder& decoder, Decoded& d, std::vector<uint8_t> const& frame, uint8_t medium,
                       bool withOffsets, uint16_t flags = 0)
{
    d.packet.setData(frame.data(), frame.size(), true);
    d.packet.setMedium(medium);
    d.packet.setFlags(flags);
    d.output.clear();
    d.offsets.clear();
    d.tokens.clear();
    TokenValues& values = decoder.parse(&d.packet, &d.output, withOffsets ? &d.offsets : nullptr);
    auto const language = decoder.getLanguage();
    for (uint32_t id = 0; id < values.totalKeys(); ++id) {
        std::string const key = language->getToken(id)->key().getName();
        for (Variant const* v : values.getValues(id))
            d.tokens[key].push_back(valueText(*v));
    }
}

inline Decoded decode(PacketDecoder& decoder, std::vector<uint8_t> const& frame, uint8_t medium = 1,
                      bool withOffsets = false, uint16_t flags = 0)
{
    Decoded d;
    decodeInto(decoder, d, frame, medium, withOffsets, flags);
    return d;
}

} // namespace zt::test
