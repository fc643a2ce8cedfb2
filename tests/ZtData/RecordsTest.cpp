#include "ZtData/Language/Language.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PayloadIterator.h"
#include "ZtData/Records/SessionData.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using zt::PacketData;

// Stream ordering: sequence wrap, retransmission dropped, payload range over the survivors.
TEST(StreamAssembly, WrapAndRetransmission)
{
    std::deque<PacketData> packets(4);
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t const seqs[] = {0x00000010, 0xFFFFFF00, 0x00000010, 0xFFFFFF04};
    zt::SessionData session;
    for (int i = 0; i < 4; ++i) {
        packets[i].setData(bytes, 4, true);
        packets[i].setId(i + 1, seqs[i], 0);
        session.addPacket(&packets[i]);
    }
    session.assembleSession(true);
    zt::StreamData const& s = *session.getStream(0);
    EXPECT_EQ(s.skippedPackets, 1u);
    EXPECT_EQ(s.first->getSequenceNum(), 0xFFFFFF00u);
    EXPECT_EQ(s.cpayload_end() - s.cpayload_begin(), 12);
}

// Content assembly of 100/150/200 with 100 bytes each keeps 100 and 200.
TEST(StreamAssembly, ContentOverlapResolved)
{
    std::deque<PacketData> packets(3);
    std::vector<uint8_t> bytes(100, 'x');
    zt::SessionData session;
    for (int i = 0; i < 3; ++i) {
        packets[i].setData(bytes.data(), 100, true);
        packets[i].setId(i + 1, 100 + 50 * i, 0);
        session.addPacket(&packets[i]);
    }
    session.assembleSessionContent();
    zt::StreamData const& s = *session.getStream(0);
    EXPECT_EQ(s.skippedPackets, 1u);
    EXPECT_TRUE(s.flags & zt::StreamData::OVERLAP);
    EXPECT_EQ(s.first->getNextPacket()->getSequenceNum(), 200u);
}

TEST(SessionKey, BothDirectionsGiveEqualKeys)
{
    zt::StreamKey a, b;
    a.addFlag(zt::StreamTuple::IPV4);
    b.addFlag(zt::StreamTuple::IPV4);
    a.setIp(0x0A000002u, 0x0A000001u);
    a.setPort(80, 5000);
    b.setIp(0x0A000001u, 0x0A000002u);
    b.setPort(5000, 80);
    zt::StreamKey const ka = a.getSessionKey(), kb = b.getSessionKey();
    EXPECT_EQ(0, std::memcmp(ka.getKey(), kb.getKey(), ka.getSize()));
    EXPECT_NE(ka.isSwitched(), kb.isSwitched());
}

// A session posted for parsing keeps collecting packets with its stream chains emptied (they went
// with the copy): the next packets still go to the stream of their side, whichever side comes first.
TEST(SessionSides, EmptiedStreamChainsKeepTheSidesOfTheFirstPacket)
{
    for (bool replyFirst : {true, false}) {
        std::deque<PacketData> packets(4);
        std::vector<uint8_t> bytes(10);
        zt::SessionData session;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            packets[i].setData(bytes.data(), bytes.size(), true);
            packets[i].setId(i + 1);
        }
        // The first packet comes from side A; after the chains are emptied, the two sides take turns.
        bool const otherSide[] = {false, replyFirst, !replyFirst, replyFirst};
        session.addPacket(&packets[0]);
        for (zt::StreamData& stream : session.streams) {
            stream.first = nullptr;
            stream.last = nullptr;
        }
        for (std::size_t i = 1; i < packets.size(); ++i) {
            if (otherSide[i]) {
                packets[i].addFlags(PacketData::FLAGS_OTHERSIDE);
            }
            zt::StreamData* stream = session.addPacket(&packets[i]);
            EXPECT_EQ(stream, session.getStream(otherSide[i] ? 1 : 0)) << i;
        }
        EXPECT_EQ(session.getStream(0)->flags & zt::StreamData::OTHER_SIDE, 0u);
        EXPECT_NE(session.getStream(1)->flags & zt::StreamData::OTHER_SIDE, 0u);
    }
}

TEST(SessionCopy, KeepsEveryField)
{
    zt::SessionData session;
    session.firstPacketId = 11;
    session.lastPacketId = 19;
    session.splitCounter = 2;
    session.applicationType = 80;
    zt::SessionData const copy(session);
    zt::SessionData assigned;
    assigned = session;
    for (zt::SessionData const* s : {&copy, static_cast<zt::SessionData const*>(&assigned)}) {
        EXPECT_EQ(s->firstPacketId, 11u);
        EXPECT_EQ(s->lastPacketId, 19u);
        EXPECT_EQ(s->splitCounter, 2u);
        EXPECT_EQ(s->applicationType, 80u);
    }
}

