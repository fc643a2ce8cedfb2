#include "ZtDecoderShared/CaptureDevices/ProtobufFrameReader.h"

#include <algorithm>
#include <cstring>

namespace zt {

namespace protobuf {
unsigned char const PROTOBUF_LOG_STREAM_HEAD[6] = {'V', 'G', 'C', 'P', 1, 0};
} // namespace protobuf

namespace modules {

ProtobufFrameReader::ProtobufFrameReader(std::uint64_t maxFrameLength) : _maxFrameLength(maxFrameLength) {}

std::size_t ProtobufFrameReader::wanted() const
{
    switch (_state) {
    case State::HEAD:
        return protobuf::PROTOBUF_LOG_STREAM_HEAD_SIZE;
    case State::LENGTH:
        return 4;
    case State::BODY:
        return std::min<std::uint64_t>(_length - _received, KEPT_BODY - _kept);
    case State::SKIP:
        return std::min<std::uint64_t>(_length - _received, SKIP_PIECE);
    }
    return 1;
}

std::uint8_t* ProtobufFrameReader::readBuffer()
{
    switch (_state) {
    case State::HEAD:
    case State::LENGTH:
        return _small;
    case State::BODY:
        return _body.data() + _kept;
    case State::SKIP:
        _skip.resize(SKIP_PIECE);
        return _skip.data();
    }
    return _small;
}

ProtobufFrameReader::Result ProtobufFrameReader::startBody()
{
    _received = 0;
    _kept = 0;
    if (_length == 0) {
        _body.clear();
        _state = State::LENGTH;
        return Result::FRAME;
    }
    _body.resize(std::min<std::size_t>(_length, KEPT_BODY));
    _state = State::BODY;
    return Result::MORE;
}

ProtobufFrameReader::Result ProtobufFrameReader::commit()
{
    std::size_t const n = wanted();
    switch (_state) {
    case State::HEAD:
        if (std::memcmp(_small, protobuf::PROTOBUF_LOG_STREAM_HEAD, protobuf::PROTOBUF_LOG_STREAM_HEAD_SIZE) != 0)
            return Result::BAD_HEAD;
        _state = State::LENGTH;
        return Result::MORE;
    case State::LENGTH:
        _length = std::uint32_t(_small[0]) << 24 | std::uint32_t(_small[1]) << 16 | std::uint32_t(_small[2]) << 8 |
                  std::uint32_t(_small[3]);
        if (_length > _maxFrameLength)
            return Result::TOO_LONG;
        return startBody();
    case State::BODY:
        _kept += n;
        _received += n;
        break;
    case State::SKIP:
        _received += n;
        break;
    }
    if (_received == _length) {
        _state = State::LENGTH;
        return Result::FRAME;
    }
    _state = _kept < KEPT_BODY ? State::BODY : State::SKIP;
    return Result::MORE;
}

std::string_view ProtobufFrameReader::frame() const
{
    return std::string_view(reinterpret_cast<char const*>(_body.data()), _kept);
}

} // namespace modules
} // namespace zt
