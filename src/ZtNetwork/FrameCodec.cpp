#include "ZtNetwork/FrameCodec.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/Archive.h"
#include "ZtStream/StringStream.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace zt::net {

namespace {

void appendLe32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(value >> (8 * i));
}

// Raw deflate, zlib or gzip, told apart by the first bytes.
int windowBitsFor(std::string const& body)
{
    if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1F && static_cast<unsigned char>(body[1]) == 0x8B)
        return 15 + 16;
    if (!body.empty() && static_cast<unsigned char>(body[0]) == 0x78)
        return 15;
    return -15;
}

} // namespace

FrameCodec::FrameCodec() = default;
FrameCodec::~FrameCodec()
{
    if (_deflater)
        ::deflateEnd(_deflater.get());
}

std::uint32_t FrameCodec::crc32(std::string_view bytes)
{
    return static_cast<std::uint32_t>(
        ::crc32_z(::crc32(0L, Z_NULL, 0), reinterpret_cast<Bytef const*>(bytes.data()), bytes.size()));
}

void FrameCodec::failFrame(std::string const& text, int code, char const* function, int line) const
{
    ThrowException(IoError(text, "Network", code), function, line);
}

// ---- outgoing

std::string FrameCodec::encodeFrame(Message const* messages, std::size_t count)
{
    ZtAssert(count >= 1 && count <= MAX_MESSAGES_PER_FRAME);
    StringStream stream;
    stream.getBuffer().reserve(MessageHeader::SIZE + std::max(count * 64, _lastPayload));
    stream.write(std::string(MessageHeader::SIZE, '\0').data(), MessageHeader::SIZE);
    OutputArchive out(stream, PROTOCOL_VERSION);
    for (std::size_t i = 0; i < count; ++i) {
        ZtAssert(!messages[i].getRoute().empty());
        const_cast<Message&>(messages[i]).serialize(out, PROTOCOL_VERSION);
    }
    std::string frame;
    stream.swap(frame);
    std::size_t const payload = frame.size() - MessageHeader::SIZE;
    _lastPayload = payload;
    if (payload > MessageHeader::MAX_BODY_LENGTH - 4)
        ThrowException(LogicError(fi18n("Cannot send network messages greater than 1 GB"), "Network", 0),
                       __PRETTY_FUNCTION__, __LINE__);

    MessageHeader header(0, static_cast<unsigned short>(count), static_cast<unsigned int>(payload));
    applyThresholds(header, frame, MessageHeader::SIZE);
    header.serialize(reinterpret_cast<unsigned char*>(frame.data()));
    return frame;
}

void FrameCodec::finishBody(MessageHeader& header, std::string& body)
{
    header.bodyLength = static_cast<std::uint32_t>(body.size());
    applyThresholds(header, body, 0);
}

void FrameCodec::applyThresholds(MessageHeader& header, std::string& bytes, std::size_t offset)
{
    std::size_t const payload = bytes.size() - offset;
    if (_compression != 0 && payload >= _compression) {
        std::size_t const size = deflateBody(std::string_view(bytes).substr(offset));
        // Kept only when it worked and made the body smaller.
        if (size != 0 && size < payload) {
            // A buffer of its own size, so a queued frame holds no more memory than it sends.
            bytes = std::string(_scratch.data() + MessageHeader::SIZE - offset, offset + size);
            header.flags |= MessageHeader::FRAME_COMPRESSED;
            header.bodyLength = static_cast<std::uint32_t>(size);
        }
    }
    if (_crc != 0 && header.bodyLength >= _crc) {
        appendLe32(bytes, crc32(std::string_view(bytes).substr(offset)));
        header.flags |= MessageHeader::FRAME_CRC;
        header.bodyLength += 4;
    }
}

