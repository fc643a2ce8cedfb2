// The users tree behind a real listener: a Python client (tests/ZtNetwork/support/users_client.py)
// logs in as accounts of several groups and sends every message of every node under "/users",
// recomputes the stored digests from the saved configuration, and logs in with the passwords.

#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/NativeListener.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtNetwork/UsersGroups.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include "../support/LogCapture.h"
#include "support/NativeTestClient.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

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

// A first start with the usual roles, the built-in groups and these accounts, behind a listener.
class UsersServed {
public:
    UsersServed()
    {
        root = ServerManager::create("test");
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
        listener->stop();
        closeConnectionsAndStop(connections, pool, context);
        context->reset();
    }

    std::string run(char const* mode, std::string const& spec)
    {
        std::string const file = dir.file(std::string(mode) + ".json");
        writeFile(file, spec);
        std::string script = ZT_TEST_SOURCE_DIR;
        script += "/support/users_client.py";
        return runCommand("timeout 120 python3 '" + script + "' " + std::to_string(listener->port()) + " " + mode +
                          " '" + file + "' 2>&1");
    }

    ServerManagerPtr root;
    UsersFolderPtr users;
    std::map<std::string, std::string> accounts;
    FolderNodePtr connections;
    net::IoContextPtr context;
    std::shared_ptr<WorkerThreadPool> pool;
    std::shared_ptr<NativeListener> listener;
    TempDir dir;
};

std::size_t usersCount(std::string const& text, std::string const& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(UsersServed, RoleMatrixOfEveryMessageUnderUsers)
{
    if (usersPythonMissing())
        GTEST_SKIP() << "python3 is not installed";
    UsersServed served;
    // Every message of every node under "/users" with its declared roles. Monitors stay out: a
    // monitor's notices would interleave with the replies the client reads.
    std::ostringstream rows;
    served.users->inspectMessages(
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
        served.run("matrix", "{\"accounts\":" + jsonAccounts(served.accounts) + ",\"rows\":[" + rows.str() + "]}");
    EXPECT_EQ(out.find("mismatch"), std::string::npos) << out;
    RecordProperty("matrix", out.substr(out.rfind("checked")));
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(out, counts, std::regex("checked ([0-9]+) refused ([0-9]+) closed ([0-9]+)"))) << out;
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
