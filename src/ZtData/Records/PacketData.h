#pragma once

// One captured packet or received log event as it travels through the pipeline: its bytes
// (owned or referenced), the stored packet header, its id, its links into its stream and
// session, the rules it matched and the page that holds it. A plain record: no virtuals.

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtData/Records/Timeval32.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

struct timeval;

namespace zt {

class MemPage;
class SessionData;
class Stream;
template <class CharT>
class basic_const_payload_iterator;
namespace modules {
class PacketDataSink;
}

// The stored packet header.
struct ZtPacket {
    uint8_t medium;
    uint8_t tcpFlags;
    uint16_t _size;
    uint32_t sequence;
    uint16_t _payloadPos;
    uint16_t _payloadSize;
    timeval32 timestamp;  // seconds, microseconds
    uint16_t flags;
    uint16_t _appSize;
};

class PacketData {
public:
    // Packet flag bits.
    enum : uint16_t {
        FLAGS_COMPLETE = 0x1,
        FLAGS_PARTIAL = 0x2,
        FLAGS_CORRUPT = 0x4,
        FLAGS_OTHERSIDE = 0x8,
        FLAGS_ALERT = 0x10,
        FLAGS_CLIENT = 0x20,
        FLAGS_SERVER = 0x40,
        FLAGS_CONTROL = 0x80,
        FLAGS_LOG = 0x100,
        FLAGS_PROTOBUF = 0x200,
    };
    // Media named by the packet message's medium enumeration.
    enum : uint8_t {
        MEDIUM_ETHERNET = 1,
        MEDIUM_LOG = 5,
        MEDIUM_FLOW = 15,
    };
    static constexpr std::size_t HEADER_SIZE = 38;
    static constexpr std::size_t OLD_HEADER_SIZE = 22;
    static constexpr uint32_t MAX_DATA_SIZE = 65535;

    struct ClearedData {
        uint64_t id;
        PacketData* sessionNext;
        PacketData* sessionPrev;
        PacketData* nextPacket;
        PacketData* prevPacket;
        SessionData* session;
        MemPage* page;
        uint8_t const* _dataPointer;
        uint32_t ruleHits;
        uint32_t actions;
        uint8_t collectionHandle;
        uint64_t pageSessionId; // the session id of a packet on a pool page, set in the pipeline
    };

    PacketData();
    PacketData(PacketData const& other);
    PacketData& operator=(PacketData const& other);
    void copy(PacketData const& other);

    void reset();
    void page_reset();

    void setData(uint8_t const* data, std::size_t len, bool copy);
    void setDataRef(uint8_t const* data, std::size_t len, bool truncated);
    void setData(std::size_t maxSize);
    std::size_t read(Stream& stream, uint16_t size);