std::size_t FrameCodec::deflateBody(std::string_view payload)
{
    int const level = _compressionLevel == 0 ? 6 : _compressionLevel;
    // The compressor is kept between frames and only reset.
    if (_deflater && _deflaterLevel != level) {
        ::deflateEnd(_deflater.get());
        _deflater.reset();
    }
    if (!_deflater) {
        auto fresh = std::make_unique<z_stream>();
        if (::deflateInit(fresh.get(), level) != Z_OK)
            return 0;
        _deflater = std::move(fresh);
        _deflaterLevel = level;
    } else {
        ::deflateReset(_deflater.get());
    }
    z_stream& zs = *_deflater;
    std::size_t const bound = ::deflateBound(&zs, static_cast<uLong>(payload.size()));
    if (_scratch.size() < MessageHeader::SIZE + bound)
        _scratch.resize(MessageHeader::SIZE + bound);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
    zs.avail_in = static_cast<uInt>(payload.size());
    zs.next_out = reinterpret_cast<Bytef*>(_scratch.data() + MessageHeader::SIZE);
    zs.avail_out = static_cast<uInt>(bound);
    if (::deflate(&zs, Z_FINISH) != Z_STREAM_END)
        return 0;
    return zs.total_out;
}

void FrameCodec::encode(Message const* messages, std::size_t count, std::vector<std::string>& frames)
{
    for (std::size_t start = 0; start < count; start += MAX_MESSAGES_PER_FRAME)
        frames.push_back(encodeFrame(messages + start, std::min(MAX_MESSAGES_PER_FRAME, count - start)));
}

// ---- incoming

MessageHeader FrameCodec::readHeader(unsigned char const* bytes) const
{
    MessageHeader header(bytes);
    if (!header.validate())
        failFrame(fi18n("Invalid message header received for %1%", _peer), EINVAL, __PRETTY_FUNCTION__, __LINE__);
    if (header.bodyLength > _maxBody)
        failFrame(fi18n("A message body of %1% bytes from %2% is larger than the limit of %3% bytes",
                        static_cast<unsigned>(header.bodyLength), _peer, static_cast<unsigned>(_maxBody)),
                  EINVAL, __PRETTY_FUNCTION__, __LINE__);
    return header;
}

void FrameCodec::process(MessageHeader& header, std::string& body)
{
    if (header.flags & MessageHeader::FRAME_CRC) {
        if (body.size() <= 4)
            failFrame(fi18n("Invalid message header received for %1%", _peer), EINVAL, __PRETTY_FUNCTION__,
                      __LINE__);
        auto const* tail = reinterpret_cast<unsigned char const*>(body.data() + body.size() - 4);
        std::uint32_t const expected = std::uint32_t(tail[0]) | std::uint32_t(tail[1]) << 8 |
                                       std::uint32_t(tail[2]) << 16 | std::uint32_t(tail[3]) << 24;
        body.resize(body.size() - 4);
        header.bodyLength = static_cast<std::uint32_t>(body.size());
        std::uint32_t const computed = crc32(body);
        if (expected != computed)
            failFrame(fi18n("Message stream CRC failure (%1% != %2%), discarding all messages for %3%",
                            static_cast<unsigned>(expected), static_cast<unsigned>(computed), _peer),
                      121, __PRETTY_FUNCTION__, __LINE__);
        header.flags &= static_cast<std::uint8_t>(~MessageHeader::FRAME_CRC);
    }
    if (header.flags & MessageHeader::FRAME_COMPRESSED) {
        inflateBody(body);
        header.flags &= static_cast<std::uint8_t>(~MessageHeader::FRAME_COMPRESSED);
        header.bodyLength = static_cast<std::uint32_t>(body.size());
    }
}

