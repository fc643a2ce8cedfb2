// The listening socket when the process runs out of descriptors: the accept error is logged once
// and accepting resumes once descriptors are free again, without spinning.

#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/NativeListener.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include "support/LogCapture.h"
#include "support/NativeTestClient.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace zt {
namespace {

// Forked before the descriptors run out; connects to the port half a second later, holds the connection a while and ends; only system calls after the fork.
pid_t listenerTestClient(std::uint16_t port)
{
    pid_t const pid = ::fork();
    if (pid != 0)
        return pid;
    // Waits until the parent has used up its descriptors.
    struct timespec const before {0, 500000000};
    ::nanosleep(&before, nullptr);
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        ::_exit(2);
    struct timespec const pause {3, 0};
    ::nanosleep(&pause, nullptr);
    ::_exit(0);
}

TEST(NativeListener, OutOfDescriptorsIsLoggedOnceAndAcceptingResumes)
{
    test::LogCapture const log;
    auto const root = ServerManager::create("test");
    auto const connections = root->addChild<FolderNode>(std::make_shared<ConnectionsFolder>());
    auto const context = net::IoContext::create();
    auto const pool = std::make_shared<WorkerThreadPool>(1);
    auto const listener = std::make_shared<NativeListener>(connections, context, pool, "127.0.0.1", 0);
    listener->start();
    context->start(1);

    pid_t const client = listenerTestClient(listener->port());
    test::ChildProcess guard(client);

    // Fill the descriptor table below a lowered soft limit.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> filler;
    int const probe = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(probe, 0);
    struct rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(probe) + 64;
    ::close(probe);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
        filler.push_back(fd);

    for (int i = 0; i < 300 && listener->acceptErrors() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::uint64_t const errors = listener->acceptErrors();

    for (int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_GE(errors, 1u);

    for (int i = 0; i < 500 && connections->totalChildren() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string logged;
    for (auto const& entry : log.entries())
        logged += entry.module + ": " + entry.text + "\n";
    EXPECT_EQ(connections->totalChildren(), 1u) << logged;
    EXPECT_EQ(log.find("Connection accept error: ").size(), 1u);

    listener->stop();
    test::closeConnectionsAndStop(connections, pool, context);
}

} // namespace
} // namespace zt
