#include "ZtDecoderShared/Assembler.h"

#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketPageHeader.h"
#include "ZtData/Records/SessionHeader.h"
#include "PcsTestPools.h"
#include "support/AssemblerPages.h"
#include "support/ExpectError.h"

#include <gtest/gtest.h>

#include <memory>

namespace zt {
namespace {

using test::AssemblerPools;
using test::logEvent;
using test::TestPacket;

constexpr uint8_t FIN = 0x01, SYN = 0x02, RST = 0x04, ACK = 0x10;

/// One or two assemblers over their own pools, started with the given settings.
class AssemblerTest : public ::testing::Test {
protected:
    void make(CaptureMode mode, uint32_t packetPages = 8, uint32_t sessions = 32, uint32_t assemblers = 1)
    {
        _shared._captureMode = mode;
        _shared._maxPacketsPerPage = 8;
        _shared._assemblerCount = uint16_t(assemblers);
        _shared._packetIdCounter = 1;
        for (uint32_t i = 0; i < assemblers; ++i) {
            auto assembler = std::make_unique<Assembler>(_shared, i);
            assembler->setPoolManager(&_pools.manager);
            assembler->allocate(packetPages, sessions);
            assembler->setTimeout(0, 0);
            assembler->setSessionSize(0, 0);
            assembler->start();
            _assemblers.push_back(std::move(assembler));
        }
    }
    Assembler& a(uint32_t i = 0) { return *_assemblers.at(i); }
    /// One call of the stage's work.
    bool step(uint32_t i = 0)
    {
        bool did = a(i).finalizeParsing();
        did |= a(i).work();
        did |= a(i).addPackets();
        return did;
    }
    void drain(uint32_t i = 0)
    {
        for (int n = 0; n < 100 && step(i); ++n) {
        }
    }
    void flushAll()
    {
        for (auto& assembler : _assemblers) {
            for (int n = 0; n < 1000 && !assembler->flushStep(); ++n) {
                _pools.parseAll();
            }
            assembler->flush();
        }
    }
    uint32_t size(uint32_t pool, uint32_t pipeline) const { return _pools.size(pool, pipeline); }

