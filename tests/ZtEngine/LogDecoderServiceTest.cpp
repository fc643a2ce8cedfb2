// The log decoder program as a user starts it: capture begins on the log interface by itself,
// logger lines are stored as sessions, SIGTERM stops capture and exits 0, and a restart carries
// the session ids on.

#include "support/ServiceProcess.h"

#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/ObjectStore/DbDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace zt::test {
namespace {

struct SyslogPorts {
    std::uint16_t syslog = freeServicePort();
    std::uint16_t protobuf = freeServicePort();
    std::uint16_t tls = freeServicePort();
    std::uint16_t protobufTls = freeServicePort();

    std::string params() const
    {
        return "port=" + std::to_string(syslog) + " protobuf-port=" + std::to_string(protobuf) +
               " ssl-port=" + std::to_string(tls) + " protobuf-ssl-port=" + std::to_string(protobufTls) +
               " timeout=1";
    }
};

std::vector<std::string> decoderArguments(std::uint16_t port, SyslogPorts const& ports)
{
    std::vector<std::string> arguments;
    for (std::string const& setting :
         {"/sys/base-port=" + std::to_string(port), std::string("/decoder/config/capture.autostart=on"),
          std::string("/decoder/config/parse.threads=2"), std::string("/decoder/config/pool.packet.pages=500"),
          std::string("/decoder/config/pool.session.pages=4000"),
          std::string("/decoder/config/assembler.session.pool=5000"),
          "/decoder/config/capture.device.params=" + ports.params()}) {
        arguments.push_back("--set");
        arguments.push_back(setting);
    }
    return arguments;
}

// `count` lines over TCP, one session each.
void sendLines(SyslogPorts const& ports, int first, int count)
{
    std::string const command = "seq " + std::to_string(first) + " " + std::to_string(first + count - 1) +
                                " | sed 's/^/service test line /' | timeout 20 logger -T -n 127.0.0.1 -P " +
                                std::to_string(ports.syslog);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct StoredSessions {
    std::uint64_t total = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

StoredSessions readStored(ServiceRoot const& root)
{
    std::string const data = root.root() + "/var/kestrovane/logdecoder/";
    auto const dirs = [&](char const* name) { return DbDirectory::parseLocations(data + name, "MB", tier::Hot); };
    AssemblerDatabase database;
    database.open(dirs("packetdb"), dirs("metadb"), dirs("sessiondb"), false);
    StoredSessions stored{database.totalSessions(), database.firstSessionNumber(), database.lastSessionNumber()};
    database.close();
    return stored;
}

TEST(LogDecoderService, LoggerLinesAreStoredAndARestartContinuesTheIds)
{
    if (!haveTool("logger") || !haveTool("timeout") || !haveTool("seq"))
        GTEST_SKIP() << "logger (bsdutils), timeout or seq (coreutils) is not installed";
    ServiceRoot root;
    SyslogPorts const ports;
    std::uint16_t const port = freeServicePort();
    for (int run = 0; run < 2; ++run) {
        ServiceProcess service(root, decoderArguments(port, ports));
        ASSERT_TRUE(service.waitForOutput("Capture has started using adapters 'log_events,Log Events'", 60))
            << service.output();
        ASSERT_TRUE(service.waitForOutput("Module logdecoder successfully loaded", 60)) << service.output();
        sendLines(ports, 1 + run * 50, 50);
        // The last lines reach the pipeline before the stop.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        service.signal(SIGTERM);
        ASSERT_EQ(service.waitExit(60), 0) << service.output();
        EXPECT_NE(service.output().find("Capture has stopped"), std::string::npos) << service.output();
        StoredSessions const stored = readStored(root);
        EXPECT_EQ(stored.total, std::uint64_t(50 * (run + 1))) << "run " << run;
        // Contiguous from 1: the database's last number is the next free id.
        EXPECT_EQ(stored.first, 1u) << "run " << run;
        EXPECT_EQ(stored.last - stored.first, stored.total) << "run " << run;
    }
    ServiceProcess again(root, decoderArguments(port, ports));
    EXPECT_TRUE(again.waitForOutput("Initializing Decoder completed.", 60)) << again.output();
    again.signal(SIGTERM);
    EXPECT_EQ(again.waitExit(60), 0);
}

} // namespace
} // namespace zt::test
