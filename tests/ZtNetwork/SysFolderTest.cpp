// "/sys": its children at first start, the settings and their refusals, the save and stop requests
// through the folder's signals, "shutdown" with its restart command line, the messages that answer
// a clear error, the parameter test, the stored-configuration conversions and the trusted peers.

#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/CoreFiles.h"
#include "ZtNetwork/MonitorNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SchedulerFolder.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"
#include "ZtNetwork/SysFolder.h"
#include "ZtNetwork/SysHostInfo.h"

#include "ZtCore/KestrovaneVersion.h"
#include "ZtUtils/PatternMatch.h"
#include "ZtUtils/Threads/NUMA.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include "support/LogCapture.h"
#include "support/ParamList.h"
#include "support/ScratchRoot.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"
#include "support/TreeChannel.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

namespace zt::test {
namespace {

using net::Message;

constexpr char const* MODULE = "logdecoder";

class RoleChannel : public TreeChannel {
public:
    RoleChannel(std::string const& user, std::set<std::string> roles)
        : TreeChannel(std::make_shared<SecurityContext>(user, "kestrovane", SecurityContext::GroupsSet{},
                                                        std::move(roles))),
          _user(user)
    {
    }
    std::string getAuditUserLog() const override { return "User " + _user; }

private:
    std::string _user;
};

struct SysTree {
    explicit SysTree(char const* module = MODULE, bool finalInit = true, std::uint16_t basePort = 50002)
    {
        root = ServerManager::create(module);
        sys = root->addChild<SysFolder>(std::make_shared<SysFolder>(module, basePort, "12.4.2.1", "rel-7", "2026-Dec-17"));
        admin = root->addChild<RoleChannel>(std::make_shared<RoleChannel>("admin", std::set<std::string>{"everyone", "sys.manage"}));
        viewer = root->addChild<RoleChannel>(std::make_shared<RoleChannel>("viewer", std::set<std::string>{"everyone"}));
        stat("config.filename")->setValue("logdecoder.cfg", StringParams(), nullptr);
        if (finalInit) {
            root->defaultConfigInit(StringParams());
            root->finalInit();
        }
    }

    ConfigNodePtr config(std::string const& key) const { return root->getConfigPath("/sys/config/" + key, true); }
    StatNodePtr stat(std::string const& name) const { return root->getStatPath("/sys/stats/" + name, true); }

    Message send(std::shared_ptr<RoleChannel> const& channel, ServerNodePtr const& node, net::MsgName const& name,
                 StringParams const& p = {})
    {
        channel->clear();
        Message response;
        channel->deliver(node, requestFor(*node, name, p), response);
        auto const messages = channel->messages();
        EXPECT_EQ(messages.size(), 1u) << name;
        return messages.empty() ? Message() : messages.back();
    }
    Message send(net::MsgName const& name, StringParams const& p = {}) { return send(admin, sys, name, p); }
    Message set(std::string const& key, std::string const& value)
    {
        return send(admin, config(key), "set", params({{"value", value.c_str()}}));
    }

