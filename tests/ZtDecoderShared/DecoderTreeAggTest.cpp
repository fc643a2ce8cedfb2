// Aggregation control of "/decoder": what "agg" hands the serving side, "whoAgg" with and without
// orphaned trackers, the write-rate cap, the corruption test aid and host:port splitting.

#include "ZtDecoderShared/DecoderTree.h"
#include "ZtDecoderShared/NetworkAggregation.h"

#include "support/DecoderTreeHarness.h"
#include "support/ExpectError.h"

#include "ZtNetwork/MessageUsage.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace zt::test {
namespace {

using net::Message;

/// Records what the node asks of the serving side; each round answers "round".
class RecordingAggregation : public NetworkAggregation {
public:
    RecordingAggregation() : NetworkAggregation(nullptr) {}

    void start(ChannelNodePtr const& channel, StringParams const& params, std::uint32_t bufferSize) override
    {
        NetworkAggregation::start(channel, params, bufferSize);
        calls.push_back("start");
        startParams = params;
        startBuffer = bufferSize;
    }
    void next(ChannelNodePtr const&, Message& response) override
    {
        calls.push_back("next");
        response.setResponse("round", net::Flags::FLAG_STRING);
    }
    void preloadNext(ChannelNodePtr const&, Message const&) override { calls.push_back("preload"); }
    void cancel(ChannelNodePtr const& channel) override
    {
        NetworkAggregation::cancel(channel);
        calls.push_back("cancel");
    }

    std::vector<std::string> calls;
    StringParams startParams;
    std::uint32_t startBuffer = 0;
};

struct AggTree : DecoderTree {
    AggTree() : DecoderTree(CaptureMode::LOGS), aggregation(std::make_shared<RecordingAggregation>())
    {
        node->setAggregation(aggregation);
    }

    Message agg(StringParams const& params, std::uint32_t netVersion = net::PROTOCOL_VERSION)
    {
        Message request = requestFor(*node, "agg", params);
        request.setNetworkVersion(netVersion);
        return sendOn(*channel, request);
    }

    std::shared_ptr<RecordingAggregation> aggregation;
};

TEST(DecoderTreeAggregation, AggStartHandsTheRequestVersionCollectionAndBufferSize)
{
    AggTree tree;
    ASSERT_FALSE(tree.set("/decoder/config/aggregate.buffer.size", "8 MB").isError());
    // The client's own "netVersion" gives way to the version its request came with.
    Message const reply = tree.agg(StringParams("op=start netVersion=5 collectionName=other"), 97);
    ASSERT_FALSE(reply.isError()) << reply.getErrorString();
    EXPECT_EQ(DecoderTree::text(reply), "round");
    EXPECT_EQ(tree.aggregation->calls, (std::vector<std::string>{"start", "next", "preload"}));
    EXPECT_EQ(tree.aggregation->startBuffer, 8u * 1048576u);
    std::string value;
    EXPECT_TRUE(tree.aggregation->startParams.get("netVersion", value));
    EXPECT_EQ(value, "97");
    EXPECT_TRUE(tree.aggregation->startParams.get("collectionName", value));
    EXPECT_EQ(value, "");
    EXPECT_EQ(reply.getFlags() & net::Flags::FLAG_CRC, 0u);
}

TEST(DecoderTreeAggregation, AggCrcFollowsTheDeclaredBoolean)
{
    // "crc" is declared a boolean; read as a number, "true" failed a request the validation passed.
    struct Case {
        char const* crc;
        bool flagged;
    } const cases[] = {{"1", true}, {"true", true}, {"yes", true}, {"0", false}, {"false", false}};
    for (auto const& c : cases) {
        AggTree tree;
        Message const reply = tree.agg(StringParams(std::string("op=next crc=") + c.crc));
        ASSERT_FALSE(reply.isError()) << c.crc << ": " << reply.getErrorString();
        EXPECT_EQ((reply.getFlags() & net::Flags::FLAG_CRC) != 0, c.flagged) << c.crc;
    }
}

TEST(DecoderTreeAggregation, AggRefusalsAndCancel)
{
    AggTree tree;
    Message reply = tree.agg(StringParams("op=restart"));
    EXPECT_TRUE(reply.isError());
    reply = tree.agg(StringParams("op=start options=meta,sessions"));
    EXPECT_TRUE(reply.isError());
    EXPECT_TRUE(tree.aggregation->calls.empty());

    // A cancel reaches the serving side and the client hears it went through, once.
    reply = tree.agg(StringParams("op=cancel"));
    EXPECT_FALSE(reply.isError()) << reply.getErrorString();
    EXPECT_EQ(tree.channel->messages().size(), 1u);
    EXPECT_EQ(tree.aggregation->calls, (std::vector<std::string>{"cancel"}));

    // While the service shuts down no round starts, but a cancel still cancels.
    tree.root->kill();
    for (char const* op : {"start", "next"}) {
        reply = tree.agg(StringParams(std::string("op=") + op));
        ASSERT_TRUE(reply.isError()) << op;
        EXPECT_EQ(reply.getErrorString(), "Cannot start aggregation, process is shutting down");
    }
    EXPECT_FALSE(tree.agg(StringParams("op=cancel")).isError());
    EXPECT_EQ(tree.aggregation->calls, (std::vector<std::string>{"cancel", "cancel"}));

    tree.node->setAggregation(nullptr);
    reply = tree.agg(StringParams("op=start"));
    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.getErrorString(), "Cannot send meta, aggregation streamer is NULL");
}

