// The event source table of a log parser and the merging of confidences over several tables.

#include "ZtLogParse/EventSourceTable.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt::lumivane {
namespace {

constexpr int64_t NOW = 1700000000;
constexpr int64_t DAY = 86400;

DeviceHostAndForwarder const FW{"ciscoasa", "10.0.0.1", "10.9.9.9", "ciscoasa"};

/// Restores the process-wide bucket settings when a test ends.
class Settings {
public:
    explicit Settings(ConfidenceSettings const& s) : _saved(confidenceSettings()) { setConfidenceSettings(s); }
    ~Settings() { setConfidenceSettings(_saved); }

private:
    ConfidenceSettings _saved;
};

std::string param(StringParams const& p, char const* name)
{
    return p[name];
}

TEST(EventSourceTableTest, EventsSmoothIntoTheFrontBucket)
{
    int64_t now = NOW;
    EventSourceTable table([&] { return now; });
    EXPECT_TRUE(table.toStringParams(false).empty());
    EXPECT_TRUE(table.getConfidenceBucketParams().empty());

    table.update(FW, NOW - 5, {"firewall", "cisco"}, 0.85, CountAndLastSeen::FORCE_CONTENT,
                 CountAndLastSeen::COLLECTION_SYSLOG);
    auto rows = table.toStringParams(false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].encode(' '),
              "device=ciscoasa forwarder=10.9.9.9 source=10.0.0.1 discoveredType=ciscoasa count=1 "
              "lastSeenTime=1699999995 lastUpdatedTime=1700000000 groups=firewall,cisco discoveryScore=85 "
              "mapped=content collection=syslog bucketCount=1");
    auto buckets = table.getConfidenceBucketParams();
    ASSERT_EQ(buckets.size(), 1u);
    EXPECT_EQ(param(buckets[0], "bucket"), "{{1,0.850000}}");

    // (0.85 x 1 + 2 x 0.45) / 3
    now += 10;
    table.update(FW, NOW - 100, {}, 0.45, 0, CountAndLastSeen::COLLECTION_PROTOBUF);
    rows = table.toStringParams(false);
    EXPECT_EQ(param(rows[0], "discoveryScore"), "58");
    EXPECT_EQ(param(rows[0], "count"), "2");
    EXPECT_EQ(param(rows[0], "lastSeenTime"), "1699999995"); // the newest event time stays
    EXPECT_EQ(param(rows[0], "lastUpdatedTime"), "1700000010");
    EXPECT_EQ(param(rows[0], "mapped"), "none");
    EXPECT_EQ(param(rows[0], "collection"), "protobuf");
    EXPECT_EQ(param(table.getConfidenceBucketParams()[0], "bucket"), "{{2,0.583333}}");

    // Times as text read back as the same seconds.
    EventSourceTable loaded(table.toStringParams(true), 0, [&] { return now; });
    EXPECT_EQ(param(loaded.toStringParams(false)[0], "lastSeenTime"), "1699999995");
}

TEST(EventSourceTableTest, ConfidenceAsAPercentage)
{
    struct Case {
        double confidence;
        char const* score;
    };
    for (Case const c : {Case{0.004, "1"}, Case{0.0, "0"}, Case{-1.0, "-1"}, Case{0.125, "12"}, Case{0.375, "38"},
                         Case{1.0, "100"}, Case{0.999, "100"}}) {
        EventSourceTable table([] { return NOW; });
        table.update(FW, NOW, {}, c.confidence, 0, 0);
        EXPECT_EQ(param(table.toStringParams(false)[0], "discoveryScore"), c.score) << c.confidence;
    }
}