    ScratchRoot scratch;
    ServerManagerPtr root;
    std::shared_ptr<SysFolder> sys;
    std::shared_ptr<RoleChannel> admin;
    std::shared_ptr<RoleChannel> viewer;
};

std::string text(Message const& response)
{
    if (response.isError())
        return response.getErrorString();
    std::string data;
    response.getResponse(data);
    return data;
}

// Names of the folder's children in the order they were added (handles grow), as listed.
std::vector<std::string> childrenInOrder(SysTree& tree, std::string const& folder, std::uint64_t options)
{
    net::NodeInfoList out;
    tree.root->getFolderPath(folder, true)->info(tree.admin, out, 0, 1, options, {});
    std::vector<net::NodeInfo> nodes(out.begin(), out.end());
    nodes.erase(nodes.begin()); // the folder itself
    std::sort(nodes.begin(), nodes.end(), [](auto const& a, auto const& b) { return a.handle < b.handle; });
    std::vector<std::string> names;
    for (auto const& node : nodes)
        names.push_back(node.name);
    return names;
}

// ---- first start

TEST(SysFolder, FirstStartChildrenSettingsAndStatistics)
{
    SysTree tree;
    EXPECT_EQ(tree.sys->getPath(), "/sys");
    EXPECT_EQ(tree.sys->getUsage().getDescription(), "System services and configuration");
    EXPECT_EQ(childrenInOrder(tree, "/sys", 0), (std::vector<std::string>{"stats", "config", "tasks"}));

    // "numa.node" is hidden from a plain listing.
    std::vector<std::string> const values{
        "scheduler",        "drives",           "compression",       "compression.level",     "crc.checksum",
        "service.name.override", "coredump.max.size", "coredump.max.days", "port",                "ssl.port",
        "ssl.fips",         "ssl.cipher.list",  "ssl.verify.service", "ssl.context.options", "threads",
        "stat.interval",    "stat.dir",         "stat.exclude",      "stat.compression"};
    EXPECT_EQ(childrenInOrder(tree, "/sys/config", 0), values);
    auto withHidden = values;
    withHidden.push_back("numa.node");
    EXPECT_EQ(childrenInOrder(tree, "/sys/config", FolderNode::parseOptions("config,folder,hidden")), withHidden);
    EXPECT_EQ(tree.sys->NUMAConfigNode(), tree.config("numa.node"));
    EXPECT_EQ(tree.sys->getSchedulerFolder()->getPath(), "/sys/config/scheduler");
    EXPECT_EQ(tree.sys->getSchedulerFolder()->getUsage().getDescription(), "Folder for scheduled tasks");

    EXPECT_EQ(childrenInOrder(tree, "/sys/stats", 0),
              (std::vector<std::string>{"cpu", "cpu.process", "memory.process", "memory.system", "memory.total",
                                        "memory.process.max", "running.since", "current.time", "uptime", "version",
                                        "system.info", "release", "build.date", "hostname", "host.uuid",
                                        "service.name", "config.filename", "module", "service.status", "uuid"}));
    EXPECT_EQ(childrenInOrder(tree, "/sys/tasks", 0), (std::vector<std::string>{"message"}));

    struct Value {
        char const* key;
        char const* value;
    } const defaults[] = {
        {"port", "50002"},
        {"ssl.port", "56002"},
        {"compression", "0"},
        {"coredump.max.size", "500GB"},
        {"coredump.max.days", "90"},
        {"ssl.fips", "on"},
        {"ssl.verify.service", "on"},
        {"ssl.cipher.list", "-ALL:!aNULL:!DES:!3DES:HIGH:!SHA:!ECDHE+SHA256:!ECDHE+SHA384:!DHE+SHA256:!RSA"},
        {"ssl.context.options", "SSL_OP_NO_SSLv2,SSL_OP_NO_SSLv3,SSL_OP_NO_TLSv1,SSL_OP_NO_TLSv1_1"},
        {"threads", "20"},
        {"stat.interval", "1000"},
        {"stat.exclude", "/users/roles/*,/connections/**,/services/**,/sdk/stats/queries/**"},
        {"stat.compression", "gzip"},
        {"numa.node", "-1"},
    };
    for (auto const& d : defaults)
        EXPECT_EQ(tree.config(d.key)->getValue(), d.value) << d.key;
    EXPECT_EQ(tree.sys->getPort(), 50002);
    EXPECT_EQ(tree.sys->getSslPort(), 56002);
    EXPECT_EQ(tree.sys->getThreads(), 20u);
    EXPECT_TRUE(tree.sys->getSslFips());
    EXPECT_EQ(tree.sys->getNumaNode(), -1);
    EXPECT_TRUE(tree.config("port")->getTakesEffectOnRestart());
    EXPECT_FALSE(tree.config("ssl.verify.service")->getTakesEffectOnRestart());
    EXPECT_TRUE(tree.config("port")->getType() & ServerNode::TYPE_EXTERNAL);
    EXPECT_FALSE(tree.config("threads")->getType() & ServerNode::TYPE_EXTERNAL);
    EXPECT_EQ(tree.config("drives")->getUsage().getDescription(),
              "Drives to monitor for usage stats.  Change takes effect on service restart.");

    // The statistics database lives below the module's data folder, with 1 to 5 GB of its volume.
    std::string const statDir = tree.config("stat.dir")->getValue();
    std::string const prefix = (tree.scratch.path() / "var/kestrovane/logdecoder/statdb=").string();
    ASSERT_EQ(statDir.rfind(prefix, 0), 0u) << statDir;
    std::string const size = statDir.substr(prefix.size());
    EXPECT_TRUE(size == "1 GB" || size == "2 GB" || size == "3 GB" || size == "4 GB" || size == "5 GB") << size;

    EXPECT_EQ(tree.stat("service.status")->getValue(), "Initializing");
    EXPECT_EQ(tree.stat("uuid")->getValue(), tree.root->getUuidString());
    EXPECT_EQ(tree.stat("memory.total")->getValue(), "0");
    EXPECT_EQ(tree.stat("version")->getValue(), "12.4.2.1");
    EXPECT_EQ(tree.stat("release")->getValue(), "rel-7");
    EXPECT_EQ(tree.stat("build.date")->getValue(), "2026-Dec-17");
    EXPECT_EQ(tree.stat("hostname")->getValue(), GetHostName());
    EXPECT_EQ(tree.stat("service.name")->getValue(), GetHostName());
    EXPECT_FALSE(tree.stat("running.since")->getValue().empty());
    EXPECT_EQ(tree.stat("current.time")->getValue(), tree.stat("running.since")->getValue());
    EXPECT_EQ(tree.stat("cpu")->getStatFormat(), StatNode::FORMAT_PERCENT);
    EXPECT_EQ(tree.stat("cpu")->getUsage().getExtraHelp()["stat.red"], "95%");

    // Every statistic reads for a session without "sys.manage"; no setting does.
    Message const cpu = tree.send(tree.viewer, tree.stat("cpu"), "get");
    EXPECT_FALSE(cpu.isError()) << cpu.getErrorString();
    EXPECT_EQ(tree.send(tree.viewer, tree.config("port"), "get").getErrorCode(), 110);
    EXPECT_EQ(tree.send(tree.viewer, tree.config("port"), "set", params({{"value", "1"}})).getErrorCode(), 110);
    EXPECT_EQ(tree.config("port")->getValue(), "50002");
}

TEST(SysFolder, PortDefaultsFollowTheBasePortWithinThePortRange)
{
    LogCapture log;
    struct Case {
        std::uint16_t base;
        char const* port;
        char const* sslPort;
    } const cases[] = {
        {50002, "50002", "56002"},
        {59535, "59535", "65535"},
        // 60000 + 6000 is no port: the SSL listener starts disabled instead of holding a value its
        // own rule refuses.
        {60000, "60000", "0"},
        {65535, "65535", "0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.base);
        SysTree tree(MODULE, true, c.base);
        EXPECT_EQ(tree.config("port")->getValue(), c.port);
        EXPECT_EQ(tree.config("ssl.port")->getValue(), c.sslPort);
        EXPECT_NO_THROW(tree.config("ssl.port")->validate());
    }
    EXPECT_EQ(log.find("/sys/config/ssl.port starts disabled").size(), 2u);

    // A stored value is loaded without the rule; reading it as a port says so.
    SysTree tree;
    tree.config("port")->setConfigFileValue("70000");
    EXPECT_THROW(tree.sys->getPort(), LogicError);
}

TEST(SysFolder, StatisticsDatabaseShareOfTheVolume)
{
    constexpr std::uint64_t GiB = std::uint64_t(1) << 30;
    struct Case {
        std::uint64_t volume;
        std::uint64_t gb;
    } const cases[] = {
        {100 * GiB, 5}, // a fifth is 20, less 2 is 18, at most 5
        {14 * GiB, 1},  // a fifth is 2, not above 2
        {20 * GiB, 2},  // a fifth is 4, less 2
        {0, 1},         // unreadable volume
        {std::numeric_limits<std::uint64_t>::max(), 5},
    };
    for (auto const& c : cases)
        EXPECT_EQ(SysFolder::statDbDefaultSizeGb(c.volume), c.gb) << c.volume;
}

// ---- settings

TEST(SysFolder, SettingsRefuseWhatTheirRulesRefuseAndKeepTheirValue)
{
    SysTree tree;
    auto rest = tree.root->addChildFolder("rest")->addChildFolder("config");
    rest->addChildConfig("port", "Port", "50103", "sys.manage", nullptr);
    std::string const pastLastNode = std::to_string(NUMAMaxNode() + 1);

    std::string const numaRefusal =
        "Value " + pastLastNode + " must be between [-1-" + std::to_string(NUMAMaxNode()) + "] or zero";
    constexpr char const* anyText = "*";

    struct Case {
        char const* what;
        char const* key;
        std::string value;
        std::string refusal; // empty: accepted; "*": refused, text not checked here
        std::vector<std::pair<char const*, char const*>> before = {}; // paths set first, unchecked
    } const cases[] = {
        {"port above 65535", "port", "70000", "Port number must be 65535 or less"},
        {"port with a letter", "port", "12a", "Value '12a' is not a valid unsigned integer"},
        {"negative port", "port", "-1", "Value '-1' is not a valid unsigned integer"},
        {"port with a blank", "port", " 5", "Value ' 5' is not a valid unsigned integer"},
        {"port beyond 64 bits", "port", "99999999999999999999",
         "Value '99999999999999999999' is not a valid unsigned integer"},
        {"port equal to the SSL port", "port", "56002", "Port number cannot match /sys/config/ssl.port"},
        {"SSL port equal to the port", "ssl.port", "50002", "Port number cannot match /sys/config/port"},
        {"both ports 0", "port", "0", "Port number cannot match /sys/config/ssl.port", {{"/sys/config/ssl.port", "0"}}},
        {"SSL port equal to the REST port", "ssl.port", "50103", "Port number cannot match /rest/config/port"},
        {"SSL port 0 beside a REST port 0", "ssl.port", "0", "", {{"/rest/config/port", "0"}}},
        {"port 65535", "port", "65535", ""},
        {"0 threads", "threads", "0", "Value 0 must be between [1-100]"},
        {"1 thread", "threads", "1", ""},
        {"100 threads", "threads", "100", ""},
        {"101 threads", "threads", "101", "Value 101 must be between [1-100]"},
        {"no core size limit", "coredump.max.size", "0", ""},
        {"10GB of cores", "coredump.max.size", "10GB", ""},
        {"9GB of cores", "coredump.max.size", "9GB",
         "Value 9GB must be between [10737418240-1073741824000000000] bytes (10 GB, 953.67 PB) or zero"},
        {"cores kept 0 days", "coredump.max.days", "0", "Value 0 must be between [10-1825]"},
        {"cores kept 9 days", "coredump.max.days", "9", "Value 9 must be between [10-1825]"},
        {"lz4 statistics", "stat.compression", "lz4",
         "The value 'lz4' is invalid, must be one of the values 'none|gzip|bzip2|lzma|zstd'"},
        {"protocols off", "ssl.context.options", "SSL_OP_NO_TLSv1_2,SSL_OP_NO_COMPRESSION", ""},
        {"an option outside the list", "ssl.context.options", "SSL_OP_NO_TLSv1_3",
         "The value 'SSL_OP_NO_TLSv1_3' is invalid, it may only contain these values "
         "'SSL_OP_NO_SSLv2|SSL_OP_NO_SSLv3|SSL_OP_NO_TLSv1|SSL_OP_NO_TLSv1_1|SSL_OP_NO_TLSv1_2|SSL_OP_NO_COMPRESSION'"},
        {"no NUMA node", "numa.node", "-1", ""},
        {"NUMA node 0", "numa.node", "0", ""},
        {"past the last NUMA node", "numa.node", pastLastNode, numaRefusal},
        {"statistics interval 60001", "stat.interval", "60001", "Value 60001 must be between [0-60000]"},
        {"compression level 10", "compression.level", "10", "Value 10 must be between [0-9]"},
        {"FIPS mode maybe", "ssl.fips", "maybe", anyText},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<ConfigNodePtr, std::string>> restore;
        for (auto const& [path, value] : c.before) {
            ConfigNodePtr const other = tree.root->getConfigPath(path, true);
            restore.emplace_back(other, other->getValue());
            other->setValue(value, StringParams(), nullptr);
        }
        ConfigNodePtr const node = tree.config(c.key);
        std::string const old = node->getValue();
        Message const response = tree.set(c.key, c.value);
        EXPECT_EQ(response.isError(), !c.refusal.empty()) << text(response);
        if (!c.refusal.empty()) {
            // The usage check of "set" names the parameter before the setting's own text.
            if (c.refusal != anyText) {
                EXPECT_EQ(text(response), "Parameter value: " + c.refusal);
            }
            EXPECT_EQ(response.getErrorCode(), 1);
            EXPECT_EQ(node->getValue(), old);
        } else {
            EXPECT_EQ(node->getValue(), c.value);
        }
        // Back to the first-start values for the next row.
        node->setValue(old, StringParams(), nullptr);
        for (auto const& [other, value] : restore)
            other->setValue(value, StringParams(), nullptr);
    }
}

TEST(SysFolder, CoreFileLimitsReadInTheSettingsUnits)
{
    SysTree tree;
    constexpr std::uint64_t GiB = std::uint64_t(1) << 30;
    struct Case {
        char const* size;
        std::uint64_t bytes;
    } const cases[] = {
        {"500GB", 500 * GiB},
        // A bare number is taken in GB, as the setting's validation takes it (not 100 bytes).
        {"100", 100 * GiB},
        // No limit: 10^12 GB does not fit 64 bits, so it reads as the largest count.
        {"0", std::numeric_limits<std::uint64_t>::max()},
    };
    for (auto const& c : cases) {
        EXPECT_FALSE(tree.set("coredump.max.size", c.size).isError()) << c.size;
        EXPECT_EQ(tree.sys->getCoreDumpMaxBytes(), c.bytes) << c.size;
    }
    tree.config("coredump.max.days")->setValue("3", StringParams(), nullptr);
    EXPECT_EQ(tree.sys->getCoreDumpMaxHours(), 72u);
}

// A core file of `size` bytes in "<dir>/cores", last written `age` ago.
void sysCoreFile(std::filesystem::path const& dir, char const* name, std::size_t size, std::chrono::hours age)
{
    std::filesystem::create_directories(dir / "cores");
    writeFile((dir / "cores" / name).string(), std::string(size, 'c'));
    std::filesystem::last_write_time(dir / "cores" / name, std::filesystem::file_time_type::clock::now() - age);
}

bool sysCoreKept(std::filesystem::path const& dir, char const* name)
{
    return std::filesystem::exists(dir / "cores" / name);
}

TEST(SysFolder, CoreFilesPastTheirAgeOrSizeAreDeleted)
{
    using std::chrono::hours;
    struct Case {
        char const* what;
        std::uint64_t maxBytes;
        std::vector<std::pair<char const*, hours>> files; // 10 bytes each, oldest first
        std::vector<char const*> kept;
    } const cases[] = {
        {"within both limits", 100, {{"core.1", hours(30)}, {"core.2", hours(20)}}, {"core.1", "core.2"}},
        {"older than the age", 100, {{"core.1", hours(60)}, {"core.2", hours(20)}}, {"core.2"}},
        {"total equal to the limit", 30, {{"core.1", hours(3)}, {"core.2", hours(2)}, {"core.3", hours(1)}},
         {"core.1", "core.2", "core.3"}},
        // 30 > 20: the oldest goes; 20 is not below 20, so the next goes too.
        {"over the limit", 20, {{"core.1", hours(3)}, {"core.2", hours(2)}, {"core.3", hours(1)}}, {"core.3"}},
        // The newest stays while its volume has room.
        {"newest alone over the limit", 5, {{"core.1", hours(1)}}, {"core.1"}},
        {"other names stay", 0, {{"core.1", hours(1)}, {"notcore.9", hours(90)}}, {"core.1", "notcore.9"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (auto const& [name, age] : c.files)
            sysCoreFile(dir.path(), name, 10, age);
        LogCapture log;
        checkForCoreFiles(File(dir.path().string()), c.maxBytes, boost::posix_time::hours(48));
        std::vector<char const*> kept;
        for (auto const& [name, age] : c.files)
            if (sysCoreKept(dir.path(), name))
                kept.push_back(name);
        EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.end()),
                  std::vector<std::string>(c.kept.begin(), c.kept.end()));
        EXPECT_TRUE(log.contains("CoreHandler", "Checking for core files with max disk usage of " +
                                                    std::to_string(c.maxBytes) + " bytes and max age of 48:00:00 hours."));
        EXPECT_TRUE(log.contains("CoreHandler", "There are core files taking up "));
    }
    // No "cores" folder: only the first line.
    TempDir empty;
    LogCapture log;
    checkForCoreFiles(File(empty.path().string()), 1, boost::posix_time::hours(2160));
    EXPECT_TRUE(log.contains("CoreHandler", "max age of 2160:00:00 hours."));
    EXPECT_FALSE(log.contains("CoreHandler", "There are core files"));
}

TEST(SysFolder, PostFinalInitChecksTheCoreFilesOfTheWorkingDirectory)
{
    SysTree tree;
    TempDir dir;
    sysCoreFile(dir.path(), "core.11", 10, std::chrono::hours(24 * 11));
    sysCoreFile(dir.path(), "core.12", 10, std::chrono::hours(24 * 9));
    EXPECT_FALSE(tree.set("coredump.max.days", "10").isError());
    std::filesystem::path const before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    LogCapture log;
    tree.sys->postFinalInit();
    std::filesystem::current_path(before);
    EXPECT_FALSE(sysCoreKept(dir.path(), "core.11"));
    EXPECT_TRUE(sysCoreKept(dir.path(), "core.12"));
    EXPECT_TRUE(log.contains("CoreHandler", "max age of 240:00:00 hours."));
    EXPECT_FALSE(log.find("Deleting core file core.11 of size ").empty());
}

TEST(SysFolder, StatisticsDatabaseFollowsItsSettings)
{
    SysTree tree;
    StatDatabase const& db = tree.root->getStatDatabase();
    StatNodePtr const cpu = tree.stat("cpu");
    StatNodePtr const memory = tree.stat("memory.process");
    // Commas and blanks both separate the patterns, runs of them count as one.
    EXPECT_FALSE(tree.set("stat.exclude", "/sys/stats/cpu, ,  /nothing/*").isError());
    EXPECT_FALSE(db.isWritingToStatDb(cpu));
    EXPECT_TRUE(db.isWritingToStatDb(memory));
    EXPECT_FALSE(tree.set("stat.exclude", "").isError());
    EXPECT_TRUE(db.isWritingToStatDb(cpu));

    // A new size of the same directory and another compression reach the open database quietly.
    if (!db.isOpen())
        GTEST_SKIP() << "the statistics database did not open under the scratch root";
    std::string const location = tree.config("stat.dir")->getValue();
    LogCapture log;
    EXPECT_FALSE(tree.set("stat.dir", location.substr(0, location.find('=')) + "=1 GB").isError());
    EXPECT_FALSE(tree.set("stat.compression", "gzip").isError());
    tree.root->getStatDatabase().write(boost::posix_time::second_clock::universal_time());
    EXPECT_TRUE(db.isOpen());
    for (auto const& entry : log.entries())
        EXPECT_NE(entry.level, LogLevel::Failure) << entry.text;
}

TEST(SysFolder, ServiceNameFollowsItsOverride)
{
    SysTree tree;
    LogCapture log;
    EXPECT_FALSE(tree.set("service.name.override", "edge-1").isError());
    EXPECT_EQ(tree.stat("service.name")->getValue(), "edge-1");
    EXPECT_TRUE(log.contains("Engine", "service.name changed from '" + GetHostName() +
                                           "' to 'edge-1', this will affect aggregating devices"));
    EXPECT_FALSE(tree.set("service.name.override", "").isError());
    EXPECT_EQ(tree.stat("service.name")->getValue(), tree.stat("hostname")->getValue());

    // Before final initialisation (while loading) no warning is logged.
    SysTree starting(MODULE, false);
    LogCapture quiet;
    starting.config("service.name.override")->setValue("edge-2", StringParams(), nullptr);
    EXPECT_EQ(starting.stat("service.name")->getValue(), "edge-2");
    EXPECT_TRUE(quiet.find("service.name changed").empty());
}

// ---- save and stop

TEST(SysFolder, SaveAnswersWhatTheSaveHandlerDid)
{
    SysTree tree;
    EXPECT_FALSE(tree.sys->save(true)) << "no handler connected: nothing was written";

    std::vector<bool> forced;
    bool written = false;
    tree.sys->saveSignal().connect([&](bool force) {
        forced.push_back(force);
        return force || written;
    });
    struct Case {
        char const* what;
        StringParams request;
        char const* answer;
        std::optional<bool> force;
    } const cases[] = {
        {"no changes", {}, "No changes detected, config file not saved", false},
        {"forced", params({{"force", "1"}}), "The configuration was saved", true},
        {"force 0", params({{"force", "0"}}), "No changes detected, config file not saved", false},
        {"an undeclared parameter", params({{"fast", "1"}}),
         "The message 'save' does not recognize the following parameter(s): 'fast'", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        forced.clear();
        Message const response = tree.send("save", c.request);
        EXPECT_EQ(text(response), c.answer);
        if (c.force) {
            EXPECT_EQ(forced, std::vector<bool>{*c.force});
        } else {
            EXPECT_TRUE(forced.empty());
            EXPECT_EQ(response.getErrorCode(), 111);
        }
    }
    Message const refused = tree.send(tree.viewer, tree.sys, "save");
    EXPECT_EQ(refused.getErrorCode(), 110);
}

struct StopWatch {
    explicit StopWatch(SysTree& tree) : monitor(tree.root->getTypedPath<MessageMonitor>("/sys/tasks/message", true, nullptr))
    {
        tree.sys->stopSignal().connect([this](bool fast) { stops.push_back(fast); });
        Message response;
        tree.viewer->deliver(monitor, requestFor(*monitor, "mon"), response);
        tree.viewer->clear();
    }
    std::vector<std::string> notices(SysTree& tree) const
    {
        std::vector<std::string> texts;
        for (auto const& message : tree.viewer->messages()) {
            StringParams notice;
            message.getResponse(notice);
            EXPECT_EQ(notice["username"], "SYSTEM");
            EXPECT_EQ(notice["flags"], "1");
            texts.push_back(notice["text"]);
        }
        return texts;
    }

    std::shared_ptr<MessageMonitor> monitor;
    std::vector<bool> stops;
};

TEST(SysFolder, ShutdownReachesTheMonitorsThenTheStopRequest)
{
    SysTree tree;
    StopWatch watch(tree);
    LogCapture log;
    std::string const host = GetHostName();
    std::string const reason(512, 'r');
    Message const response = tree.send("shutdown", params({{"reason", reason.c_str()}}));
    EXPECT_EQ(text(response), "The process is being shutdown");
    EXPECT_EQ(watch.stops, std::vector<bool>{false});
    EXPECT_EQ(watch.notices(tree),
              std::vector<std::string>{"The service " + host + " (Logdecoder) is shutting down because: " + reason});
    EXPECT_TRUE(log.contains("Engine", "User admin is shutting down the service because: " + reason));

    // Without a reason; and the engine's own stop, fast.
    tree.viewer->clear();
    EXPECT_EQ(text(tree.send("shutdown")), "The process is being shutdown");
    EXPECT_TRUE(log.contains("Engine", "User admin is shutting down the service"));
    tree.sys->stop("", true);
    EXPECT_EQ(watch.stops, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(watch.notices(tree), (std::vector<std::string>{"The service " + host + " (Logdecoder) is shutting down.",
                                                             "The service " + host + " (Logdecoder) is shutting down."}));

    // A missing message monitor only skips the notice.
    tree.root->getFolderPath("/sys/tasks", true)->removeChild("message");
    tree.sys->restart("again");
    EXPECT_EQ(watch.stops, (std::vector<bool>{false, false, true, false}));

    // Only the folder's managers may stop it.
    EXPECT_EQ(tree.send(tree.viewer, tree.sys, "shutdown").getErrorCode(), 110);
    EXPECT_EQ(watch.stops.size(), 4u);
}

TEST(SysFolder, ShutdownWritesTheRestartCommandLineByteForByte)
{
    SysTree tree;
    StopWatch watch(tree);
    LogCapture log;
    std::string const file = tree.sys->getRestartCommandLineFile().getPathnameString();
    EXPECT_EQ(file, (tree.scratch.path() / "etc/kestrovane/vg/logdecoder.cfg.command-line").string());
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());

    // 513 bytes of reason: refused before any file or notice.
    std::string const tooLong(513, 'r');
    Message const refused = tree.send("shutdown", params({{"reason", tooLong.c_str()}, {"cl", "a=1"}}));
    EXPECT_TRUE(refused.isError());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(watch.stops.empty());
    EXPECT_TRUE(watch.notices(tree).empty());

    std::string const commandLine = "decoder.threads=4 \"quoted value\"\ttab=\xc3\xa9 end=";
    EXPECT_EQ(text(tree.send("shutdown", params({{"cl", commandLine.c_str()}}))), "The process is being shutdown");
    EXPECT_EQ(readFile(file), commandLine);
    EXPECT_TRUE(log.contains("Engine", "User admin has set command line options for the next restart"));

    // An empty "cl" leaves an empty file, and is still recorded.
    EXPECT_EQ(text(tree.send("shutdown", params({{"cl", ""}}))), "The process is being shutdown");
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(readFile(file), "");
    EXPECT_EQ(log.find("has set command line options for the next restart").size(), 2u);
    EXPECT_EQ(watch.stops.size(), 2u);

    // A file that cannot be written is the message's error, and the service keeps running.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_TRUE(tree.send("shutdown", params({{"cl", "x=1"}})).isError());
    EXPECT_EQ(watch.stops.size(), 2u);
}

TEST(SysFolder, ShutdownExistsOnlyAfterFinalInitialisation)
{
    SysTree tree(MODULE, false);
    EXPECT_FALSE(tree.sys->supportsMessage("shutdown"));
    tree.root->finalInit();
    EXPECT_TRUE(tree.sys->supportsMessage("shutdown"));
    tree.sys->finalInit(); // a second pass registers nothing twice
}

// Whether a holder of `held` meets the declared requirement: alternatives separated by ",", roles
// of one alternative joined by "&"; an alternative without a role grants nothing. Written apart
// from the security context, so that the two are checked against each other.
bool meetsRequirement(std::string const& required, std::set<std::string> const& held)
{
    std::stringstream alternatives(required);
    std::string alternative;
    while (std::getline(alternatives, alternative, ',')) {
        std::stringstream roles(alternative);
        std::string role;
        bool any = false;
        bool all = true;
        while (std::getline(roles, role, '&')) {
            role.erase(0, role.find_first_not_of(' '));
            role.erase(role.find_last_not_of(' ') + 1);
            if (role.empty())
                continue;
            any = true;
            all = all && held.count(role) != 0;
        }
        if (any && all)
            return true;
    }
    return false;
}

TEST(SysFolder, EveryMessageUnderSysAnswersOnlyTheRolesItDeclares)
{
    SysTree tree;
    tree.sys->saveSignal().connect([](bool) { return false; });
    std::vector<std::pair<ServerNodePtr, net::MsgName>> messages;
    tree.sys->inspectMessages([&](ServerNodePtr const& node, net::MsgName const& name) { messages.emplace_back(node, name); },
                              8);
    ASSERT_GT(messages.size(), 100u);

    struct Caller {
        char const* user;
        std::set<std::string> roles;
    } const callers[] = {
        {"manager", {"everyone", "sys.manage"}},
        {"viewer", {"everyone"}},
        {"accounts", {"everyone", "users.manage"}},
    };
    for (auto const& caller : callers) {
        auto const channel = tree.root->addChild<RoleChannel>(std::make_shared<RoleChannel>(caller.user, caller.roles));
        for (auto const& [node, name] : messages) {
            SCOPED_TRACE(caller.user + (" " + node->getPath()) + " " + name.name());
            // "shutdown" from an allowed caller would only raise the stop request; it is covered above.
            std::string const roles = node->getRoles(name);
            bool const allowed = meetsRequirement(roles, caller.roles);
            if (allowed && name.name() == "shutdown")
                continue;
            // "mon" on a monitor node answers nothing (a finding of the node tree), so only its refusal is checked.
            if (allowed && name.name() == "mon" && std::dynamic_pointer_cast<MonitorNode>(node))
                continue;
            std::string const before = tree.config("port")->getValue();
            Message const response = tree.send(channel, node, name);
            if (allowed) {
                EXPECT_FALSE(response.isError() && response.getErrorCode() == 110) << text(response);
                continue;
            }
            ASSERT_TRUE(response.isError());
            EXPECT_EQ(response.getErrorCode(), 110);
            EXPECT_EQ(text(response), "User '" + std::string(caller.user) +
                                          "' does not have the required permission to send message '" + name.name() +
                                          "'.  This message requires one or more of the following role(s): " + roles +
                                          ".");
            EXPECT_EQ(tree.config("port")->getValue(), before);
        }
        tree.root->removeChild(channel);
    }
    // What the folder declares: its own messages and its settings need "sys.manage", "parmTest" does not.
    EXPECT_EQ(tree.sys->getRoles("save"), "sys.manage");
    EXPECT_EQ(tree.sys->getRoles("shutdown"), "sys.manage");
    EXPECT_EQ(tree.sys->getRoles("parmTest"), "everyone");
    EXPECT_EQ(tree.config("port")->getRoles("set"), "sys.manage");
    EXPECT_EQ(tree.config("port")->getRoles("get"), "sys.manage");
}

// ---- the other messages

TEST(SysFolder, MessagesNotBuiltYetAnswerAClearErrorAfterTheirUsageCheck)
{
    SysTree tree;
    std::string const long64(64, 'f');
    std::string const long65(65, 'f');
    struct Case {
        char const* message;
        StringParams request;
        char const* answer;
        std::uint16_t code;
    } const cases[] = {
        {"fileEdit", params({{"op", "dir"}}), "The message 'fileEdit' is not available on this service", 111},
        {"fileEdit", {}, "The message parameter 'op' is not optional", 1},
        {"fileEdit", params({{"op", "rename"}}),
         "Parameter op: The value 'rename' is invalid, must be one of the values 'dir|get|getBackup|put|create|delete'",
         1},
        {"fileEdit", params({{"op", "get"}, {"filename", long64.c_str()}}),
         "The message 'fileEdit' is not available on this service", 111},
        {"fileEdit", params({{"op", "get"}, {"filename", long65.c_str()}}), nullptr, 1},
        {"telemtry", params({{"level", "3"}}), "The message 'telemtry' is not available on this service", 111},
        {"telemtry", params({{"level", "0"}}), "Parameter level: Value 0 must be between [1-3]", 1},
        {"telemtry", params({{"level", "4"}}), "Parameter level: Value 4 must be between [1-3]", 1},
        {"servCert", {}, "The message 'servCert' is not available on this service", 111},
        {"caCert", {}, "The message parameter 'op' is not optional", 1},
        {"caCert", params({{"op", "list"}}), "The message 'caCert' is not available on this service", 111},
        {"peerCert", {}, "The message 'peerCert' is not available on this service", 111},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        Message const response = tree.send(c.message, c.request);
        ASSERT_TRUE(response.isError());
        if (c.answer) {
            EXPECT_EQ(text(response), c.answer);
        }
        EXPECT_EQ(response.getErrorCode(), c.code);
    }
    // "statHist" reaches the statistics database: without times it answers the bounds.
    EXPECT_FALSE(tree.send("statHist").isError());
    // "telemetry" is not even a valid message name (more than 8 characters); "corrupt" is bound to nothing.
    EXPECT_FALSE(tree.sys->supportsMessage("corrupt"));
    EXPECT_TRUE(tree.send("corrupt").isError());
}

std::vector<std::string> parameterNames(SysFolder const& sys, char const* message)
{
    StringParams described;
    sys.getUsage().describeMessageParameters(message, described);
    std::vector<std::string> names;
    for (auto const& [name, text] : described)
        names.push_back(name);
    return names;
}

TEST(SysFolder, TelemetryDeclaresTheCloudParametersOnlyForTheCloudModule)
{
    SysTree tree;
    EXPECT_EQ(parameterNames(*tree.sys, "telemtry"),
              (std::vector<std::string>{"level", "include", "exclude", "url", "op"}));
    SysTree cloud("cloud");
    EXPECT_EQ(parameterNames(*cloud.sys, "telemtry"),
              (std::vector<std::string>{"level", "include", "exclude", "url", "op", "arn", "decoderInclude"}));
    EXPECT_EQ(parameterNames(*tree.sys, "parmTest"),
              (std::vector<std::string>{"optunsigned", "size", "optsize", "bool", "time", "opttime", "signedint"}));
    EXPECT_FALSE(tree.sys->getUsage().getManPage("statHist").empty());
    EXPECT_FALSE(tree.sys->getUsage().getManPage("shutdown").empty());
}

TEST(SysFolder, ParameterTestShowsWhatEachKindBecame)
{
    SysTree tree;
    auto const required = std::initializer_list<std::pair<char const*, char const*>>{
        {"size", "1024"}, {"bool", "true"}, {"time", "0"}, {"signedint", "-5"}};
    Message const plain = tree.send(tree.viewer, tree.sys, "parmTest", params(required));
    ASSERT_FALSE(plain.isError()) << plain.getErrorString();
    StringParams reply;
    plain.getResponse(reply);
    std::vector<std::string> names;
    for (auto const& [name, value] : reply)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"size", "bool", "time", "int"}));
    EXPECT_EQ(reply["size"], "1 KB");
    EXPECT_EQ(reply["bool"], "1");
    EXPECT_EQ(reply["int"], "-5");