    AssemblerPools _pools;
    AssemblerSharedState _shared;
    std::vector<std::unique_ptr<Assembler>> _assemblers;
};

// ---------------------------------------------------------------------------------------------
// Keys

TEST(StreamTupleTest, KeysNormaliseToTheirSizeAndBothDirectionsMeet)
{
    struct Case {
        char const* what;
        StreamKey key;
        uint32_t keptWords;
    };
    auto ipv4 = [](uint32_t a, uint16_t pa, uint32_t b, uint16_t pb) {
        StreamKey key;
        key.setFlags(StreamTuple::IPV4);
        key.setTransport(6);
        key.setIp(a, b);
        key.setPort(pa, pb);
        return key;
    };
    StreamKey bare;
    bare.setTransport(17);
    StreamKey log;
    log.setFlags(StreamTuple::LOG);
    log.setTime(1234);
    StreamKey ipv6;
    ipv6.setFlags(StreamTuple::IPV6);
    ipv6.setIp(uint128(7u), uint128(9u));
    ipv6.setPort(1, 2);
    for (Case const& c : {Case{"bare head", bare, 0}, Case{"log event", log, 1}, Case{"IPv4", ipv4(1, 2, 3, 4), 2},
                          Case{"IPv6", ipv6, 5}}) {
        StreamTuple const tuple = NormalizeStreamKey(c.key);
        for (uint32_t w = c.keptWords; w < 5; ++w) {
            EXPECT_EQ(tuple.words[w], 0u) << c.what << " word " << w;
        }
    }
    // Bytes beyond the key size left from an earlier key take no part.
    StreamKey reused = ipv6;
    reused = ipv4(1, 2, 3, 4);
    EXPECT_TRUE(StreamTupleEquals()(NormalizeStreamKey(reused), NormalizeStreamKey(ipv4(1, 2, 3, 4))));

    struct Direction {
        char const* what;
        StreamKey forward;
        StreamKey back;
        bool forwardSwitched;
    };
    for (Direction const& d : {Direction{"client lower", ipv4(1, 40000, 2, 80), ipv4(2, 80, 1, 40000), false},
                               Direction{"same address, port decides", ipv4(5, 9, 5, 8), ipv4(5, 8, 5, 9), true},
                               Direction{"equal endpoints", ipv4(5, 8, 5, 8), ipv4(5, 8, 5, 8), false}}) {
        StreamKey const f = d.forward.getSessionKey();
        StreamKey const b = d.back.getSessionKey();
        EXPECT_TRUE(StreamTupleEquals()(NormalizeStreamKey(f), NormalizeStreamKey(b))) << d.what;
        EXPECT_EQ(f.isSwitched(), d.forwardSwitched) << d.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Log mode

TEST_F(AssemblerTest, LogEventsBecomeOnePacketSessionsThatReachCollectionId)
{
    make(CaptureMode::LOGS);
    _shared._packetIdCounter = 100;
    MemPage* page = _pools.queue({logEvent(1000, 30), logEvent(1001, 50), logEvent(1002, 70)});
    EXPECT_TRUE(step());
    // Posted at once, without taking any record out of the free pool; the page waits for them.
    EXPECT_EQ(size(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED), 3u);
    EXPECT_EQ(a().getPoolStats().sessions, 0u);
    EXPECT_EQ(a().getParseQueueStats().packetPagesOnParse, 1u);
    EXPECT_EQ(page->header<PacketPageHeader>()->getPacketIdStart(), 100u);
    EXPECT_EQ(page->header<PacketPageHeader>()->refCount(), 3u);
    uint32_t i = 0;
    for (SessionData const& session : _pools.sessionsIn(PCS::SESSION_ASSEMBLED)) {
        EXPECT_EQ(session.packetCount, 1u);
        EXPECT_EQ(session.first, page->read<PacketData>(i));
        EXPECT_EQ(session.firstPacketId, 100u + i);
        EXPECT_EQ(session.payloadSize, 30u + 20u * i);
        EXPECT_EQ(session.id, 0u);
        ++i;
    }

    _pools.parseAll();
    drain();
    EXPECT_EQ(size(PCS::SESSION_POOL, PCS::SESSION_COLLECTIONID), 3u);
    EXPECT_EQ(size(PCS::PACKET_POOL, PCS::PACKET_SORT), 1u);
    // The collection-id stage finds each packet's session through the packet.
    std::vector<SessionHeader const*> headers;
    for (uint32_t n = 0; n < 3; ++n) {
        MemPage* sessionPage = _pools.manager.get(PCS::SESSION_POOL, PCS::SESSION_COLLECTIONID, 0, 0);
        EXPECT_EQ(page->read<PacketData>(n)->getSession(), &sessionPage->header<SessionHeader>()->session);
        ASSERT_TRUE(_pools.manager.put(PCS::SESSION_POOL, PCS::SESSION_COLLECTIONID, sessionPage));
    }
    EXPECT_EQ(_shared._packetIdCounter.load(), 103u);
    EXPECT_TRUE(a().empty());
}

TEST_F(AssemblerTest, FilteredAndMetalessLogEventsStillTravelAsSessions)
{
    struct Case {
        char const* what;
        uint32_t minSize;
        bool withMeta;
        bool filtered;
    };
    for (Case const& c : {Case{"below the minimum size", 100, true, true}, Case{"parsed without meta", 0, false, false},
                          Case{"both", 100, false, true}}) {
        SCOPED_TRACE(c.what);
        _assemblers.clear();
        make(CaptureMode::LOGS);
        a().setSessionSize(c.minSize, 0);
        _pools.queue({logEvent(1000, 40)});
        step();
        ASSERT_EQ(size(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED), 1u);
        _pools.parseAll(c.withMeta);
        drain();
        auto sessions = _pools.sessionsIn(PCS::SESSION_COLLECTIONID);
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ((sessions[0].flags & Session::FILTER) != 0, c.filtered);
        EXPECT_EQ(size(PCS::PACKET_POOL, PCS::PACKET_SORT), 1u);
        MemPage* page = _pools.manager.get(PCS::PACKET_POOL, PCS::PACKET_SORT, 0, 0);
        // A filtered event's packet carries the decision and links to nothing.
        EXPECT_EQ((page->read<PacketData>(0)->getActions() & Session::FILTER) != 0, c.filtered);
        ASSERT_TRUE(_pools.manager.put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, page));
        _pools.manager.reset(PCS::SESSION_POOL);
    }
}

TEST_F(AssemblerTest, PacketIdsAreContiguousPerPageAndUniqueAcrossAssemblers)
{
    make(CaptureMode::LOGS, 8, 32, 2);
    _pools.queue({logEvent(), logEvent(), logEvent()}, 0);
    _pools.queue({logEvent(), logEvent()}, 1);
    _pools.queue({logEvent(), logEvent(-5), logEvent()}, 0);
    step(0);
    step(1);
    step(0);
    std::vector<uint64_t> ids;
    for (SessionData const& session : _pools.sessionsIn(PCS::SESSION_ASSEMBLED)) {
        ids.push_back(session.firstPacketId);
    }
    // The event stamped before 1970 gets no id (its session carries 0) and uses none of the block.
    std::vector<uint64_t> const expected{1, 2, 3, 4, 5, 6, 0, 7};
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(_shared._packetIdCounter.load(), 8u);
}

// ---------------------------------------------------------------------------------------------
// Network mode

TEST_F(AssemblerTest, BothDirectionsOfATcpConversationFormOneSession)
{
    make(CaptureMode::NETWORK);
    TestPacket const client;
    MemPage* page = _pools.queue({client.reply(SYN).reply(SYN), client.reply(SYN | ACK), client,
                                  client.reply(ACK), client});
    step();
    EXPECT_EQ(a().getPoolStats().sessions, 1u);
    // The endpoint with the greater (address, port) pair is the switched side.
    for (uint32_t i = 0; i < page->size(); ++i) {
        bool const fromServer = i == 1 || i == 3;
        EXPECT_EQ((page->read<PacketData>(i)->getFlags() & PacketData::FLAGS_OTHERSIDE) != 0, fromServer) << i;
    }
    flushAll();
    auto sessions = _pools.sessionsIn(PCS::SESSION_ASSEMBLED);
    ASSERT_TRUE(sessions.empty()); // parsed during the flush
    sessions = _pools.sessionsIn(PCS::SESSION_SORT);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].packetCount, 5u);
    EXPECT_NE(sessions[0].flags & Session::TWO_SIDED, 0u);
    EXPECT_EQ(sessions[0].streams[0].packets + sessions[0].streams[1].packets, 5u);
    EXPECT_EQ(size(PCS::PACKET_POOL, PCS::PACKET_SORT), 1u);
    EXPECT_TRUE(a().empty());
}

TEST_F(AssemblerTest, APostedSessionKeepsCollectingPacketsFromBothSides)
{
    make(CaptureMode::NETWORK, 3);
    TestPacket const client;
    _pools.queue({client.reply(SYN).reply(SYN), client.reply(SYN | ACK)});
    step();
    // The sort stage holds too much: the page leaves at once and posts the session, which stays.
    _shared._packetSortFull = true;
    a().work();
    _shared._packetSortFull = false;
    EXPECT_EQ(size(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED), 1u);
    // Its stream chains went with the copy; the reply side comes first now.
    _pools.queue({client.reply(ACK), client, client.reply(ACK), client});
    step();
    EXPECT_EQ(a().getPoolStats().sessions, 1u);
    EXPECT_EQ(a().getPoolStats().packets, 6u);
    _pools.parseAll();
    flushAll();
    EXPECT_TRUE(a().empty());
    EXPECT_EQ(size(PCS::PACKET_POOL, PCS::PACKET_SORT), 2u);
}

TEST_F(AssemblerTest, AFlowRecordIsASessionOfItsOwnAndItsReleaseLeavesOtherSessionsAlone)
{
    make(CaptureMode::NETWORK);
    TestPacket flow;
    flow.flow = true;
    TestPacket other;
    other.srcPort = 50000;
    // The flow is posted at once from a scratch record, which the next new session then takes.
    MemPage* page = _pools.queue({flow, other, other.reply(ACK)});
    step();
    ASSERT_EQ(size(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED), 1u);
    EXPECT_EQ(a().getPoolStats().sessions, 1u);
    _pools.queue({other});
    step();
    _shared._latestPacketTime = 1000;
    a().setTimeout(1, 0);
    _shared._packetSortFull = true;
    _pools.parseAll();
    a().work(); // both pages leave; the other session is posted
    _shared._packetSortFull = false;
    _pools.parseAll();
    a().finalizeParsing();
    // Released, the flow packet refers to no session; the other session, whose record the flow
    // was made in, keeps its packets.
    EXPECT_EQ(page->read<PacketData>(0)->getSession(), nullptr);
    flushAll();
    EXPECT_TRUE(a().empty());
    auto const sessions = _pools.sessionsIn(PCS::SESSION_SORT);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].packetCount, 1u);
    EXPECT_EQ(sessions[1].packetCount, 3u);
}