void FrameCodec::inflateBody(std::string& body)
{
    z_stream zs{};
    if (::inflateInit2(&zs, windowBitsFor(body)) != Z_OK)
        failFrame(fi18n("Unable to decompress the message stream for %1%", _peer), EINVAL, __PRETTY_FUNCTION__,
                  __LINE__);
    zs.next_in = reinterpret_cast<Bytef*>(body.data());
    zs.avail_in = static_cast<uInt>(body.size());
    // Output grows with the data actually inflated, never beyond the limit (plus one byte to see it
    // was passed). The buffer is kept between frames and grown without filling.
    std::size_t const limit = std::size_t(_maxInflated) + 1;
    std::size_t produced = 0;
    int result = Z_OK;
    auto grow = [&](std::size_t wanted) {
        wanted = std::min(limit, wanted);
        if (wanted <= _inflateCapacity)
            return;
        std::unique_ptr<char[]> bigger(new char[wanted]);
        if (produced != 0)
            std::memcpy(bigger.get(), _inflateBuffer.get(), produced);
        _inflateBuffer = std::move(bigger);
        _inflateCapacity = wanted;
    };
    grow(std::max<std::size_t>(body.size() * 8, 64 * 1024));
    std::size_t room = std::min(limit, _inflateCapacity);
    while (true) {
        if (produced == room) {
            if (room >= limit)
                break;
            grow(room * 2);
            room = std::min(limit, _inflateCapacity);
        }
        zs.next_out = reinterpret_cast<Bytef*>(_inflateBuffer.get() + produced);
        zs.avail_out = static_cast<uInt>(std::min<std::size_t>(room - produced, 1u << 30));
        uInt const before = zs.avail_out;
        result = ::inflate(&zs, Z_NO_FLUSH);
        produced += before - zs.avail_out;
        if (result == Z_STREAM_END || (result != Z_OK && result != Z_BUF_ERROR))
            break;
        // No progress with output room left: the input ended before the stream did.
        if (result == Z_BUF_ERROR && zs.avail_out != 0)
            break;
        if (zs.avail_in == 0 && zs.avail_out != 0)
            break;
    }
    bool const trailing = zs.avail_in != 0;
    ::inflateEnd(&zs);
    if (produced > _maxInflated)
        failFrame(fi18n("The decompressed message stream from %1% is larger than the limit of %2% bytes", _peer,
                        static_cast<unsigned>(_maxInflated)),
                  EINVAL, __PRETTY_FUNCTION__, __LINE__);
    // A stream that does not end, or bytes after its end: nothing of it is decoded.
    if (result != Z_STREAM_END || trailing)
        failFrame(fi18n("Unable to decompress the message stream for %1%", _peer), EINVAL, __PRETTY_FUNCTION__,
                  __LINE__);
    body.assign(_inflateBuffer.get(), produced);
}

void FrameCodec::decode(MessageHeader const& header, std::string const& body, std::vector<Message>& messages) const
{
    if (messages.size() < header.messageCount)
        messages.resize(header.messageCount);
    StringViewStream stream(body);
    InputArchive in(stream, _clientVersion);
    for (std::size_t i = 0; i < header.messageCount; ++i) {
        if (stream.getPos() >= body.size())
            ThrowException(IoError(fi18n("Reached end of network buffer before all messages were decoded"),
                                   "Connection", EIO),
                           __PRETTY_FUNCTION__, __LINE__);
        messages[i].reset();
        messages[i].serialize(in, _clientVersion);
    }
}

std::size_t FrameCodec::decodeFrame(std::string_view bytes, std::vector<Message>& messages, std::size_t& count)
{
    count = 0;
    if (bytes.size() < MessageHeader::SIZE)
        return 0;
    MessageHeader header = readHeader(reinterpret_cast<unsigned char const*>(bytes.data()));
    if (bytes.size() - MessageHeader::SIZE < header.bodyLength)
        return 0;
    std::size_t const frameSize = MessageHeader::SIZE + header.bodyLength;
    std::string body(bytes.substr(MessageHeader::SIZE, header.bodyLength));
    process(header, body);
    decode(header, body, messages);
    count = header.messageCount;
    return frameSize;
}

} // namespace zt::net