    StringParams all = params(required);
    all.add("long", "4294967296");
    all.add("hidden", "h");
    all.add("optunsigned", "7");
    Message const full = tree.send(tree.viewer, tree.sys, "parmTest", all);
    full.getResponse(reply);
    EXPECT_EQ(reply["hiddenuint64"], "4294967296");
    EXPECT_EQ(reply["hiddenstr"], "h");
    EXPECT_EQ(reply["optuint32"], "7");

    StringParams extra = params(required);
    extra.add("other", "1");
    EXPECT_EQ(text(tree.send(tree.viewer, tree.sys, "parmTest", extra)),
              "The message 'parmTest' does not recognize the following parameter(s): 'other'");
    EXPECT_EQ(text(tree.send(tree.viewer, tree.sys, "parmTest", params({{"size", "1"}}))),
              "The message parameter 'bool' is not optional");
}

// ---- stored configuration

TEST(SysFolder, StoredConfigurationsOfEarlierVersionsAreConverted)
{
    struct Case {
        char const* what;
        char const* version;
        char const* children;
        char const* fips;
        char const* ciphers;
    } const cases[] = {
        {"10.3 fips", "10.3", R"(<config name="ssl" value="fips" instance="config"/>)", "on", nullptr},
        {"10.3 other", "10.3", R"(<config name="ssl" value="yes" instance="config"/>)", "off", nullptr},
        {"12.3 with every default", "12.3",
         R"(<config name="ssl.cipher.list" value="!RSA:HIGH:-ALL:!aNULL:!DES:!3DES:!SHA:!ECDHE+SHA256:!ECDHE+SHA384:!DHE+SHA256"/>)",
         "on", "!RSA:HIGH:-ALL:!aNULL:!DES:!3DES:!SHA:!ECDHE+SHA256:!ECDHE+SHA384:!DHE+SHA256"},
        {"12.3 lacking some", "12.3", R"(<config name="ssl.cipher.list" value="HIGH::!MD5"/>)", "on",
         "HIGH:!MD5:-ALL:!aNULL:!DES:!3DES:!SHA:!ECDHE+SHA256:!ECDHE+SHA384:!DHE+SHA256:!RSA"},
        {"12.4 untouched", "12.4", R"(<config name="ssl.cipher.list" value="HIGH::!MD5"/>)", "on", "HIGH::!MD5"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        SysTree tree(MODULE, false);
        auto doc = XmlDocument::create();
        doc->load(std::string(R"(<folder name="sys"><folder name="config">)") + c.children + "</folder></folder>");
        tree.sys->loadXml(*doc->getDocumentElement(), KestrovaneVersion(c.version));
        EXPECT_EQ(tree.config("ssl.fips")->getValue(), c.fips);
        EXPECT_FALSE(tree.root->getNode("/sys/config/ssl", false, nullptr));
        if (c.ciphers) {
            EXPECT_EQ(tree.config("ssl.cipher.list")->getValue(), c.ciphers);
        }
        EXPECT_EQ(tree.stat("uuid")->getValue(), tree.root->getUuidString());
    }
}

TEST(SysFolder, SettingsSurviveASaveAndALoadIntoAFreshTree)
{
    TempDir const kept;
    std::string const file = kept.file("logdecoder.cfg");
    std::string uuid;
    {
        SysTree tree;
        for (auto const& [key, value] : {std::pair{"port", "50100"}, {"threads", "8"}, {"stat.exclude", "/a/**"},
                                         {"numa.node", "0"}, {"service.name.override", "edge-9"}})
            ASSERT_FALSE(tree.set(key, value).isError()) << key;
        ASSERT_TRUE(tree.root->save(file, true));
        uuid = tree.root->getUuidString();
    }
    SysTree tree(MODULE, false);
    ASSERT_TRUE(tree.root->load(file));
    tree.root->finalInit();
    EXPECT_EQ(tree.config("port")->getValue(), "50100");
    EXPECT_EQ(tree.config("threads")->getValue(), "8");
    EXPECT_EQ(tree.config("stat.exclude")->getValue(), "/a/**") << "a stored value replaces the one set at start";
    EXPECT_EQ(tree.config("numa.node")->getValue(), "0");
    EXPECT_EQ(tree.config("ssl.port")->getValue(), "56002");
    EXPECT_EQ(tree.stat("service.name")->getValue(), "edge-9");
    EXPECT_EQ(tree.stat("uuid")->getValue(), uuid);
    EXPECT_EQ(childrenInOrder(tree, "/sys/config", FolderNode::parseOptions("config,folder,hidden")).size(), 20u);
}

// ---- trusted peers

TEST(SysFolder, AnUnreadablePeerCertificateIsSkippedNotFatal)
{
    ScratchRoot scratch;
    std::filesystem::path const dir = scratch.path() / "etc/kestrovane/vg/logdecoder/trustpeers";
    std::filesystem::create_directories(dir);
    writeFile((dir / "1a2b3c4d.0").string(), makeCertificate("peer").certPem());
    writeFile((dir / "deadbeef.0").string(), "not a certificate");
    LogCapture log;
    auto const sys = std::make_shared<SysFolder>(MODULE, 50002, "v", "r", "d");
    ASSERT_TRUE(sys->getTrustPeers());
    EXPECT_EQ(sys->getTrustPeers()->size(), 1u);
    EXPECT_FALSE(log.find("deadbeef.0").empty());

    // A missing directory is created, with its parents.
    std::filesystem::remove_all(scratch.path() / "etc");
    auto const fresh = std::make_shared<SysFolder>(MODULE, 50002, "v", "r", "d");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_TRUE(fresh->getTrustPeers()->empty());
}

} // namespace
} // namespace zt::test