TEST(DecoderTreeAggregation, PrecacheFollowsItsSetting)
{
    AggTree tree;
    tree.node->attachDecoder(nullptr);
    tree.node->setAggregation(tree.aggregation);
    ASSERT_FALSE(tree.set("/decoder/config/aggregate.precache", "off").isError());
    tree.agg(StringParams("op=next"));
    EXPECT_EQ(tree.aggregation->calls, (std::vector<std::string>{"next"}));
    tree.node->detachDecoder();
}

TEST(DecoderTreeAggregation, WhoAggListsClientsAndCleansOrphans)
{
    DecoderTree tree(CaptureMode::LOGS);
    // Without the serving side the reply is empty.
    Message reply = tree.send("whoAgg");
    ASSERT_FALSE(reply.isError());
    EXPECT_EQ(reply.getDataType(), net::Flags::FLAG_NONE);

    auto const aggregation = std::make_shared<NetworkAggregation>(nullptr);
    tree.node->setAggregation(aggregation);
    auto const staying = tree.addChannel("bob");
    auto const gone1 = tree.addChannel("carol");
    auto const gone2 = tree.addChannel("dave");
    std::uint32_t const handle1 = gone1->getHandle();
    std::uint32_t const handle2 = gone2->getHandle();
    // Trackers left behind by channels that went without their close reaching the node.
    gone1->remove();
    gone2->remove();
    for (auto const& channel : {staying, gone1, gone2})
        aggregation->start(channel, StringParams(), 1048576);

    auto const clients = [&](char const* params) {
        std::list<StringParams> list;
        tree.send("whoAgg", StringParams(params)).getResponse(list);
        return list;
    };
    EXPECT_EQ(clients("").size(), 3u);
    // The list is taken before the orphans go; a last set names the channels cleaned.
    std::list<StringParams> const cleaned = clients("clean=1");
    ASSERT_EQ(cleaned.size(), 4u);
    std::string value;
    EXPECT_TRUE(cleaned.front().get("channel", value));
    EXPECT_EQ(value, std::to_string(staying->getHandle()));
    StringParams const last = cleaned.back();
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last.name(0), "clean");
    EXPECT_EQ(last.value(0), std::to_string(handle1));
    EXPECT_EQ(last.value(1), std::to_string(handle2));
    // Nothing orphaned any more: the client list only.
    EXPECT_EQ(clients("clean=true").size(), 1u);

    // A closing channel takes its aggregation state along.
    tree.node->channelClosed(staying->getHandle());
    EXPECT_TRUE(clients("").empty());
}

TEST(DecoderTreeAggregation, RateCap)
{
    DecoderTree logs(CaptureMode::LOGS);
    DecoderTree network(CaptureMode::NETWORK, "decoder");
    struct Case {
        DecoderTree* tree;
        char const* rate;
        char const* reply; // empty: refused
    } const cases[] = {
        {&logs, "0", "Rate limit disabled."},
        {&logs, "1000", "Rate limit set to 1000 packets/second."},
        {&network, "18446744073709551615", "Rate limit set to 18446744073709551615 bytes/second."},
        {&logs, "500", ""},
        {&logs, "999", ""},
        {&logs, "18446744073709551616", ""},
        {&logs, "-1", ""},
    };
    for (auto const& c : cases) {
        Message const reply = c.tree->send("rateCap", StringParams(std::string("rate=") + c.rate));
        if (*c.reply == '\0') {
            EXPECT_TRUE(reply.isError()) << c.rate;
            continue;
        }
        EXPECT_EQ(DecoderTree::text(reply), c.reply) << c.rate;
    }
    EXPECT_TRUE(logs.send("rateCap").isError());
}

TEST(DecoderTreeAggregation, CorruptOnlyWhereTestingAidsAreAllowed)
{
    {
        DecoderTree production(CaptureMode::LOGS);
        EXPECT_FALSE(production.node->getUsage().hasMessage("corrupt"));
    }
    DecoderFolder::allowTestingAids(true);
    DecoderTree tree(CaptureMode::LOGS);
    DecoderFolder::allowTestingAids(false);
    ASSERT_TRUE(tree.node->getUsage().hasMessage("corrupt"));
    struct Step {
        char const* params;
        char const* reply;
    } const steps[] = {
        {"", "Aggregation corruption is off, packet corruption is off"},
        {"packets=true", "Aggregation corruption is off, packet corruption is ON"},
        {"aggregation=1", "Aggregation corruption is ON, packet corruption is ON"},
        {"packets=0", "Aggregation corruption is ON, packet corruption is off"},
    };
    for (auto const& step : steps)
        EXPECT_EQ(DecoderTree::text(tree.send("corrupt", StringParams(step.params))), step.reply) << step.params;
    EXPECT_TRUE(tree.send("corrupt", StringParams("packets=maybe")).isError());
}

TEST(DecoderTreeAggregation, ExtractHostIp)
{
    struct Case {
        char const* text;
        char const* host;
        std::uint16_t port;
        bool refused;
    } const cases[] = {
        {"10.1.2.3:514", "10.1.2.3", 514, false},
        {"collector", "", 0, false},
        {"", "", 0, false},
        {"[::1]:80", "[::1]", 80, false},
        {"host:0", "host", 0, false},
        {"host:65535", "host", 65535, false},
        {"10.1.2.3:", "", 0, true},
        {"host:65536", "", 0, true},
        {"host:-1", "", 0, true},
        {"host: 80", "", 0, true},
        {"host:0x50", "", 0, true},
        {"host:99999999999999999999", "", 0, true},
    };
    for (auto const& c : cases) {
        if (c.refused) {
            expectError([&] { extractHostIp(c.text); }, std::string("Unable to find port number in ") + c.text, "",
                        0);
            continue;
        }
        auto const [host, port] = extractHostIp(c.text);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

} // namespace
} // namespace zt::test