    uint64_t getId() const { return _cleared.id; }
    void setId(uint64_t id) { _cleared.id = id; }
    void setId(uint64_t id, uint32_t sequence, uint8_t tcpFlags);
    uint32_t getSequenceNum() const { return _serialized.sequence; }
    uint8_t getTcpFlags() const { return _serialized.tcpFlags; }
    uint8_t getMedium() const { return _serialized.medium; }
    void setMedium(uint32_t medium) { _serialized.medium = static_cast<uint8_t>(medium); }
    uint16_t getFlags() const { return _serialized.flags; }
    void setFlags(uint16_t flags) { _serialized.flags = flags; }
    void addFlags(uint16_t flags) { _serialized.flags |= flags; }
    time_t getTime() const { return static_cast<time_t>(static_cast<int32_t>(_serialized.timestamp.tv_sec)); }
    timeval32 const& getTimestamp() const { return _serialized.timestamp; }
    void setTimestamp(uint32_t sec, uint32_t usec) { _serialized.timestamp = timeval32{sec, usec}; }
    void setTimestamp(timeval32 const& t) { _serialized.timestamp = t; }
    void setTimestamp(struct timeval const& t);
    uint16_t getDataSize() const { return _serialized._size; }
    uint16_t getPayloadPos() const { return _serialized._payloadPos; }
    uint16_t getPayloadSize() const { return _serialized._payloadSize; }
    uint16_t getAppSize() const { return _serialized._appSize; }
    uint32_t getActions() const { return _cleared.actions; }
    void setActions(uint32_t actions) { _cleared.actions = actions; }
    void addAction(uint32_t action) { _cleared.actions |= action; }
    uint32_t getRuleHits() const { return _cleared.ruleHits; }
    uint8_t getCollectionHandle() const { return _cleared.collectionHandle; }
    void setCollectionHandle(uint8_t h) { _cleared.collectionHandle = h; }
    MemPage* getPage() const { return _cleared.page; }
    // Only meaningful for a packet on a pool page; the pipeline's own access is zt::PcsPacket.
    uint64_t getPageSessionId() const { return _cleared.pageSessionId; }
    void setPageSessionId(uint64_t id) { _cleared.pageSessionId = id; }
    void setPage(MemPage* page) { _cleared.page = page; }
    SessionData* getSession() const { return _cleared.session; }
    void setSession(SessionData* s) { _cleared.session = s; }
    PacketData* getNextPacket() const { return _cleared.nextPacket; }
    void setNextPacket(PacketData* p) { _cleared.nextPacket = p; }
    PacketData* getPrevPacket() const { return _cleared.prevPacket; }
    void setPrevPacket(PacketData* p) { _cleared.prevPacket = p; }
    PacketData* getSessionNext() const { return _cleared.sessionNext; }
    PacketData* getSessionPrev() const { return _cleared.sessionPrev; }
    uint64_t getSessionNextId() const { return _sessionNextId; }
    uint64_t getSessionPrevId() const { return _sessionPrevId; }
    void setSessionNextId(uint64_t id) { _sessionNextId = id; }
    void setSessionPrevId(uint64_t id) { _sessionPrevId = id; }
    void clearSessionPrev() { _cleared.sessionPrev = nullptr; }
    void setSessionNext(PacketData* p);
    void setSessionPrev(PacketData* p);
    ZtPacket* castZtPacket() { return &_serialized; }
    ZtPacket const* castZtPacket() const { return &_serialized; }

    void addRuleMatch(uint32_t rule);

    uint8_t const* getData() const
    {
        if (_cleared._dataPointer)
            return _cleared._dataPointer;
        return _data.empty() ? nullptr : _data.data();
    }
    uint8_t const* getPayload() const { return getData() + _serialized._payloadPos; }
    uint8_t getPayloadByte(std::size_t offset) const
    {
        return offset < _serialized._payloadSize ? getPayload()[offset] : 0;
    }
    uint16_t getPayloadShort(std::size_t offset) const;
    uint32_t getPayloadInt(std::size_t offset) const;
    uint32_t getPayloadIntLittle(std::size_t offset) const;
    uint8_t getPayloadByteUnchecked(std::size_t offset) const { return getPayload()[offset]; }
    void setPayloadOffsetAndSize(uint16_t offset);
    void setPayloadSize(uint32_t n);
    void increasePayload(uint16_t n);
    void resetPayloadPos();
    void setAppSize(uint16_t n);
    uint16_t getAppPayloadPos() const { return uint16_t(_serialized._payloadPos + _serialized._appSize); }
    uint16_t getAppPayloadSize() const { return uint16_t(_serialized._payloadSize - _serialized._appSize); }
    uint8_t const* getAppPayload() const { return getData() + getAppPayloadPos(); }
    void removeAppPayload();
    void removePayload();
    void removeContent();

    static bool isWirelessMedium(uint8_t medium) { return medium >= 6 && medium <= 10; }
    std::size_t wipe(std::string const& pattern, bool payloadOnly);
    void corrupt();
    static void createZtPacket(PacketData& packet, std::string const& text, bool control, uint16_t controlWord);

    // Writes one log line as a log event record through the sink; false for an empty text.
    static bool createZtLog(modules::PacketDataSink& sink, PacketData& packet, std::string_view text, time_t time);

    basic_const_payload_iterator<unsigned char> payload_begin() const;
    basic_const_payload_iterator<unsigned char> payload_end() const;
    basic_const_payload_iterator<char> cpayload_begin() const;
    basic_const_payload_iterator<char> cpayload_end() const;

