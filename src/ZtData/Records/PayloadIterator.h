#pragma once

// A read-only random-access iterator over the payload of a packet chain: one continuous byte
// sequence spread over the payloads of the packets linked by next/previous packet links,
// skipping packets with empty payloads.

#include "ZtCore/Exception.h"
#include "ZtData/Records/PacketData.h"

#include <cstddef>
#include <iterator>
#include <string>

namespace zt {

// A dereference or step on a position that holds no byte.
class PIError : public Exception {
public:
    explicit PIError(std::string const& message) : Exception(message, "PayloadIterator", 1) {}
};

template <class CharT>
class basic_const_payload_iterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = CharT;
    using difference_type = std::ptrdiff_t;
    using pointer = CharT const*;
    using reference = CharT;

    static basic_const_payload_iterator const npos;

    basic_const_payload_iterator() noexcept : _packet(nullptr), _index(-1), _truePos(-1) {}
    basic_const_payload_iterator(PacketData const* packet, int index, int truePos) noexcept
        : _packet(packet), _index(index), _truePos(truePos)
    {
    }
    template <class Other, class = std::enable_if_t<std::is_same_v<CharT, unsigned char> && std::is_same_v<Other, char>>>
    basic_const_payload_iterator(basic_const_payload_iterator<Other> const& other) noexcept
        : _packet(other.getPacket()), _index(other.getPacketPosition()), _truePos(other.getStreamPosition())
    {
    }

    PacketData const* getPacket() const noexcept { return _packet; }
    int getPacketPosition() const noexcept { return _index; }
    int getStreamPosition() const noexcept { return _truePos; }

    CharT operator*() const
    {
        if (!_packet || _index < 0 || _index >= int(_packet->getPayloadSize()))
            fail("operator*");
        return static_cast<CharT>(_packet->getPayloadByteUnchecked(static_cast<std::size_t>(_index)));
    }
    CharT operator[](difference_type n) const { return *(*this + n); }

    void advance(long n);
    basic_const_payload_iterator& operator+=(difference_type n)
    {
        advance(n);
        return *this;
    }
    basic_const_payload_iterator& operator-=(difference_type n)
    {
        advance(-n);
        return *this;
    }
    basic_const_payload_iterator& operator++()
    {
        advance(1);
        return *this;
    }
    basic_const_payload_iterator operator++(int)
    {
        basic_const_payload_iterator old(*this);
        advance(1);
        return old;
    }
    basic_const_payload_iterator& operator--()
    {
        advance(-1);
        return *this;
    }
    basic_const_payload_iterator operator--(int)
    {
        basic_const_payload_iterator old(*this);
        advance(-1);
        return old;
    }
    basic_const_payload_iterator operator+(difference_type n) const
    {
        basic_const_payload_iterator r(*this);
        r.advance(n);
        return r;
    }
    basic_const_payload_iterator operator-(difference_type n) const
    {
        basic_const_payload_iterator r(*this);
        r.advance(-n);
        return r;
    }
    difference_type operator-(basic_const_payload_iterator const& other) const { return _truePos - other._truePos; }

    bool operator==(basic_const_payload_iterator const& o) const noexcept
    {
        return _packet == o._packet && _index == o._index;
    }
    bool operator!=(basic_const_payload_iterator const& o) const noexcept { return !(*this == o); }
    bool operator<(basic_const_payload_iterator const& o) const noexcept { return _truePos < o._truePos; }
    bool operator>(basic_const_payload_iterator const& o) const noexcept { return _truePos > o._truePos; }
    bool operator<=(basic_const_payload_iterator const& o) const noexcept { return _truePos <= o._truePos; }
    bool operator>=(basic_const_payload_iterator const& o) const noexcept { return _truePos >= o._truePos; }

    basic_const_payload_iterator getPacketBegin() const
    {
        return basic_const_payload_iterator(_packet, 0, _truePos - _index);
    }
    basic_const_payload_iterator getPacketEnd() const
    {
        if (!_packet)
            return *this;
        basic_const_payload_iterator b = getPacketBegin();
        if (_packet->getPayloadSize() == 0)
            return b;
        b.advance(_packet->getPayloadSize());
        return b;
    }

