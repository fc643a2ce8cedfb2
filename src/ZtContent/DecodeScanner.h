#pragma once

// Delivers the bytes of one stream one at a time to the lexer: the payload of the stream's packet
// chain and, where a parser asks for it, the decoded form of a region (de-chunked, inflated, brotli,
// a copy, a buffer the parser decoded itself, or nothing for a skipped region). Regions are decoded
// when the scan reaches them, into a stack of at most five layers; a region that fails to decode is
// scanned in its raw form. Decoded output is capped per session (setMaxDecodedBytes); each decode
// that the cap cuts short is counted (getDecodeCuts).

#include "ZtContent/ByteRange.h"

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

namespace zt {

class PacketData;
class SessionData;

class DecodeScanner {
public:
    enum DecodeType : std::uint32_t {
        none = 0,
        ref = 1,
        copy = 2,
        skip = 3,
        gzip = 4,
        xpress = 5,
        deflate = 6,
        chunked = 7,
        chunked_gzip = 8,
        chunked_deflate = 9,
        chunked_xpress = 10,
        chunked_skip = 11,
        br = 12,
        chunked_br = 13,
    };
    // The type's name ("none", "ref", ..., "chunked_br"); "unknown" for any other value.
    static char const* DecodeTypeToString(DecodeType type);

    enum MoveForwardResult : std::uint8_t { End = 0, MoreData = 1, PacketBoundary = 2, LayerChange = 3 };

    static constexpr std::size_t MaxLayers = 5;
    // Bounds the encoded input of any one decode, less what the scan already covered.
    static constexpr std::uint32_t ScanBudget = 524288000;
    static constexpr std::uint64_t DefaultMaxDecodedBytes = 64ull << 20;

    class DecodeLayerVtable;

    // One layer: the base layer walks the packets, every further layer a decoded buffer.
    struct DecodeLayer {
        DecodeLayerVtable const* _vtable = nullptr;
        std::uint8_t const* _payload = nullptr;
        std::uint32_t _packetPayloadSize = 0;
        std::uint32_t _pos = 0;
        std::uint32_t _packetOffset = 0;
        std::uint32_t _decodeStart = 0;
        std::uint32_t _decodeLength = 0;
        std::uint32_t _decodeCurrent = 0;
        DecodeType _decodeType = none;
        ByteRange _range;
        std::vector<std::uint8_t> _buffer;
        ByteRange _refRange;

        void clearPending();
    };

    DecodeScanner();
    DecodeScanner(DecodeScanner const&) = delete;
    DecodeScanner& operator=(DecodeScanner const&) = delete;
    virtual ~DecodeScanner();

    // Starts the scan of the stream whose first packet is given (packets with an empty payload are
    // skipped); null ends any scan and empties the queue. True when a byte is available.
    bool setPacket(PacketData const* packet);
    // Moves to the next byte; byte receives it unless the result is End.
    MoveForwardResult moveForward(std::uint8_t& byte);

    std::uint8_t getCurrentByte() const;
    PacketData const* getPacket() const { return _packet; }
    std::uint32_t getPos() const { return _layers[0]._pos; }
    // Stream offset of the base layer's current byte; after a complete scan, the payload length.
    std::uint32_t getTruePos() const { return _layers[0]._packetOffset + _layers[0]._pos; }
    ByteRange getBuffer() const;
    std::uint32_t getBufferPosition() const;
    std::uint64_t getScanCount() const { return _scanCount; }
    bool isDecoding() const { return _stackTop > 1; }
    std::size_t getCurrentDecodeLayer() const { return _stackTop - 1; }

    // A decoder for the region of the current layer that starts at offset (after the current byte).
    bool setDecode(DecodeType type, std::uint32_t offset, std::uint32_t length, ByteRange range);
    // Before a stream's scan: the scan begins in range and continues after the stream's first length
    // bytes.
    bool setDecodedBuffer(std::uint32_t length, ByteRange range);
    // A decoder for the base layer, known before the scan reaches it.
    bool queueDecoder(DecodeType type, std::uint32_t offset, std::uint32_t length, ByteRange range);

    // The cap on decoded output per session; 0 allows no decoded output. The count starts again
    // with each session (the first packet's session changes) and at resetDecodedBytes.
    void setMaxDecodedBytes(std::uint64_t bytes) { _maxDecodedBytes = bytes; }
    std::uint64_t getMaxDecodedBytes() const { return _maxDecodedBytes; }
    void resetDecodedBytes();
    std::uint64_t getDecodedBytes() const { return _decodedBytes; }
    // Decodes cut short or refused by the cap, over the scanner's life.
    std::uint64_t getDecodeCuts() const { return _decodeCuts; }

protected:
    bool isScanning() const { return _layers[0]._payload != nullptr; }

private:
    friend class BaseLayerDecode;
    friend class SubsequentDecode;
    friend struct DecodeWork;

    struct QueuedDecoder {
        DecodeType type;
        std::uint32_t offset;
        std::uint32_t length;
        ByteRange range;
    };

    DecodeLayer& current() { return _layers[_stackTop - 1]; }
    DecodeLayer const& current() const { return _layers[_stackTop - 1]; }
    bool activateDecoder();
    bool stackSpaceCheck() const;
    void pushDecodeStack();
    void popDecodeStack();
    void clearDecodeStack();
    void takeQueuedDecoder();

    PacketData const* _packet = nullptr;
    std::array<DecodeLayer, MaxLayers> _layers;
    std::size_t _stackTop = 1;
    std::uint64_t _scanCount = 0;
    std::deque<QueuedDecoder> _decoderQueue;
    // Set while the base layer's pending decoder is a buffer installed before the scan.
    bool _decodedBufferPending = false;

    std::uint64_t _maxDecodedBytes = DefaultMaxDecodedBytes;
    std::uint64_t _decodedBytes = 0;
    std::uint64_t _decodeCuts = 0;
    SessionData const* _session = nullptr;
};

} // namespace zt
