// Splitting built-in manual pages into titled sections.

#include "ZtUtils/Grammar/ParseManPage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Sections = std::map<std::string, std::string>;

Sections split(std::string const& text)
{
    Sections out;
    for (auto const& [title, body] : zt::ParseManPage(text.data(), text.size())) {
        // Views point into the page.
        EXPECT_TRUE(body.empty() || (body.data() >= text.data() && body.data() + body.size() <= text.data() + text.size()));
        out.emplace(title, std::string(body));
    }
    return out;
}

struct PageCase {
    char const* comment;
    std::string page;
    Sections sections;
};

class ManPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(ManPage, Sections)
{
    EXPECT_EQ(split(GetParam().page), GetParam().sections) << GetParam().comment;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ManPage,
    ::testing::Values(
        PageCase{"two sections, a deeper title inside the second",
                 "# Name\n\ntext\n## Messages\nmore\n### Detail\nline",
                 {{"", "text"}, {"Messages", "more\n### Detail\nline"}}},
        PageCase{"the first title may follow two marks; titles are trimmed",
                 "## First\nbody\n##   Second  \t\nsecond body\n",
                 {{"", "body"}, {"Second", "second body\n"}}},
        PageCase{"a section that starts with the next title is empty",
                 "# Name\n\n## Empty\n## Full\nx",
                 {{"", ""}, {"Empty", ""}, {"Full", "x"}}},
        PageCase{"a repeated title replaces the earlier section",
                 "# N\na\n## T\nb\n## T\nc",
                 {{"", "a"}, {"T", "c"}}},
        PageCase{"a title at the very end has no text", "# N\na\n## Last\n", {{"", "a"}, {"Last", ""}}},
        PageCase{"a title line without its line feed ends the page", "# N\na\n## Cut", {{"", "a"}}},
        PageCase{"\"##\" at the end of the page stops", "# N\na\n##", {{"", "a"}}},
        PageCase{"\"##\" inside a line does not start a section", "# N\na ## b\n#x\n", {{"", "a ## b\n#x\n"}}},
        PageCase{"the first title is not used", "# Ignored\nonly", {{"", "only"}}},
        PageCase{"no line feed at all", "# N", {}},
        PageCase{"empty page", "", {}},
        PageCase{"a lone line feed", "\n", {}}));

} // namespace
