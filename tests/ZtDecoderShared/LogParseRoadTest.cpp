// Log lines sent by util-linux logger (RFC 3164 over TCP and UDP, RFC 5424 with the collector's
// structured data in an octet-counted TCP frame) through a running decoder whose log parser holds
// the fixture devices: each stored session carries the device type, message id and typed meta the
// golden file lists for its line, and a line no device describes is stored as "unknown". An address
// no message consumes reaches the session as the host alias "alias.ip".

// The socket headers before anything that declares socket types of its own.
#include "support/LogInputPeers.h"

#include "support/DecoderFixture.h"

#include "ZtData/Language/Language.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/SessionData.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceSyslog.h"
#include "ZtDecoderShared/SessionWriteWork.h"
#include "ZtParse/GlobalParseStats.h"

#include <boost/signals2/connection.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace zt {
namespace {

using namespace std::chrono_literals;

/// One line and how logger sends it.
struct Line {
    std::string options;
    std::string message;
};

std::vector<Line> const LINES = {
    {"--tcp --rfc3164 -t sshd --id=42", "Accepted password for alice from 10.0.0.5 port 2222 ssh2"},
    {"--udp --rfc3164 -t sshd --id=43", "Failed password for bob from 10.0.0.6 port 22 ssh2"},
    {"--tcp --rfc3164 -t syslogd", "exiting on signal 15"},
    {"--udp --rfc3164 -t mystery", "nothing describes this line"},
    {"--tcp --octet-count --rfc5424 -t sshd --id=44 --sd-id lc@48722 --sd-param 'lc.cid=\"col1\"'",
     "Failed password for carol from 10.0.0.7 port 2200 ssh2"},
};

/// Keys whose values depend on the host or the clock.
std::set<std::string> const VARYING = {"sessionid", "time", "size", "alias.host", "device.host", "lc.ctime", "did"};

/// The log decoder's legacy-meta list without the IPv4 scanner.
std::string const LEGACY_META_PARSERS = "SYSTEM, NETWORK, ALERTS, GeoIP2, Log Parser, PARSERULESCAN, IPV6SCAN, URLSCAN, "
                                        "DOMAINSCAN, EMAILSCAN, INTERNETTIMESTAMPSCAN, SYSLOGTIMESTAMPSCAN, LogTokens, "
                                        "FeedParser";

std::filesystem::path const CONTENT = std::filesystem::path(ZT_TEST_DATA_DIR) / "logroad" / "content";
std::filesystem::path const GOLDEN = std::filesystem::path(ZT_TEST_DATA_DIR) / "logroad" / "golden-meta.txt";

/// A word of the syslog header's time stamp or of this host's name, which the word scanner finds
/// in the open text of a line no message consumed.
bool hostOrClockWord(std::string const& word)
{
    static std::set<std::string> const months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
    if (months.count(word) != 0) {
        return true;
    }
    char host[256] = {};
    ::gethostname(host, sizeof(host) - 1);
    std::string lowered(host);
    for (char& c : lowered) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    std::istringstream labels(lowered);
    for (std::string label; std::getline(labels, label, '.');) {
        if (label == word) {
            return true;
        }
    }
    return false;
}

class LogParseRoadTest : public test::DecoderFixture {
protected:
    LogParseRoadTest()
    {
        _contentPath = CONTENT.string();
        _collectionLanguage = &_language;
    }

    CaptureOptions logOptions() const { return _ports.captureOptions(); }

    /// Sends every line, waits until each is stored, stops the capture and compares the stored
    /// meta with the golden file.
    void sendLinesAndCompareWithTheGoldenFile();