TEST_F(AssemblerTest, ASessionBelowTheMinimumSizeIsNeverPostedAndItsPacketsAreNotStored)
{
    make(CaptureMode::NETWORK);
    a().setSessionSize(1000, 0);
    TestPacket const client;
    _pools.queue({client, client.reply(ACK)});
    step();
    flushAll();
    EXPECT_EQ(size(PCS::SESSION_POOL, PCS::SESSION_SORT), 0u);
    MemPage* page = _pools.manager.get(PCS::PACKET_POOL, PCS::PACKET_SORT, 0, 0);
    ASSERT_NE(page, nullptr);
    for (uint32_t i = 0; i < page->size(); ++i) {
        PacketData const* packet = page->read<PacketData>(i);
        EXPECT_NE(packet->getActions() & Session::FILTER, 0u);
        EXPECT_EQ(packet->getSessionNextId(), 0u);
        EXPECT_EQ(packet->getSessionPrevId(), 0u);
    }
    ASSERT_TRUE(_pools.manager.put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, page));
}

TestPacket withFlags(TestPacket p, uint8_t flags)
{
    p.tcpFlags = flags;
    return p;
}

TEST_F(AssemblerTest, ResetsFromBothSidesCloseATcpSession)
{
    TestPacket const c;                // side A
    TestPacket const s = c.reply(ACK); // side B
    struct Case {
        char const* what;
        std::vector<TestPacket> packets;
        bool posted;
    };
    Case const cases[] = {
        {"RST from both sides", {withFlags(c, ACK), s, withFlags(c, RST), withFlags(s, RST)}, true},
        {"RST from one side only", {withFlags(c, ACK), s, withFlags(c, RST), withFlags(c, RST)}, false},
        {"RST from both sides, close check off", {withFlags(c, ACK), s, withFlags(c, RST), withFlags(s, RST)}, false},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.what);
        _assemblers.clear();
        _pools.manager.reset();
        make(CaptureMode::NETWORK);
        a().setParseAfterTcpClose(std::string(k.what).find("off") == std::string::npos);
        _pools.queue(k.packets);
        step();
        EXPECT_EQ(size(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED), k.posted ? 1u : 0u);
        EXPECT_EQ(a().getSessionStats().tcpSessionsClosed, k.posted ? 1u : 0u);
        _pools.parseAll();
        flushAll();
    }
}

