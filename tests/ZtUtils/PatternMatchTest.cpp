// Path patterns: the partial match that keeps the folders on the way to a matching path.

#include "ZtUtils/PatternMatch.h"

#include <gtest/gtest.h>

#include <string>

namespace zt::test {
namespace {

TEST(PatternMatch, PartialMatchKeepsFoldersOnTheWay)
{
    struct Case {
        char const* pattern;
        char const* path;
        bool expected;
    } const cases[] = {
        {"/decoder/stats/*", "/decoder", true},      {"/decoder/stats/*", "/decoder/stats", true},
        {"/decoder/stats/*", "/decoder/config", false}, {"/decoder/stats/*", "/sys", false},
        {"/dec*", "/decoder/anything/below", true},  {"/d?coder/stats", "/decoder/stats/deeper", true},
        {"/**/stats", "/decoder", true},             {"/a/b", "/a/c", false},
        {"", "/a", true},
        // The root's path "/" is on the way to every path.
        {"/decoder/stats/*", "/", true},
        {"/decoder/stats/*", "/decoder/", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.path);
        EXPECT_EQ(isPartialMatch(c.pattern, c.path), c.expected);
    }
}

} // namespace
} // namespace zt::test
