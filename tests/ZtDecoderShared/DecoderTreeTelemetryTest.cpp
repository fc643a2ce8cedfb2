// The telemetry "/decoder" adds: nothing below level 3, "metrics" from level 3, and the parsers and
// log devices of a decoder with its parsers loaded.

#include "ZtDecoderShared/DecoderTree.h"

#include "support/DecoderTreeHarness.h"

#include "ZtNetwork/Telemetry.h"

#include <gtest/gtest.h>

namespace zt::test {
namespace {

TEST(DecoderTreeTelemetry, MetricsFromLevelThree)
{
    DecoderTree tree(CaptureMode::NETWORK, "decoder");
    TelemetryFilter const all({}, {});
    for (std::uint32_t level : {0u, 1u, 2u}) {
        auto const [map, descend] = tree.node->doTelemetry(level, all);
        EXPECT_TRUE(map.empty()) << level;
        EXPECT_TRUE(descend);
    }
    auto const [map, descend] = tree.node->doTelemetry(3, all);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_TRUE(descend);
    MsgPack const& metrics = map.at(MsgPack("metrics"));
    ASSERT_TRUE(metrics.isObject());
    EXPECT_TRUE(metrics.getObject().empty());
}

// The log parser's content is not loaded here: its device list is left out instead of stopping the
// process.
TEST_F(DecoderCaptureControl, TelemetryListsTheLoadedParsers)
{
    _shared->allocateParsers();
    TelemetryFilter const all({}, {});
    TelemetryMap const map = _tree->node->doTelemetry(3, all).first;
    MsgPack const& metrics = map.at(MsgPack("metrics"));
    EXPECT_TRUE(metrics["devices"].isNull());
    ASSERT_TRUE(metrics["parsers"].isArray());
    MsgPack::array const& parsers = metrics["parsers"].getArray();
    ASSERT_FALSE(parsers.empty());
    for (MsgPack const& parser : parsers) {
        EXPECT_TRUE(parser["parser"].isString());
        EXPECT_TRUE(parser["enabled"].isBool());
        ASSERT_TRUE(parser["meta"].isObject());
        // Report keys carry no blanks or slashes.
        for (auto const& [key, value] : parser["meta"].getObject()) {
            EXPECT_EQ(key.getString().find_first_of(" /"), std::string::npos) << key.getString();
            EXPECT_TRUE(value["enabled"].isBool());
        }
    }
}

} // namespace
} // namespace zt::test
