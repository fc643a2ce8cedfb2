// Stopping the service at each stage of its start, with a module that waits on a latch.

#include "support/ServiceProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace zt::test {
namespace {

TEST(ServiceStop, SignalAtEachStageOfTheStart)
{
    struct Case {
        char const* stage;  // where the module waits; empty: no latch, stop once ready
        int signals;
        char const* expected; // one text of the stop path that this case goes through
    };
    Case const cases[] = {
        // Still building the tree: the blocked signal waits until the I/O threads read it.
        {"create", 1, "Server is shutting down"},
        // The stop waits for the module's init; the init thread then gives up its final step.
        {"init", 1, "LoadModule exiting due to shutdown request"},
        // The stop is handed to the init thread, which carries it out after the final step.
        {"final", 1, "Deferring stop during final initialization"},
        {"", 1, "Starting server shutdown"},
        // A second signal during the stop asks a fast stop and still ends cleanly.
        {"", 2, "Server is shutting down"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string("stage '") + c.stage + "', signals " + std::to_string(c.signals));
        ServiceRoot root;
        std::uint16_t const port = freeServicePort();
        std::string const latch = root.file("latch");
        ServiceProcess service(root, {"--set", "/sys/base-port=" + std::to_string(port)},
                               {std::string("ZT_TEST_LATCH_STAGE=") + c.stage, "ZT_TEST_LATCH_FILE=" + latch},
                               ZT_LATCH_SERVICE_BIN);
        if (*c.stage) {
            ASSERT_TRUE(service.waitForOutput(std::string("Latch reached: ") + c.stage)) << service.output();
        } else {
            ASSERT_TRUE(service.waitForOutput("successfully loaded")) << service.output();
            ASSERT_TRUE(service.waitForOutput("is running and listening")) << service.output();
        }
        for (int i = 0; i < c.signals; ++i)
            service.signal(SIGTERM);
        if (std::string(c.stage) == "init" || std::string(c.stage) == "final") {
            // The latch opens only once the stop is under way: a fixed pause lost the race on a
            // slow run (a sanitizer build), and the init stage was then stopped as a final one.
            EXPECT_TRUE(service.waitForOutput("Starting server shutdown")) << service.output();
        } else {
            // Before the tree exists the signal waits, blocked, until the I/O threads read it.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        writeFile(latch, "open");
        EXPECT_EQ(service.waitExit(10), 0) << service.output();
        std::string const output = service.output();
        EXPECT_NE(output.find(c.expected), std::string::npos) << output;
        EXPECT_NE(output.find("Server is shutting down"), std::string::npos) << output;
    }
}

} // namespace
} // namespace zt::test
