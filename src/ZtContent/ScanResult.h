#pragma once

// The hit record of a scan token: where the lexer found it (packet, position, stream offset, or the
// decoded buffer and the position in it) and, for line-grabbing tokens, the rest of the line.
// Owned by the parser, filled by its lexer on the parse thread.

#include "ZtContent/ByteRange.h"
#include "ZtData/Records/PayloadIterator.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace zt {

class PacketData;
class PacketLexer;
class StreamData;

class ScanResult {
public:
    // A line buffer of lineSize bytes including its terminating zero; 0 means none.
    explicit ScanResult(std::uint16_t lineSize = 0);
    ScanResult(ScanResult const&) = delete;
    ScanResult& operator=(ScanResult const&) = delete;
    ~ScanResult();

    PacketData const* getPacket() const { return _packet; }
    std::uint32_t getPacketPos() const { return _packetPos; }
    std::uint32_t getTruePos() const { return _truePos; }
    std::uint8_t const* getLineBuffer() const { return _line.get(); }
    std::string_view getLine() const { return {reinterpret_cast<char const*>(_line.get()), _lineLength}; }
    std::uint16_t getLineCapacity() const { return _lineCapacity; }
    std::uint16_t getLineLength() const { return _lineLength; }
    ByteRange getDecodeBuffer() const { return _decodeBuffer; }
    std::uint32_t getBufferPosition() const { return _bufferPosition; }
    bool isDecoded() const { return !_decodeBuffer.empty(); }

    // The raw position just after the hit byte.
    basic_const_payload_iterator<unsigned char> getIterator() const;
    basic_const_payload_iterator<char> getCharIterator() const;

    // The rest of the content after the hit byte: to the end of the stream's payload for a raw hit,
    // to the end of the decoded buffer for a decoded hit.
    struct Remaining {
        basic_const_payload_iterator<unsigned char> rawBegin;
        basic_const_payload_iterator<unsigned char> rawEnd;
        ByteRange decoded;
        bool isDecoded() const { return decoded.data() != nullptr; }
        std::size_t size() const;
        // A copy of the bytes, whichever form they have.
        std::vector<std::uint8_t> bytes() const;
    };
    Remaining getRemainingDecodedPayload(StreamData const& stream) const;

    // For a decoded hit: presents the decoded buffer as a chain of packets of at most 65535 bytes
    // (filled into packets) and returns the payload range from the byte after the hit, moved back
    // by goBack bytes (not before the buffer's start), to the buffer's end. For a raw hit: an
    // empty range, packets left alone.
    std::pair<basic_const_payload_iterator<unsigned char>, basic_const_payload_iterator<unsigned char>>
    synthesizePayloadRange(std::vector<PacketData>& packets, std::uint64_t goBack) const;

private:
    friend class PacketLexer;

    PacketData const* _packet = nullptr;
    std::uint32_t _packetPos = 0;
    std::uint32_t _truePos = 0;
    std::unique_ptr<std::uint8_t[]> _line;
    std::uint16_t _lineCapacity = 0;
    std::uint16_t _lineLength = 0;
    ByteRange _decodeBuffer;
    std::uint32_t _bufferPosition = 0;
};

} // namespace zt
