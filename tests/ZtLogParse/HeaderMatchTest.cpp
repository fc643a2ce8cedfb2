// Header matching over real syslog lines and hostile events: the lexical search (driven by literal
// reports) and the directed search (device named) agree, bad bytes and huge events stay bounded,
// and the shared header group serves many threads.

#include "../../fuzz/HeaderMatchFuzzEntry.h"
#include "../../fuzz/HeaderScan.h"

#include "support/FuzzCorpus.h"
#include "support/CharRangeText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <thread>

namespace zt::lumivane {
namespace {

using test::range;

using fuzz::DeviceMatch;
using fuzz::HeaderFixture;
using fuzz::HeaderLiteralScanner;

std::map<std::string, DeviceMatch> lexical(HeaderGroup& group, HeaderFixture const& fixture,
                                           HeaderLiteralScanner const& scanner, std::string const& event)
{
    scanner.scan(group, fixture.groups, range(event));
    return fuzz::describeMatches(group);
}

std::map<std::string, DeviceMatch> directed(HeaderGroup& group, HeaderFixture const& fixture, std::string const& event)
{
    std::map<std::string, DeviceMatch> found;
    for (auto const& file : fixture.files) {
        group.resetHeaderState();
        group.setData(range(event));
        std::string name;
        auto const& device = file->type();
        if (group.findDeviceMatch(fixture.groups, range(device), false, name, TZVariant()).matched()) {
            auto const one = fuzz::describeMatches(group);
            found.insert(one.begin(), one.end());
        }
    }
    return found;
}

// Lines written by util-linux logger without sending them: both syslog formats, several tags.
std::vector<std::string> loggerLines()
{
    struct Call {
        char const* options;
        char const* message;
    } const calls[] = {
        {"--rfc3164 -t sshd --id=812", "Accepted password for root from 10.0.0.1 port 22 ssh2"},
        {"--rfc3164 -t sshd", "Connection closed by 10.0.0.9 port 4022 [preauth]"},
        {"--rfc3164 -t kernel", "eth0: link up: 1000 Mbps"},
        {"--rfc3164 -t kernel --id=1", "[12.5] usb 1-1: new device"},
        {"--rfc3164 -t cron --id=77", "(root) CMD (run-parts /etc/cron.hourly)"},
        {"--rfc3164 -t su", "pam_unix(su:session): session opened for user nobody"},
        {"--rfc3164 -t app-web --id=9", "GET /index.html 200"},
        {"--rfc3164 -t app-db --id=10", "slow query: 2.5 s"},
        {"--rfc3164 -t app-cache --id=11", "evicted 10 keys"},
        {"--rfc3164 -t unknown --id=5", "nothing knows this tag"},
        {"--rfc5424 -t sshd", "Accepted publickey for git from 10.1.1.1 port 50000 ssh2"},
        {"--rfc5424 -t sshd --id=4411", "Failed password for invalid user admin"},
        {"--rfc5424 -t cron --id=300", "job started: backup"},
        {"--rfc5424 -t su", "session closed for user root"},
        {"--rfc5424 -t sudo --id=2", "alice : TTY=pts/0 ; PWD=/home/alice ; COMMAND=/bin/ls"},
        {"--rfc5424 -t kernel", "[ 1.0] cpu0: online"},
        {"--rfc5424=notq -t sshd", "no time quality here"},
    };
    std::vector<std::string> lines;
    for (auto const& call : calls) {
        for (char const* priority : {"user.notice", "auth.info", "daemon.err"}) {
            std::string const command = std::string("logger -n 127.0.0.1 --no-act --stderr -p ") + priority + " " +
                                        call.options + " '" + call.message + "' 2>&1";
            std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
            if (!pipe)
                return {};
            char buffer[4096];
            std::string line;
            while (fgets(buffer, sizeof buffer, pipe.get()))
                line += buffer;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            if (line.empty() || line.front() != '<')
                return {};
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(HeaderMatch, LexicalAndDirectedAgreeOnSyslogLines)
{
    if (std::system("command -v logger >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "logger (bsdutils) is not installed";
    auto const lines = loggerLines();
    ASSERT_FALSE(lines.empty()) << "logger gave no lines";
    HeaderFixture const fixture(fuzz::syslogDevices());
    HeaderLiteralScanner const scanner(fixture.shared->getTokens());
    HeaderGroup group;
    group.initialize(fixture.shared);
    std::size_t known = 0;
    for (auto const& line : lines) {
        SCOPED_TRACE(line);
        auto const byLexicon = lexical(group, fixture, scanner, line);
        auto const byDevice = directed(group, fixture, line);
        EXPECT_EQ(byLexicon.size(), byDevice.size());
        for (auto const& [device, match] : byDevice) {
            ASSERT_TRUE(byLexicon.count(device)) << device;
            EXPECT_EQ(byLexicon.at(device).id, match.id) << device;
            EXPECT_EQ(byLexicon.at(device).payload, match.payload) << device;
        }
        known += byDevice.empty() ? 0 : 1;
    }
    EXPECT_GT(known, 0u);
}

struct ExpectedMatch {
    char const* name;
    std::string event;
    char const* device;
    char const* id;
    char const* payload;
};

TEST(HeaderMatch, WinnerTable)
{
    ExpectedMatch const cases[] = {
        {"bsd with pid", "<13>Dec 17 13:15:37 vm kernel[42]: eth0: link up", "bsdsys", "kernel", " eth0: link up"},
        {"bsd without pid", "<13>Dec 17 13:15:37 vm cron: job", "bsdsys", "cron", " job"},
        {"application tag shares the bsd literals", "<14>Dec 17 13:15:37 vm app-web[7]: GET /", "appsys", "web", " GET /"},
        {"rfc 5424", "<38>1 2026-12-17T13:15:37.3+00:00 vm sshd - - [timeQuality tzKnown=\"1\"] Accepted",
         "iso5424", "sshd", " Accepted"},
        {"unknown tag", "<13>Dec 17 13:15:37 vm nobody[1]: x", "", "", ""},
    };
    HeaderFixture const fixture(fuzz::syslogDevices());
    HeaderLiteralScanner const scanner(fixture.shared->getTokens());
    HeaderGroup group;
    group.initialize(fixture.shared);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        scanner.scan(group, fixture.groups, range(c.event));
        group.sortMatch();
        if (*c.device == 0) {
            EXPECT_TRUE(group.matches().empty());
            continue;
        }
        ASSERT_FALSE(group.matches().empty());
        auto const& winner = group.matches().front();
        EXPECT_EQ(winner.definition()->deviceName(), c.device);
        auto storage = winner.state->getMessageId(winner.path, group.getData());
        auto const id = HeaderGroup::messageIdText(storage);
        EXPECT_EQ(std::string(id.begin(), id.end()), c.id);
        auto const payload = winner.state->getPayload(winner.path, group.getData());
        EXPECT_EQ(std::string(payload.begin(), payload.end()), c.payload);
    }
}

TEST(HeaderMatch, PayloadOnlyHeaderMatchesEmptyAndBlankEvents)
{
    HeaderFixture const fixture(std::vector<fuzz::DeviceSpec>{{"raw", {"<!payload:$START>"}, {}}});
    for (std::string const event : {"", " \r\n ", "x"}) { // NOLINT: each a fresh string
        SCOPED_TRACE(event);
        auto const& pattern = *fixture.shared->getPatterns().front();
        LexPatternState state(&pattern);
        state.reset();
        CharRange const data = range(event);
        state.setParseData(data);
        EXPECT_TRUE(state.getMatch(0).match);
        auto const payload = state.getPayload(0, data);
        EXPECT_EQ(payload.size(), static_cast<long>(event.size()));
        EXPECT_EQ(state.getPayloadRange().size(), static_cast<long>(event.size()));
    }
}

TEST(HeaderMatch, RepeatedDeviceInHintIsTriedOnce)
{
    // The first header is content-mapped and finds no group, so it does not end the search.
    HeaderFixture const fixture(fuzz::syslogDevices());
    auto* mapped = fixture.definitions.front().get();
    mapped->setDiscoverable(MessageDefinition::CONTENT_MAPPED);
    HeaderGroup group;
    group.initialize(fixture.shared);
    std::string const event = "<13>Dec 17 13:15:37 vm nobody[1]: x";
    std::string const hint = "bsdsys, ,bsdsys,,bsdsys";
    group.resetHeaderState();
    group.setData(range(event));
    auto const [type, name, cef, found] =
        group.findHeaderMatch(fixture.groups, range(hint), CharRange(), {}, TZVariant(), false);
    EXPECT_EQ(type, HeaderGroup::DeviceListMatch);
    ASSERT_EQ(group.matches().size(), 1u);
    mapped->setDiscoverable(MessageDefinition::DISCOVERABLE);
}

TEST(HeaderMatch, DirectedStatesOfEarlierDevicesStayIntact)
{
    // Device a takes a content-mapped match without stopping; device b's search must not reuse
    // the state that match refers to.
    HeaderFixture const fixture(std::vector<fuzz::DeviceSpec>{{"a", {"<<<pri>> <messageid>: <!payload>"}, {}},
                                                              {"b", {"<<<pri>> <host> <messageid>: <!payload>"}, {"cron"}}});
    fixture.definitions[0]->setDiscoverable(MessageDefinition::CONTENT_MAPPED);
    HeaderGroup group;
    group.initialize(fixture.shared);
    std::string const event = "<13> vm cron: hello";
    group.resetHeaderState();
    group.setData(range(event));
    std::string const hint = "a,b";
    group.findHeaderMatch(fixture.groups, range(hint), CharRange(), {}, TZVariant(), false);
    ASSERT_EQ(group.matches().size(), 2u);
    auto const found = fuzz::describeMatches(group);
    EXPECT_EQ(found.at("a").id, "vm cron");
    EXPECT_EQ(found.at("b").id, "cron");
    fixture.definitions[0]->setDiscoverable(MessageDefinition::DISCOVERABLE);
}

TEST(HeaderMatch, HostileEvents)
{
    HeaderFixture const fixture(fuzz::syslogDevices());
    HeaderLiteralScanner const scanner(fixture.shared->getTokens());
    HeaderGroup group;
    group.initialize(fixture.shared);

    // 64 KiB holding 5000 copies of a literal every device waits for.
    std::string huge = "<13>Dec 17 13:15:37 vm kernel";
    for (int i = 0; i < 5000; ++i)
        huge += "[1]:";
    huge.resize(64 * 1024, 'x');
    auto const first = lexical(group, fixture, scanner, huge);
    auto const again = lexical(group, fixture, scanner, huge);
    EXPECT_EQ(first, again);
    ASSERT_TRUE(first.count("bsdsys"));
    EXPECT_EQ(first.at("bsdsys").id, "kernel");
    // Every path waits for one literal at a time and the rings hold them all.
    EXPECT_EQ(group.droppedSubscriptions(), 0u);

    std::string high;
    for (int c = 0x80; c <= 0xff; ++c)
        high += static_cast<char>(c);
    for (std::string const& event : {std::string(), std::string(" \t\r\n "), high, "<" + high + ">" + high + "[" + high + "]:"})
        EXPECT_NO_THROW(fuzz::fuzzHeaderMatch(event));
}

TEST(HeaderMatch, RingDropsAreCounted)
{
    LexEventTable table;
    int state = 0;
    auto* fake = reinterpret_cast<LexPatternState*>(&state);
    table.addEvent(1, LexSubscriber(fake, 0));
    table.initialize(2, 4); // three pending dynamic subscribers per event
    std::vector<LexSubscriber> out;
    for (std::size_t path = 1; path <= 5; ++path)
        table.updateEvent(1, LexSubscriber(fake, path));
    EXPECT_EQ(table.drops(), 2u);
    EXPECT_TRUE(table.onEvent(1, std::back_inserter(out)));
    std::vector<std::size_t> paths;
    for (auto const& s : out)
        paths.push_back(s.second);
    // The fixed subscriber, then the three newest dynamic ones.
    EXPECT_EQ(paths, (std::vector<std::size_t>{0, 3, 4, 5}));
    out.clear();
    EXPECT_FALSE(table.onEvent(1, std::back_inserter(out))); // fixed ones come once per event
    table.resetState();
    EXPECT_TRUE(table.onEvent(1, std::back_inserter(out)));
}

TEST(HeaderMatch, ThreadsShareTheHeaderGroups)
{
    if (std::system("command -v logger >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "logger (bsdutils) is not installed";
    auto const lines = loggerLines();
    ASSERT_FALSE(lines.empty());
    HeaderFixture const fixture(fuzz::syslogDevices());
    HeaderLiteralScanner const scanner(fixture.shared->getTokens());
    constexpr std::size_t events = 100000;
    constexpr std::size_t threads = 8;
    auto run = [&](std::size_t first, std::size_t step, std::vector<std::map<std::string, DeviceMatch>>& results) {
        HeaderGroup group;
        group.initialize(fixture.shared);
        for (std::size_t e = first; e < events; e += step) {
            auto const& line = lines[e % lines.size()];
            results[e] = lexical(group, fixture, scanner, line);
        }
    };
    std::vector<std::map<std::string, DeviceMatch>> single(events);
    run(0, 1, single);
    std::vector<std::map<std::string, DeviceMatch>> shared(events);
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t)
        pool.emplace_back(run, t, threads, std::ref(shared));
    for (auto& thread : pool)
        thread.join();
    EXPECT_TRUE(single == shared);
}

// The ordered matches of one event: found order, then ranked order.
std::vector<std::string> orderedMatches(HeaderGroup& group, HeaderFixture const& fixture,
                                        HeaderLiteralScanner const& scanner, std::string const& event)
{
    scanner.scan(group, fixture.groups, range(event));
    std::vector<std::string> out;
    auto describe = [&] {
        for (auto const& match : group.matches()) {
            auto storage = match.state->getMessageId(match.path, group.getData());
            auto const id = HeaderGroup::messageIdText(storage);
            auto const payload = match.state->getPayload(match.path, group.getData());
            out.push_back(match.definition()->deviceName() + "/" + match.definition()->id() + ":" +
                          std::string(id.begin(), id.end()) + "|" + std::string(payload.begin(), payload.end()));
        }
        out.push_back("--");
    };
    describe();
    group.sortMatch();
    describe();
    return out;
}

// Headers that begin alike share their steps; every event must give the same matches, in the same
// order, as when each header waits for its literals itself.
TEST(HeaderMatch, SharedLeadingLiteralsChangeNoResult)
{
    std::vector<std::vector<fuzz::DeviceSpec>> const deviceSets = {
        fuzz::syslogDevices(),
        {
            {"twinA", {"<<<pri>> <host> <messageid>: <!payload>"}, {"x", "y"}},
            {"twinB", {"<<<pri>> <host> <messageid>: <!payload>"}, {"x", "z"}},
            {"longer", {"<<<pri>> <host> <messageid>: done <!payload>", "<<<pri>> <messageid>: <!payload>"}, {"x"}},
            {"optioned", {"<<<pri>> <host> <messageid>{:|;} <!payload>"}, {"x", "y"}},
            {"bare", {"<messageid>: <!payload>"}, {"x"}},
        },
        // A header opening with options leaves the runs that begin with other literals shared.
        {
            {"first", {"<<<pri>> <host> <messageid>: <!payload>"}, {"x"}},
            {"second", {"<<<pri>> <host> <messageid>: <!payload>"}, {"y"}},
            {"choice", {"{#|%}<pri>> <host> <messageid>: <!payload>"}, {"x", "y"}},
        },
    };
    std::vector<std::string> events = {
        "<13> h1 x: rest", "<13> h1 x: done more", "<13> h1 x; rest", "<13>  h1   y:", "<13> h1 x:", "", "<13>",
        "<13> h1 z: a: b: c", "x: <13> h1 y: q", "<13> h1 x:done", "<13><13> h1 x: <13> h2 y: r", " <13> h1 x: r",
        "<13> h1 y; z: w", "<13>h1 x: r", "#13> h1 x: r", "%13> h1 y: r",
    };
    for (auto const& line : loggerLines())
        events.push_back(line);
    for (auto const& devices : deviceSets) {
        HeaderFixture const fixture(devices);
        HeaderLiteralScanner const scanner(fixture.shared->getTokens());
        HeaderGroup shared;
        shared.initialize(fixture.shared);
        HeaderGroup alone;
        alone.initialize(fixture.shared, false);
        EXPECT_GT(shared.sharedRuns(), 0u) << devices.front().name;
        EXPECT_EQ(alone.sharedRuns(), 0u);
        std::set<std::string> matched;
        for (auto const& event : events) {
            SCOPED_TRACE(event);
            auto const found = orderedMatches(shared, fixture, scanner, event);
            EXPECT_EQ(found, orderedMatches(alone, fixture, scanner, event));
            for (auto const& entry : found)
                if (entry != "--")
                    matched.insert(entry.substr(0, entry.find('/')));
        }
        // Every device of the set matched some event, so every shared run was taken to its end.
        EXPECT_EQ(matched.size(), devices.size()) << ::testing::PrintToString(matched);
    }
}

TEST(HeaderMatchFuzzCorpus, InputsMatchWithoutFindings)
{
    zt::test::replayFuzzCorpus("headermatch", fuzz::fuzzHeaderMatch);
}

} // namespace
} // namespace zt::lumivane
