// "logStats" on "/decoder": filters by expression and time, the refusals of bad filters, clearing,
// removing and saving the log source statistics, and reading them back at the next start.

#include "ZtDecoderShared/DecoderTree.h"
#include "ZtDecoderShared/LogStatistics.h"

#include "support/DecoderTreeHarness.h"
#include "support/ScopedDataRoot.h"

#include "ZtCore/TimeUtils.h"
#include "ZtDecoderShared/Decoder.h"
#include "ZtStream/File.h"

#include <gtest/gtest.h>

#include <ctime>
#include <list>

namespace zt::test {
namespace {

using net::Message;

/// 2014-04-23 16:00:00 UTC.
constexpr std::int64_t logStatsOldSeconds = 1398268800;

StringParams savedSource(char const* device, char const* source, char const* forwarder, std::int64_t lastSeen)
{
    StringParams row;
    row.add("device", device);
    row.add("source", source);
    row.add("forwarder", forwarder);
    row.add("discoveredType", device);
    row.add("count", 3);
    row.add("lastSeenTime", lastSeen);
    return row;
}

class DecoderTreeLogStats : public DecoderCaptureControl {
protected:
    void SetUp() override
    {
        DecoderCaptureControl::SetUp();
        std::int64_t const logStatsNowSeconds = ::time(nullptr);
        _shared->setLogEventSourceStats({savedSource("ciscoasa", "10.0.0.1", "", logStatsNowSeconds - 30),
                                         savedSource("winevent", "host-b", "fw", logStatsNowSeconds - 3600),
                                         savedSource("apache", "10.0.0.9", "", logStatsOldSeconds)},
                                        0);
    }

    std::list<StringParams> rows(StringParams const& params)
    {
        Message const reply = _tree->send("logStats", params);
        EXPECT_FALSE(reply.isError()) << reply.getErrorString();
        std::list<StringParams> list;
        if (!reply.isError())
            reply.getResponse(list);
        return list;
    }

