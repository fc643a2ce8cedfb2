#include "ZtData/Records/StreamKey.h"

#include "ZtCore/Assert.h"

namespace zt {

namespace {

uint64_t macToNumber(uint8_t const* m)
{
    uint64_t v = 0;
    std::memcpy(&v, m, 6);
    return v;
}

} // namespace

StreamKey& StreamKey::operator=(StreamKey const& other)
{
    if (this == &other)
        return *this;
    std::memcpy(_macA, other._macA, 6);
    _size = other._size;
    std::memcpy(_macB, other._macB, 6);
    _switched = other._switched;
    std::memcpy(_key, other._key, std::min<std::size_t>(other._size, sizeof(_key)));
    std::memcpy(_fwd, other._fwd, sizeof(_fwd));
    _fwdType = other._fwdType;
    _adapter = other._adapter;
    return *this;
}

void StreamKey::reset()
{
    std::memset(_macA, 0, 6);
    std::memset(_macB, 0, 6);
    _switched = 0;
    std::memset(_key, 0, 8);
    _size = 4;
    std::memset(_fwd, 0, sizeof(_fwd));
    _fwdType = 0;
    _adapter = 0;
}

void StreamKey::setMac(uint8_t const* a, uint8_t const* b)
{
    std::memcpy(_macA, a, 6);
    std::memcpy(_macB, b, 6);
}

void StreamKey::setMac(uint64_t a, uint64_t b)
{
    std::memcpy(_macA, &a, 6);
    std::memcpy(_macB, &b, 6);
}

void StreamKey::setIp(uint32_t a, uint32_t b)
{
    store<uint32_t>(8, a);
    store<uint32_t>(12, b);
    _size = 16;
}

void StreamKey::setIp(uint128 const& a, uint128 const& b)
{
    store<uint64_t>(8, a.low64());
    store<uint64_t>(16, a.high64());
    store<uint64_t>(24, b.low64());
    store<uint64_t>(32, b.high64());
    _size = 40;
}

void StreamKey::setPort(uint16_t a, uint16_t b)
{
    store<uint16_t>(4, a);
    store<uint16_t>(6, b);
    if (_size < DETAILS_SIZE)
        _size = DETAILS_SIZE;
}

void StreamKey::setTime(uint32_t t)
{
    store<uint32_t>(4, t);
    _size = 8;
}

void StreamKey::setMedium(uint8_t m)
{
    ZtAssert(m <= 15);
    _key[0] |= m;
}

void StreamKey::addFlag(StreamTuple::StreamFlags f)
{
    ZtAssert(f <= 15);
    _key[0] |= static_cast<uint8_t>(f << 4);
}

void StreamKey::setFlags(uint8_t f)
{
    ZtAssert(f <= 15);
    _key[0] = static_cast<uint8_t>((_key[0] & 0x0F) | (f << 4));
}

void StreamKey::setFwd(uint32_t address)
{
    std::memset(_fwd, 0, sizeof(_fwd));
    std::memcpy(_fwd, &address, 4);
    _fwdType = 1;
}

void StreamKey::storedIpPort(uint128& ipA, uint16_t& portA, uint128& ipB, uint16_t& portB) const
{
    if (_size < DETAILS_SIZE) {
        ipA = uint128(0ULL);
        ipB = uint128(0ULL);
        portA = portB = 0;
        return;
    }
    portA = load<uint16_t>(4);
    portB = load<uint16_t>(6);
    if (_size >= 40) {
        ipA = uint128(load<uint64_t>(8), load<uint64_t>(16));
        ipB = uint128(load<uint64_t>(24), load<uint64_t>(32));
    } else {
        ipA = uint128(static_cast<uint64_t>(load<uint32_t>(8)), uint64_t(0));
        ipB = uint128(static_cast<uint64_t>(load<uint32_t>(12)), uint64_t(0));
    }
}

void StreamKey::getPort(uint16_t& a, uint16_t& b) const
{
    if (_size < DETAILS_SIZE) {
        a = b = 0;
        return;
    }
    a = load<uint16_t>(4);
    b = load<uint16_t>(6);
    if (isSwitched())
        std::swap(a, b);
}

void StreamKey::getMac(uint64_t& a, uint64_t& b) const
{
    a = macToNumber(_macA);
    b = macToNumber(_macB);
    if (isSwitched())
        std::swap(a, b);
}

void StreamKey::getIpPort(uint128& ipA, uint16_t& portA, uint128& ipB, uint16_t& portB) const
{
    storedIpPort(ipA, portA, ipB, portB);
    if (isSwitched()) {
        std::swap(ipA, ipB);
        std::swap(portA, portB);
    }
}

void StreamKey::getIp(uint128& ipA, uint128& ipB) const
{
    uint16_t pa, pb;
    getIpPort(ipA, pa, ipB, pb);
}

std::tuple<uint128, uint16_t> StreamKey::getSrcIpPort() const
{
    uint128 a, b;
    uint16_t pa, pb;
    getIpPort(a, pa, b, pb);
    return {a, pa};
}

std::tuple<uint128, uint16_t> StreamKey::getDstIpPort() const
{
    uint128 a, b;
    uint16_t pa, pb;
    getIpPort(a, pa, b, pb);
    return {b, pb};
}

StreamKey StreamKey::getSessionKey() const
{
    StreamKey out;
    getSessionKey(out);
    return out;
}

void StreamKey::getSessionKey(StreamKey& out) const
{
    out.reset();
    std::memcpy(out._key, _key, 4);
    uint8_t const flags = getFlags();
    if (flags & StreamTuple::IPV4) {
        uint32_t const addrA = load<uint32_t>(8), addrB = load<uint32_t>(12);
        uint16_t const portA = load<uint16_t>(4), portB = load<uint16_t>(6);
        uint64_t const a = uint64_t(addrA) * 65536 + portA;
        uint64_t const b = uint64_t(addrB) * 65536 + portB;
        bool const keep = a <= b;
        out.store<uint32_t>(8, keep ? addrA : addrB);
        out.store<uint32_t>(12, keep ? addrB : addrA);
        out.store<uint16_t>(4, keep ? portA : portB);
        out.store<uint16_t>(6, keep ? portB : portA);
        std::memcpy(out._macA, keep ? _macA : _macB, 6);
        std::memcpy(out._macB, keep ? _macB : _macA, 6);
        out._switched = keep ? 0 : 1;
    } else if (flags & StreamTuple::IPV6) {
        uint128 const addrA(load<uint64_t>(8), load<uint64_t>(16));
        uint128 const addrB(load<uint64_t>(24), load<uint64_t>(32));
        uint16_t const portA = load<uint16_t>(4), portB = load<uint16_t>(6);
        bool const keep = addrA < addrB || (addrA == addrB && portA <= portB);
        std::memcpy(out._key + 8, _key + (keep ? 8 : 24), 16);
        std::memcpy(out._key + 24, _key + (keep ? 24 : 8), 16);
        out.store<uint16_t>(4, keep ? portA : portB);
        out.store<uint16_t>(6, keep ? portB : portA);
        std::memcpy(out._macA, keep ? _macA : _macB, 6);
        std::memcpy(out._macB, keep ? _macB : _macA, 6);
        out._switched = keep ? 0 : 1;
    } else if (flags & StreamTuple::LOG) {
        std::memcpy(out._key + 4, _key + 4, 4);
    } else {
        std::memset(out._key + 8, 0, 8);
        std::memcpy(out._macA, _macA, 6);
        std::memcpy(out._macB, _macB, 6);
    }
    out._size = _size;
    out._fwdType = _fwdType;
    std::memcpy(out._fwd, _fwd, sizeof(_fwd));
    out._adapter = _adapter;
}

} // namespace zt
