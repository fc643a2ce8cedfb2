#include "ZtData/Records/PacketData.h"

#include "ZtData/Records/PayloadIterator.h"
#include "ZtStream/Stream.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdlib>

namespace zt {

namespace {

template <class T>
void put(uint8_t*& out, T v)
{
    std::memcpy(out, &v, sizeof(T));
    out += sizeof(T);
}

template <class T>
T take(uint8_t const*& in)
{
    T v;
    std::memcpy(&v, in, sizeof(T));
    in += sizeof(T);
    return v;
}

} // namespace

PacketData::PacketData()
{
    std::memset(&_cleared, 0, sizeof(_cleared));
    reset();
}

PacketData::PacketData(PacketData const& other) : PacketData()
{
    copy(other);
}

PacketData& PacketData::operator=(PacketData const& other)
{
    if (this != &other)
        copy(other);
    return *this;
}

void PacketData::copy(PacketData const& other)
{
    if (this == &other)
        return;
    _cleared = other._cleared;
    _sessionPrevId = other._sessionPrevId;
    _sessionNextId = other._sessionNextId;
    _serialized = other._serialized;
    copyBytesFrom(other);
}

void PacketData::copyBytesFrom(PacketData const& other)
{
    uint8_t const* src = other.getData();
    if (src)
        _data.assign(src, src + other._serialized._size);
    else
        _data.clear();
    _cleared._dataPointer = nullptr;
}

void PacketData::zeroState()
{
    std::memset(&_cleared, 0, sizeof(_cleared));
    _sessionPrevId = 0;
    _sessionNextId = 0;
    _serialized = ZtPacket{};
}

void PacketData::reset()
{
    ZtAssert(_cleared._dataPointer == nullptr);
    zeroState();
}

void PacketData::page_reset()
{
    zeroState();
}

void PacketData::setData(uint8_t const* data, std::size_t len, bool copy)
{
    if (len > MAX_DATA_SIZE) {
        _serialized.flags |= FLAGS_PARTIAL;
        len = MAX_DATA_SIZE;
    }
    if (copy) {
        ZtAssert(_cleared._dataPointer == nullptr);
        _data.assign(data, data + len);
    } else {
        _cleared._dataPointer = data;
    }
    takeWholeAsPayload(len);
}

void PacketData::setDataRef(uint8_t const* data, std::size_t len, bool truncated)
{
    if (len > MAX_DATA_SIZE) {
        _serialized.flags |= FLAGS_PARTIAL;
        len = MAX_DATA_SIZE;
    } else if (truncated) {
        _serialized.flags |= FLAGS_PARTIAL;
    }
    _cleared._dataPointer = data;
    takeWholeAsPayload(len);
}

void PacketData::setData(std::size_t maxSize)
{
    ZtAssert(_cleared._dataPointer != nullptr);
    uint8_t* behind = reinterpret_cast<uint8_t*>(this + 1);
    if (_cleared._dataPointer == behind)
        return;
    // Truncate without application meta keeps only the headers.
    if ((_cleared.actions & 0x200) && !(_cleared.actions & 0x20)) {
        _serialized._size = _serialized._payloadPos;
        _serialized._payloadSize = 0;
    }
    std::memmove(behind, _cleared._dataPointer, std::min<std::size_t>(maxSize, _serialized._size));
    if (_serialized._size > maxSize) {
        _serialized._size = static_cast<uint16_t>(maxSize);
        _serialized._payloadPos = std::min(_serialized._payloadPos, _serialized._size);
        _serialized._payloadSize = uint16_t(_serialized._size - _serialized._payloadPos);
        fitAppSizeToPayload();
        _serialized.flags |= FLAGS_PARTIAL;
    }
    _cleared._dataPointer = behind;
}

std::size_t PacketData::read(Stream& stream, uint16_t size)
{
    // The bytes read become the packet's own; a payload set before stays within them.
    _cleared._dataPointer = nullptr;
    _serialized._size = size;
    fitPayloadToData();
    _data.resize(size);
    if (size == 0)
        return 0;
    return stream.read(_data.data(), size);
}

void PacketData::setId(uint64_t id, uint32_t sequence, uint8_t tcpFlags)
{
    _cleared.id = id;
    _serialized.sequence = sequence;
    _serialized.tcpFlags = tcpFlags;
    _cleared.nextPacket = nullptr;
    _cleared.prevPacket = nullptr;
}

void PacketData::setTimestamp(struct timeval const& t)
{
    _serialized.timestamp = timeval32{static_cast<uint32_t>(t.tv_sec), static_cast<uint32_t>(t.tv_usec)};
}

void PacketData::setSessionNext(PacketData* p)
{
    ZtAssert(p != nullptr);
    _cleared.sessionNext = p;
    _sessionNextId = p->getId();
}

void PacketData::setSessionPrev(PacketData* p)
{
    ZtAssert(p != nullptr);
    _cleared.sessionPrev = p;
    _sessionPrevId = p->getId();
}

void PacketData::addRuleMatch(uint32_t rule)
{
    if (rule == 0xFFFFFFFFu) {
        _cleared.ruleHits = 0xFFFFFFFFu;
        return;
    }
    if (rule > 31)
        ThrowException(LogicError(fi18n("The maximum number of rule hits has been exceeded."), "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    _cleared.ruleHits |= (1u << rule);
}

bool PacketData::payloadHolds(std::size_t offset, std::size_t n) const
{
    // Subtraction, not offset + n: a huge offset must not wrap into range.
    return offset <= _serialized._payloadSize && _serialized._payloadSize - offset >= n;
}

uint16_t PacketData::getPayloadShort(std::size_t offset) const
{
    if (!payloadHolds(offset, 2))
        return 0;
    uint8_t const* p = getPayload() + offset;
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t PacketData::getPayloadInt(std::size_t offset) const
{
    if (!payloadHolds(offset, 4))
        return 0;
    uint8_t const* p = getPayload() + offset;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint32_t PacketData::getPayloadIntLittle(std::size_t offset) const
{
    if (!payloadHolds(offset, 4))
        return 0;
    uint8_t const* p = getPayload() + offset;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
}

void PacketData::setPayloadOffsetAndSize(uint16_t offset)
{
    ZtAssert(offset <= _serialized._size);
    _serialized._payloadPos = offset;
    _serialized._payloadSize = uint16_t(_serialized._size - offset);
    fitAppSizeToPayload();
}

void PacketData::setPayloadSize(uint32_t n)
{
    if (n < _serialized._payloadSize) {
        _serialized._payloadSize = static_cast<uint16_t>(n);
        fitAppSizeToPayload();
    }
}

void PacketData::increasePayload(uint16_t n)
{
    if (n > _serialized._payloadSize) {
        _serialized._payloadPos = _serialized._size;
        _serialized._payloadSize = 0;
    } else {
        _serialized._payloadPos = uint16_t(_serialized._payloadPos + n);
        _serialized._payloadSize = uint16_t(_serialized._payloadSize - n);
    }
    fitAppSizeToPayload();
}

void PacketData::resetPayloadPos()
{
    _serialized._payloadSize = uint16_t(_serialized._payloadSize + _serialized._payloadPos);
    _serialized._payloadPos = 0;
    _serialized._appSize = 0;
}

void PacketData::takeWholeAsPayload(std::size_t len)
{
    _serialized._size = static_cast<uint16_t>(len);
    _serialized._payloadPos = 0;
    _serialized._payloadSize = static_cast<uint16_t>(len);
    // New bytes: an application header found in the old ones says nothing about them.
    _serialized._appSize = 0;
}

void PacketData::fitPayloadToData()
{
    _serialized._payloadPos = std::min(_serialized._payloadPos, _serialized._size);
    _serialized._payloadSize =
        std::min<uint16_t>(_serialized._payloadSize, uint16_t(_serialized._size - _serialized._payloadPos));
    fitAppSizeToPayload();
}

void PacketData::fitAppSizeToPayload()
{
    // The application payload size is the difference of the two and must not wrap.
    _serialized._appSize = std::min(_serialized._appSize, _serialized._payloadSize);
}

void PacketData::setAppSize(uint16_t n)
{
    _serialized._appSize = std::min(n, _serialized._payloadSize);
}

void PacketData::removeAppPayload()
{
    _serialized._payloadSize = _serialized._appSize;
    _serialized._size = uint16_t(_serialized._payloadPos + _serialized._appSize);
}

void PacketData::removePayload()
{
    _serialized._appSize = 0;
    _serialized._payloadSize = 0;
    _serialized._size = _serialized._payloadPos;
}

void PacketData::removeContent()
{
    _serialized._payloadSize = 0;
    _serialized._size = 0;
    _serialized._payloadPos = 0;
    _serialized._appSize = 0;
}

std::size_t PacketData::wipe(std::string const& pattern, bool payloadOnly)
{
    ZtAssert(!pattern.empty());
    uint8_t const* data = getData();
    if (!data)
        return 0;
    // Owned bytes live in _data; referenced bytes belong to a page slot or buffer we may write.
    uint8_t* start = const_cast<uint8_t*>(data) + (payloadOnly ? _serialized._payloadPos : 0);
    std::size_t const n = payloadOnly ? _serialized._payloadSize : _serialized._size;
    for (std::size_t k = 0; k < n; ++k)
        start[k] = static_cast<uint8_t>(pattern[k % pattern.size()]);
    return n;
}

void PacketData::corrupt()
{
    uint8_t const* data = getData();
    if (!data || _serialized._size == 0)
        return;
    if (!_cleared._dataPointer)
        ZtAssert(_data.size() == _serialized._size);
    uint8_t* bytes = const_cast<uint8_t*>(data);
    int const r = std::rand();
    int const count = r % _serialized._size;
    for (int i = 0; i < count; ++i) {
        int const p = std::rand() % _serialized._size;
        bytes[p] = static_cast<uint8_t>(std::rand() % 256);
    }
}

void PacketData::createZtPacket(PacketData& packet, std::string const& text, bool control, uint16_t controlWord)
{
    packet.reset();
    packet.setMedium(MEDIUM_LOG);
    std::vector<uint8_t> bytes{'Z', 'T', static_cast<uint8_t>(control ? 1 : 0), 0};
    if (control) {
        packet.setFlags(FLAGS_CONTROL);
        bytes.insert(bytes.end(), {'Z', 'T', 'C', 'P', static_cast<uint8_t>(controlWord & 0xFF),
                                   static_cast<uint8_t>(controlWord >> 8)});
    }
    bytes.insert(bytes.end(), text.begin(), text.end());
    packet.setData(bytes.data(), bytes.size(), true);
}

void PacketData::writeHeader(uint8_t* out) const
{
    put(out, _sessionPrevId);
    put(out, _sessionNextId);
    put(out, _serialized.medium);
    put(out, _serialized.tcpFlags);
    put(out, _serialized._size);
    put(out, _serialized.sequence);
    put(out, _serialized._payloadPos);
    put(out, _serialized._payloadSize);
    put(out, _serialized.timestamp.tv_sec);
    put(out, _serialized.timestamp.tv_usec);
    put(out, _serialized.flags);
}

void PacketData::readHeader(uint8_t const* in, bool sessionIds)
{
    if (sessionIds) {
        _sessionPrevId = take<uint64_t>(in);
        _sessionNextId = take<uint64_t>(in);
    } else {
        _sessionPrevId = 0;
        _sessionNextId = 0;
    }
    _serialized.medium = take<uint8_t>(in);
    _serialized.tcpFlags = take<uint8_t>(in);
    _serialized._size = take<uint16_t>(in);
    _serialized.sequence = take<uint32_t>(in);
    _serialized._payloadPos = take<uint16_t>(in);
    _serialized._payloadSize = take<uint16_t>(in);
    _serialized.timestamp.tv_sec = take<uint32_t>(in);
    _serialized.timestamp.tv_usec = take<uint32_t>(in);
    _serialized.flags = take<uint16_t>(in);
    _serialized._appSize = 0;
    // A payload that starts beyond the data cannot be cut to fit: the record is malformed.
    if (_serialized._payloadPos > _serialized._size)
        ThrowException(ObjectStoreError(fi18n("Stored packet payload position %1% exceeds its data size %2%.",
                                              unsigned(_serialized._payloadPos), unsigned(_serialized._size)),
                                        "Packet", 0),
                       __PRETTY_FUNCTION__, __LINE__);
}

void PacketData::checkReadVersion(unsigned version)
{
    if (version < 5 || version > 8)
        ThrowException(ObjectStoreVersionError(fi18n("Packet database version %1% is incorrect.", version), "Packet", 0),
                       __PRETTY_FUNCTION__, __LINE__);
}

void PacketData::finishRead()
{
    if (uint32_t(_serialized._payloadPos) + _serialized._payloadSize > _serialized._size)
        _serialized._payloadSize = uint16_t(_serialized._size - _serialized._payloadPos);
    _cleared._dataPointer = nullptr;
}

} // namespace zt

namespace zt {

namespace {

int payloadBefore(PacketData const* p)
{
    int pos = 0;
    for (PacketData const* q = p->getPrevPacket(); q; q = q->getPrevPacket())
        pos += q->getPayloadSize();
    return pos;
}

template <class CharT>
basic_const_payload_iterator<CharT> beginOf(PacketData const* p)
{
    return basic_const_payload_iterator<CharT>(p, 0, payloadBefore(p));
}

template <class CharT>
basic_const_payload_iterator<CharT> endOf(PacketData const* p)
{
    basic_const_payload_iterator<CharT> it = beginOf<CharT>(p);
    if (p->getPayloadSize())
        it.advance(p->getPayloadSize());
    return it;
}

} // namespace

basic_const_payload_iterator<unsigned char> PacketData::payload_begin() const
{
    return beginOf<unsigned char>(this);
}

basic_const_payload_iterator<unsigned char> PacketData::payload_end() const
{
    return endOf<unsigned char>(this);
}

basic_const_payload_iterator<char> PacketData::cpayload_begin() const
{
    return beginOf<char>(this);
}

basic_const_payload_iterator<char> PacketData::cpayload_end() const
{
    return endOf<char>(this);
}

} // namespace zt
