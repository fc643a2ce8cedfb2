#pragma once

// Reads one decoding layer's bytes onward from a start byte: the packet chain of the base layer or
// a decoded buffer. Remembers the last byte it consumed, where the layer stands after a decode.
// Copyable, so a parse can try ahead and keep or drop what it read. Internal to the scanner.

#include "ZtContent/ByteRange.h"
#include "ZtData/Records/PacketData.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace zt {

class LayerReader {
public:
    struct Position {
        PacketData const* packet = nullptr;
        std::uint32_t pos = 0;
        std::uint32_t packetOffset = 0;
    };

    LayerReader(PacketData const* packet, std::uint32_t pos, std::uint32_t packetOffset)
        : _packet(packet), _data(packet->getPayload()), _size(packet->getPayloadSize()), _index(pos),
          _packetOffset(packetOffset), _packets(true)
    {
    }
    LayerReader(ByteRange buffer, std::uint32_t pos)
        : _data(buffer.data()), _size(static_cast<std::uint32_t>(buffer.size())), _index(pos)
    {
    }

    bool atEnd() const { return _left == 0 || _index >= _size; }
    std::uint8_t peek() const { return _data[_index]; }
    void next() { take(1, nullptr); }
    // Consumes at most n more bytes from here on.
    void limitTo(std::uint64_t n) { _left = n; }

    // Consumes up to n bytes, appending them to out when given; returns how many.
    std::uint64_t take(std::uint64_t n, std::vector<std::uint8_t>* out)
    {
        std::uint64_t done = 0;
        while (n != 0 && !atEnd()) {
            std::uint32_t const chunk =
                static_cast<std::uint32_t>(std::min<std::uint64_t>({n, std::uint64_t(_size - _index), _left}));
            if (out)
                out->insert(out->end(), _data + _index, _data + _index + chunk);
            _last = {_packet, _index + chunk - 1, _packetOffset};
            _index += chunk;
            _left -= chunk;
            n -= chunk;
            done += chunk;
            if (_index >= _size)
                nextPacket();
        }
        return done;
    }
    std::uint64_t skip(std::uint64_t n) { return take(n, nullptr); }

    // Stream offset of the current byte in the base layer; 0 in a decoded layer.
    std::uint64_t streamOffset() const { return _packets ? std::uint64_t(_packetOffset) + _index : 0; }
    Position const& lastConsumed() const { return _last; }

private:
    void nextPacket()
    {
        if (!_packets)
            return;
        PacketData const* next = _packet->getNextPacket();
        while (next && next->getPayloadSize() == 0)
            next = next->getNextPacket();
        if (!next)
            return;
        _packetOffset += _size;
        _packet = next;
        _data = next->getPayload();
        _size = next->getPayloadSize();
        _index = 0;
    }

    PacketData const* _packet = nullptr;
    std::uint8_t const* _data = nullptr;
    std::uint32_t _size = 0;
    std::uint32_t _index = 0;
    std::uint32_t _packetOffset = 0;
    bool _packets = false;
    std::uint64_t _left = std::numeric_limits<std::uint64_t>::max();
    Position _last;
};

} // namespace zt