    std::string devices(StringParams const& params)
    {
        std::set<std::string> names;
        for (StringParams const& row : rows(params))
            names.insert(row["device"]);
        std::string joined;
        for (std::string const& name : names)
            joined += (joined.empty() ? "" : ",") + name;
        return joined;
    }
};

StringParams logStatsParams(std::initializer_list<std::pair<char const*, char const*>> pairs)
{
    StringParams params;
    for (auto const& [name, value] : pairs)
        params.add(name, value);
    return params;
}

TEST(DecoderTreeLogStatsNoDecoder, NeedsAnInitializedDecoder)
{
    DecoderTree tree(CaptureMode::LOGS);
    Message const reply = tree.send("logStats");
    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.getErrorCode(), 103);
    EXPECT_EQ(reply.getErrorString(), "Log Decoder did not initialize correctly, please check the logs");
}

TEST_F(DecoderTreeLogStats, Filters)
{
    struct Case {
        std::initializer_list<std::pair<char const*, char const*>> params;
        char const* devices;
    };
    Case const cases[] = {
        {{}, "apache,ciscoasa,winevent"},
        // A device expression matches the whole device text.
        {{{"deviceFilter", "cisco"}}, ""},
        {{{"deviceFilter", "cisco.*"}}, "ciscoasa"},
        {{{"sourceFilter", "host-.*"}}, "winevent"},
        {{{"forwarderFilter", "fw"}}, "winevent"},
        {{{"discoveredFilter", "apache|winevent"}}, "apache,winevent"},
        {{{"deviceFilter", ".*"}, {"sourceFilter", "10\\..*"}}, "apache,ciscoasa"},
        // Sources silent for longer than the window.
        {{{"timeFilter", "300"}}, "apache,winevent"},
        {{{"timeFilter", " 00:05:00 "}}, "apache,winevent"},
        {{{"timeFilter", "31536000"}}, "apache"},
        {{{"timeFilter", "2014-04-23 16:00:01"}}, "apache"},
        // A blank time filter sets no cut-off.
        {{{"timeFilter", " "}}, "apache,ciscoasa,winevent"},
        {{{"lastReceived", "<60"}}, "ciscoasa"},
        {{{"lastReceived", "<= 60"}}, "ciscoasa"},
        {{{"lastReceived", ">60"}}, "apache,winevent"},
        {{{"lastReceived", ">=2014-04-23 16:00:00"}}, "apache,ciscoasa,winevent"},
        {{{"lastReceived", ">2014-04-23 16:00:00"}}, "ciscoasa,winevent"},
        {{{"lastReceived", "<2014-04-23 16:00:01"}}, "apache"},
        {{{"lastReceived", "<01:00:00"}, {"deviceFilter", "w.*"}}, ""},
    };
    for (Case const& c : cases) {
        StringParams const params = logStatsParams(c.params);
        EXPECT_EQ(devices(params), c.devices) << params.encode();
    }
}

TEST_F(DecoderTreeLogStats, Refusals)
{
    struct Case {
        std::initializer_list<std::pair<char const*, char const*>> params;
        char const* text;
        int code;
    };
    char const* const seconds = "timeFilter seconds must be between 1 and 31536000 inclusive";
    Case const cases[] = {
        {{{"timeFilter", "0"}}, seconds, 128},
        {{{"timeFilter", "31536001"}}, seconds, 128},
        {{{"timeFilter", "abc"}}, seconds, 128},
        // Digits beyond 64 bits must not wrap into the accepted range.
        {{{"timeFilter", "18446744073709551617"}}, seconds, 128},
        {{{"timeFilter", "300"}, {"lastUpdated", "<60"}},
         "Cannot pass both timeFilter and lastReceived or lastUpdated parameters", 0},
        {{{"lastUpdated", "<60"}, {"lastReceived", "<60"}},
         "Cannot pass both lastUpdated and timeFilter or lastReceived parameters", 0},
        {{{"lastReceived", "60"}}, "You must specify an operator (>, <, >=, <=) with the lastReceived parameter", 122},
        {{{"lastUpdated", "=60"}}, "You must specify an operator (>, <, >=, <=) with the lastUpdated parameter", 122},
        {{{"lastReceived", "<0"}}, "lastReceived seconds must be between 1 and 31536000 inclusive", 128},
        // The error names the parameter it is about.
        {{{"lastUpdated", "<0"}}, "lastUpdated seconds must be between 1 and 31536000 inclusive", 128},
    };
    for (Case const& c : cases) {
        StringParams const params = logStatsParams(c.params);
        Message const reply = _tree->send("logStats", params);
        ASSERT_TRUE(reply.isError()) << params.encode();
        EXPECT_EQ(reply.getErrorString(), c.text) << params.encode();
        EXPECT_EQ(reply.getErrorCode(), c.code) << params.encode();
    }
    // Malformed expressions, durations and times are refused with the system's own errors.
    for (auto const& params :
         {logStatsParams({{"deviceFilter", "("}}), logStatsParams({{"sourceFilter", "a{2,1}"}}),
          logStatsParams({{"timeFilter", "12:xx:00"}}), logStatsParams({{"timeFilter", "99999999999:00:00"}}),
          logStatsParams({{"lastReceived", ">2014-13-45 99:00:00"}}), logStatsParams({{"op", "drop"}}),
          logStatsParams({{"timeFormat", "iso"}})}) {
        Message const reply = _tree->send("logStats", params);
        EXPECT_TRUE(reply.isError()) << params.encode();
        EXPECT_FALSE(reply.getErrorString().empty()) << params.encode();
    }
    EXPECT_EQ(devices({}), "apache,ciscoasa,winevent");
}

TEST_F(DecoderTreeLogStats, TimeFormats)
{
    for (auto const& [format, posix] : {std::pair{"", false}, {"simple", false}, {"posix", true}}) {
        StringParams params;
        if (*format)
            params.add("timeFormat", format);
        for (StringParams const& row : rows(params)) {
            std::string const seen = row["lastSeenTime"];
            bool const digits = !seen.empty() && seen.find_first_not_of("0123456789") == std::string::npos;
            EXPECT_EQ(digits, posix) << format << " " << seen;
            if (row["device"] == "apache") {
                EXPECT_EQ(seen, posix ? "1398268800" : "2014-Apr-23 16:00:00") << format;
            }
        }
    }
}

TEST_F(DecoderTreeLogStats, ClearRemoveAndBuckets)
{
    Message reply = _tree->send("logStats", logStatsParams({{"op", "remove"}, {"deviceFilter", "winevent"}}));
    EXPECT_EQ(DecoderTree::text(reply), "No matching log stat entry");
    EXPECT_EQ(devices({}), "apache,ciscoasa,winevent");
    // The seed answers for removal only through what is left.
    reply = _tree->send("logStats", logStatsParams({{"op", "remove"},
                                                    {"deviceFilter", "winevent"},
                                                    {"sourceFilter", "host-b"},
                                                    {"forwarderFilter", "fw"},
                                                    {"discoveredFilter", "winevent"}}));
    EXPECT_FALSE(reply.isError());
    EXPECT_EQ(devices({}), "apache,ciscoasa");

    reply = _tree->send("logStats", logStatsParams({{"op", "buckets"}, {"deviceFilter", "nothing"}}));
    EXPECT_FALSE(reply.isError());

    reply = _tree->send("logStats", logStatsParams({{"op", "clear"}}));
    EXPECT_EQ(DecoderTree::text(reply), "Log stats cleared.");
    EXPECT_EQ(devices({}), "");
}

// Saved by a request, read back by the next decoder; without a statistics directory nothing is saved.
TEST_F(DecoderTreeLogStats, SaveAndReadBackAtTheNextStart)
{
    EXPECT_EQ(DecoderTree::text(_tree->send("logStats", logStatsParams({{"op", "save"}}))), "Nothing to save");

    TempDir statDir;
    _tree->node->openLogStatPersistence(*_shared, statDir.path().string(), 0);
    // The directory held no file: the decoder's statistics are now those of the (empty) file.
    EXPECT_EQ(devices({}), "");
    std::int64_t const logStatsNowSeconds = ::time(nullptr);
    _shared->setLogEventSourceStats({savedSource("ciscoasa", "10.0.0.1", "", logStatsNowSeconds - 30)}, 0);
    EXPECT_EQ(DecoderTree::text(_tree->send("logStats", logStatsParams({{"op", "save"}, {"timeFormat", "posix"}}))),
              "Log stats saved");

    LogStatPersistence const reader(statDir.path().string());
    std::vector<StringParams> const saved = reader.getInitial();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["device"], "ciscoasa");
    EXPECT_EQ(saved[0]["lastSeenTime"], std::to_string(logStatsNowSeconds - 30));

