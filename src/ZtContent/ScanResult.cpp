#include "ZtContent/ScanResult.h"

#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/StreamData.h"

#include <algorithm>

namespace zt {

namespace {

constexpr std::size_t SynthesizedPacketSize = PacketData::MAX_DATA_SIZE;

} // namespace

ScanResult::ScanResult(std::uint16_t lineSize) : _lineCapacity(lineSize)
{
    if (lineSize != 0) {
        _line = std::make_unique<std::uint8_t[]>(lineSize);
        _line[0] = 0;
    }
}

ScanResult::~ScanResult() = default;

basic_const_payload_iterator<unsigned char> ScanResult::getIterator() const
{
    basic_const_payload_iterator<unsigned char> it(_packet, static_cast<int>(_packetPos), static_cast<int>(_truePos));
    if (_packet && _packetPos < _packet->getPayloadSize())
        ++it;
    return it;
}

basic_const_payload_iterator<char> ScanResult::getCharIterator() const
{
    auto const it = getIterator();
    return basic_const_payload_iterator<char>(it.getPacket(), it.getPacketPosition(), it.getStreamPosition());
}

std::size_t ScanResult::Remaining::size() const
{
    return isDecoded() ? decoded.size() : static_cast<std::size_t>(std::max<std::ptrdiff_t>(rawEnd - rawBegin, 0));
}

std::vector<std::uint8_t> ScanResult::Remaining::bytes() const
{
    if (isDecoded())
        return {decoded.begin(), decoded.end()};
    std::vector<std::uint8_t> out;
    out.reserve(size());
    for (auto it = rawBegin; it < rawEnd; ++it)
        out.push_back(*it);
    return out;
}

ScanResult::Remaining ScanResult::getRemainingDecodedPayload(StreamData const& stream) const
{
    Remaining remaining;
    if (isDecoded()) {
        std::size_t const from = std::min<std::size_t>(std::size_t(_bufferPosition) + 1, _decodeBuffer.size());
        remaining.decoded = _decodeBuffer.subspan(from);
        if (remaining.decoded.data() == nullptr)
            remaining.decoded = ByteRange(_decodeBuffer.data() + _decodeBuffer.size(), std::size_t(0));
        return remaining;
    }
    remaining.rawEnd = stream.payload_end();
    remaining.rawBegin = _packet ? getIterator() : remaining.rawEnd;
    return remaining;
}

std::pair<basic_const_payload_iterator<unsigned char>, basic_const_payload_iterator<unsigned char>>
ScanResult::synthesizePayloadRange(std::vector<PacketData>& packets, std::uint64_t goBack) const
{
    using Iterator = basic_const_payload_iterator<unsigned char>;
    if (!isDecoded())
        return {Iterator(), Iterator()};
    std::size_t const size = _decodeBuffer.size();
    packets.clear();
    packets.resize((size + SynthesizedPacketSize - 1) / SynthesizedPacketSize);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        std::size_t const offset = i * SynthesizedPacketSize;
        std::size_t const n = std::min(SynthesizedPacketSize, size - offset);
        packets[i].setDataRef(_decodeBuffer.data() + offset, n, false);
        packets[i].setNextPacket(nullptr);
        packets[i].setPrevPacket(i == 0 ? nullptr : &packets[i - 1]);
        if (i != 0)
            packets[i - 1].setNextPacket(&packets[i]);
    }
    std::uint64_t const after = std::uint64_t(_bufferPosition) + 1;
    std::uint64_t const start = std::min<std::uint64_t>(goBack > after ? 0 : after - goBack, size);
    PacketData const* last = &packets.back();
    Iterator end(last, static_cast<int>(last->getPayloadSize()), static_cast<int>(size));
    if (start >= size)
        return {end, end};
    std::size_t const index = static_cast<std::size_t>(start / SynthesizedPacketSize);
    Iterator begin(&packets[index], static_cast<int>(start - index * SynthesizedPacketSize), static_cast<int>(start));
    return {begin, end};
}

} // namespace zt
