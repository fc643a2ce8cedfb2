// Packet accessors that bound reads by the payload, and the payload iterator across a chain.

#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PayloadIterator.h"
#include "ZtStream/StringStream.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using zt::PacketData;

PacketData packetOf(std::vector<uint8_t> const& bytes)
{
    PacketData p;
    p.setData(bytes.data(), bytes.size(), true);
    return p;
}

TEST(PacketAccess, PayloadReadsStayInsideThePayload)
{
    struct Case {
        std::vector<uint8_t> payload;
        std::size_t offset;
        uint32_t byte, shortBE, intBE, intLE;
    };
    Case const cases[] = {
        // One byte: no 16- or 32-bit value at any offset.
        {{0xAB}, 0, 0xAB, 0, 0, 0},
        {{0xAB}, 1, 0, 0, 0, 0},
        // Three bytes: a short, no int.
        {{1, 2, 3}, 0, 1, 0x0102, 0, 0},
        {{1, 2, 3}, 1, 2, 0x0203, 0, 0},
        {{1, 2, 3}, 2, 3, 0, 0, 0},
        // Four bytes read in both byte orders.
        {{1, 2, 3, 4}, 0, 1, 0x0102, 0x01020304, 0x04030201},
        // Offsets that would wrap a 16-bit sum are still outside.
        {{1, 2, 3, 4}, std::size_t(-1), 0, 0, 0, 0},
    };
    for (Case const& c : cases) {
        PacketData p = packetOf(c.payload);
        EXPECT_EQ(p.getPayloadByte(c.offset), c.byte) << c.offset;
        EXPECT_EQ(p.getPayloadShort(c.offset), c.shortBE) << c.offset;
        EXPECT_EQ(p.getPayloadInt(c.offset), c.intBE) << c.offset;
        EXPECT_EQ(p.getPayloadIntLittle(c.offset), c.intLE) << c.offset;
    }
}

TEST(PacketAccess, PayloadMovesAndLimits)
{
    std::vector<uint8_t> bytes(70000, 7);
    PacketData big;
    big.setData(bytes.data(), bytes.size(), true);
    EXPECT_EQ(big.getDataSize(), 65535);
    EXPECT_TRUE(big.getFlags() & PacketData::FLAGS_PARTIAL);

    PacketData ref;
    ref.setDataRef(bytes.data(), 65535, false);
    EXPECT_FALSE(ref.getFlags() & PacketData::FLAGS_PARTIAL);
    ref.setDataRef(bytes.data(), 65536, false);
    EXPECT_EQ(ref.getDataSize(), 65535);
    EXPECT_TRUE(ref.getFlags() & PacketData::FLAGS_PARTIAL);

    PacketData p = packetOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    p.increasePayload(4);
    p.setAppSize(20);  // cut to the payload
    EXPECT_EQ(p.getAppSize(), 6);
    p.setPayloadSize(8);  // only shrinks
    EXPECT_EQ(p.getPayloadSize(), 6);
    p.setPayloadSize(3);
    EXPECT_EQ(p.getAppSize(), 3);
    p.increasePayload(50);  // beyond the payload: empty, at the end of the data
    EXPECT_EQ(p.getPayloadPos(), 10);
    EXPECT_EQ(p.getPayloadSize(), 0);
    p.resetPayloadPos();
    EXPECT_EQ(p.getPayloadPos(), 0);
    EXPECT_EQ(p.getPayloadSize(), 10);

    EXPECT_THROW(p.addRuleMatch(32), zt::LogicError);
    p.addRuleMatch(31);
    EXPECT_EQ(p.getRuleHits(), 0x80000000u);
    p.addRuleMatch(0xFFFFFFFFu);
    EXPECT_EQ(p.getRuleHits(), 0xFFFFFFFFu);

    // A copy of referenced bytes owns them.
    PacketData copy(ref);
    EXPECT_NE(copy.getData(), ref.getData());
    EXPECT_EQ(0, std::memcmp(copy.getData(), ref.getData(), 65535));
}

// Every operation that moves or shrinks the payload keeps the application header inside it, so
// that the application payload size never wraps around.
TEST(PacketAccess, ApplicationSizeStaysInsideThePayload)
{
    struct Case {
        char const* what;
        void (*change)(PacketData&);
    };
    std::vector<uint8_t> const bytes(10, 1);
    Case const cases[] = {
        {"payload start moved forward", [](PacketData& p) { p.increasePayload(7); }},
        {"payload start moved beyond the payload", [](PacketData& p) { p.increasePayload(50); }},
        {"payload offset set near the end", [](PacketData& p) { p.setPayloadOffsetAndSize(9); }},
        {"content removed", [](PacketData& p) { p.removeContent(); }},
        {"payload removed", [](PacketData& p) { p.removePayload(); }},
        {"new, shorter bytes copied in",
         [](PacketData& p) { p.setData(reinterpret_cast<uint8_t const*>("ab"), 2, true); }},
        {"new, shorter bytes referenced",
         [](PacketData& p) { p.setDataRef(reinterpret_cast<uint8_t const*>("ab"), 2, false); }},
    };
    for (Case const& c : cases) {
        PacketData p;
        p.setData(bytes.data(), bytes.size(), true);
        p.setAppSize(6);
        c.change(p);
        EXPECT_LE(p.getAppSize(), p.getPayloadSize()) << c.what;
        EXPECT_LE(p.getAppPayloadSize(), p.getPayloadSize()) << c.what;
        EXPECT_LE(p.getAppPayloadPos() + p.getAppPayloadSize(), p.getDataSize()) << c.what;
    }
}

