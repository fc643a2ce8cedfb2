#include "ZtEngine/EngineSignals.h"

#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <cerrno>
#include <cstring>

namespace zt::engine {
namespace {

TEST(EngineSignals, ShutdownReasonTexts)
{
    std::string const rootName = [] {
        struct passwd const* entry = ::getpwuid(0);
        return std::string(entry ? entry->pw_name : "0");
    }();
    struct Case {
        SignalInfo info;
        std::string expected;
    };
    Case const cases[] = {
        {{SIGTERM, 1, 0, SI_USER, 0, 0},
         "Received signal SIGTERM from process 1 user " + rootName + " code: sent by user process"},
        {{SIGINT, 42, 0, SI_KERNEL, 0, 0}, "Received signal SIGINT from process 42 user " + rootName + " code: sent by kernel"},
        // A user id the user database does not know is written in decimal.
        {{SIGQUIT, 7, 4000000000u, SI_QUEUE, 0, 0}, "Received signal SIGQUIT from process 7 user 4000000000 code: queue"},
        // An error number follows the user directly; an origin without a text leaves "code: " bare.
        {{SIGTERM, 9, 0, 77, EPERM, 0},
         "Received signal SIGTERM from process 9 user " + rootName + " error \"" + std::strerror(EPERM) + "\" code: "},
        {{SIGHUP, 3, 0, SI_TIMER, 0, 0}, "Received signal 1 from process 3 user " + rootName + " code: timer"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(shutdownReasonText(c.info), c.expected);
}

TEST(EngineSignals, OriginTexts)
{
    std::pair<int, char const*> const cases[] = {
        {0, "sent by user process"}, {1, "exited"},     {2, "signaled"}, {3, "crashed"},
        {4, "trapped"},              {5, "stopped"},    {6, "continued"}, {128, "sent by kernel"},
        {-1, "queue"},               {-2, "timer"},     {-3, "message queue"}, {-4, "asynchronous IO"},
        {99, ""},
    };
    for (auto const& [code, text] : cases)
        EXPECT_EQ(signalOriginText(code), text) << code;
}

void scopedHandlerProbe(int) {}

TEST(EngineSignals, ScopedHandlerRestoresThePreviousAction)
{
    EXPECT_THROW(ScopedSignalHandler(0, scopedHandlerProbe), OsError);
    struct sigaction before {};
    ::sigaction(SIGUSR2, nullptr, &before);
    ASSERT_EQ(before.sa_handler, SIG_DFL);
    {
        ScopedSignalHandler const scoped(SIGUSR2, scopedHandlerProbe);
        struct sigaction during {};
        ::sigaction(SIGUSR2, nullptr, &during);
        EXPECT_EQ(during.sa_handler, scopedHandlerProbe);
    }
    struct sigaction after {};
    ::sigaction(SIGUSR2, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
}

} // namespace
} // namespace zt::engine