TEST_F(AssemblerTest, ACloseAfterTheFirstPacketLeftPostsNothing)
{
    // Packets that ask for no assembly: the session is not posted when its first page leaves,
    // and a close seen afterwards has no first packet left to post from.
    make(CaptureMode::NETWORK, 3);
    a().setParseAfterTcpClose(true);
    a().setTimeout(10, 0);
    TestPacket keepOnly;
    keepOnly.actions = 0x1;
    TestPacket const reply = keepOnly.reply(ACK);
    _pools.queue({keepOnly.at(900), reply.at(900)});
    _pools.queue({keepOnly.at(1000)});
    step();
    step();
    _shared._latestPacketTime = 1000;
    step(); // the first page is older than the packet time-out: it leaves
    a().finalizeParsing(); // and, with no session posted, is released at once
    ASSERT_EQ(size(PCS::PACKET_POOL, PCS::PACKET_SORT), 1u);
    _pools.queue({withFlags(reply.at(1000), RST), withFlags(keepOnly.at(1000), RST)});
    step();
    EXPECT_EQ(a().getSessionStats().tcpSessionsClosed, 1u);
    EXPECT_EQ(size(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED), 0u);
    flushAll();
    EXPECT_TRUE(a().empty());
}

TEST_F(AssemblerTest, TheFourWayCloseNeedsFivePackets)
{
    TestPacket const c;                // side A
    TestPacket const s = c.reply(ACK); // side B
    auto flags = withFlags;
    for (bool withData : {false, true}) {
        SCOPED_TRACE(withData ? "five packets" : "four packets");
        _assemblers.clear();
        _pools.manager.reset();
        make(CaptureMode::NETWORK);
        a().setParseAfterTcpClose(true);
        std::vector<TestPacket> packets;
        if (withData) {
            packets.push_back(flags(c, ACK));
        }
        // FIN from A, ACK from B, FIN+ACK from B, ACK from A.
        for (TestPacket const& p : {flags(c, FIN | ACK), flags(s, ACK), flags(s, FIN | ACK), flags(c, ACK)}) {
            packets.push_back(p);
        }
        _pools.queue(packets);
        step();
        EXPECT_EQ(size(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED), withData ? 1u : 0u);
        if (withData) {
            // A later packet of the closed session is counted.
            _pools.queue({flags(c, ACK)});
            step();
            EXPECT_EQ(a().getSessionStats().tcpPacketsAfterClose, 1u);
        }
        _pools.parseAll();
        flushAll();
    }
}