    int calcTruePosition() const;

private:
    static PacketData const* nextWithPayload(PacketData const* p)
    {
        for (p = p->getNextPacket(); p && p->getPayloadSize() == 0; p = p->getNextPacket()) {
        }
        return p;
    }
    static PacketData const* prevWithPayload(PacketData const* p)
    {
        for (p = p->getPrevPacket(); p && p->getPayloadSize() == 0; p = p->getPrevPacket()) {
        }
        return p;
    }
    int walkTruePosition() const;
    [[noreturn]] void fail(char const* operation) const;

    PacketData const* _packet;
    int32_t _index;
    int32_t _truePos;
};

template <class CharT>
basic_const_payload_iterator<CharT> const basic_const_payload_iterator<CharT>::npos{};

template <class CharT>
void basic_const_payload_iterator<CharT>::advance(long n)
{
    if (n == 0)
        return;
    // Stepping from a position that holds no byte can be driven by lengths read from traffic:
    // it is reported as an error rather than ending the process.
    if (n > 0) {
        if (!_packet || _index < 0 || _index >= int(_packet->getPayloadSize()))
            fail("advance");
        long h = n;
        for (;;) {
            long const size = _packet->getPayloadSize();
            if (_index + h < size) {
                _index += static_cast<int32_t>(h);
                _truePos += static_cast<int32_t>(h);
                return;
            }
            long const step = size - _index;
            _truePos += static_cast<int32_t>(step);
            h -= step;
            PacketData const* next = nextWithPayload(_packet);
            if (!next) {
                _index = static_cast<int32_t>(size);
                return;
            }
            _packet = next;
            _index = 0;
        }
    }
    if (!_packet || _truePos < 0)
        fail("advance");
    long h = -n;
    for (;;) {
        if (h <= _index) {
            _index -= static_cast<int32_t>(h);
            _truePos -= static_cast<int32_t>(h);
            return;
        }
        _truePos -= _index;
        PacketData const* prev = prevWithPayload(_packet);
        if (!prev) {
            _index = -1;
            return;
        }
        h -= long(_index) + 1;
        _packet = prev;
        _index = int32_t(prev->getPayloadSize()) - 1;
        _truePos -= 1;
    }
}

template <class CharT>
int basic_const_payload_iterator<CharT>::walkTruePosition() const
{
    if (_index == -1 && _truePos == -1)
        return -1;
    int pos = _index;
    if (!_packet)
        return pos;
    for (PacketData const* p = _packet->getPrevPacket(); p; p = p->getPrevPacket())
        pos += p->getPayloadSize();
    return pos;
}

template <class CharT>
int basic_const_payload_iterator<CharT>::calcTruePosition() const
{
    int const pos = walkTruePosition();
    if (pos != -1)
        ZtAssert(pos == _truePos);
    return pos;
}

template <class CharT>
void basic_const_payload_iterator<CharT>::fail(char const* operation) const
{
    std::string text = "Packet iterator ";
    text += operation;
    text += "  ";
    long fromHead = -1, toTail = -1;
    if (_packet) {
        text += " Payload: " + std::to_string(_packet->getPayloadSize());
        fromHead = 0;
        for (PacketData const* p = _packet->getPrevPacket(); p; p = p->getPrevPacket())
            ++fromHead;
        toTail = 0;
        for (PacketData const* p = _packet->getNextPacket(); p; p = p->getNextPacket())
            ++toTail;
    }
    text += " I: " + std::to_string(_index);
    text += " TP: " + std::to_string(_truePos);
    text += " CalcTP: " + std::to_string(walkTruePosition());
    text += " FromHead: " + std::to_string(fromHead);
    text += " ToTail: " + std::to_string(toTail);
    ThrowException(PIError(text), __PRETTY_FUNCTION__, __LINE__);
}

using const_payload_iterator = basic_const_payload_iterator<char>;

} // namespace zt
