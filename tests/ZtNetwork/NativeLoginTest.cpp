// The login road over a real socket: a Python client of its own (socket, struct, hashlib) logs in
// to a listener whose connection nodes serve "hello" and "login", and meets every refusal.

#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/NativeListener.h"
#include "ZtNetwork/NativeTlsContext.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SessionNode.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtUtils/Crypto/KeyHash.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include "../support/LogCapture.h"
#include "support/TestCertificates.h"
#include "support/NativeTestClient.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include <unistd.h>

namespace zt::test {
namespace {

class Served {
public:
    Served()
    {
        root = ServerManager::create("test");
        users = UsersFolder::create(root);
        users->setGroupRoles("Analysts", "sdk.meta");
        users->setLockout(3, 600);
        for (char const* name : {"alice", "bob", "carol", "dave"}) {
            auto account = users->addAccount(name);
            account->setGroups("Analysts");
            std::string const password = std::string(name) + " pw";
            account->setPassword(sha256Hex(password), true);
        }
        connections = root->addChild<FolderNode>(std::make_shared<ConnectionsFolder>());
        context = net::IoContext::create();
        pool = std::make_shared<WorkerThreadPool>(4);
        listener = std::make_shared<NativeListener>(connections, context, pool, "127.0.0.1", 0);
        listener->start();
        context->start(2);
    }
    void stop()
    {
        listener->stop();
        if (tlsListener)
            tlsListener->stop();
        closeConnectionsAndStop(connections, pool, context);
        context->reset();
    }

    ~Served() { stop(); }

    // A TLS listener beside the plain one: the service certificate, a pinned peer in trustpeers.
    void startTls()
    {
        std::string const certFile = dir.file("logdecoder_cert.pem");
        net::createCertificateFile(certFile);
        std::filesystem::create_directory(dir.path() / "trustpeers");
        pinned = makeCertificate("pinned peer");
        writeFile(dir.file("trustpeers/pinned.pem"), pinned.certPem());
        auto const rekeyed = makeCertificate("pinned peer");
        auto const child = makeCertificate("child", &pinned);
        std::pair<char const*, TestCertificate const*> const clients[] = {
            {"pinned", &pinned}, {"rekeyed", &rekeyed}, {"child", &child}};
        for (auto const& [name, made] : clients) {
            writeFile(dir.file(std::string(name) + ".crt"), made->certPem());
            writeFile(dir.file(std::string(name) + ".key"), made->keyPem());
        }
        trust = std::make_shared<AtomicTrustPeerList>();
        trust->initFromDirectory(dir.file("trustpeers"));
        tlsListener = std::make_shared<NativeListener>(connections, context, pool, "127.0.0.1", 0,
                                                       net::makeNativeTlsContext(certFile, certFile,
                                                                                 dir.file("truststore")),
                                                       trust);
        tlsListener->start();
    }

    // The client's environment for TLS with the named certificate (none: no certificate).
    std::string tlsClient(std::string const& name) const
    {
        std::string environment = "LOGIN_TLS=1";
        if (!name.empty())
            environment += " LOGIN_TLS_CERT='" + dir.file(name + ".crt") + "' LOGIN_TLS_KEY='" + dir.file(name + ".key") + "'";
        return environment;
    }

    std::string run(char const* mode, std::string const& environment = {})
    {
        std::string script = ZT_TEST_SOURCE_DIR;
        script += "/support/login_client.py";
        std::uint16_t const port = environment.empty() ? listener->port() : tlsListener->port();
        return runCommand(environment + " timeout 60 python3 '" + script + "' " + std::to_string(port) + " " + mode +
                          " 2>&1");
    }

    ServerManagerPtr root;
    UsersFolderPtr users;
    FolderNodePtr connections;
    net::IoContextPtr context;
    std::shared_ptr<WorkerThreadPool> pool;
    std::shared_ptr<NativeListener> listener;
    TempDir dir;
    TestCertificate pinned;
    std::shared_ptr<AtomicTrustPeerList> trust;
    std::shared_ptr<NativeListener> tlsListener;
};

TEST(NativeLogin, PythonClientLogsInAndMeetsEveryRefusal)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    Served served;
    LogCapture log;
    // Runs the client with a pipe both ways: after its login line the test looks at the session.
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    std::string script = ZT_TEST_SOURCE_DIR;
    script += "/support/login_client.py";
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::dup2(fromChild[1], 2);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        std::string const port = std::to_string(served.listener->port());
        ::execlp("timeout", "timeout", "60", "python3", script.c_str(), port.c_str(), "main", nullptr);
        ::_exit(127);
    }
    ChildProcess child(pid);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    FILE* out = ::fdopen(fromChild[0], "r");
    std::vector<std::string> lines;
    char buffer[4096];
    std::string sidText;
    while (sidText.empty() && std::fgets(buffer, sizeof(buffer), out)) {
        std::string line(buffer);
        line.pop_back();
        lines.push_back(line);
        std::smatch sid;
        if (std::regex_search(line, sid, std::regex("^right sid=([0-9]+) ")))
            sidText = sid[1].str();
    }
    ASSERT_FALSE(sidText.empty()) << ::testing::PrintToString(lines);

