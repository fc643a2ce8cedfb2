#include "support/ParseFixture.h"

#include "ZtParse/PostParser.h"

namespace zt::test {
namespace {

class PostParserTest : public ManagerFixture {
protected:
    std::vector<std::string> alerts(MemPageCollectionV<Meta>& metas)
    {
        std::vector<std::string> out;
        for (auto& meta : metas) {
            if (meta.getType() == "alert") {
                out.push_back(valueText(meta));
            }
        }
        return out;
    }

    std::vector<std::string> alertsFor(std::vector<std::string> const& rules, uint32_t word, uint32_t flags,
                                       uint32_t streamFlags = 0)
    {
        _manager.setNetRules(rules);
        auto metas = _pool.collection();
        SessionData& session = newSession(flags);
        session.ruleHits = word;
        session.streams[0].flags = streamFlags;
        session.streams[1].flags = streamFlags;
        _manager.parse(session, metas);
        return alerts(metas);
    }
};

TEST_F(PostParserTest, NetworkRuleAlerts)
{
    load();
    std::vector<std::string> const three = {"name=first rule=\"a\"", "name=second rule=\"b\" disable",
                                            "name=third rule=\"c\""};
    std::vector<std::string> thirtyTwo;
    for (int i = 1; i <= 32; ++i) {
        thirtyTwo.push_back("name=r" + std::to_string(i) + " rule=\"x\"");
    }
    uint32_t const matches = ParserManager::SESSION_RULE_MATCHES;
    struct Case {
        char const* why;
        std::vector<std::string> const& rules;
        uint32_t word;
        uint32_t flags;
        std::vector<std::string> expected;
    };
    Case const cases[] = {
        {"a disabled rule takes no id", three, 0x6, matches, {"first", "third"}},
        {"no alerts without the rule-match flag", three, 0x6, 0, {}},
        {"all bits with fewer than 32 rules is no match", three, 0xFFFFFFFF, matches, {}},
        // Rule id 32 tests a bit a 32-bit word does not have: bit 0 must not stand in for it.
        {"rule 32 is never matched by a wrapped bit", thirtyTwo, 0x3, matches, {"r1"}},
        {"all bits with 32 rules", thirtyTwo, 0xFFFFFFFF, matches,
         std::vector<std::string>(thirtyTwo.size() - 1, "")},
    };
    for (Case const& c : cases) {
        auto const found = alertsFor(c.rules, c.word, c.flags);
        if (c.expected.size() == 31) {
            ASSERT_EQ(found.size(), 31u) << c.why;
            EXPECT_EQ(found.back(), "r31") << c.why;
        } else {
            EXPECT_EQ(found, c.expected) << c.why;
        }
    }
}

TEST_F(PostParserTest, BadSequencingOnceAndSessionSource)
{
    load();
    _manager.setSessionSource("site=lab");
    auto const found = alertsFor({}, 0, 0, PostParser::STREAM_BAD_SEQUENCING);
    EXPECT_EQ(found, (std::vector<std::string>{"Bad Sequencing"}));

    LogCapture log;
    for (char const* bad : {"novalue", "a=b=c"}) {
        _manager.setSessionSource(bad);
        EXPECT_TRUE(log.sink->has(std::string("Ignoring invalid session source: ") + bad));
        EXPECT_EQ(_manager.getPostParser()->getSessionSource().first, "");
    }
    _manager.setSessionSource("size=5"); // a key of another format
    EXPECT_TRUE(log.sink->has("Session source type 'size' was not recognized or is wrong type, ignoring"));
}

TEST_F(PostParserTest, AlertHandlesFallBackToTheAlertKey)
{
    load();
    PostParser& post = *_manager.getPostParser();
    EXPECT_EQ(post.getAlertHandle(""), post.getAlertHandle());
    uint32_t const own = post.getAlertHandle("threat.name");
    EXPECT_NE(own, 0u);
    EXPECT_NE(own, post.getAlertHandle());
    EXPECT_EQ(post.getAlertHandle("threat.name"), own);
    // "size" is no text key: alerts under it go to "alert", and that choice is remembered.
    EXPECT_EQ(post.getAlertHandle("size"), post.getAlertHandle());
    EXPECT_EQ(post.getAlertHandle("size"), post.getAlertHandle());
}

} // namespace
} // namespace zt::test
