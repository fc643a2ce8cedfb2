// Import and reparse on "/decoder": the packet id range lists, the import's states over channels,
// and reparse reading stored packets back into the pipeline.

#include "ZtDecoderShared/DecoderTree.h"
#include "ZtDecoderShared/RangeMap.h"

#include "support/DecoderTreeHarness.h"
#include "support/ExpectError.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zt::test {
namespace {

using net::Message;
using ImportRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

constexpr std::uint64_t RANGE_TEST_N = 18446744073709551614ull;
constexpr std::uint64_t RANGE_TEST_U = 18446744073709551615ull;

ImportRanges rangesOf(std::string const& text)
{
    RangeMap map;
    RangeMap::parseRanges(text, map, ',');
    return ImportRanges(map.begin(), map.end());
}

TEST(DecoderTreeImport, RangeListsMergeInAscendingOrder)
{
    struct Case {
        char const* text;
        ImportRanges ranges;
    } const cases[] = {
        {"1-5,3-8,10", {{1, 8}, {10, 10}}},
        {"7,5", {{5, 5}, {7, 7}}},
        {"5-5", {{5, 5}}},
        {"5-u", {{5, RANGE_TEST_U}}},
        {"l-10", {{1, 10}}},
        {"L-N", {{1, RANGE_TEST_N}}},
        {"n-U", {{RANGE_TEST_N, RANGE_TEST_U}}},
        {" 1 - 3 , 4 ", {{1, 4}}},
        {"1-3,5", {{1, 3}, {5, 5}}},
        {"9-u,1,18446744073709551615", {{1, 1}, {9, RANGE_TEST_U}}},
        {"4-6,1-10", {{1, 10}}},
        {"", {}},
        {"  \t", {}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(rangesOf(c.text), c.ranges) << c.text;
}

TEST(DecoderTreeImport, RangeListErrors)
{
    struct Case {
        char const* text;
        char const* error;
    } const cases[] = {
        {"5-", "Expected unsigned integer, 'n' or 'u' at 5-"},
        {"1,5-x", "Expected unsigned integer, 'n' or 'u' at 5-"},
        {"8-3", "Expected lower to be less than or equal to upper at 8-3"},
        {"1-99999999999999999999", "Expected unsigned integer, 'n' or 'u' at 1-"},
        {"l5", "Expected unnamed-rule at l"},
        {"x", "Failed to parse ranges at 'x'"},
        {"1 2", "Failed to parse ranges at ' 2'"},
        {"1,,2", "Failed to parse ranges at ',,2'"},
        {"1,", "Failed to parse ranges at ','"},
        {"u", "Failed to parse ranges at 'u'"},
        {"-5", "Failed to parse ranges at '-5'"},
        {"18446744073709551616", "Failed to parse ranges at '18446744073709551616'"},
    };
    for (auto const& c : cases)
        expectError([&] { rangesOf(c.text); }, c.error, "", 1);
}

/// Records the packets reparse hands it; can fail on a chosen packet.
class ReparseDecoder : public Decoder {
public:
    using Decoder::Decoder;
    void importProcess(PacketData const& packet) override
    {
        seen.push_back(packet.getId());
        if (failOn != 0 && packet.getId() == failOn)
            ThrowException(Exception("packet refused", "Test", 1), __PRETTY_FUNCTION__, __LINE__);
        Decoder::importProcess(packet);
    }
    using Decoder::importProcess;

    std::vector<std::uint64_t> seen;
    std::uint64_t failOn = 0;
};

class DecoderImportControl : public DecoderNodeWithDecoder {
protected:
    void SetUp() override
    {
        makeAttached<ReparseDecoder>();
    }

    ReparseDecoder& decoder() { return static_cast<ReparseDecoder&>(*_shared); }

    Message importParams(TreeChannel& on, char const* params)
    {
        return _tree->sendOn(on, requestFor(*_tree->node, "import", StringParams(params)));
    }
    Message importData(TreeChannel& on, std::string const& data)
    {
        Message request;
        request.setRoute({7, _tree->node->getHandle()});
        request.setRouteOffset(1);
        request.setMsg("import", data, net::Flags::FLAG_BINARY);
        return _tree->sendOn(on, request);
    }

    /// Packets 1 to `count` in the packet database, as the write stage stores them.
    void storePackets(std::uint64_t count)
    {
        std::vector<PacketData> packets;
        for (std::uint64_t id = 1; id <= count; ++id) {
            packets.push_back(frame(id));
            packets.back().setId(id);
        }
        _database->getPacketDatabase().write(packets.begin(), packets.end());
        _database->flush();
    }

};

TEST_F(DecoderImportControl, ImportOpensOnOneChannelAndEndsWhenItCloses)
{
    TreeChannel& first = *_tree->channel;
    auto const second = _tree->addChannel("bob");
    Message reply = importData(first, "data");
    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.getErrorString(), "Import has not been started, cannot receive data yet");
    EXPECT_EQ(reply.getErrorCode(), 111);
    for (char const* refused : {"version=5 format=0", "version=9 format=0", "version=8 format=2", "version=8"})
        EXPECT_TRUE(importParams(first, refused).isError()) << refused;

    reply = importParams(first, "version=8 format=0");
    ASSERT_FALSE(reply.isError()) << reply.getErrorString();
    EXPECT_EQ(DecoderTree::text(reply), "Success");
    EXPECT_EQ(reply.getResponseMode(), net::Flags::FLAG_PARTIAL);
    EXPECT_EQ(_shared->pcsStatus(), Decoder::importing);

    reply = importParams(*second, "version=8 format=0");
    EXPECT_EQ(reply.getErrorString(), "Import has already started, parameters are only valid at import start");
    reply = importData(*second, packetRecords(2, 8));
    EXPECT_EQ(reply.getErrorString(), "Import has already started, cannot receive data from another channel");
    reply = importData(first, packetRecords(3, 8));
    EXPECT_EQ(DecoderTree::text(reply), "Success");

    // Another channel closing leaves the import alone; the importing one ends it.
    _tree->node->channelClosed(second->getHandle());
    EXPECT_EQ(_shared->pcsStatus(), Decoder::importing);
    _tree->node->channelClosed(first.getHandle());
    EXPECT_EQ(_shared->pcsStatus(), Decoder::stopped);
    EXPECT_FALSE(_shared->isImporting());
    reply = importParams(*second, "version=8 format=0");
    EXPECT_FALSE(reply.isError()) << reply.getErrorString();
    _tree->node->channelClosed(second->getHandle());
    EXPECT_EQ(_shared->pcsStatus(), Decoder::stopped);
}

TEST_F(DecoderImportControl, CollectionFilesAreRefusedWhileCapturing)
{
    for (auto const& name : _shared->getInterfaces())
        if (name.rfind(CaptureDeviceNull::NULL_NAME, 0) == 0)
            _tree->node->config()->setCaptureSelected(name);
    ASSERT_EQ(DecoderTree::text(_tree->send("start")), "Success");
    Message reply = importParams(*_tree->channel, "version=8 format=1");
    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.getErrorString(), "ZTD files cannot be imported while Decoder is capturing");
    EXPECT_EQ(reply.getErrorCode(), 135);
    // The refused opening left no import open.
    reply = importData(*_tree->channel, "data");
    EXPECT_EQ(reply.getErrorString(), "Import has not been started, cannot receive data yet");
    EXPECT_EQ(DecoderTree::text(_tree->send("stop")), "Capture is stopping.");
}

TEST_F(DecoderImportControl, ReparseReadsStoredPacketsOnceInAscendingOrder)
{
    storePackets(12);
    struct Case {
        char const* packets;
        std::vector<std::uint64_t> ids;
    } const cases[] = {
        {"1-5,3-8,10", {1, 2, 3, 4, 5, 6, 7, 8, 10}},
        {"7,5", {5, 7}},
        {"11-u", {11, 12}},
        // The id after the newest stored packet names no packet.
        {"12-13", {12}},
        {"13", {}},
        {"l-2", {1, 2}},
        {"40-50", {}},
    };
    for (auto const& c : cases) {
        decoder().seen.clear();
        Message const reply = _tree->send("reparse", StringParams(std::string("packets=\"") + c.packets + "\""));
        ASSERT_FALSE(reply.isError()) << c.packets << ": " << reply.getErrorString();
        EXPECT_EQ(DecoderTree::text(reply).rfind("Successfully reparsed ", 0), 0u);
        EXPECT_EQ(decoder().seen, c.ids) << c.packets;
        EXPECT_EQ(_shared->pcsStatus(), Decoder::stopped) << c.packets;
    }
}

TEST_F(DecoderImportControl, ReparseRefusals)
{
    storePackets(3);
    struct Case {
        char const* params;
        char const* error;
        int code;
    } const cases[] = {
        {"packets=1 collection=archive", "The destination collection ('archive') does not exist", 111},
        {"packets=1 source=archive", "The source collection ('archive') does not exist", 111},
        {"packets=5-", "Expected unsigned integer, 'n' or 'u' at 5-", 1},
        // Packet ids start at 1.
        {"packets=0-2", "Packet ids start at 1: '0-2' names packet id 0", 1},
    };
    for (auto const& c : cases) {
        decoder().seen.clear();
        Message const reply = _tree->send("reparse", StringParams(c.params));
        ASSERT_TRUE(reply.isError()) << c.params;
        EXPECT_EQ(reply.getErrorString(), c.error);
        EXPECT_EQ(reply.getErrorCode(), c.code);
        EXPECT_TRUE(decoder().seen.empty()) << c.params;
    }
    EXPECT_FALSE(_tree->send("reparse", StringParams("packets=1 collection=\"\" source=\"\"")).isError());

    DecoderTree network(CaptureMode::NETWORK, "decoder");
    Message const reply = network.send("reparse", StringParams("packets=1"));
    EXPECT_EQ(reply.getErrorString(), "Reparsing packets is not supported in Packet Decoder");
    EXPECT_EQ(reply.getErrorCode(), 135);
}

// A failure part-way through a reparse left the import open: the decoder stayed importing, and
// capture could neither start nor stop until the service restarted.
TEST_F(DecoderImportControl, AReparseThatFailsPartWayEndsItsImport)
{
    storePackets(5);
    decoder().failOn = 3;
    Message const reply = _tree->send("reparse", StringParams("packets=1-5"));
    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.getErrorString(), "packet refused");
    EXPECT_EQ(decoder().seen, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_FALSE(_shared->isImporting());
    EXPECT_EQ(_shared->pcsStatus(), Decoder::stopped);
    decoder().failOn = 0;
    EXPECT_FALSE(_tree->send("reparse", StringParams("packets=1-5")).isError());
}

TEST(DecoderTreeImportNoDecoder, ImportAndReparseNeedADecoder)
{
    DecoderTree tree(CaptureMode::LOGS);
    for (char const* name : {"import", "reparse"}) {
        Message const reply = tree.send(name, StringParams("version=8 format=0 packets=1"));
        EXPECT_EQ(reply.getErrorCode(), 103) << name;
    }
}

} // namespace
} // namespace zt::test