TEST(SessionVote, ServerSendingMoreFromPublicPortIsServer)
{
    PacketData c, s;
    std::vector<uint8_t> small(10), big(100);
    c.setData(small.data(), small.size(), true);
    c.setId(1);
    s.setData(big.data(), big.size(), true);
    s.setId(2);
    s.addFlags(PacketData::FLAGS_OTHERSIDE);
    zt::SessionData session;
    session.key.addFlag(zt::StreamTuple::IPV4);
    session.key.setIp((192u << 24) | (168u << 16) | (1u << 8) | 20u, (8u << 24) | (8u << 16) | (8u << 8) | 8u);
    session.key.setPort(51000, 53);
    session.addPacket(&c);
    session.addPacket(&s);
    session.setClientServer(1, 1, 1, 1, 1);
    EXPECT_EQ(session.getClientStream(), session.getStream(0));
    EXPECT_TRUE(session.flags & zt::Session::TWO_SIDED);
}

// A vote leaves exactly one side on each stream and one side flag on the session, whatever an
// earlier decision left behind: client and server are never the same stream.
TEST(SessionVote, EachStreamTakesExactlyOneSide)
{
    using zt::StreamData;
    struct Case {
        char const* what;
        bool twoWay;
        uint32_t stream0, stream1, session;
        bool stream0Client;
    };
    Case const cases[] = {
        // One packet in stream 0 makes it the client even when it was marked server before.
        {"one packet, earlier server", false, StreamData::SERVER, StreamData::CLIENT, zt::Session::SERVER_SIDE, true},
        {"one packet, both marks", false, StreamData::SERVER | StreamData::CLIENT, 0, 0, true},
        // A stream 1 marked client makes stream 0 the server.
        {"two ways, earlier client side", true, 0, StreamData::CLIENT, zt::Session::CLIENT_SIDE, false},
    };
    for (Case const& c : cases) {
        PacketData a, b;
        std::vector<uint8_t> bytes(10);
        a.setData(bytes.data(), bytes.size(), true);
        a.setId(1);
        b.setData(bytes.data(), bytes.size(), true);
        b.setId(2);
        b.addFlags(PacketData::FLAGS_OTHERSIDE);
        zt::SessionData session;
        session.addPacket(&a);
        if (c.twoWay)
            session.addPacket(&b);
        session.getStream(0)->flags |= c.stream0;
        session.getStream(1)->flags |= c.stream1;
        session.flags |= c.session;
        session.setClientServer(1, 1, 1, 1, 1);

        uint32_t const sides = StreamData::CLIENT | StreamData::SERVER;
        EXPECT_EQ(session.getStream(0)->flags & sides, c.stream0Client ? StreamData::CLIENT : StreamData::SERVER)
            << c.what;
        EXPECT_EQ(session.getStream(1)->flags & sides, c.stream0Client ? StreamData::SERVER : StreamData::CLIENT)
            << c.what;
        uint32_t const sessionSides = zt::Session::CLIENT_SIDE | zt::Session::SERVER_SIDE;
        EXPECT_EQ(session.flags & sessionSides, c.stream0Client ? zt::Session::CLIENT_SIDE : zt::Session::SERVER_SIDE)
            << c.what;
        EXPECT_NE(session.getClientStream(), session.getServerStream()) << c.what;
        EXPECT_EQ(c.stream0Client ? session.getClientStream() : session.getServerStream(), session.getStream(0))
            << c.what;
    }
}

TEST(Language, CaseConflictFormatChangeAndCompletion)
{
    zt::Language lang;
    auto add = [&](char const* key, ZtVariantFormat f) {
        return lang.addToken(zt::LanguageKey(key), f, "", zt::LanguageToken::IndexValues, 0, 0, 0, 0, 0,
                             zt::LanguageToken::none, 1.0, 256);
    };
    add("IP.SRC", ztIPv4);
    EXPECT_THROW(add("ip.src", ztIPv4), zt::LogicError);
    EXPECT_EQ(lang.tokenCount(), 1u);
    EXPECT_THROW(add("IP.SRC", ztText), zt::LogicError);
    add("ip.dst", ztIPv4);
    add("ip.proto", ztUInt8);
    std::string completion = "unchanged";
    std::vector<std::string> candidates;
    lang.getIntellisense().getTokens("ip.s", {}, completion, candidates);
    EXPECT_EQ(candidates, (std::vector<std::string>{"dst", "proto"}));
    EXPECT_EQ(completion, "unchanged");
}

} // namespace
