#pragma once

// The stored session record (zt::Session) and a session under assembly and parsing
// (zt::SessionData): the record plus its packet chain, two streams, session key and state.

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtData/Records/StreamData.h"
#include "ZtData/Records/StreamKey.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <list>
#include <string>

namespace zt {

class PacketData;
class SessionData;

class Session {
public:
    // Stored session flag bits. The rule actions (notify, forward, realtime, stream) use some of the
    // same bits, so they live in the run-time flagsNoSave.
    enum : uint32_t {
        FILTER = 0x2,
        PARSED = 0x10000,
        ASSEMBLED = 0x20000,
        INCOMPLETE = 0x40000,
        TWO_SIDED = 0x80000,
        TERMINATED = 0x100000,
        INVALID = 0x200000,
        SERVER_SIDE = 0x400000,
        CLIENT_SIDE = 0x800000,
        PARTIAL = 0x1000000,
        CORRUPT = 0x2000000,
    };

    void zeroize()
    {
        metaId1 = 0;
        firstPacketId = 0;
        payloadSize = 0;
        dataSize = 0;
        packetCount = 0;
        flags = 0;
        id = 0;
        metaId2 = 0;
    }

    // Stored forms: versions 9 and 10 (meta id span + 32 bytes) and 5 to 8 (four words + 16
    // bytes). The session id is not stored.
    template <class Archive>
    void serialize(Archive& ar);

    uint64_t metaId1;
    uint64_t firstPacketId;
    uint32_t payloadSize;
    uint32_t dataSize;
    uint32_t packetCount;
    uint32_t flags;
    uint64_t id;
    uint64_t metaId2;

private:
    static void checkVersion(unsigned version);
    void checkMetaSpan() const;
};

class SessionData : public Session {
public:
    enum : uint32_t {
        SESSION_CONTROL_SOURCE_META = 0x10000,
        CORRELATION_RESULT = 0x40000,
        DISCARDED = 0x20000000,
        ACTIVE = 0x40000000,
        PARSING = 0x80000000,
    };
    using TimeoutList = std::list<SessionData*>;
    // Process-wide empty list: a session in no time-out list points at its end.
    static TimeoutList& emptyTimeoutList();

    SessionData();
    explicit SessionData(Session const& s);
    SessionData(SessionData const& other);
    SessionData& operator=(Session const& s);
    SessionData& operator=(SessionData const& other);
    void copy(SessionData const& other);

    void reset(bool resetKey);

    StreamData* linkPacket(PacketData* packet);
    StreamData* addPacket(PacketData* packet);
    StreamData* processPacketSide(PacketData* packet);
    void setClientServer(int first, int size, int port, int octet, int routable);

    int getStreamCount() const { return (flags & TWO_SIDED) ? 2 : 1; }
    StreamData* getClientStream();
    StreamData* getServerStream();
    StreamData* getStream(int i) { return &streams[i]; }
    StreamKey& getKey() { return key; }
    StreamKey const& getKey() const { return key; }

    void getSessionPort(uint16_t& client, uint16_t& server) const;
    void getSessionMAC(uint64_t& client, uint64_t& server) const;
    void getSessionIP(uint128& client, uint128& server) const;
    void getSessionIpPort(uint128& clientIp, uint16_t& clientPort, uint128& serverIp, uint16_t& serverPort) const;
    void getSessionSource(std::string& out) const;
    void getSessionDestination(std::string& out) const;
    void getSessionDestination(std::array<char, 45>& out) const;

    bool isActive() const { return flagsNoSave & ACTIVE; }
    void setActive(bool on) { setNoSave(ACTIVE, on); }
    bool isParsing() const { return flagsNoSave & PARSING; }
    void setParsing(bool on) { setNoSave(PARSING, on); }
    bool isDiscarded() const { return flagsNoSave & DISCARDED; }
    void setDiscarded(bool on) { setNoSave(DISCARDED, on); }
    bool isCorrelationResult() const { return flagsNoSave & CORRELATION_RESULT; }
    void setCorrelationResult(bool on) { setNoSave(CORRELATION_RESULT, on); }

    bool hasRuleMatch() const { return ruleHits != 0; }
    bool hasRuleMatch(uint32_t rule) const { return rule < 32 && (ruleHits & (1u << rule)); }

    void assembleSession(bool limited);
    void assembleSessionContent();
    void corruptPackets();

    uint64_t lastPacketId;
    PacketData* first;
    PacketData* last;
    time_t firstTime;
    time_t lastTime;
    uint16_t applicationType;
    uint16_t splitCounter;
    uint32_t flagsNoSave;
    uint32_t ruleHits;
    TimeoutList::iterator timeoutPosition;
    StreamData streams[2];
    StreamKey key;
    uint8_t collectionHandle;

private:
    void setNoSave(uint32_t bit, bool on)
    {
        if (on)
            flagsNoSave |= bit;
        else
            flagsNoSave &= ~bit;
    }
    void copyFields(SessionData const& other);
    bool serverFirst() const { return flags & SERVER_SIDE; }
    void addressText(bool client, std::string& out) const;
};

template <class Archive>
void Session::serialize(Archive& ar)
{
    bool const writing = ar.getMode() == 1;
    unsigned const version = ar.getVersion();
    checkVersion(version);
    if (version >= 9) {
        uint16_t span = 0;
        if (writing) {
            checkMetaSpan();
            span = static_cast<uint16_t>(metaId2 - metaId1);
        }
        ar & span;
        uint8_t buf[32];
        if (writing) {
            std::memcpy(buf, &metaId1, 8);
            std::memcpy(buf + 8, &firstPacketId, 8);
            std::memcpy(buf + 16, &payloadSize, 4);
            std::memcpy(buf + 20, &dataSize, 4);
            std::memcpy(buf + 24, &packetCount, 4);
            std::memcpy(buf + 28, &flags, 4);
            ar.serialize(buf, sizeof(buf));
        } else {
            ar.serialize(buf, sizeof(buf));
            std::memcpy(&metaId1, buf, 8);
            std::memcpy(&firstPacketId, buf + 8, 8);
            std::memcpy(&payloadSize, buf + 16, 4);
            std::memcpy(&dataSize, buf + 20, 4);
            std::memcpy(&packetCount, buf + 24, 4);
            std::memcpy(&flags, buf + 28, 4);
            metaId2 = metaId1 + span;
        }
        return;
    }
    uint64_t extra = firstPacketId;
    ar & metaId1;
    ar & metaId2;
    ar & firstPacketId;
    ar & extra;
    uint8_t buf[16];
    if (writing) {
        std::memcpy(buf, &payloadSize, 4);
        std::memcpy(buf + 4, &dataSize, 4);
        std::memcpy(buf + 8, &packetCount, 4);
        std::memcpy(buf + 12, &flags, 4);
        ar.serialize(buf, sizeof(buf));
    } else {
        ar.serialize(buf, sizeof(buf));
        std::memcpy(&payloadSize, buf, 4);
        std::memcpy(&dataSize, buf + 4, 4);
        std::memcpy(&packetCount, buf + 8, 4);
        std::memcpy(&flags, buf + 12, 4);
    }
}

} // namespace zt
