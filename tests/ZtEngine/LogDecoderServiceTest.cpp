// The log decoder program as a user starts it: capture begins on the log interface by itself,
// logger lines are stored as sessions, SIGTERM stops capture and exits 0, and a restart carries
// the session ids on.

#include "support/DecoderRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace zt::test {
namespace {

TEST(LogDecoderService, LoggerLinesAreStoredAndARestartContinuesTheIds)
{
    if (!haveDecoderTools())
        GTEST_SKIP() << "logger (bsdutils), timeout, seq (coreutils) or python3 is not installed";
    ServiceRoot root;
    SyslogPorts const ports;
    std::uint16_t const port = freeServicePort();
    for (int run = 0; run < 2; ++run) {
        ServiceProcess service(root, decoderArguments(port, ports));
        ASSERT_TRUE(service.waitForOutput("Capture has started using adapters 'log_events,Log Events'", 60))
            << service.output();
        ASSERT_TRUE(service.waitForOutput("Module logdecoder successfully loaded", 60)) << service.output();
        sendLines(ports.syslog, "-T", "service test", 1 + run * 50, 50);
        service.signal(SIGTERM);
        ASSERT_EQ(service.waitExit(60), 0) << service.output();
        EXPECT_NE(service.output().find("Capture has stopped"), std::string::npos) << service.output();
        SessionDump const stored = dumpSessions(root);
        EXPECT_EQ(stored.total, std::uint64_t(50 * (run + 1))) << "run " << run;
        // Contiguous from 1: the database's last number is the next free id.
        EXPECT_EQ(stored.first, 1u) << "run " << run;
        EXPECT_EQ(stored.next - stored.first, stored.total) << "run " << run;
    }
    ServiceProcess again(root, decoderArguments(port, ports));
    EXPECT_TRUE(again.waitForOutput("Initializing Decoder completed.", 60)) << again.output();
    again.signal(SIGTERM);
    EXPECT_EQ(again.waitExit(60), 0);
}

} // namespace
} // namespace zt::test
