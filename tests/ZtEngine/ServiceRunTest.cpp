// The service run as a child: listening, stopping on signals, one instance per data root, damaged
// configuration files and the start-up parameters.

#include "support/ServiceProcess.h"


#include <gtest/gtest.h>

#include <pwd.h>

#include <fstream>
#include <sstream>

namespace zt::test {
namespace {

std::string listeningText(std::uint16_t port)
{
    return "is running and listening on port " + std::to_string(port);
}

std::vector<std::string> baseArguments(std::uint16_t port, std::vector<std::string> extra = {})
{
    std::vector<std::string> arguments{"--set", "/sys/base-port=" + std::to_string(port)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// True when a socket listens on the port in the table ("/proc/net/tcp" or "tcp6") on the any-address.
bool listensOn(char const* table, std::uint16_t port)
{
    std::ifstream in(table);
    std::string line;
    char portHex[8];
    std::snprintf(portHex, sizeof(portHex), ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == portHex &&
            local.find_first_not_of('0') == local.size() - 5)
            return true;
    }
    return false;
}

std::string fileDigest(std::string const& path)
{
    return runCommand("sha256sum < '" + path + "'");
}

std::string currentUserName()
{
    struct passwd const* entry = ::getpwuid(::getuid());
    return entry ? entry->pw_name : std::to_string(::getuid());
}

bool parsesAsConfiguration(std::string const& path)
{
    return runCommand("python3 -c \"import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
                      "print('ok' if r.get('zt-version') else 'no')\" '" +
                      path + "'") == "ok\n";
}

// Runs the service until it listens, then stops it with SIGTERM; the configuration is saved.
void runOnce(ServiceRoot const& root, std::uint16_t port)
{
    ServiceProcess first(root, baseArguments(port));
    ASSERT_TRUE(first.waitForOutput(listeningText(port))) << first.output();
    first.signal(SIGTERM);
    ASSERT_EQ(first.waitExit(10), 0) << first.output();
}

TEST(ServiceRun, ListensOnBothFamiliesAndStopsOnEachSignal)
{
    for (int const signal : {SIGTERM, SIGINT, SIGQUIT}) {
        ServiceRoot root;
        std::uint16_t const port = freeServicePort();
        ServiceProcess service(root, baseArguments(port));
        ASSERT_TRUE(service.waitForOutput(listeningText(port))) << service.output();
        EXPECT_TRUE(listensOn("/proc/net/tcp", port));
        EXPECT_TRUE(listensOn("/proc/net/tcp6", port));
        // Every thread blocks the stop signals: none can end the process the default way.
        for (auto const& task : std::filesystem::directory_iterator("/proc/" + std::to_string(service.pid()) + "/task")) {
            std::string const status = readFile(task.path().string() + "/status");
            if (status.empty())
                continue; // the thread ended between the listing and the read
            auto const at = status.find("SigBlk:");
            ASSERT_NE(at, std::string::npos);
            unsigned long long const blocked = std::stoull(status.substr(at + 7), nullptr, 16);
            EXPECT_TRUE(blocked & (1ull << (SIGQUIT - 1))) << task.path();
            EXPECT_TRUE(blocked & (1ull << (SIGTERM - 1))) << task.path();
        }
        service.signal(signal);
        EXPECT_EQ(service.waitExit(10), 0) << service.output();
        std::string const name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGQUIT";
        std::string const output = service.output();
        EXPECT_NE(output.find("Received signal " + name + " from process " + std::to_string(::getpid()) + " user " +
                              currentUserName() + " code: sent by user process"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("Server is shutting down"), std::string::npos);
        EXPECT_TRUE(parsesAsConfiguration(root.configFile())) << name;
    }
}

TEST(ServiceRun, SecondSignalDuringTheStopStillEndsCleanly)
{
    ServiceRoot root;
    std::uint16_t const port = freeServicePort();
    ServiceProcess service(root, baseArguments(port));
    ASSERT_TRUE(service.waitForOutput(listeningText(port))) << service.output();
    service.signal(SIGTERM);
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitExit(10), 0) << service.output();
}

TEST(ServiceRun, SecondInstanceOnTheSameRootIsRefused)
{
    ServiceRoot root;
    std::uint16_t const port = freeServicePort();
    ServiceProcess first(root, baseArguments(port));
    ASSERT_TRUE(first.waitForOutput(listeningText(port))) << first.output();
    first.signal(SIGTERM);
    ASSERT_EQ(first.waitExit(10), 0);
    ServiceProcess running(root, baseArguments(port));
    ASSERT_TRUE(running.waitForOutput(listeningText(port))) << running.output();
    std::string const before = fileDigest(root.configFile());

    std::uint16_t const otherPort = freeServicePort();
    ServiceProcess second(root, {"--set", "/sys/config/port=" + std::to_string(otherPort)});
    EXPECT_EQ(second.waitExit(5), 1) << second.output();
    EXPECT_NE(second.output().find("Another instance of the service (process " + std::to_string(running.pid()) +
                                   ") is running on the data root " + root.root()),
              std::string::npos)
        << second.output();
    EXPECT_EQ(fileDigest(root.configFile()), before);
    // The first still serves.
    EXPECT_TRUE(listensOn("/proc/net/tcp", port));
    running.signal(SIGTERM);
    EXPECT_EQ(running.waitExit(10), 0);
}

TEST(ServiceRun, PortInUseFailsTheStart)
{
    ServiceRoot root;
    std::uint16_t const port = freeServicePort();
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ServiceProcess service(root, baseArguments(port));
    int const code = service.waitExit(10);
    ::close(fd);
    EXPECT_EQ(code, 1) << service.output();
    EXPECT_NE(service.output().find("Failed to start engine because"), std::string::npos) << service.output();
    EXPECT_EQ(service.output().find("is running"), std::string::npos);
}

TEST(ServiceRun, NonNumericNetworkThreadsFailsTheStart)
{
    ServiceRoot root;
    std::uint16_t const port = freeServicePort();
    ServiceProcess service(root, baseArguments(port, {"--set", "/sys/network-threads=two"}));
    EXPECT_EQ(service.waitExit(10), 1) << service.output();
    EXPECT_NE(service.output().find("/sys/network-threads"), std::string::npos) << service.output();
    EXPECT_EQ(service.output().find("is running"), std::string::npos);
}

TEST(ServiceRun, DamagedConfigurationIsNotReplacedByDefaults)
{
    struct Case {
        char const* name;
        std::string content;
    };
    Case const cases[] = {
        {"garbage", std::string("\x01\x02 not a file of ours \xff", 24)},
        {"truncated", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root zt-version=\"12.4.2.1\" name=\"logdecoder\">\n<folder"},
        {"empty", ""},
        {"no version", "<?xml version=\"1.0\"?>\n<root name=\"logdecoder\"></root>\n"},
    };
    for (Case const& c : cases) {
        for (bool const withBackup : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (withBackup ? " with a backup" : " alone"));
            ServiceRoot root;
            std::uint16_t const port = freeServicePort();
            std::string good;
            if (withBackup) {
                runOnce(root, port);
                good = readFile(root.configFile());
                ASSERT_FALSE(good.empty());
                writeFile(root.configFile() + ".1", good);
            } else {
                std::filesystem::create_directories(root.configDir());
            }
            writeFile(root.configFile(), c.content);
            std::string const before = fileDigest(root.configFile());
            ServiceProcess service(root, baseArguments(port));
            if (!withBackup) {
                EXPECT_EQ(service.waitExit(10), 1) << service.output();
                EXPECT_NE(service.output().find("The configuration file " + root.configFile() + " is damaged"),
                          std::string::npos)
                    << service.output();
                EXPECT_EQ(fileDigest(root.configFile()), before);
                EXPECT_FALSE(std::filesystem::exists(root.configFile() + ".1"));
                continue;
            }
            ASSERT_TRUE(service.waitForOutput(listeningText(port))) << service.output();
            EXPECT_NE(service.output().find("Configuration loaded from " + root.configFile() + ".1"), std::string::npos);
            service.signal(SIGTERM);
            ASSERT_EQ(service.waitExit(10), 0);
            // The damaged file is kept as the newest backup.
            EXPECT_EQ(readFile(root.configFile() + ".1"), c.content);
            EXPECT_TRUE(parsesAsConfiguration(root.configFile()));
        }
    }
}

TEST(ServiceRun, StartupParametersAndPersistedCommandLines)
{
    ServiceRoot root;
    std::uint16_t const port = freeServicePort();
    runOnce(root, port);
    std::string const once = root.configDir() + "/ZtLogdecoder.cfg.command-line";
    std::string const keep = root.configDir() + "/ZtLogdecoder.cfg.command-line-keep";
    writeFile(once, "/sys/config/stat.interval=1500");
    writeFile(keep, "/sys/config/compression=4096");
    ServiceProcess service(root, {"--set", "/sys/irq-proc-count=12x", "--set", "foo", "--set",
                                  "/sys/config/stat.interval=600001", "--set", "default-password=Hidden-Pw-42",
                                  "--set", "/users/config/password.test=Other-Pw-43"});
    ASSERT_TRUE(service.waitForOutput(listeningText(port))) << service.output();
    service.signal(SIGTERM);
    ASSERT_EQ(service.waitExit(10), 0);
    std::string const output = service.output();
    EXPECT_NE(output.find("Read in command line options from " + once), std::string::npos) << output;
    EXPECT_NE(output.find("Read in command line options from " + keep), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(once));
    EXPECT_TRUE(std::filesystem::exists(keep));
    EXPECT_NE(output.find("Invalid /sys/irq-proc-count value, ignoring setting."), std::string::npos);
    EXPECT_NE(output.find("Ignoring config override node foo"), std::string::npos);
    // The persisted ".command-line" value wins over the refused "--set"; the one that wins is kept.
    std::string const config = readFile(root.configFile());
    EXPECT_NE(config.find("1500"), std::string::npos);
    EXPECT_NE(config.find("4096"), std::string::npos);
    for (char const* secret : {"Hidden-Pw-42", "Other-Pw-43"}) {
        EXPECT_EQ(output.find(secret), std::string::npos) << secret;
        EXPECT_EQ(runCommand("cat '" + root.root() + "'/var/log/kestrovane/*.log").find(secret), std::string::npos);
    }
}

TEST(ServiceRun, RefusedOverrideKeepsTheOldValue)
{
    ServiceRoot root;
    std::uint16_t const port = freeServicePort();
    runOnce(root, port);
    ServiceProcess service(root, {"--set", "/sys/config/stat.interval=600001"});
    ASSERT_TRUE(service.waitForOutput(listeningText(port))) << service.output();
    service.signal(SIGTERM);
    ASSERT_EQ(service.waitExit(10), 0);
    EXPECT_NE(service.output().find("Error loading nodes - /sys/config/stat.interval because"), std::string::npos)
        << service.output();
    EXPECT_EQ(readFile(root.configFile()).find("600001"), std::string::npos);
}

TEST(ServiceRun, OversizedCommandLineFileIsIgnoredAndDeleted)
{
    ServiceRoot root;
    std::uint16_t const port = freeServicePort();
    runOnce(root, port);
    std::string const once = root.configDir() + "/ZtLogdecoder.cfg.command-line";
    std::string content = "/sys/config/stat.interval=1700 ";
    content.resize(1048577, ' ');
    writeFile(once, content);
    ServiceProcess service(root, {});
    ASSERT_TRUE(service.waitForOutput(listeningText(port))) << service.output();
    service.signal(SIGTERM);
    ASSERT_EQ(service.waitExit(10), 0);
    EXPECT_NE(service.output().find("Persisted command line file " + once + " is too large"), std::string::npos)
        << service.output();
    EXPECT_FALSE(std::filesystem::exists(once));
    EXPECT_EQ(readFile(root.configFile()).find("1700"), std::string::npos);
}

TEST(ServiceRun, ClientLogsInSeesReadyAndTheFoldersInOrder)
{
    if (std::system("python3 -c 'import hashlib, base64' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    ServiceRoot root;
    std::uint16_t const port = freeServicePort();
    ServiceProcess service(root, baseArguments(port, {"--set", "default-password=Console-Pw-1"}));
    ASSERT_TRUE(service.waitForOutput(listeningText(port))) << service.output();
    std::string const script = std::string(ZT_TEST_SOURCE_DIR) + "/support/service_client.py";
    std::string const out =
        runCommand("timeout 60 python3 '" + script + "' " + std::to_string(port) + " admin Console-Pw-1 2>&1");
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitExit(10), 0) << service.output();
    EXPECT_NE(out.find("login ok\n"), std::string::npos) << out;
    EXPECT_NE(out.find("status Ready\n"), std::string::npos) << out;
    // The engine's seven folders, in the order they are created; the module's own come among them.
    auto const listed = out.find("folders ");
    ASSERT_NE(listed, std::string::npos) << out;
    std::string const folders = "," + out.substr(listed + 8, out.find('\n', listed) - listed - 8) + ",";
    std::size_t at = 0;
    for (char const* folder : {"/users", "/connections", "/logs", "/sys", "/rest", "/services", "/storedproc"}) {
        auto const found = folders.find("," + std::string(folder) + ",");
        EXPECT_NE(found, std::string::npos) << folder << " in " << folders;
        if (found != std::string::npos) {
            EXPECT_GE(found, at) << folder << " out of order in " << folders;
            at = found;
        }
    }
}

TEST(ServiceRun, DefaultsFileAppliesOnlyOnAFirstStart)
{
    ServiceRoot root;
    std::uint16_t const port = freeServicePort();
    std::string const defaults = root.configDir() + "/ZtLogdecoder.cfg.defaults";
    std::filesystem::create_directories(root.configDir());
    writeFile(defaults, "# first-start values\n"
                        "/sys/config/stat.interval=1800\n"
                        "/sys/config/threads=0\n"
                        "/no/such/node=1\n"
                        "/users/accounts/admin/config/password=Def-Secret-45\n"
                        "/sys/config/scheduler addInter pathname=/sys msg=save interval=60\n");
    ServiceProcess first(root, baseArguments(port));
    ASSERT_TRUE(first.waitForOutput(listeningText(port))) << first.output();
    first.signal(SIGTERM);
    ASSERT_EQ(first.waitExit(10), 0) << first.output();
    std::string const output = first.output();
    std::string const quoted = "\"" + defaults + "\"";
    EXPECT_NE(output.find("From " + quoted + ": set /sys/config/stat.interval to 1800"), std::string::npos) << output;
    EXPECT_NE(output.find("From " + quoted + ": no such config node found at /no/such/node"), std::string::npos);
    // A refused value is reported and the node keeps its valid value.
    EXPECT_NE(output.find("/sys/config/threads: "), std::string::npos);
    EXPECT_NE(output.find("Scheduled tasks are not available on this service yet"), std::string::npos);
    EXPECT_EQ(output.find("Def-Secret-45"), std::string::npos);
    EXPECT_NE(output.find("/users/accounts/admin/config/password to ********"), std::string::npos);
    std::string const config = readFile(root.configFile());
    EXPECT_NE(config.find("\"1800\""), std::string::npos);
    EXPECT_EQ(config.find("name=\"threads\" value=\"0\""), std::string::npos);

    // With a stored configuration the file is not read again.
    writeFile(defaults, "/sys/config/stat.interval=1900\n");
    ServiceProcess second(root, {});
    ASSERT_TRUE(second.waitForOutput(listeningText(port))) << second.output();
    second.signal(SIGTERM);
    ASSERT_EQ(second.waitExit(10), 0);
    EXPECT_EQ(second.output().find("From " + quoted), std::string::npos) << second.output();
    EXPECT_NE(readFile(root.configFile()).find("\"1800\""), std::string::npos);
    EXPECT_EQ(readFile(root.configFile()).find("1900"), std::string::npos);
}

} // namespace
} // namespace zt::test