    // A second node over the same directory starts with the saved row.
    _shared->clearLogEventSourceStats();
    _tree->node->openLogStatPersistence(*_shared, statDir.path().string(), 0);
    EXPECT_EQ(devices({}), "ciscoasa");
}

// The node's own decoder: the saved rows are read at init, the rows held are saved at deinit.
TEST_F(DecoderCaptureControl, InitReadsAndDeinitSavesTheLogSourceStatistics)
{
    ScopedDataRoot const scoped(_tmp.path().string());
    TempDir statDir;
    std::int64_t const logStatsNowSeconds = ::time(nullptr);
    LogStatPersistence(statDir.path().string()).update({savedSource("ciscoasa", "10.0.0.1", "", logStatsNowSeconds - 30)});
    DecoderTree tree(CaptureMode::LOGS);
    tree.root->addChildFolder("sys")->addChildFolder("config")->addChildConfig("stat.dir", "Stat Dir",
                                                                             statDir.path().string(), "everyone",
                                                                             nullptr);
    for (auto const& [key, value] : {std::pair{"parse.threads", "1"}, {"pool.packet.pages", "32"},
                                     {"pool.packet.page.size", "4"}, {"pool.session.pages", "1000"},
                                     {"pool.session.page.size", "4"}, {"assembler.session.pool", "1000"}})
        ASSERT_FALSE(tree.set(std::string("/decoder/config/") + key, value).isError()) << key;
    tree.node->init(_collection.get(), File(_tmp.file("recovery")));
    ASSERT_TRUE(tree.node->getDecoder());
    std::list<StringParams> rows;
    tree.send("logStats").getResponse(rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()["device"], "ciscoasa");

    tree.node->getDecoder()->setLogEventSourceStats(
        {savedSource("winevent", "host-b", "fw", logStatsNowSeconds - 60),
         savedSource("apache", "10.0.0.9", "", logStatsNowSeconds - 90)},
        0);
    tree.node->deinit();
    EXPECT_FALSE(tree.node->getDecoder());
    EXPECT_EQ(LogStatPersistence(statDir.path().string()).getInitial().size(), 2u);
    EXPECT_EQ(DecoderTree::text(tree.send("logStats")), "Log Decoder did not initialize correctly, please check the logs");
}

TEST(DecoderTreeLogStatsParse, TimeTexts)
{
    using boost::posix_time::ptime;
    ptime cutoff = getTimeFromString("2000-01-01 00:00:00");
    DecoderFolder::parseTimeFilter("   ", cutoff);
    EXPECT_EQ(cutoff, getTimeFromString("2000-01-01 00:00:00"));
    DecoderFolder::parseTimeFilter("2014-04-23 16:00:00", cutoff);
    EXPECT_EQ(cutoff, getTimeFromString("2014-04-23 16:00:00"));
    ptime const before = boost::posix_time::second_clock::universal_time();
    DecoderFolder::parseTimeFilter("300", cutoff);
    ptime const after = boost::posix_time::second_clock::universal_time();
    EXPECT_GE(cutoff, before - boost::posix_time::seconds(300));
    EXPECT_LE(cutoff, after - boost::posix_time::seconds(300));

    auto result = DecoderFolder::parseLastReceivedOrUpdated("lastReceived", " >=  00:01:30 ");
    EXPECT_EQ(result.op, ">=");
    EXPECT_TRUE(result.time.is_not_a_date_time());
    EXPECT_EQ(result.age, boost::posix_time::seconds(90));
    result = DecoderFolder::parseLastReceivedOrUpdated("lastReceived", "<2014-04-23 16:00:00");
    EXPECT_EQ(result.op, "<");
    EXPECT_EQ(result.time, getTimeFromString("2014-04-23 16:00:00"));
    result = DecoderFolder::parseLastReceivedOrUpdated("lastReceived", "  ");
    EXPECT_TRUE(result.op.empty());
}

} // namespace
} // namespace zt::test
