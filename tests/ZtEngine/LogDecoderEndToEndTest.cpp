// The log decoder from the outside: logger lines over every syslog transport, read back through the
// native protocol and through the read-only dump program, and the stops a running service meets
// (a stop message, SIGTERM right after a burst, kill -9 when stopped and while lines arrive).

#include "support/DecoderRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <csignal>
#include <iterator>
#include <cstdio>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zt::test {
namespace {

constexpr char const* DECODER_STATS = "/decoder/stats/";

std::string decoderStat(char const* name)
{
    return std::string(DECODER_STATS) + name;
}

// One log decoder process on its own root, started and stopped by the test.
class DecoderRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveDecoderTools())
            GTEST_SKIP() << "logger (bsdutils), timeout, seq (coreutils) or python3 is not installed";
    }

    // Starts the service and waits until capture runs and the service answers requests.
    std::unique_ptr<ServiceProcess> start()
    {
        auto service = std::make_unique<ServiceProcess>(root, decoderArguments(port, ports));
        EXPECT_TRUE(service->waitForOutput("Capture has started using adapters 'log_events,Log Events'", 60))
            << service->output();
        EXPECT_TRUE(service->waitForOutput("Module logdecoder successfully loaded", 60)) << service->output();
        return service;
    }

    // SIGTERM, exit code 0, and the capture stop in the output.
    static void terminate(ServiceProcess& service)
    {
        service.signal(SIGTERM);
        ASSERT_EQ(service.waitExit(60), 0) << service.output();
        EXPECT_NE(service.output().find("Capture has stopped"), std::string::npos) << service.output();
    }

    // The dump shows exactly the sent lines, one session each, with ids contiguous from 1.
    void expectStored(std::set<std::string> const& sent, std::vector<std::string> const& labels)
    {
        SessionDump const dump = dumpSessions(root);
        EXPECT_EQ(dump.exitCode, 0);
        EXPECT_TRUE(dump.unreadable.empty()) << dump.unreadable.size() << " unreadable, first "
                                             << (dump.unreadable.empty() ? 0 : dump.unreadable.front());
        EXPECT_EQ(dump.total, sent.size());
        EXPECT_EQ(dump.first, 1u);
        EXPECT_EQ(dump.next, sent.size() + 1);
        std::set<std::string> stored;
        std::vector<std::string> strays;
        for (auto const& [id, payload] : dump.payloads) {
            std::string const line = sentLineOf(payload, labels);
            if (line.empty() || !stored.insert(line).second)
                strays.push_back(std::to_string(id) + ": " + payload);
        }
        EXPECT_TRUE(strays.empty()) << strays.size() << " payloads that are not one sent line each, first: "
                                    << strays.front();
        // A set of thousands prints cut short: name the lines that are missing.
        std::vector<std::string> missing;
        std::set_difference(sent.begin(), sent.end(), stored.begin(), stored.end(), std::back_inserter(missing));
        EXPECT_TRUE(missing.empty()) << missing.size() << " sent lines not stored, first: " << missing.front();
        EXPECT_EQ(stored, sent);
    }

    static void addSent(std::set<std::string>& sent, std::string const& label, int first, int count)
    {
        for (int i = first; i < first + count; ++i)
            sent.insert(label + " line " + std::to_string(i));
    }

    ServiceRoot root;
    SyslogPorts const ports;
    std::uint16_t const port = freeServicePort();
};

