#pragma once

// The native frame without a socket: batches of messages become frames (header, optionally
// compressed body, optional CRC-32 trailer), and received frames are checked, restored and split
// into messages. A connection owns one codec and uses it on its strand only.

#include "ZtNetwork/NetworkMessage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct z_stream_s;

namespace zt::net {

class FrameCodec {
public:
    // At most this many records go into one frame (the u16 count could hold one more).
    static constexpr std::size_t MAX_MESSAGES_PER_FRAME = 65534;
    // The largest body and decompressed payload accepted unless lowered (before login, say).
    static constexpr std::uint32_t DEFAULT_MAX_SIZE = MessageHeader::MAX_BODY_LENGTH;

    FrameCodec();
    ~FrameCodec();
    FrameCodec(FrameCodec const&) = delete;
    FrameCodec& operator=(FrameCodec const&) = delete;

    // Outgoing: compress bodies of at least `threshold` bytes (0 never), at `level` (1-9, 0 the
    // default 6); append a CRC to bodies of at least `threshold` bytes (0 never).
    void setCompression(std::uint32_t threshold) { _compression = threshold; }
    std::uint32_t getCompression() const { return _compression; }
    void setCompressionLevel(int level) { _compressionLevel = level; }
    int getCompressionLevel() const { return _compressionLevel; }
    void setCrc(std::uint32_t threshold) { _crc = threshold; }
    std::uint32_t getCrc() const { return _crc; }

    // Incoming: the largest body as received and the largest payload after decompression.
    void setMaxBodySize(std::uint32_t bytes) { _maxBody = bytes; }
    std::uint32_t getMaxBodySize() const { return _maxBody; }
    void setMaxInflatedSize(std::uint32_t bytes) { _maxInflated = bytes; }
    std::uint32_t getMaxInflatedSize() const { return _maxInflated; }
    void setClientProtocolVersion(std::uint32_t version) { _clientVersion = version; }
    // The peer's text, for error messages.
    void setPeerName(std::string name) { _peer = std::move(name); }

    // Appends one frame (header and body) per 65,534 messages of the batch. Every message needs a
    // route.
    void encode(Message const* messages, std::size_t count, std::vector<std::string>& frames);
    void encode(std::vector<Message> const& batch, std::vector<std::string>& frames)
    {
        encode(batch.data(), batch.size(), frames);
    }
    // One frame of 1 to 65,534 messages.
    std::string encodeFrame(Message const* messages, std::size_t count);
    // Compresses and checksums an encoded body in place as the thresholds ask; the header's flags
    // and length follow it.
    void finishBody(MessageHeader& header, std::string& body);

    // The header of a received frame; an invalid one, or one announcing a body above the limit, throws
    // (module "Network").
    MessageHeader readHeader(unsigned char const* bytes) const;
    // Checks the CRC trailer and decompresses in place: afterwards the body is the plain payload and
    // the header's frame flags are clear. A mismatch (code 121), data that does not decompress
    // completely, or a payload above the limit fails the whole frame.
    void process(MessageHeader& header, std::string& body);
    // Decodes the header's count of records from a processed body into the first entries of
    // `messages` (grown when short, entries reused). Throws when the body ends early or a record is
    // malformed; then no message of the frame may be delivered.
    void decode(MessageHeader const& header, std::string const& body, std::vector<Message>& messages) const;

    // A whole frame from a buffer: header, process, decode. Returns the bytes it took, or 0 when the
    // buffer does not yet hold the whole frame (nothing decoded).
    std::size_t decodeFrame(std::string_view bytes, std::vector<Message>& messages, std::size_t& count);

    static std::uint32_t crc32(std::string_view bytes);

private:
    [[noreturn]] void failFrame(std::string const& text, int code, char const* function, int line) const;
    void inflateBody(std::string& body);
    // The payload starts `offset` bytes into `bytes` (room for a header, or none).
    void applyThresholds(MessageHeader& header, std::string& bytes, std::size_t offset);
    // Compresses into the scratch buffer after a header's room; the compressed size, 0 on failure.
    std::size_t deflateBody(std::string_view payload);

    std::uint32_t _compression = 0;
    int _compressionLevel = 0;
    std::uint32_t _crc = 0;
    std::uint32_t _maxBody = DEFAULT_MAX_SIZE;
    std::uint32_t _maxInflated = DEFAULT_MAX_SIZE;
    std::uint32_t _clientVersion = PROTOCOL_VERSION;
    std::string _peer;
    std::string _scratch;
    std::unique_ptr<z_stream_s> _deflater;
    int _deflaterLevel = 0;
    std::size_t _lastPayload = 0;
    std::unique_ptr<char[]> _inflateBuffer;
    std::size_t _inflateCapacity = 0;
};

} // namespace zt::net
