#pragma once

// The framing of a protocol-buffer log event stream without sockets: a 6-byte stream head once,
// then frames of a 4-byte big-endian length and that many body bytes. The reader asks for exactly
// the bytes it needs next, so a socket never reads into the following frame. Of a body it keeps at
// most what one log event stores and skips the rest in bounded pieces, so an announced length
// costs no memory; a length above the configured limit ends the stream.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zt {
namespace protobuf {
// "VGCP", then the bytes 1 and 0.
extern unsigned char const PROTOBUF_LOG_STREAM_HEAD[6];
constexpr std::size_t PROTOBUF_LOG_STREAM_HEAD_SIZE = 6;
} // namespace protobuf

namespace modules {

class ProtobufFrameReader {
public:
    enum class State { HEAD, LENGTH, BODY, SKIP };
    enum class Result {
        MORE,     // ask for wanted() bytes again
        FRAME,    // a whole frame arrived: frame() holds its kept bytes
        BAD_HEAD, // the stream does not start with the stream head
        TOO_LONG, // the announced length exceeds the limit
    };

    // Bytes of a body kept for the event; the rest is skipped.
    static constexpr std::size_t KEPT_BODY = 65495;
    // Largest piece of a skipped body asked for at once.
    static constexpr std::size_t SKIP_PIECE = 16384;

    explicit ProtobufFrameReader(std::uint64_t maxFrameLength);

    State state() const { return _state; }
    // Bytes the next read must bring (never 0).
    std::size_t wanted() const;
    // Where the next read may put its bytes (wanted() bytes of room).
    std::uint8_t* readBuffer();
    // Takes the `wanted()` bytes that arrived in readBuffer().
    Result commit();

    std::string_view frame() const;
    // The current frame's announced length and the body bytes that arrived so far.
    std::uint32_t frameLength() const { return _length; }
    std::uint64_t bodyReceived() const { return _received; }

private:
    Result startBody();

    std::uint64_t _maxFrameLength;
    State _state = State::HEAD;
    std::uint32_t _length = 0;
    std::uint64_t _received = 0;
    std::size_t _kept = 0;
    std::uint8_t _small[8]{};
    std::vector<std::uint8_t> _body;
    std::vector<std::uint8_t> _skip;
};

} // namespace modules
} // namespace zt
