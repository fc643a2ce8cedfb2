#include "ZtUtils/FlattenToString.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace zt {
namespace {

TEST(FlattenToStringTest, JoinsNonEmptyElements)
{
    struct Case {
        std::vector<std::string> items;
        char const* expected;
    } const cases[] = {
        {{}, ""},                 // empty range
        {{"a"}, "a"},             // one element, no separator
        {{"a", "", "b"}, "a|b"},  // empty elements leave no doubled separator
        {{"", "", ""}, ""},       // only empty elements
        {{"", "x"}, "x"},         // leading empty element
    };
    for (auto const& c : cases)
        EXPECT_EQ(flattenToString(c.items.begin(), c.items.end(), "|"), c.expected);
    std::set<std::string> const names{"b", "a", ""};
    EXPECT_EQ(flattenToString(names.begin(), names.end(), std::string(", ")), "a, b");
    char const* const literals[] = {"x", "y"};
    EXPECT_EQ(flattenToString(std::begin(literals), std::end(literals), '+'), "x+y");
}

} // namespace
} // namespace zt
