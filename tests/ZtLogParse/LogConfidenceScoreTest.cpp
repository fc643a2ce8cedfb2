// The discovery confidence of an event, reproducing the worked examples of the score.

#include "ZtLogParse/LogConfidenceScore.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace zt::lumivane {
namespace {

// Device files are only compared by address here.
char const DEVICES[8] = {};
ParseFile const* device(int i)
{
    return reinterpret_cast<ParseFile const*>(&DEVICES[i]);
}

boost::iterator_range<char const*> const LOG;

std::vector<ConfidenceMatch> valid(int n, uint16_t priority)
{
    return std::vector<ConfidenceMatch>(size_t(n), ConfidenceMatch{priority, 0, false, false});
}

struct Inputs {
    bool message = false;
    bool directed = false;
    bool context = false;
    DeviceMappingType mapping = MAPPING_NONE;
    int headers = 0;              // matches of the selected device (priority 10)
    std::vector<int> others = {}; // valid matches of every other device
    uint16_t othersPriority = 10; // compared with the selected header's 10
};

double score(Inputs const& in)
{
    LogConfidenceScore s;
    s.setMessageMatch(in.message);
    s.setDirectedMsgMatch(in.directed);
    s.setContext(in.context);
    s.setMappingType(in.mapping);
    HeaderPrioritySetMap matches;
    if (in.headers > 0) {
        s.setMatchedDevice(device(0));
        s.setPriority(10);
        matches[device(0)] = valid(in.headers, 10);
    } else if (!in.others.empty()) {
        s.setMatchedDevice(device(7)); // a device without header matches of its own
        s.setPriority(10);
    }
    for (size_t i = 0; i < in.others.size(); ++i) {
        matches[device(int(i) + 1)] = valid(in.others[i], in.othersPriority);
    }
    return s.confidence(matches, LOG);
}

TEST(LogConfidenceScoreTest, WorkedExamples)
{
    struct Case {
        char const* what;
        Inputs in;
        double expected;
    };
    Case const cases[] = {
        {"directed message, no header", {.message = true, .directed = true}, 1.0},
        {"context and hard mapping alone", {.context = true, .mapping = MAPPING_HARD}, 0.35},
        {"context alone", {.context = true}, 0.3},
        {"hard mapping alone", {.mapping = MAPPING_HARD}, 0.2},
        {"soft mapping alone", {.mapping = MAPPING_SOFT}, 0.0},
        // 0.85 for equal counts; the other device's headers are not above ours: percentile 1.0, +0.05.
        {"message, equal counts, ours highest", {.message = true, .headers = 2, .others = {2}, .othersPriority = 5},
         0.9},
        {"message, equal counts, theirs higher", {.message = true, .headers = 2, .others = {2}, .othersPriority = 20},
         0.75},
        // (0.825 - 0.05) x 0.875, then the percentile 1.0 step: 0.678125 + 0.05.
        {"message, counts 3 and 1", {.message = true, .headers = 1, .others = {3, 1}, .othersPriority = 1},
         0.728125},
        {"no message, four headers, context", {.context = true, .headers = 4}, 0.8025},
        {"no message, no header, two devices", {.others = {1, 2}}, 0.0},
    };
    for (Case const& c : cases) {
        EXPECT_NEAR(score(c.in), c.expected, 1e-12) << c.what;
    }
}

TEST(LogConfidenceScoreTest, OnlyTheFiveLargestOtherDevicesCount)
{
    Inputs five{.message = true, .headers = 1, .others = {2, 2, 2, 2, 2}, .othersPriority = 10};
    Inputs seven = five;
    seven.others = {1, 2, 2, 1, 2, 2, 2};
    EXPECT_DOUBLE_EQ(score(five), score(seven));
}

TEST(LogConfidenceScoreTest, PercentileStepGoesHalfwayInsteadOfReachingOne)
{
    // r = 0.875 + 0.025 (hard) + 0.05 (context) = 0.95; percentile 1.0 gives g = 1.0, so r moves
    // halfway to 1.
    Inputs high{.message = true, .context = true, .mapping = MAPPING_HARD, .headers = 1, .others = {1},
                .othersPriority = 5};
    EXPECT_NEAR(score(high), 0.975, 1e-12);
    // Without other devices no percentile is known and r stays: 0.721 + 0.03.
    EXPECT_NEAR(score({.mapping = MAPPING_HARD, .headers = 2}), 0.751, 1e-12);
}

TEST(LogConfidenceScoreTest, InvalidatedMatchesDoNotCountForOtherDevices)
{
    LogConfidenceScore s;
    s.setMatchedDevice(device(0));
    s.setPriority(10);
    HeaderPrioritySetMap matches{{device(0), {{10, 0, false, true}, {10, 0, false, false}}},
                                 {device(1), {{10, 0, false, true}, {30, 0, false, false}, {5, 0, false, false}}},
                                 {device(2), {{10, 0, false, true}}}};
    s.calculatePriorityPercentile(matches);
    EXPECT_EQ(s.headerMatches(), 2) << "our own invalidated matches count";
    EXPECT_EQ(s.deviceCounts(), std::vector<uint16_t>{2});
    EXPECT_EQ(s.unmatchedDevices().size(), 1u);
    EXPECT_DOUBLE_EQ(s.priorityPercentile(), 0.5);
}

TEST(LogConfidenceScoreTest, ContradictionsRaise)
{
    struct Case {
        Inputs in;
        char const* message;
    };
    Case const cases[] = {
        {{.message = true},
         "When discovery is performed, confidence cannot have a message match without a header and device match."},
        {{.message = true, .others = {2}}, "Confidence cannot have a message match without a header"},
        {{.others = {2}}, "Invalid discovery score scenario where deviceCounts.size()=1 && headerMatches=0"},
    };
    for (Case const& c : cases) {
        try {
            score(c.in);
            ADD_FAILURE() << c.message;
        } catch (DiscoveryScoreException const& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.module(), "");
            EXPECT_EQ(e.code(), 1);
        }
    }
}

TEST(LogConfidenceScoreTest, Percentages)
{
    struct Case {
        double confidence;
        int32_t percent;
    };
    Case const cases[] = {{0.004, 1}, {0.125, 12}, {0.135, 14}, {0, 0}, {-1, -1}, {0.85, 85}, {1.0, 100}};
    for (Case const& c : cases) {
        EXPECT_EQ(LogConfidenceScore::toUInt(c.confidence), c.percent) << c.confidence;
    }
}

TEST(LogConfidenceScoreTest, ResetKeepsTheDebugSwitchAndExplainsAsJson)
{
    zt::test::LogCapture log;
    LogConfidenceScore s;
    s.setDebug(true);
    s.setDeviceNamer([](ParseFile const* f) { return f == device(0) ? "mine" : "other"; });
    s.setContext(true);
    s.reset();
    EXPECT_FALSE(s.isHardMapped());
    s.setMatchedDevice(device(0));
    s.setPriority(10);
    s.setMappingType(MAPPING_HARD);
    std::string const text = "hello";
    HeaderPrioritySetMap const matches{{device(0), valid(1, 10)}};
    s.confidence(matches, {text.data(), text.data() + text.size()});
    auto const entries = log.find("\"log\":\"hello\"");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].module, "LogParse-Confidence");
    EXPECT_NE(entries[0].text.find("\"matchedDevice\":\"mine\""), std::string::npos) << entries[0].text;
    EXPECT_NE(entries[0].text.find("\"mapped\":\"hard\""), std::string::npos) << entries[0].text;
}

} // namespace
} // namespace zt::lumivane