TEST_F(AssemblerTest, ASessionPastTheMaximumSizeIsPostedThenSplit)
{
    make(CaptureMode::NETWORK);
    a().setSessionSize(0, 100); // each packet is 30 bytes
    TestPacket const c;
    _pools.queue({c.reply(SYN).reply(SYN), c.reply(SYN | ACK), c, c, c});
    step();
    // The fifth packet passes 100 bytes: posted, still in the table, marked split.
    ASSERT_EQ(size(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED), 1u);
    _pools.parseAll();
    step();
    _pools.queue({c.reply(ACK)});
    step();
    // The parsed old session leaves the table; the packet starts its continuation.
    EXPECT_EQ(a().getSessionStats().sessionsSplit, 1u);
    EXPECT_EQ(a().getPoolStats().sessions, 1u);
    flushAll();
    auto sessions = _pools.sessionsIn(PCS::SESSION_SORT);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[1].splitCounter, 1u);
    EXPECT_NE(sessions[1].flags & Assembler::SESSION_SPLIT, 0u);
    EXPECT_EQ(sessions[1].packetCount, 1u);
}

// ---------------------------------------------------------------------------------------------
// Time-outs

TEST_F(AssemblerTest, SessionsTimeOutAgainstTheSharedClock)
{
    struct Case {
        char const* what;
        int32_t packetTime;
        int64_t clock;
        bool timedOut;
    };
    for (Case const& c : {
             // The cutoff "clock - timeout" must not wrap for packets stamped near 1970.
             Case{"clock below the time-out", 5, 10, false},
             Case{"exactly the time-out old", 1000, 1060, false},
             Case{"one second more", 1000, 1061, true},
             Case{"clock at 0", 0, 0, false},
         }) {
        SCOPED_TRACE(c.what);
        _assemblers.clear();
        _pools.manager.reset();
        make(CaptureMode::NETWORK);
        a().setTimeout(0, 60);
        _pools.queue({TestPacket().at(c.packetTime)});
        step();
        _shared._latestPacketTime = c.clock;
        a().work();
        EXPECT_EQ(a().getSessionStats().sessionsTimedOut, c.timedOut ? 1u : 0u);
        EXPECT_EQ(size(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED), c.timedOut ? 1u : 0u);
        EXPECT_EQ(a().getPoolStats().sessions, c.timedOut ? 0u : 1u);
        _pools.parseAll();
        flushAll();
    }
}