    // Stored forms, through an archive (format versions 5 to 8 read; writing is always the
    // 38-byte header form).
    template <class Archive>
    void serialize(Archive& ar);
    template <class Archive>
    void serializeHeader(Archive& ar);
    template <class Archive>
    void serializeWithLength(Archive& ar);
    template <class Archive>
    void serializePCapHeader(Archive& ar);

    void writeHeader(uint8_t* out) const;
    // Reads a 38-byte (sessionIds) or 22-byte header; refuses a payload position beyond the data.
    void readHeader(uint8_t const* in, bool sessionIds);

private:
    bool payloadHolds(std::size_t offset, std::size_t n) const;
    static void checkReadVersion(unsigned version);
    void finishRead();
    std::size_t headerSizeFor(unsigned version) const { return version >= 8 ? HEADER_SIZE : OLD_HEADER_SIZE; }
    void zeroState();
    void copyBytesFrom(PacketData const& other);
    // New bytes of `len`: all of them are payload, without an application header.
    void takeWholeAsPayload(std::size_t len);
    // Keep payload within the data and the application header within the payload.
    void fitPayloadToData();
    void fitAppSizeToPayload();

    std::vector<uint8_t> _data;
    ClearedData _cleared;
    uint64_t _sessionPrevId;
    uint64_t _sessionNextId;
    ZtPacket _serialized;
};

template <class Archive>
void PacketData::serialize(Archive& ar)
{
    if (ar.getMode() == 1) {
        ZtAssert(_serialized._payloadPos + _serialized._payloadSize <= _serialized._size);
        uint8_t header[HEADER_SIZE];
        writeHeader(header);
        ar.serialize(header, HEADER_SIZE);
        if (_serialized._size)
            ar.serialize(const_cast<uint8_t*>(getData()), _serialized._size);
        return;
    }
    unsigned const version = ar.getVersion();
    checkReadVersion(version);
    _cleared._dataPointer = nullptr;
    reset();
    uint8_t header[HEADER_SIZE];
    std::size_t const hs = headerSizeFor(version);
    ar.serialize(header, hs);
    readHeader(header, hs == HEADER_SIZE);
    _data.resize(_serialized._size);
    if (_serialized._size)
        ar.serialize(_data.data(), _serialized._size);
    finishRead();
}

template <class Archive>
void PacketData::serializeHeader(Archive& ar)
{
    if (ar.getMode() == 1) {
        ZtAssert(_serialized._payloadPos + _serialized._payloadSize <= _serialized._size);
        uint8_t header[HEADER_SIZE];
        writeHeader(header);
        ar.serialize(header, HEADER_SIZE);
        return;
    }
    unsigned const version = ar.getVersion();
    if (version < 5 || version > 8)
        ThrowException(LogicError(fi18n("Packet database version is incorrect."), "Packet", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    _cleared._dataPointer = nullptr;
    reset();
    uint8_t header[HEADER_SIZE];
    std::size_t const hs = headerSizeFor(version);
    ar.serialize(header, hs);
    readHeader(header, hs == HEADER_SIZE);
    finishRead();
}

template <class Archive>
void PacketData::serializeWithLength(Archive& ar)
{
    if (ar.getMode() == 1) {
        uint32_t length = uint32_t(_serialized._size) + HEADER_SIZE;
        ar & length;
        serialize(ar);
        return;
    }
    checkReadVersion(ar.getVersion());
    uint32_t length = 0;
    ar & length;
    if (length == 0)
        ThrowException(IoError(fi18n("Invalid packet size of zero read during serialization"), "Packet", 122),
                       __PRETTY_FUNCTION__, __LINE__);
    serialize(ar);
}

template <class Archive>
void PacketData::serializePCapHeader(Archive& ar)
{
    ar & _sessionPrevId;
    ar & _sessionNextId;
    ar & _serialized.medium;
    ar & _serialized.tcpFlags;
    ar & _serialized.sequence;
    ar & _serialized._payloadPos;
    ar & _serialized._payloadSize;
    ar & _serialized.flags;
}

} // namespace zt