    void send(Line const& line)
    {
        std::string const command = "timeout 20 logger -n 127.0.0.1 -P " + std::to_string(_ports.syslog) + " " +
                                    line.options + " '" + line.message + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    /// Every stored session after the databases are reopened: the sent message it holds, and its
    /// meta as "key=value" lines in stored order.
    std::map<std::string, std::string> readBack()
    {
        _decoder.reset();
        _database->close();
        _database = std::make_unique<AssemblerDatabase>();
        _database->open(dirs("p"), dirs("m"), dirs("s"), false);
        std::map<std::string, std::string> out;
        for (uint64_t id = 1; id < _database->lastSessionNumber(); ++id) {
            SessionData session;
            std::vector<Meta> metas;
            EXPECT_NE(_database->readSession(id, session, metas), 0u) << id;
            std::deque<PacketData> packets;
            EXPECT_EQ(_database->readPackets(65536, session, packets), 1u) << id;
            std::string text;
            if (!packets.empty()) {
                PacketData const& packet = packets.front();
                text.assign(reinterpret_cast<char const*>(packet.getData()) + packet.getPayloadPos(),
                            packet.getDataSize() - packet.getPayloadPos());
            }
            std::string key = text;
            for (Line const& line : LINES) {
                if (text.find(line.message) != std::string::npos) {
                    key = line.message;
                }
            }
            std::string described;
            for (Meta const& meta : metas) {
                std::string const name = meta.getType();
                if (VARYING.count(name) != 0 || _skippedKeys.count(name) != 0) {
                    continue;
                }
                std::string value;
                Variant::getValueText(meta.getValue().format(), meta.getValue().size(), meta.getValue().value,
                                      value);
                if (name == "word" && hostOrClockWord(value)) {
                    continue;
                }
                described += "  " + name + "=" + value + "\n";
            }
            out[key] += described;
        }
        return out;
    }

    Language _language;
    test::DevicePorts _ports;
    /// Keys left out of the comparison besides the varying ones.
    std::set<std::string> _skippedKeys;
};

TEST_F(LogParseRoadTest, LoggerLinesAreStoredWithTheirDeviceMessageAndTypedMeta)
{
    if (!test::haveTool("logger") || !test::haveTool("timeout")) {
        GTEST_SKIP() << "logger (bsdutils) or timeout (coreutils) is not installed";
    }
    make(CaptureMode::LOGS, true, {}, nullptr, {std::make_shared<modules::CaptureDeviceSyslog>()});
    ASSERT_TRUE(_decoder->startPcs(logOptions(), _collections));
    // The decoder node loads the parsers when the service starts.
    _decoder->allocateParsers();
    sendLinesAndCompareWithTheGoldenFile();
}

// Parsers loaded before the capture first starts registered their meta keys before the
// collection's language was in place; when it came, they registered again with other handles, and
// the shared content ended the process on an assertion.
TEST_F(LogParseRoadTest, ParsersLoadedBeforeTheFirstStartParseAlike)
{
    if (!test::haveTool("logger") || !test::haveTool("timeout")) {
        GTEST_SKIP() << "logger (bsdutils) or timeout (coreutils) is not installed";
    }
    make(CaptureMode::LOGS, true, {}, nullptr, {std::make_shared<modules::CaptureDeviceSyslog>()});
    _decoder->allocateParsers();
    ASSERT_TRUE(_decoder->startPcs(logOptions(), _collections));
    // A parse thread's session source "zar_thread" reaches only parsers that exist when it starts.
    _skippedKeys = {"zar_thread"};
    sendLinesAndCompareWithTheGoldenFile();
}

// An application rule that alerts in real time marks the sessions it matches: the decoder raises
// its real-time alert once for each, with the rule's name, and counts the matches.
TEST_F(LogParseRoadTest, RealTimeRuleAlertsOfParsedSessions)
{
    if (!test::haveTool("logger") || !test::haveTool("timeout")) {
        GTEST_SKIP() << "logger (bsdutils) or timeout (coreutils) is not installed";
    }
    make(CaptureMode::LOGS, true, {}, nullptr, {std::make_shared<modules::CaptureDeviceSyslog>()});
    std::mutex alertMutex;
    std::vector<std::string> alerts;
    boost::signals2::scoped_connection const connection =
        _decoder->getRealTimeAlert().connect([&](SessionData const&, Meta const& meta) {
            std::string text;
            Variant::getValueText(meta.getValue().format(), meta.getValue().size(), meta.getValue().value, text);
            std::lock_guard<std::mutex> const lock(alertMutex);
            alerts.push_back(text);
        });
    _decoder->setApplicationRules({{0, "name=quiet rule=\"msg.id='none'\" alert=alert realtime"},
                                   {1, "name=logins rule=\"device.type='sshserver'\" alert=alert realtime"}});
    ASSERT_TRUE(_decoder->startPcs(logOptions(), _collections));
    _decoder->allocateParsers();
    // Two logins of the ssh server and a line of another device.
    for (std::size_t i : {0, 1, 2}) {
        send(LINES[i]);
    }
    bool const stored = test::waitFor([&] { return _database->lastSessionNumber() == 4; }, 30s);
    auto const alertCount = [&] {
        std::lock_guard<std::mutex> const lock(alertMutex);
        return alerts.size();
    };
    bool const alerted = test::waitFor([&] { return alertCount() >= 2; }, 10s);
    _decoder->stopPcs(false, false);
    ASSERT_TRUE(stored) << "the database reached session " << _database->lastSessionNumber();
    ASSERT_TRUE(alerted);
    EXPECT_EQ(alerts, (std::vector<std::string>{"logins", "logins"}));
    // The parse statistics are published at the parse stage's sync.
    std::vector<AppRuleStats> stats;
    EXPECT_TRUE(test::waitFor(
        [&] {
            stats = _decoder->getParseStats(false).appRuleStats;
            return stats.size() == 2 && stats[1].matches == 2;
        },
        10s));
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_TRUE(stats[0].active && stats[1].active);
    EXPECT_EQ(stats[0].matches, 0u);
}

// Application rules decide what of a session is stored: a filtered session is left out and its
// bytes are counted as filtered, a truncated one keeps the bytes its size allows, and the first
// deciding rule ends the evaluation, so the catch-all "keep" matches only the line no other rule
// took. Its notify and forward actions leave the stored session flags alone.
TEST_F(LogParseRoadTest, KeepFilterAndTruncateRulesDecideWhatIsStored)
{
    if (!test::haveTool("logger") || !test::haveTool("timeout")) {
        GTEST_SKIP() << "logger (bsdutils) or timeout (coreutils) is not installed";
    }
    make(CaptureMode::LOGS, true, {}, nullptr, {std::make_shared<modules::CaptureDeviceSyslog>()});
    _decoder->setApplicationRules({{0, "name=dropbob rule=\"username='bob'\" filter"},
                                   {1, "name=short rule=\"username='alice'\" truncate=20"},
                                   {2, "name=rest rule=\"*\" keep notify forward"}});
    ASSERT_TRUE(_decoder->startPcs(logOptions(), _collections));
    _decoder->allocateParsers();
    for (std::size_t i : {0, 1, 2}) {
        send(LINES[i]);
    }
    auto const counted = [&] {
        uint64_t filtered = 0;
        uint64_t truncated = 0;
        _decoder->statsAppFilter(filtered);
        _decoder->statsAppTruncated(truncated);
        return filtered != 0 && truncated != 0;
    };
    bool const stored = test::waitFor([&] { return _database->lastSessionNumber() == 3 && counted(); }, 30s);
    std::vector<AppRuleStats> stats;
    EXPECT_TRUE(test::waitFor(
        [&] {
            stats = _decoder->getParseStats(false).appRuleStats;
            uint64_t matches = 0;
            for (AppRuleStats const& rule : stats) {
                matches += rule.matches;
            }
            return matches == 3;
        },
        10s));
    _decoder->stopPcs(false, false);
    ASSERT_TRUE(stored) << "the database reached session " << _database->lastSessionNumber();
    ASSERT_EQ(stats.size(), 3u);
    for (AppRuleStats const& rule : stats) {
        EXPECT_EQ(rule.matches, 1u) << rule.ruleListIndex;
    }

    auto const sessions = readBack();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions.count(LINES[2].message), 1u);
    for (auto const& [text, meta] : sessions) {
        if (text != LINES[2].message) {
            EXPECT_EQ(text.size(), 20u) << text;
            EXPECT_NE(meta.find("username=alice"), std::string::npos) << meta;
        }
        EXPECT_EQ(meta.find("username=bob"), std::string::npos) << meta;
    }
    // The notify and forward actions share their bits with the stored partial and corrupt marks.
    for (uint64_t id = 1; id < _database->lastSessionNumber(); ++id) {
        SessionData session;
        std::vector<Meta> metas;
        ASSERT_NE(_database->readSession(id, session, metas), 0u) << id;
        EXPECT_EQ(session.flags & (Session::PARTIAL | Session::CORRUPT), 0u) << id;
    }
}

void LogParseRoadTest::sendLinesAndCompareWithTheGoldenFile()
{
    // Addresses found in the open text are host aliases: the IPv4 scanner writes the legacy
    // "ip.addr" only while legacy meta is on for it.
    _decoder->setLegacyMetaEnabledParsers(LEGACY_META_PARSERS);
    for (Line const& line : LINES) {
        send(line);
    }
    bool const done = test::waitFor([&] { return _database->lastSessionNumber() == LINES.size() + 1; }, 30s);
    _decoder->stopPcs(false, false);
    ASSERT_TRUE(done) << "the database reached session " << _database->lastSessionNumber();

    std::ostringstream actual;
    for (auto const& [message, meta] : readBack()) {
        actual << message << "\n" << meta;
    }
    if (std::getenv("ZT_WRITE_GOLDEN") != nullptr) {
        std::ofstream(GOLDEN) << actual.str();
    }
    std::ifstream in(GOLDEN);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(actual.str(), golden.str());
}

} // namespace
} // namespace zt