// Every syslog transport logger speaks is counted, kept and stored; a stop message stops capture,
// a restart carries the ids on, and the dump shows each line once.
TEST_F(DecoderRunTest, LoggerTransportsAreCountedStoppedAndStored)
{
    struct Transport {
        char const* options;
        char const* label;
    };
    Transport const transports[] = {
        {"-d --rfc3164", "udp3164"}, // UDP, RFC 3164
        {"-d --rfc5424", "udp5424"}, // UDP, RFC 5424
        {"-T", "tcp"},               // TCP, one line per frame
        {"-T --octet-count", "octet"}, // TCP, RFC 6587 octet counting
    };
    std::set<std::string> sent;
    std::vector<std::string> labels{"more"};
    {
        auto service = start();
        for (Transport const& transport : transports) {
            sendLines(ports.syslog, transport.options, transport.label, 1, 100);
            addSent(sent, transport.label, 1, 100);
            labels.push_back(transport.label);
        }
        // Two statistics intervals of 1 s, with room for the lines still in the pipeline.
        std::vector<std::string> const seen =
            decoderClient(port, {"wait " + decoderStat("capture.received") + " 400 5",
                                 "wait " + decoderStat("capture.kept") + " 400 5",
                                 "get " + decoderStat("capture.status")});
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0], decoderStat("capture.received") + "=400");
        EXPECT_EQ(seen[1], decoderStat("capture.kept") + "=400");
        EXPECT_EQ(seen[2], decoderStat("capture.status") + "=started");

        std::vector<std::string> const stopped =
            decoderClient(port, {"send /decoder stop flush=1", "wait " + decoderStat("capture.status") + " stopped 20"});
        ASSERT_EQ(stopped.size(), 2u);
        EXPECT_EQ(stopped[0], "Capture is stopping.");
        EXPECT_EQ(stopped[1], decoderStat("capture.status") + "=stopped");
        terminate(*service);
    }
    {
        auto service = start();
        sendLines(ports.syslog, "-T", "more", 1, 100);
        addSent(sent, "more", 1, 100);
        EXPECT_EQ(decoderClient(port, {"wait " + decoderStat("capture.kept") + " 100 10"}).front(),
                  decoderStat("capture.kept") + "=100");
        terminate(*service);
    }
    expectStored(sent, labels);
}

// SIGTERM right after a burst of lines: every line that reached the service is stored.
TEST_F(DecoderRunTest, SigtermJustAfterTenThousandLinesStoresThemAll)
{
    std::set<std::string> sent;
    {
        auto service = start();
        sendLines(ports.syslog, "-T", "burst", 1, 10000);
        addSent(sent, "burst", 1, 10000);
        terminate(*service);
    }
    expectStored(sent, {"burst"});
}

// kill -9 once capture has stopped: the restart finds every session.
TEST_F(DecoderRunTest, KillAfterStopLosesNothing)
{
    std::set<std::string> sent;
    {
        auto service = start();
        sendLines(ports.syslog, "-T", "killed", 1, 100);
        addSent(sent, "killed", 1, 100);
        std::vector<std::string> const stopped =
            decoderClient(port, {"wait " + decoderStat("capture.kept") + " 100 10", "send /decoder stop flush=1",
                                 "wait " + decoderStat("capture.status") + " stopped 20"});
        ASSERT_EQ(stopped.size(), 3u);
        ASSERT_EQ(stopped[2], decoderStat("capture.status") + "=stopped");
        service->signal(SIGKILL);
        service->waitExit(10);
    }
    {
        auto service = start();
        terminate(*service);
    }
    expectStored(sent, {"killed"});
}

// kill -9 while lines arrive: the restart checks the files it finds open, and what it keeps is
// whole: ids contiguous from 1, every session readable, each one a line that was sent.
TEST_F(DecoderRunTest, KillWhileLinesArriveLeavesWholeSessions)
{
    {
        auto service = start();
        std::string const command = loggerCommand(ports.syslog, "-T", "midsend", 1, 200000) + " 2>/dev/null";
        FILE* sender = ::popen(command.c_str(), "r");
        ASSERT_NE(sender, nullptr);
        // Sessions are being written when the kill comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        service->signal(SIGKILL);
        service->waitExit(10);
        ::pclose(sender);
    }
    {
        auto service = start();
        EXPECT_NE(service->output().find("was not closed properly.  Verifying integrity."), std::string::npos)
            << service->output();
        terminate(*service);
    }
    SessionDump const dump = dumpSessions(root);
    EXPECT_EQ(dump.exitCode, 0);
    EXPECT_TRUE(dump.unreadable.empty()) << dump.unreadable.size() << " sessions do not read";
    EXPECT_GT(dump.total, 0u);
    EXPECT_EQ(dump.first, 1u);
    EXPECT_EQ(dump.next, dump.total + 1);
    EXPECT_EQ(dump.payloads.size(), dump.total);
    std::set<std::string> lines;
    for (auto const& [id, payload] : dump.payloads) {
        std::string const line = sentLineOf(payload, {"midsend"});
        EXPECT_FALSE(line.empty()) << id << ": " << payload;
        EXPECT_TRUE(lines.insert(line).second) << id << " repeats " << line;
    }
}