    // The session the forged login made holds alice's own rights and nothing the client added.
    auto const session = std::dynamic_pointer_cast<SessionNode>(
        served.root->getNode(static_cast<std::uint32_t>(std::stoul(sidText)), true));
    ASSERT_NE(session, nullptr);
    auto const security = session->getSecurity();
    EXPECT_EQ(security->getAuthType(), "kestrovane");
    EXPECT_EQ(security->getRoles(), (std::set<std::string>{"alice.owner", "everyone", "sdk.meta"}));
    EXPECT_FALSE(session->getParams().exists("client-ip"));
    EXPECT_FALSE(session->getParams().exists("group"));
    EXPECT_EQ(::write(toChild[1], "\n", 1), 1);
    ::close(toChild[1]);
    while (std::fgets(buffer, sizeof(buffer), out)) {
        std::string line(buffer);
        line.pop_back();
        lines.push_back(line);
    }
    std::fclose(out);
    EXPECT_EQ(child.waitFor(60), 0);

    std::string const invalid = "error 123 Invalid username or password";
    std::string const expected =
        "id pversion=98 trusted=false route=True\n"
        "hello authType=kestrovane field=username,password hash=True gsalt=32\n"
        "wrong " + invalid + "\n"
        "lower " + invalid + "\n"
        "right sid=" + sidText + " authType=kestrovane majorVersion=12 minorVersion=4 uuid=True\n"
        "again error 115 Login timeout has expired or hello was never called\n"
        "unknown hello kestrovane 64\n"
        "unknown " + invalid + "\n"
        "none " + invalid + "\n"
        "neither error 112 The parameter \"username\" or \"accessToken\" is required for the hello message\n"
        "ls error 110 Message ls is only available through a channel\n";
    // The handles in the last lines depend on the tree: those are compared by their start.
    ASSERT_EQ(lines.size(), 17u) << ::testing::PrintToString(lines);
    std::istringstream want(expected);
    std::size_t i = 0;
    for (std::string line; std::getline(want, line) && i < 11; ++i)
        EXPECT_EQ(lines[i], line);
    EXPECT_EQ(lines[11].rfind("foreign error 102 Message handle (", 0), 0u) << lines[11];
    EXPECT_EQ(lines[12].rfind("deeper error 104 ", 0), 0u) << lines[12];
    EXPECT_EQ(lines[13], "ping {'x': '1'}");
    EXPECT_EQ(lines[14], "locked error 110 Maximum login failures have been reached.  Logins have been disabled for "
                         "600 seconds.");
    EXPECT_EQ(lines[15], "id pversion=98 trusted=false route=True");
    EXPECT_EQ(lines[16], "no hello error 115 Login timeout has expired or hello was never called");

    // Counts: alice's two failures were cleared by her login, and the two logins without a challenge
    // after it count; carol has one (no password); bob is locked.
    auto account = [&](char const* name) {
        return ServerNode::cast<UserFolder>(served.root->getFolderPath(std::string("/users/accounts/") + name, true));
    };
    EXPECT_EQ(account("alice")->getLoginFailures(), 2u);
    EXPECT_EQ(account("carol")->getLoginFailures(), 1u);
    EXPECT_EQ(account("bob")->getLoginFailures(), 3u);
    EXPECT_FALSE(log.find("Failed login attempt for nonexistent user 'nobody'").empty());
}

