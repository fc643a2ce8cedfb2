#include "ZtData/Records/SessionData.h"

#include "ZtData/Records/PacketData.h"
#include "ZtUtils/Values/Variant.h"

#include <algorithm>

namespace zt {

namespace {

// Site-local IPv6 range that does not count as routable.
uint128 const ROUTE4_LO(uint64_t(0), uint64_t(0xFEC0000000000000ULL));
uint128 const ROUTE4_HI(uint64_t(0x10), uint64_t(0xFEC0000000000000ULL));

bool routableIPv4(uint32_t a)
{
    return (a >> 24) != 10 && (a >> 20) != ((172u << 4) | 1u) && (a >> 16) != ((192u << 8) | 168u);
}

bool routableIPv6(uint128 const& a)
{
    return a < ROUTE4_LO || ROUTE4_HI < a;
}

} // namespace

void Session::checkVersion(unsigned version)
{
    if (version <= 4)
        ThrowException(ObjectStoreVersionError(fi18n("Session version (%1%) no longer supported.", version), "Database",
                                               0),
                       __PRETTY_FUNCTION__, __LINE__);
    if (version >= 11)
        ThrowException(ObjectStoreVersionError(fi18n("Session version (%1%) is unsupported.", version), "Database", 0),
                       __PRETTY_FUNCTION__, __LINE__);
}

void Session::checkMetaSpan() const
{
    // The stored form keeps the span in 16 bits; a wider span would be stored wrong.
    if (metaId2 < metaId1 || metaId2 - metaId1 > 0xFFFF)
        ThrowException(ObjectStoreError(fi18n("Session %1% meta id span %2% to %3% cannot be stored.",
                                              static_cast<unsigned long>(id), static_cast<unsigned long>(metaId1),
                                              static_cast<unsigned long>(metaId2)),
                                        "Database", 0),
                       __PRETTY_FUNCTION__, __LINE__);
}

SessionData::TimeoutList& SessionData::emptyTimeoutList()
{
    static TimeoutList list;
    return list;
}

SessionData::SessionData()
{
    reset(true);
}

SessionData::SessionData(Session const& s)
{
    reset(true);
    static_cast<Session&>(*this) = s;
}

SessionData::SessionData(SessionData const& other) : Session(other)
{
    reset(true);
    copyFields(other);
}

SessionData& SessionData::operator=(Session const& s)
{
    static_cast<Session&>(*this) = s;
    return *this;
}

SessionData& SessionData::operator=(SessionData const& other)
{
    if (this != &other)
        copyFields(other);
    return *this;
}

void SessionData::copy(SessionData const& other)
{
    if (this != &other)
        copyFields(other);
}

void SessionData::copyFields(SessionData const& other)
{
    static_cast<Session&>(*this) = static_cast<Session const&>(other);
    lastPacketId = other.lastPacketId;
    first = other.first;
    last = other.last;
    firstTime = other.firstTime;
    lastTime = other.lastTime;
    applicationType = other.applicationType;
    splitCounter = other.splitCounter;
    flagsNoSave = other.flagsNoSave;
    ruleHits = other.ruleHits;
    timeoutPosition = other.timeoutPosition;
    streams[0] = other.streams[0];
    streams[1] = other.streams[1];
    key = other.key;
    collectionHandle = other.collectionHandle;
}

void SessionData::reset(bool resetKey)
{
    zeroize();
    lastPacketId = 0;
    first = nullptr;
    last = nullptr;
    firstTime = 0;
    lastTime = 0;
    applicationType = 0;
    splitCounter = 0;
    flagsNoSave = 0;
    ruleHits = 0;
    timeoutPosition = emptyTimeoutList().end();
    streams[0].reset();
    streams[1].reset();
    collectionHandle = 0;
    if (resetKey)
        key.reset();
}

StreamData* SessionData::processPacketSide(PacketData* packet)
{
    bool const other = (packet->getFlags() & PacketData::FLAGS_OTHERSIDE) != 0;
    // The session's first packet marks the sides, not a packet that finds both stream chains
    // empty: the assembler empties them when it posts a session that keeps collecting packets.
    if (packet == first) {
        if (other)
            streams[0].flags |= StreamData::OTHER_SIDE;
        else
            streams[1].flags |= StreamData::OTHER_SIDE;
        return &streams[0];
    }
    bool const s0Other = (streams[0].flags & StreamData::OTHER_SIDE) != 0;
    bool const s1Other = (streams[1].flags & StreamData::OTHER_SIDE) != 0;
    if ((s0Other && !other) || (s1Other && other)) {
        flags |= TWO_SIDED;
        return &streams[1];
    }
    return &streams[0];
}

StreamData* SessionData::linkPacket(PacketData* packet)
{
    ZtAssert(packet->getSessionNext() == nullptr && packet->getSessionPrev() == nullptr);
    time_t const t = packet->getTime();
    if (!last) {
        ZtAssert(first == nullptr);
        first = packet;
        firstTime = t;
    } else {
        ZtAssert(last->getSessionNext() == nullptr);
        ZtAssert(last->getSessionNextId() == 0 || last->getSessionNextId() == packet->getId());
        ZtAssert(packet->getSessionPrevId() == 0 || packet->getSessionPrevId() == last->getId());
        last->setSessionNext(packet);
        packet->setSessionPrev(last);
    }
    last = packet;
    lastTime = t;
    packet->setSession(this);
    StreamData* stream = processPacketSide(packet);
    stream->addPacket(packet);
    return stream;
}

StreamData* SessionData::addPacket(PacketData* packet)
{
    StreamData* stream = linkPacket(packet);
    payloadSize += packet->getPayloadSize();
    dataSize += packet->getDataSize();
    packetCount += 1;
    flags |= packet->getActions();
    ruleHits |= packet->getRuleHits();
    return stream;
}

void SessionData::setClientServer(int first, int size, int port, int octet, int routable)
{
    StreamData& s0 = streams[0];
    StreamData& s1 = streams[1];
    bool serverIs0;
    if ((s0.packets == 1 && s1.packets == 0) || (s0.flags & StreamData::CLIENT) || (s1.flags & StreamData::SERVER)) {
        serverIs0 = false;
    } else if ((s0.flags & StreamData::SERVER) || (s1.flags & StreamData::CLIENT)) {
        serverIs0 = true;
    } else {
        int S = -first;
        int C = 0;
        if (s1.packets > 0) {
            if (s0.bytes > s1.bytes)
                S += size;
            else
                C += size;
        }
        uint128 ipA, ipB;
        uint16_t portA, portB;
        key.getIpPort(ipA, portA, ipB, portB);
        if (portA < portB)
            S += port;
        else if (portB < portA)
            C += port;
        uint8_t const keyFlags = key.getFlags();
        if (keyFlags & StreamTuple::IPV4) {
            uint32_t const a = static_cast<uint32_t>(ipA.low64());
            uint32_t const b = static_cast<uint32_t>(ipB.low64());
            if (routableIPv4(a))
                S += routable;
            if (routableIPv4(b))
                C += routable;
            if ((a & 0xFF) < (b & 0xFF))
                S += octet;
            else
                C += octet;
        } else if (keyFlags & StreamTuple::IPV6) {
            if (routableIPv6(ipA))
                S += routable;
            if (routableIPv6(ipB))
                C += routable;
        }
        serverIs0 = S > C;
    }
    // Each stream takes exactly one side: sides left from an earlier decision are replaced, or a
    // stream could be both and the client and server accessors would name the same stream.
    uint32_t const sides = StreamData::CLIENT | StreamData::SERVER;
    s0.flags = (s0.flags & ~sides) | (serverIs0 ? StreamData::SERVER : StreamData::CLIENT);
    s1.flags = (s1.flags & ~sides) | (serverIs0 ? StreamData::CLIENT : StreamData::SERVER);
    flags = (flags & ~uint32_t(SERVER_SIDE | CLIENT_SIDE)) | (serverIs0 ? SERVER_SIDE : CLIENT_SIDE);
}

StreamData* SessionData::getClientStream()
{
    if (flags & CLIENT_SIDE)
        return &streams[0];
    if (flags & TWO_SIDED)
        return &streams[1];
    return nullptr;
}

StreamData* SessionData::getServerStream()
{
    if (flags & SERVER_SIDE)
        return &streams[0];
    if (flags & TWO_SIDED)
        return &streams[1];
    return nullptr;
}

void SessionData::getSessionPort(uint16_t& client, uint16_t& server) const
{
    key.getPort(client, server);
    if (serverFirst())
        std::swap(client, server);
}

void SessionData::getSessionMAC(uint64_t& client, uint64_t& server) const
{
    key.getMac(client, server);
    if (serverFirst())
        std::swap(client, server);
}

void SessionData::getSessionIP(uint128& client, uint128& server) const
{
    key.getIp(client, server);
    if (serverFirst())
        std::swap(client, server);
}

void SessionData::getSessionIpPort(uint128& clientIp, uint16_t& clientPort, uint128& serverIp,
                                   uint16_t& serverPort) const
{
    key.getIpPort(clientIp, clientPort, serverIp, serverPort);
    if (serverFirst()) {
        std::swap(clientIp, serverIp);
        std::swap(clientPort, serverPort);
    }
}

void SessionData::addressText(bool client, std::string& out) const
{
    uint128 c, s;
    getSessionIP(c, s);
    uint128 const& a = client ? c : s;
    if (key.getFlags() & StreamTuple::IPV6)
        Variant::getIPv6Text(a, out);
    else
        Variant::getIPv4Text(static_cast<uint32_t>(a.low64()), out);
}

void SessionData::getSessionSource(std::string& out) const
{
    addressText(true, out);
}

void SessionData::getSessionDestination(std::string& out) const
{
    addressText(false, out);
}

void SessionData::getSessionDestination(std::array<char, 45>& out) const
{
    std::string text;
    addressText(false, text);
    std::size_t const n = std::min(text.size(), out.size() - 1);
    std::memcpy(out.data(), text.data(), n);
    out[n] = '\0';
}

void SessionData::assembleSession(bool limited)
{
    if (flags & ASSEMBLED)
        return;
    streams[0].assemblePackets(limited);
    streams[1].assemblePackets(limited);
    flags |= ASSEMBLED;
}

void SessionData::assembleSessionContent()
{
    if (flags & ASSEMBLED)
        return;
    streams[0].assemblePacketsContent();
    streams[1].assemblePacketsContent();
    flags |= ASSEMBLED;
}

void SessionData::corruptPackets()
{
    streams[0].corruptPackets();
    streams[1].corruptPackets();
}

} // namespace zt