std::vector<std::string> splitNames(std::string const& line, std::string const& prefix)
{
    std::vector<std::string> names;
    if (line.compare(0, prefix.size(), prefix) != 0) {
        ADD_FAILURE() << "expected " << prefix << "..., got " << line;
        return names;
    }
    std::istringstream list(line.substr(prefix.size()));
    for (std::string name; std::getline(list, name, ',');)
        names.push_back(name);
    return names;
}

// What a running log decoder shows of itself: the root's last folders, the alias, the service's
// roles where groups can name them, the start steps in order, the statistics and the logs-mode
// settings (and nothing of NetFlow), and a capture start that leaves the host's memory alone.
TEST_F(DecoderRunTest, GoldenListsOfTheRunningService)
{
    auto service = start();
    std::vector<std::string> const lists = decoderClient(
        port, {"ls /", "ls /logdecoder", "ls /decoder", "ls /users/roles", "ls /decoder/stats", "ls /decoder/config"});
    terminate(*service);
    ASSERT_EQ(lists.size(), 6u);

    std::vector<std::string> const rootNames = splitNames(lists[0], "ls /: ");
    std::vector<std::string> const lastFive{"collections", "sdk", "index", "database", "decoder"};
    ASSERT_GE(rootNames.size(), lastFive.size()) << lists[0];
    EXPECT_EQ(std::vector<std::string>(rootNames.end() - 5, rootNames.end()), lastFive) << lists[0];

    // The alias serves the decoder node itself.
    std::vector<std::string> const decoderChildren = splitNames(lists[2], "ls /decoder: ");
    EXPECT_EQ(splitNames(lists[1], "ls /logdecoder: "), decoderChildren);
    for (char const* child : {"config", "stats", "parsers"})
        EXPECT_NE(std::find(decoderChildren.begin(), decoderChildren.end(), child), decoderChildren.end())
            << child << " in " << lists[2];

    std::vector<std::string> const roles = splitNames(lists[3], "ls /users/roles: ");
    for (char const* role : {"sdk.meta", "sdk.content", "sdk.manage", "sdk.packets", "aggregate", "index.manage",
                             "database.manage", "decoder.manage", "parsers.manage", "dpo.manage", "rules.manage"})
        EXPECT_NE(std::find(roles.begin(), roles.end(), role), roles.end()) << role << " in " << lists[3];

    std::vector<std::string> const stats = splitNames(lists[4], "ls /decoder/stats: ");
    // 67 of the decoder, 19 of the page pools' queues.
    EXPECT_EQ(stats.size(), 86u) << lists[4];
    std::vector<std::string> const config = splitNames(lists[5], "ls /decoder/config: ");
    for (char const* key :
         {"logs.stats.enabled", "logs.stats.prune.interval", "logs.forwarding.enabled", "logs.forwarding.destination"})
        EXPECT_NE(std::find(config.begin(), config.end(), key), config.end()) << key << " in " << lists[5];
    for (std::vector<std::string> const* names : {&stats, &config})
        for (std::string const& name : *names)
            EXPECT_NE(name.rfind("netflow.", 0), 0u) << name;

    std::string const output = service->output();
    std::size_t at = 0;
    for (char const* step : {"Initializing Databases", "Initializing Index", "Initializing SDK", "Initializing Decoder"}) {
        std::size_t const found = output.find(step, at);
        EXPECT_NE(found, std::string::npos) << step << " after offset " << at << " in\n" << output;
        if (found != std::string::npos)
            at = found;
    }
    // The capture start leaves the host's page cache alone, and compacts the host's memory only
    // where the kernel may make huge pages beyond its reserved pool.
    EXPECT_EQ(output.find("dropping caches"), std::string::npos) << output;
    std::string const overcommit = readFile("/proc/sys/vm/nr_overcommit_hugepages");
    if (overcommit.empty() || overcommit == "0\n") {
        EXPECT_EQ(output.find("compacting memory"), std::string::npos) << output;
    }
}

} // namespace
} // namespace zt::test