TEST(NativeLogin, LockWithoutTimeHasNoSecondsAndUserNamesCannotForgeLogLines)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    Served served;
    LogCapture log;
    served.users->setLockout(3, 0);
    auto const dave = ServerNode::cast<UserFolder>(served.root->getFolderPath("/users/accounts/dave", true));
    for (int i = 0; i < 3; ++i)
        dave->attemptLogin(3, 0, std::chrono::system_clock::now(), [] { return UserFolder::Verdict::Refused; });
    EXPECT_EQ(served.run("locked"),
              "id pversion=98 trusted=false route=True\n"
              "dave error 110 Maximum login failures have been reached.  Logins have been disabled.\n"
              "forger error 123 Invalid username or password\n");
    // A line feed in a user name never starts a log line of its own.
    EXPECT_EQ(log.find("Failed login attempt for nonexistent user 'eve\\nINFO' from").size(), 1u);
    for (auto const& entry : log.entries())
        EXPECT_EQ(entry.text.find('\n'), std::string::npos) << entry.text;
}

TEST(NativeLogin, FullRequestQueueRefusesAtOnceAndReadingGoesOn)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    Served served;
    served.pool->resize(1);
    std::promise<void> release;
    std::shared_future<void> const released = release.get_future().share();
    served.pool->schedule([released] { released.wait(); });
    for (int i = 0; i < 1001; ++i)
        served.pool->schedule([] {});
    for (int i = 0; i < 500 && served.pool->pending() < 1001; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string const busy = served.run("ping");
    std::string const refusal =
        "ping error 133 The request queue (1001, active 1) is currently full, please try again later.  ";
    EXPECT_EQ(busy.rfind("id pversion=98", 0), 0u) << busy;
    EXPECT_NE(busy.find(refusal), std::string::npos) << busy;
    release.set_value();
    served.pool->wait();
    EXPECT_EQ(served.run("ping"), "id pversion=98 trusted=false route=True\nping {'x': '1'}\n");
}

TEST(NativeLogin, AClientThatDoesNotReadHearsOfTheFullQueueOnceAndOthersAreServed)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    Served served;
    std::string const out = served.run("flood");
    EXPECT_NE(out.find("other {'x': '1'}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("refusals 137 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("answered True\n"), std::string::npos) << out;
}

// A target for channels: "touch" needs a role the analysts have, "secret" one they lack; "vanish"
// takes the node out of the tree.
class Probe : public ServerNode {
public:
    explicit Probe(std::string name) : ServerNode(std::move(name), "", 0x1000000000ull)
    {
        auto answer = [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            ++calls;
            request.reply(response);
            response.setResponse("done");
            sendResponse(channel, response);
        };
        registerMessage("touch", "sdk.meta", "Touches the probe", answer, 0);
        registerMessage("secret", "sys.manage", "Needs a role nobody here has", answer, 0);
        registerMessage(
            "vanish", "sdk.meta", "Leaves the tree",
            [this, answer](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
                remove(std::nothrow);
                answer(request, response, std::move(channel));
            },
            0);
    }
    std::string getTypeString() const override { return "probe"; }
    std::atomic<int> calls{0};
};

TEST(NativeRoutes, EveryWayOffTheRouteIsAnsweredAndNothingReachesTheTargetUnchecked)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    Served served;
    served.users->setGroupRoles("Operators", "connections.manage");
    ServerNode::cast<UserFolder>(served.root->getFolderPath("/users/accounts/carol", true))->setGroups("Operators");
    auto const probe = std::make_shared<Probe>("probe");
    served.root->addChild(probe);
    served.root->addChild(std::make_shared<Probe>("gone"));
    auto const vault = std::make_shared<Probe>("vault");
    for (char const* message : {"touch", "vanish", "help", "info", "mon", "stopMon"})
        vault->setRoles(message, "sys.manage");
    served.root->addChild(vault);
    LogCapture log;
    std::string const out = served.run("routes");
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("id ", 0) != 0)
            lines.push_back(line);
    // Lines that name handles are compared by their start.
    std::pair<char const*, char const*> const expected[] = {
        {"denied channel error 110 User \"alice\" does not have any matching security roles to open a channel to "
         "/vault.",
         ""},
        {"touch done", ""},
        {"session ping {}", ""},
        {"session ls error 110 Message ls is only available through a channel", ""},
        {"unknown session error 104 ", ""},
        {"foreign session error 102 Cannot forward message to a session that does not belong to this connection", ""},
        {"foreign channel error 102 Cannot forward message to a channel that does not belong to this session", ""},
        {"not a channel error 102 Cannot deliver message to channel, handle (", ") is not a valid channel"},
        {"other target error 102 Message target is not equal to channel's target", ""},
        {"beyond target error 102 Standard channels cannot route beyond target node", ""},
        {"missing role error 110 User 'alice' does not have the required permission to send message 'secret'.  This "
         "message requires one or more of the following role(s): sys.manage.",
         ""},
        {"vanish done", ""},
        {"target gone error 101 The target node (", ") does not exist"},
        {"offset past the end done", ""},
        {"after cancel {'x': '1'}", ""},
        {"cancelled channel error 104 ", ""},
        {"whoAmI {'authType': 'kestrovane', 'username': 'alice', 'permissions': 'alice.owner,everyone,sdk.meta', "
         "'groups': 'Analysts', 'queryPrefix': '', 'queryTimeout': '60', 'threshold': '0'}",
         ""},
        {"forced close Success", ""},
        {"notice 116 True Session ", " was forcibly closed by user 'carol' from session "},
        {"closed session error 104 ", ""},
    };
    ASSERT_EQ(lines.size(), std::size(expected)) << out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(expected[i].first, 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(expected[i].second), std::string::npos) << lines[i];
    }
    // Two touches reached the probe; the refused and the cancelled requests did not.
    EXPECT_EQ(probe->calls.load(), 2);
    std::size_t audited = 0;
    for (auto const& entry : log.find("has no permission to send message secret"))
        audited += entry.level == LogLevel::Audit;
    EXPECT_EQ(audited, 1u);
    EXPECT_EQ(lines.back().find("\n"), std::string::npos);
}

