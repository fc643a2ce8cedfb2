// Host names as the validators and the parse-rule patterns read them.

#include "ZtUtils/Grammar/HostnameGrammar.h"

#include <gtest/gtest.h>

#include <string>

namespace zt {
namespace {

TEST(HostnameGrammarTest, Names)
{
    std::string const label63(63, 'a');
    std::string const long255 = label63 + "." + label63 + "." + label63 + "." + std::string(63, 'b');
    struct Case {
        std::string text;
        bool valid;
    };
    Case const cases[] = {
        {"a", true},
        {"example.com", true},
        {"x.y.z", true},
        {"a--b.example", true},
        {"3com.net", true},
        {"HOST-01.Example.ORG", true},
        {long255, true},
        {long255 + "c", false},
        {"-host.com", false},
        {"host-.com", false},
        {"host..com", false},
        {"host.com.", false},
        {".host.com", false},
        {"under_score.com", false},
        {"sp ace.com", false},
        {"caf\xC3\xA9.fr", false},
        {"", false},
        {".", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isRFC1123Hostname(c.text), c.valid);
    }
}

} // namespace
} // namespace zt