TEST_F(AssemblerTest, PagesLeaveByAgeOnlyWithAPacketTimeout)
{
    struct Case {
        char const* what;
        uint32_t timeout;
        int64_t clock;
        bool left;
    };
    for (Case const& c : {Case{"no packet time-out", 0, 100000, false}, Case{"exactly the time-out old", 60, 1060, false},
                          Case{"one second more", 60, 1061, true}}) {
        SCOPED_TRACE(c.what);
        _assemblers.clear();
        _pools.manager.reset();
        make(CaptureMode::NETWORK);
        a().setTimeout(c.timeout, 0);
        _pools.queue({TestPacket().at(990), TestPacket().at(1000)});
        step();
        _shared._latestPacketTime = c.clock;
        step();
        // A page that left the ring posts its sessions and waits for them on the parse ring.
        EXPECT_EQ(a().getParseQueueStats().packetPagesOnParse, c.left ? 1u : 0u);
        _pools.parseAll();
        flushAll();
    }
}

TEST_F(AssemblerTest, AnIdleClockMovesByTheIntervalAndTimesSessionsOut)
{
    make(CaptureMode::NETWORK);
    a().setTimeout(0, 2);
    _pools.queue({TestPacket().at(1000)});
    step();
    EXPECT_EQ(_shared._latestPacketTime.load(), 1000);
    a().clockTick(500); // a page came in since the last tick: the clock stays
    EXPECT_EQ(_shared._latestPacketTime.load(), 1000);
    for (int tick = 0; tick < 3; ++tick) {
        a().clockTick(500); // idle: at least one second per tick
        a().work();
    }
    EXPECT_EQ(_shared._latestPacketTime.load(), 1003);
    EXPECT_EQ(a().getSessionStats().sessionsTimedOut, 1u);
}

// ---------------------------------------------------------------------------------------------
// Flow control

TEST_F(AssemblerTest, FullPoolsTakeNoPageAndReleaseTheOldest)
{
    make(CaptureMode::NETWORK, 2);
    TestPacket const c;
    _pools.queue({c});
    _pools.queue({c.reply(ACK)});
    _pools.queue({c});
    EXPECT_TRUE(a().addPackets());
    EXPECT_TRUE(a().addPackets());
    EXPECT_TRUE(a().full());
    EXPECT_FALSE(a().addPackets()); // the third page waits in the input pipeline
    EXPECT_EQ(size(PCS::PACKET_POOL, PCS::PACKET_ASSEM_0), 2u);
    // The rings are at capacity and pages wait: the oldest leaves by force.
    EXPECT_TRUE(a().work());
    EXPECT_EQ(a().getParseQueueStats().packetPagesOnParse, 1u);
    flushAll();
}