// Reading a stored size keeps the payload inside the data and reads into the packet's own bytes.
TEST(PacketAccess, ReadReplacesReferencedBytes)
{
    std::vector<uint8_t> const referenced(10, 'r');
    PacketData p;
    p.setDataRef(referenced.data(), referenced.size(), false);
    p.setAppSize(8);
    zt::StringStream stream(std::string("abcd"));
    EXPECT_EQ(p.read(stream, 4), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(p.getData()), p.getDataSize()), "abcd");
    EXPECT_LE(uint32_t(p.getPayloadPos()) + p.getPayloadSize(), p.getDataSize());
    EXPECT_LE(p.getAppSize(), p.getPayloadSize());
}

TEST(PacketAccess, WipeRepeatsThePatternAndControlPackets)
{
    PacketData p = packetOf(std::vector<uint8_t>(7, 0));
    EXPECT_EQ(p.wipe("abc", false), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(p.getData()), 7), "abcabca");

    PacketData c;
    PacketData::createZtPacket(c, "abc", true, 32);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(c.getData()), c.getDataSize()),
              std::string("ZT\x01\x00ZTCP\x20\x00" "abc", 13));
    EXPECT_EQ(c.getFlags(), PacketData::FLAGS_CONTROL);
    PacketData::createZtPacket(c, "abc", false, 32);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(c.getData()), c.getDataSize()), std::string("ZT\0\0abc", 7));
}

// A stream chain of packets with the given payload sizes.
struct Chain {
    std::deque<PacketData> packets;
    explicit Chain(std::vector<std::size_t> const& sizes)
    {
        uint8_t next = 0;
        for (std::size_t n : sizes) {
            std::vector<uint8_t> bytes(n);
            for (auto& b : bytes)
                b = next++;
            packets.push_back(packetOf(bytes));
        }
        for (std::size_t i = 0; i + 1 < packets.size(); ++i) {
            packets[i].setNextPacket(&packets[i + 1]);
            packets[i + 1].setPrevPacket(&packets[i]);
        }
    }
};

TEST(PayloadIterator, AdvancingAcrossPacketEdges)
{
    Chain c({3, 2});
    auto const begin = c.packets[0].payload_begin();
    auto const end = c.packets[1].payload_end();
    auto at3 = begin + 3;
    EXPECT_EQ(at3.getPacket(), &c.packets[1]);
    EXPECT_EQ(at3.getPacketPosition(), 0);
    EXPECT_EQ(at3.getStreamPosition(), 3);
    EXPECT_EQ(*at3, 3);
    EXPECT_EQ(begin + 5, end);
    EXPECT_EQ(end.getPacketPosition(), 2);
    EXPECT_EQ(end.getStreamPosition(), 5);
    EXPECT_EQ(begin + 9, end) << "advancing beyond the end stops there";
    EXPECT_EQ(end - begin, 5);
    EXPECT_EQ(*(end - 1), 4);
    EXPECT_EQ(begin[4], 4);
}

TEST(PayloadIterator, EmptyPayloadsAreSkippedBothWays)
{
    Chain c({2, 0, 0, 2});
    auto it = c.packets[0].payload_begin() + 2;
    EXPECT_EQ(it.getPacket(), &c.packets[3]);
    EXPECT_EQ(*it, 2);
    --it;
    EXPECT_EQ(it.getPacket(), &c.packets[0]);
    EXPECT_EQ(*it, 1);
    std::string all;
    for (auto i = c.packets[0].cpayload_begin(), e = c.packets[3].cpayload_end(); i != e; ++i)
        all += char('0' + *i);
    EXPECT_EQ(all, "0123");
}

TEST(PayloadIterator, BeforeTheBeginningAndEquality)
{
    Chain c({2, 2});
    auto it = c.packets[0].payload_begin();
    --it;
    EXPECT_EQ(it.getPacketPosition(), -1);
    try {
        (void)*it;
        FAIL() << "no error";
    } catch (zt::PIError const& e) {
        EXPECT_EQ(e.message().rfind("Packet iterator operator*", 0), 0u) << e.message();
        EXPECT_EQ(e.module(), "PayloadIterator");
        EXPECT_EQ(e.code(), 1);
    }
    EXPECT_THROW((void)*c.packets[1].payload_end(), zt::PIError);
    EXPECT_THROW((void)*zt::basic_const_payload_iterator<char>(), zt::PIError);

    // Same packet and index: equal whatever the stream position; ordering by stream position.
    zt::basic_const_payload_iterator<char> a(&c.packets[1], 1, 3), b(&c.packets[1], 1, 99);
    EXPECT_EQ(a, b);
    EXPECT_LT(a, b);
    EXPECT_EQ(zt::basic_const_payload_iterator<char>(), zt::basic_const_payload_iterator<char>::npos);
}

} // namespace
