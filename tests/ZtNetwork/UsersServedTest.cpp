// The users tree behind a real listener: a Python client (tests/ZtNetwork/support/users_client.py)
// logs in as accounts of several groups and sends every message of every node under "/users",
// recomputes the stored digests from the saved configuration, and logs in with the passwords.

#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/NativeListener.h"
#include "ZtNetwork/NativeTlsContext.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SysFolder.h"
#include "ZtNetwork/TrustPeerList.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtNetwork/UsersGroups.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include "../support/LogCapture.h"
#include "support/NativeTestClient.h"
#include "support/ScratchRoot.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

namespace zt::test {
namespace {

bool usersPythonMissing()
{
    return std::system("python3 -c 'import xml.etree.ElementTree' >/dev/null 2>&1") != 0;
}

std::string jsonText(std::string const& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string jsonAccounts(std::map<std::string, std::string> const& accounts)
{
    std::string out = "{";
    for (auto const& [name, password] : accounts)
        out += (out.size() > 1 ? "," : "") + jsonText(name) + ":" + jsonText(password);
    return out + "}";
}

// A first start with the usual roles, the built-in groups and these accounts, behind a listener;
// with `withSys` a "/sys" folder too, its save and stop requests recorded.
class UsersServed {
public:
    explicit UsersServed(bool withSys = false)
    {
        root = ServerManager::create("test");
        if (withSys) {
            sys = root->addChild<SysFolder>(std::make_shared<SysFolder>("test", 50002, "12.4.2.1", "rel-7", "2026-Dec-17"));
            root->getStatPath("/sys/stats/config.filename", true)->setValue("test.cfg", StringParams(), nullptr);
            sys->saveSignal().connect([this](bool) {
                ++saves;
                return false;
            });
            sys->stopSignal().connect([this](bool) { ++stops; });
        }
        StringParams settings;
        settings.add("default-password", "Admin pass 1");
        users = UsersFolder::create(root, settings);
        for (char const* role : {"sdk.meta", "sdk.content", "sys.manage"})
            users->getRolesFolder()->addRole(role, "");
        users->defaultConfigInit(settings);
        users->getGroupsFolder()->createGroup("SysOnly", "sys.manage");
        users->getGroupsFolder()->createGroup("UsersOnly", "users.manage");
        users->getGroupsFolder()->createGroup("Nobody", "");
        accounts = {{"admin", "Admin pass 1"},
                    {"oper", "Oper pass 1"},
                    {"sysonly", "Sys pass 1"},
                    {"usersonly", "Users pass 1"},
                    {"plain", "Plain pass 1"}};
        std::map<std::string, std::string> const groups = {
            {"oper", "Operators"}, {"sysonly", "SysOnly"}, {"usersonly", "UsersOnly"}, {"plain", "Nobody"}};
        for (auto const& [name, group] : groups)
            users->createOrUpdateUser(name, accounts[name], group, "", true, StringParams());
        if (sys)
            sys->defaultConfigInit(StringParams());
        root->finalInit();
        connections = root->addChild<FolderNode>(std::make_shared<ConnectionsFolder>());
        context = net::IoContext::create();
        pool = std::make_shared<WorkerThreadPool>(4);
        listener = std::make_shared<NativeListener>(connections, context, pool, "127.0.0.1", 0);
        listener->start();
        context->start(2);
    }
    ~UsersServed()
    {
        if (tlsListener)
            tlsListener->stop();
        listener->stop();
        closeConnectionsAndStop(connections, pool, context);
        context->reset();
    }

    // A TLS port whose pinned peer ("peer.crt", "peer.key") is trusted.
    void startTls()
    {
        std::string const certFile = dir.file("service_cert.pem");
        net::createCertificateFile(certFile);
        std::filesystem::create_directory(dir.path() / "trustpeers");
        TestCertificate const peer = makeCertificate("pinned peer");
        writeFile(dir.file("trustpeers/peer.pem"), peer.certPem());
        writeFile(dir.file("peer.crt"), peer.certPem());
        writeFile(dir.file("peer.key"), peer.keyPem());
        auto const trust = std::make_shared<AtomicTrustPeerList>();
        trust->initFromDirectory(dir.file("trustpeers"));
        tlsListener = std::make_shared<NativeListener>(
            connections, context, pool, "127.0.0.1", 0,
            net::makeNativeTlsContext(certFile, certFile, dir.file("truststore")), trust);
        tlsListener->start();
    }

    // The client on the plain port, or with `trustedPeer` on the TLS port with the pinned certificate.
    std::string run(char const* mode, std::string const& spec, bool trustedPeer = false)
    {
        std::string const file = dir.file(std::string(mode) + ".json");
        writeFile(file, spec);
        std::string script = ZT_TEST_SOURCE_DIR;
        script += "/support/users_client.py";
        std::string const environment = trustedPeer ? "LOGIN_TLS=1 LOGIN_TLS_CERT='" + dir.file("peer.crt") +
                                                          "' LOGIN_TLS_KEY='" + dir.file("peer.key") + "' "
                                                    : std::string();
        std::uint16_t const port = trustedPeer ? tlsListener->port() : listener->port();
        return runCommand(environment + "timeout 120 python3 '" + script + "' " + std::to_string(port) + " " + mode +
                          " '" + file + "' 2>&1");
    }

    ScratchRoot scratch;
    ServerManagerPtr root;
    std::shared_ptr<SysFolder> sys;
    std::atomic<int> saves{0};
    std::atomic<int> stops{0};
    UsersFolderPtr users;
    std::map<std::string, std::string> accounts;
    FolderNodePtr connections;
    net::IoContextPtr context;
    std::shared_ptr<WorkerThreadPool> pool;
    std::shared_ptr<NativeListener> listener;
    std::shared_ptr<NativeListener> tlsListener;
    TempDir dir;
};

std::size_t usersCount(std::string const& text, std::string const& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Every message of every node under `folder` with its declared roles, sent by every account through
// the Python client, which evaluates the role texts itself. Checks what it finds and the one audit
// record per refusal; returns the client's output.
std::string usersServedMatrix(UsersServed& served, FolderNodePtr const& folder,
                              std::map<std::string, std::string> const& accounts, bool trustedPeer = false)
{
    // Monitors stay out: a monitor's notices would interleave with the replies the client reads.
    std::ostringstream rows;
    folder->inspectMessages(
        [&](ServerNodePtr const& node, net::MsgName const& name) {
            if (name.name() == "mon" || name.name() == "stopMon")
                return;
            rows << (rows.tellp() > 0 ? "," : "") << "{\"path\":" << jsonText(node->getPath())
                 << ",\"message\":" << jsonText(name.name()) << ",\"roles\":" << jsonText(node->getRoles(name))
                 << ",\"nodeRoles\":" << jsonText(node->getRoles()) << "}";
        },
        8);
    LogCapture log;
    std::string const out =
        served.run("matrix", "{\"accounts\":" + jsonAccounts(accounts) + ",\"rows\":[" + rows.str() + "]}", trustedPeer);
    EXPECT_EQ(out.find("mismatch"), std::string::npos) << out;
    std::smatch counts;
    EXPECT_TRUE(std::regex_search(out, counts, std::regex("checked ([0-9]+) refused ([0-9]+) closed ([0-9]+)"))) << out;
    if (counts.empty())
        return out;
    ::testing::Test::RecordProperty("matrix", counts.str());
    EXPECT_GT(std::stoul(counts[1].str()), 0u);
    // One "check.authorization" record per refusal, of a message or of a channel.
    std::size_t refusals = 0;
    std::size_t channelRefusals = 0;
    for (auto const& entry : log.entries()) {
        refusals += entry.text.find("has no permission to send message") != std::string::npos;
        channelRefusals += entry.text.find("Unable to open channel to") != std::string::npos;
    }
    EXPECT_EQ(refusals, std::stoul(counts[2].str())) << out;
    EXPECT_EQ(channelRefusals, std::stoul(counts[3].str())) << out;
    // Nothing changed: the accounts and their groups are as they were.
    for (auto const& [name, password] : served.accounts)
        EXPECT_TRUE(served.root->getFolderPath("/users/accounts/" + name, false)) << name;
    EXPECT_EQ(served.root->getConfigPath("/users/accounts/admin/config/groups", true)->getValue(), "Administrators");
    return out;
}

TEST(UsersServed, RoleMatrixOfEveryMessageUnderUsers)
{
    if (usersPythonMissing())
        GTEST_SKIP() << "python3 is not installed";
    UsersServed served;
    usersServedMatrix(served, served.users, served.accounts);
}

TEST(UsersServed, RoleMatrixOfEveryMessageUnderSys)
{
    if (usersPythonMissing())
        GTEST_SKIP() << "python3 is not installed";
    UsersServed served(true);
    // Every setting as it was, to see that no refused "set" changed one.
    std::map<std::string, std::string> before;
    for (auto const& [name, child] : served.root->getFolderPath("/sys/config", true)->getChildren())
        if (auto const setting = std::dynamic_pointer_cast<ConfigNode>(child))
            before[name] = setting->getValue();
    usersServedMatrix(served, served.sys, served.accounts);
    for (auto const& [name, value] : before)
        EXPECT_EQ(served.root->getConfigPath("/sys/config/" + name, true)->getValue(), value) << name;
    // "shutdown" without parameters reached the stop request once per account allowed to send it
    // (members of "Administrators", "Operators" and the "sys.manage"-only group).
    EXPECT_EQ(served.stops.load(), 3);
}

TEST(UsersServed, TrustedSessionNarrowedByRestrictTrustedPermissions)
{
    if (usersPythonMissing())
        GTEST_SKIP() << "python3 is not installed";
    UsersServed served(true);
    served.startTls();
    // A trusted peer claims "Administrators"; the session gets only what "SysOnly" also grants.
    served.root->getConfigPath("/users/config/restrict.trusted.permissions", true)
        ->setValue("SysOnly", StringParams(), nullptr);
    std::map<std::string, std::string> const peer{{"svc", "trusted:Administrators"}};
    for (FolderNodePtr const& folder : {FolderNodePtr(served.users), FolderNodePtr(served.sys)}) {
        std::string const out = usersServedMatrix(served, folder, peer, true);
        auto const held = out.find("held svc ");
        ASSERT_NE(held, std::string::npos) << out;
        std::string const roles = out.substr(held, out.find('\n', held) - held);
        EXPECT_NE(roles.find("sys.manage"), std::string::npos) << roles;
        for (char const* beyond : {"users.manage", "sdk.meta", "sdk.content"})
            EXPECT_EQ(roles.find(beyond), std::string::npos) << roles;
        // Under "/users" what "Administrators" would add is refused.
        if (folder == served.users)
            EXPECT_EQ(out.find("refused 0 "), std::string::npos) << out;
    }
    EXPECT_EQ(served.stops.load(), 1);
}

TEST(UsersServed, OwnerSetsItsPasswordAndNothingElse)
{
    if (usersPythonMissing())
        GTEST_SKIP() << "python3 is not installed";
    UsersServed served;
    std::string const out =
        served.run("owner", "{\"accounts\":{\"plain\":\"Plain pass 1\"},\"newPassword\":\"Plain pass 2\"}");
    EXPECT_NE(out.find("set password ok"), std::string::npos) << out;
    EXPECT_NE(out.find("get password ********"), std::string::npos) << out;
    EXPECT_NE(out.find("get query.timeout error 110 User 'plain' does not have the required permission to send "
                       "message 'get'.  This message requires one or more of the following role(s): users.manage."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("delete self error 110 "), std::string::npos) << out;
    EXPECT_NE(out.find("login new ok"), std::string::npos) << out;

    // A manager deleting its own account: 115.
    std::string const self = served.run("owner", "{\"accounts\":{\"admin\":\"Admin pass 1\"},\"newPassword\":"
                                                 "\"Admin pass 2\"}");
    EXPECT_NE(self.find("delete self error 115 You cannot delete the user 'admin' while logged in with those "
                        "credentials"),
              std::string::npos)
        << self;
}

TEST(UsersServed, DigestsFromOutsideAndLoginsWithThePasswords)
{
    if (usersPythonMissing() || std::system("openssl version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 or openssl is not installed";
    UsersServed served;
    // One account's digest given from outside in lower case.
    std::string const outside = "Outside pass 1";
    std::string digest;
    {
        std::string const hex = runCommand("printf '%s' '" + outside + "' | openssl dgst -sha256 -r");
        digest = hex.substr(0, 64);
    }
    StringParams params;
    params.add("pwdIsHashed", "true");
    served.users->createOrUpdateUser("outside", digest, "Analysts", "", true, params);
    auto accounts = served.accounts;
    accounts["outside"] = outside;
    std::string const config = served.dir.file("saved.xml");
    ASSERT_TRUE(served.root->save(config, true));
    LogCapture log;
    std::string const out =
        served.run("digests", "{\"config\":" + jsonText(config) + ",\"accounts\":" + jsonAccounts(accounts) + "}");
    EXPECT_NE(out.find("salt 32"), std::string::npos) << out;
    EXPECT_EQ(usersCount(out, " ok\n"), 3 * accounts.size()) << out;
    EXPECT_EQ(out.find("bad"), std::string::npos) << out;
    // No log line holds a password or a digest.
    std::string const stored =
        served.root->getTypedPath<UserFolder>("/users/accounts/outside", true, nullptr)->getPassword();
    for (auto const& entry : log.entries())
        for (std::string const& hidden : {outside, digest, stored})
            EXPECT_EQ(entry.text.find(hidden), std::string::npos) << entry.text;
}

} // namespace
} // namespace zt::test