TEST_F(AssemblerTest, TheSortStageBeingFullReleasesTheOldestPage)
{
    make(CaptureMode::NETWORK);
    _pools.queue({TestPacket()});
    step();
    EXPECT_EQ(a().getParseQueueStats().packetPagesOnParse, 0u);
    _shared._packetSortFull = true;
    a().work();
    EXPECT_EQ(a().getParseQueueStats().packetPagesOnParse, 1u);
    _shared._packetSortFull = false;
    flushAll();
}

TEST_F(AssemblerTest, HeldPagesOfAllAssemblersCountTogether)
{
    make(CaptureMode::NETWORK, 3, 32, 2);
    _pools.queue({TestPacket()}, 0);
    _pools.queue({TestPacket().reply(ACK)}, 1);
    EXPECT_TRUE(a(0).addPackets());
    EXPECT_TRUE(a(1).addPackets());
    EXPECT_EQ(_shared._heldPacketPages.load(), 2u);
    EXPECT_FALSE(a(0).work());
    // A third page: each ring still has room, but together they reach one ring's capacity, so
    // the oldest page leaves without waiting for its time-out.
    _pools.queue({TestPacket()}, 0);
    EXPECT_TRUE(a(0).addPackets());
    EXPECT_TRUE(a(0).work());
    EXPECT_EQ(_shared._heldPacketPages.load(), 2u);
    EXPECT_EQ(a(0).getParseQueueStats().packetPagesOnParse, 1u);
    flushAll();
    EXPECT_EQ(_shared._heldPacketPages.load(), 0u);
}

TEST_F(AssemblerTest, PostedSessionsAreBoundedByHalfTheSessionPool)
{
    // 64 session pages, 2 assemblers: 16 posted sessions each.
    make(CaptureMode::LOGS, 8, 32, 2);
    EXPECT_EQ(a(0).getMaxSessionsParsing(), 16u);
    for (int page = 0; page < 4; ++page) {
        _pools.queue(std::vector<TestPacket>(8, logEvent()));
    }
    // Pages are taken while no more than the bound are posted; past it none until sessions
    // come back.
    for (int n = 0; n < 4; ++n) {
        step();
    }
    EXPECT_EQ(a(0).getParseQueueStats().sessionsParsing, 24u);
    EXPECT_EQ(size(PCS::PACKET_POOL, PCS::PACKET_ASSEM_0), 2u);
    _pools.parseAll();
    drain();
    EXPECT_EQ(size(PCS::PACKET_POOL, PCS::PACKET_ASSEM_0), 0u);
    _pools.parseAll();
    drain();
    EXPECT_TRUE(a(0).empty());
}

TEST_F(AssemblerTest, TheBlowOffValveOpensAboveAndClosesBelowItsMarks)
{
    make(CaptureMode::LOGS, 8, 32, 2);
    a().enableParseBlowOffValve(true);
    Assembler::parseBlowOffValve() = false;
    // 16 may be posted: 15 is below 0.95, 16 above; 11 is 0.6875, below 0.7.
    std::vector<TestPacket> eight(8, logEvent());
    _pools.queue(eight);
    _pools.queue(std::vector<TestPacket>(7, logEvent()));
    step();
    step();
    EXPECT_FALSE(a().isValveOpen());
    _pools.queue({logEvent()});
    step();
    a().work();
    EXPECT_TRUE(a().isValveOpen());
    EXPECT_TRUE(Assembler::parseBlowOffValve().load());
    // Five back: 11 of 16 posted.
    for (int i = 0; i < 5; ++i) {
        MemPage* page = _pools.manager.get(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED, 0, 0);
        page->header<SessionHeader>()->session.setDiscarded(true);
        ASSERT_TRUE(_pools.manager.put(PCS::SESSION_POOL, PCS::SESSION_EXPORT_0, page));
    }
    step();
    EXPECT_FALSE(a().isValveOpen());
    EXPECT_FALSE(Assembler::parseBlowOffValve().load());
    _pools.parseAll();
    drain();
}