// Sessions and audit lines of the TLS port: the same login over TLS; a pinned client certificate makes
// the connection trusted, and only then do a hello's group and role make a trusted session.
TEST(NativeLoginTls, LoginAndTrustOverTls)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    Served served;
    served.startTls();
    std::string const tls = served.tlsClient("");
    std::string const pinned = served.tlsClient("pinned");
    std::string const login = served.run("login", tls);
    EXPECT_EQ(login.rfind("id pversion=98 trusted=false route=True\nright sid=", 0), 0u) << login;
    EXPECT_NE(login.find(" authType=kestrovane majorVersion=12 minorVersion=4 uuid=True\n"), std::string::npos) << login;

    // Untrusted: the authorisation information is ignored and a password challenge follows.
    EXPECT_EQ(served.run("trusted", tls), "id pversion=98 trusted=false route=True\n"
                                          "empty None\n"
                                          "trusted challenge kestrovane\n");
    std::string const trusted = served.run("trusted", pinned);
    EXPECT_EQ(trusted.rfind("id pversion=98 trusted=true route=True\n"
                            "empty error 112 The parameter \"username\" is required for a trusted hello\n"
                            "trusted sid=",
                            0),
              0u)
        << trusted;
    EXPECT_NE(trusted.find(" authType=trusted\n"), std::string::npos) << trusted;
}

// Trust is the identity of the presented certificate with a pinned one; chains play no part.
TEST(NativeLoginTls, TrustMatrix)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    Served served;
    served.startTls();
    struct Case {
        char const* client;
        bool tls;
        bool trusted;
    };
    Case const cases[] = {
        {"plain TCP", false, false}, {"", true, false}, {"pinned", true, true}, {"rekeyed", true, false}, {"child", true, false}};
    for (Case const& c : cases) {
        std::string const out = served.run("ping", c.tls ? served.tlsClient(c.client) : std::string());
        EXPECT_EQ(out, std::string("id pversion=98 trusted=") + (c.trusted ? "true" : "false") +
                           " route=True\nping {'x': '1'}\n")
            << c.client;
    }
}

TEST(NativeLoginTls, AFailedHandshakeIsAuditedOnceAndLeavesNoNode)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    Served served;
    served.startTls();
    LogCapture log;
    runCommand("timeout 20 python3 -c \"import socket; s=socket.create_connection(('127.0.0.1'," +
               std::to_string(served.tlsListener->port()) +
               ")); s.sendall(b'GET / HTTP/1.0\\r\\n\\r\\n'); s.recv(100)\" 2>/dev/null; true");
    auto audited = [&] {
        std::size_t count = 0;
        for (auto const& entry : log.find("Could not establish a SSL session ("))
            count += entry.level == LogLevel::Audit;
        return count;
    };
    for (int i = 0; i < 400 && (audited() == 0 || served.connections->totalChildren() != 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(audited(), 1u);
    EXPECT_EQ(served.connections->totalChildren(), 0u);
}

} // namespace
} // namespace zt::test
