// The program's command line, run as a child on a fresh data root.

#include "support/ServiceProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace zt::test {
namespace {

bool rootIsEmpty(ServiceRoot const& root)
{
    return std::filesystem::is_empty(root.root());
}

TEST(ServiceCommandLine, HelpVersionAndParseErrors)
{
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        char const* expected; // a regular expression over the whole output
    };
    Case const cases[] = {
        // The help lists the nine options in order and ends the process with 1.
        {{"-h"},
         1,
         "Allowed options:[\\s\\S]*--help[\\s\\S]*--console[\\s\\S]*--version[\\s\\S]*--install[\\s\\S]*"
         "--uninstall[\\s\\S]*--stopwhenready[\\s\\S]*--set[\\s\\S]*--runas[\\s\\S]*--process-core-file[\\s\\S]*"},
        // One version line.
        {{"-v"},
         0,
         "Version: \\d+\\.\\d+\\.\\d+\\.\\d+-0\\.\\d+\\.[0-9a-f]{9}  Revision: [0-9a-f]{9}  Build Date: [A-Z][a-z]{2} "
         "\\d{1,2} \\d{4}\n"},
        {{"--no-such-option"}, 1, "error: [^\n]*no-such-option[\\s\\S]*"},
        // "set" as the last word lacks its value.
        {{"--set"}, 1, "error: [^\n]*set[\\s\\S]*"},
        {{"--install"}, 1, "[^\n]*not available yet\n"},
        {{"--process-core-file", "core.1"}, 1, "[^\n]*not available yet\n"},
    };
    for (Case const& c : cases) {
        ServiceRoot root;
        ServiceProcess process(root, c.arguments);
        EXPECT_EQ(process.waitExit(10), c.exitCode) << c.arguments[0];
        EXPECT_TRUE(std::regex_match(process.output(), std::regex(c.expected))) << c.arguments[0] << ":\n"
                                                                                 << process.output();
        EXPECT_TRUE(rootIsEmpty(root)) << c.arguments[0] << " touched the data root";
    }
}

TEST(ServiceCommandLine, HelpKeepsTheOptionOrder)
{
    ServiceRoot root;
    ServiceProcess process(root, {"--help"});
    ASSERT_EQ(process.waitExit(10), 1);
    std::string const text = process.output();
    std::size_t last = 0;
    for (char const* option : {"--help", "--console", "--version", "--install", "--uninstall", "--stopwhenready",
                               "--set", "--runas", "--process-core-file"}) {
        std::size_t const at = text.find(option);
        ASSERT_NE(at, std::string::npos) << option;
        EXPECT_GT(at, last) << option;
        last = at;
    }
}

} // namespace
} // namespace zt::test