TEST(EventSourceTableTest, BucketsRollByWholeIntervals)
{
    Settings settings({5, 1440 * 60});
    int64_t now = NOW;
    EventSourceTable table([&] { return now; });
    table.update(FW, now, {}, 0.8, 0, 0);
    now += DAY - 1; // less than a whole interval: the same bucket
    table.update(FW, now, {}, 0.8, 0, 0);
    now += 3 * DAY;
    table.update(FW, now, {}, 0.2, 0, 0);
    EXPECT_EQ(param(table.getConfidenceBucketParams()[0], "bucket"),
              "{{1,0.200000},{0,0.000000},{0,0.000000},{2,0.800000}}");
    // Counted over the buckets that hold events: (1 x 0.2 + 2 x 0.8) / 3
    EXPECT_EQ(param(table.toStringParams(false)[0], "discoveryScore"), "60");
    EXPECT_EQ(param(table.toStringParams(false)[0], "bucketCount"), "3");
    // More intervals than buckets empty the ring.
    now += 30 * DAY;
    table.update(FW, now, {}, 0.5, 0, 0);
    EXPECT_EQ(param(table.getConfidenceBucketParams()[0], "bucket"),
              "{{1,0.500000},{0,0.000000},{0,0.000000},{0,0.000000},{0,0.000000}}");
}

TEST(EventSourceTableTest, FlagWords)
{
    struct Force {
        uint8_t flags;
        char const* words;
    };
    for (Force const f : {Force{0, "none"}, Force{0x01, "auto"}, Force{0x14, "manual,context"},
                          Force{0x1F, "auto,content,manual,cef,context"}}) {
        EXPECT_EQ(forceTypeWords(f.flags), f.words);
        EXPECT_EQ(parseForceTypeWords(f.words), f.flags);
    }
    struct Collection {
        uint16_t flags;
        char const* written;
        char const* read;
        uint16_t readFlags;
    };
    for (Collection const c : {Collection{0, "unknown", "unknown", 0}, Collection{0x0008, "protobuf", "protobuf", 8},
                               Collection{0x0201, "syslog,logstash", "syslog,logstash,endpoint", 0x0201},
                               Collection{0x0300, "logstash,endpoint", "endpoint", 0x0100},
                               Collection{0x0006, "lumivane,kestrovane", "lumivane,kestrovane", 0x0004}}) {
        EXPECT_EQ(collectionTypeWords(c.flags), c.written);
        EXPECT_EQ(parseCollectionTypeWords(c.read), c.readFlags) << c.read;
    }
}

TEST(EventSourceTableTest, LoadingLeavesOutStaleSourcesAndKeepsTheFirstOfAKey)
{
    zt::test::LogCapture log;
    std::vector<StringParams> const saved{
        StringParams("device=a source=s1 count=5 lastSeenTime=1699990000 discoveryScore=70 mapped=manual,context "
                     "collection=protobuf"),
        StringParams("device=b source=s2 count=3"), // never seen: stale while pruning is on
        StringParams("device=c source=s3 count=1 lastSeenTime=1600000000"),
        StringParams("device=a source=s1 count=9 lastSeenTime=1699999999"), // the same key again
        StringParams("device=d source=s4 count=2 lastSeenTime=1699999999 discoveryScore=high"),
    };
    EventSourceTable table(saved, 60 * 24, [] { return NOW; });
    EXPECT_EQ(table.pruneInterval(), 86400u);
    auto const rows = table.toStringParams(false);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(param(rows[0], "device"), "a");
    EXPECT_EQ(param(rows[0], "discoveredType"), "a");
    EXPECT_EQ(param(rows[0], "count"), "5");
    EXPECT_EQ(param(rows[0], "discoveryScore"), "70");
    EXPECT_EQ(param(rows[0], "mapped"), "manual,context");
    EXPECT_EQ(param(rows[0], "collection"), "protobuf");
    EXPECT_EQ(param(rows[1], "device"), "d");
    EXPECT_EQ(param(rows[1], "discoveryScore"), "-1"); // did not convert: warned, loaded all the same
    EXPECT_EQ(log.find("discoveryScore").size(), 1u);

    // Without pruning nothing is left out.
    EXPECT_EQ(EventSourceTable(saved, 0, [] { return NOW; }).toStringParams(false).size(), 4u);
    // A prune interval of minutes that does not fit in seconds is held at the largest.
    EventSourceTable huge([] { return NOW; });
    huge.setPruneInterval(UINT32_MAX);
    EXPECT_EQ(huge.pruneInterval(), UINT32_MAX);
}

