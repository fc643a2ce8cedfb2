#pragma once

// The key of a flow: medium, protocols, the two addresses and ports, MACs, the forwarder of a
// log event and the capture adapter. getSessionKey gives the direction-independent key under
// which both directions of a conversation meet.

#include "ZtData/Records/StreamTuple.h"
#include "ZtUtils/Values/uint128.h"

#include <cstdint>
#include <cstring>
#include <tuple>

namespace zt {

class StreamKey {
public:
    static constexpr uint16_t DETAILS_SIZE = 16;

    StreamKey() { reset(); }
    StreamKey(StreamKey const& other) { *this = other; }
    // Copies only the first _size key bytes; bytes beyond it keep their old values.
    StreamKey& operator=(StreamKey const& other);

    void reset();

    void setMac(uint8_t const* a, uint8_t const* b);
    void setMac(uint64_t a, uint64_t b);
    void setIp(uint32_t a, uint32_t b);
    void setIp(uint128 const& a, uint128 const& b);
    void setPort(uint16_t a, uint16_t b);
    void setTime(uint32_t t);
    void setMedium(uint8_t m);
    void addFlag(StreamTuple::StreamFlags f);
    void setFlags(uint8_t f);
    void setTransport(uint8_t t) { _key[1] = t; }
    void setNetwork(uint16_t n) { std::memcpy(_key + 2, &n, 2); }
    void setAdapter(int32_t a) { _adapter = a; }
    void setSwitched(bool s) { _switched = s ? 1 : 0; }
    void setFwd(uint32_t address);

    uint8_t getMedium() const { return _key[0] & 0x0F; }
    uint8_t getFlags() const { return _key[0] >> 4; }
    uint8_t getTransport() const { return _key[1]; }
    uint16_t getNetwork() const { return load<uint16_t>(2); }
    uint32_t getTime() const { return load<uint32_t>(4); }
    uint16_t getSize() const { return _size; }
    uint8_t const* getKey() const { return _key; }
    int32_t getAdapter() const { return _adapter; }
    uint8_t getFwdType() const { return _fwdType; }
    uint32_t getFwdIPv4() const
    {
        uint32_t v;
        std::memcpy(&v, _fwd, 4);
        return v;
    }
    uint8_t const* getFwdIPv6() const { return _fwd; }
    bool isSwitched() const { return _switched != 0; }
    bool isLogEvent() const { return (getFlags() & StreamTuple::LOG) != 0; }

    // Values in unswitched order: side A, the sender of the packet the key was built from, first.
    void getPort(uint16_t& a, uint16_t& b) const;
    void getMac(uint64_t& a, uint64_t& b) const;
    void getIpPort(uint128& ipA, uint16_t& portA, uint128& ipB, uint16_t& portB) const;
    void getIp(uint128& ipA, uint128& ipB) const;
    std::tuple<uint128, uint16_t> getSrcIpPort() const;
    std::tuple<uint128, uint16_t> getDstIpPort() const;

    StreamKey getSessionKey() const;
    void getSessionKey(StreamKey& out) const;

private:
    template <class T>
    T load(std::size_t offset) const
    {
        T v;
        std::memcpy(&v, _key + offset, sizeof(T));
        return v;
    }
    template <class T>
    void store(std::size_t offset, T v)
    {
        std::memcpy(_key + offset, &v, sizeof(T));
    }
    // The stored (possibly switched) order.
    void storedIpPort(uint128& ipA, uint16_t& portA, uint128& ipB, uint16_t& portB) const;

    uint8_t _macA[6];
    uint16_t _size;
    uint8_t _macB[6];
    uint16_t _switched;
    uint8_t _key[40];
    uint8_t _fwd[16];
    uint8_t _fwdType = 0;
    int32_t _adapter = 0;
};

} // namespace zt