TEST_F(AssemblerTest, ASourceChangeWaitsForEverySessionThenGoesToTheParseWorkers)
{
    make(CaptureMode::NETWORK);
    TestPacket change;
    change.sourceChange = true;
    _pools.queue({TestPacket(), TestPacket().reply(ACK), change});
    EXPECT_TRUE(a().addPackets());
    EXPECT_EQ(a().getPoolStats().packets, 2u); // the change packet left its page
    _pools.queue({TestPacket()});
    EXPECT_FALSE(a().addPackets()); // nothing is taken until the change is applied
    a().work();                     // the session times out
    EXPECT_FALSE(a().addPackets());
    _pools.parseAll();
    a().finalizeParsing();
    a().work(); // applied
    EXPECT_TRUE(a().addPackets());
    flushAll();
}

TEST_F(AssemblerTest, FlagsAndLinksAPacketBroughtAlongAreNoSourceChangeAndNoSessionLinks)
{
    // An imported packet may carry any flags and session ids; only the capture stage's source
    // change, which ends its page, is one.
    make(CaptureMode::NETWORK);
    MemPage* page = _pools.queue({TestPacket(), TestPacket().reply(ACK), TestPacket()});
    page->read<PacketData>(0)->addFlags(PacketData::FLAGS_CONTROL);
    page->read<PacketData>(1)->setSessionPrevId(12345);
    page->read<PacketData>(2)->setSessionNextId(777);
    EXPECT_TRUE(a().addPackets());
    EXPECT_EQ(a().getPoolStats().packets, 3u);
    EXPECT_EQ(a().getPoolStats().sessions, 1u);
    EXPECT_EQ(page->read<PacketData>(1)->getSessionPrevId(), page->read<PacketData>(0)->getId());
    _pools.queue({TestPacket()});
    EXPECT_TRUE(a().addPackets()); // no source change is pending
    flushAll();
    EXPECT_TRUE(a().empty());
}

TEST_F(AssemblerTest, AFastFlushSendsOnOnlyThePacketsOfWrittenSessions)
{
    make(CaptureMode::NETWORK, 4);
    TestPacket const one;
    TestPacket two = one;
    two.srcPort = 50000;
    MemPage* first = _pools.queue({one, two});
    _pools.queue({one.reply(ACK)});
    step();
    step();
    // The first page leaves and posts both sessions; only the second (ids 2 to 2) is written.
    _shared._packetSortFull = true;
    a().work();
    _shared._packetSortFull = false;
    ASSERT_EQ(size(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED), 2u);
    MemPage* unparsed = _pools.manager.get(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED, 0, 0);
    ASSERT_EQ(unparsed->header<SessionHeader>()->session.firstPacketId, 1u);
    _pools.parseAll();
    ASSERT_TRUE(_pools.manager.put(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED, unparsed));
    a().finalizeParsing();

    a().fastFlush(true);
    EXPECT_TRUE(a().empty());
    EXPECT_EQ(size(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED), 0u);
    // The page up to the written packets goes on to be written, its link to the unwritten
    // packet 3 cut; the later page is dropped.
    ASSERT_EQ(size(PCS::PACKET_POOL, PCS::PACKET_ID), 1u);
    EXPECT_EQ(_pools.manager.get(PCS::PACKET_POOL, PCS::PACKET_ID, 0, 0), first);
    EXPECT_EQ(first->read<PacketData>(0)->getSessionNextId(), 0u);
    EXPECT_EQ(size(PCS::PACKET_POOL, PCS::PACKET_CAPTURE) + 1, _pools.manager.capacity(PCS::PACKET_POOL));
}

TEST_F(AssemblerTest, PoolsAreAllocatedOnce)
{
    make(CaptureMode::NETWORK);
    test::expectError([&] { a().allocate(4, 4); }, "The pool sizes can only be allocated once", "Packet", 0);
}

} // namespace
} // namespace zt