TEST(EventSourceTableTest, PruneRemoveAndMerge)
{
    int64_t now = NOW;
    EventSourceTable table([&] { return now; });
    DeviceHostAndForwarder const other{"b", "s", "", "b"};
    table.update(FW, NOW - 3600, {}, 0.5, 0, 0);
    table.update(other, NOW - 3601, {}, 0.5, 0, 0);
    table.prune(); // interval 0: never
    EXPECT_EQ(table.toStringParams(false).size(), 2u);
    table.setPruneInterval(60);
    table.prune(); // seen exactly an hour ago stays
    auto rows = table.toStringParams(false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(param(rows[0], "device"), "ciscoasa");

    EXPECT_FALSE(table.remove(other));
    EventSourceTable merged([&] { return now; });
    merged += table;
    merged += table;
    EXPECT_EQ(param(merged.toStringParams(false)[0], "count"), "2");
    EXPECT_EQ(param(merged.getConfidenceBucketParams()[0], "bucket"), "{{1,0.500000}}");
    EXPECT_TRUE(table.remove(FW));
    EXPECT_TRUE(table.toStringParams(false).empty());

    table.enable(false);
    table.update(FW, NOW, {}, 0.5, 0, 0);
    EXPECT_TRUE(table.toStringParams(false).empty());
}

TEST(EventSourceTableTest, NewSourcesBeyondTheCapAreDroppedWithOneWarning)
{
    zt::test::LogCapture log;
    EventSourceTable table([] { return NOW; });
    table.setMaxSources(2);
    // Sources are texts the senders choose: a flood of new ones must not grow the table.
    for (int i = 0; i < 50; ++i) {
        table.update({"d", "host" + std::to_string(i), "", "d"}, NOW, {}, 0.5, 0, 0);
    }
    table.update({"d", "host0", "", "d"}, NOW, {}, 0.5, 0, 0); // known sources still count
    auto const rows = table.toStringParams(false);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(param(rows[0], "count"), "2");
    EXPECT_EQ(table.droppedEvents(), 48u);
    EXPECT_EQ(log.find("The event source table is full (2 sources)").size(), 1u) << "the warning is rate-limited";

    // A saved table loads no more sources than the cap either.
    std::vector<StringParams> saved;
    for (int i = 0; i < 5; ++i) {
        saved.emplace_back("device=d source=s" + std::to_string(i) + " count=1 lastSeenTime=1");
    }
    EventSourceTable loaded(saved, 0, [] { return NOW; }, 3);
    EXPECT_EQ(loaded.toStringParams(false).size(), 3u);
}

TEST(ConfidenceAccumulatorTest, MergesCountsAndConfidences)
{
    EventSourceTable a([] { return NOW; });
    EventSourceTable b([] { return NOW; });
    a.update(FW, NOW, {}, 0.9, 0, 0);
    b.update(FW, NOW, {}, 0.3, 0, 0);
    b.update(FW, NOW, {}, 0.3, 0, 0);
    ConfidenceAccumulator accumulator;
    accumulator.addSummands(a);
    accumulator.addSummands(b);
    // (1 x 0.9 + 2 x 0.3) / 3
    EXPECT_DOUBLE_EQ(accumulator.calculateConfidence(FW), 0.5);
    EXPECT_EQ(accumulator.calculateConfidence({"x", "", "", "x"}), 0.0);

    // Two unknown confidences stay unknown; an entry with two such buckets is 0.
    EventSourceTable unknown(std::vector<StringParams>{StringParams("device=u source=s count=1 lastSeenTime=1")}, 0,
                             [] { return NOW; });
    ConfidenceAccumulator twice;
    twice.addSummands(unknown);
    twice.addSummands(unknown);
    EXPECT_EQ(twice.calculateConfidence({"u", "s", "", "u"}), -1.0);
}

} // namespace
} // namespace zt::lumivane
