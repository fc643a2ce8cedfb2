// Parse-rule search (candidates, precedence, windows, patterns) and the parse-rules scanner (groups
// by device type, captures, fixed meta, per-session de-duplication).

#include "support/ParseFixture.h"
#include "support/ScannerFakes.h"

#include "ZtParse/ParseRulesScanningParser.h"

#include <gtest/gtest.h>

namespace zt::test {
namespace {

using lumivane::ParseRule;
using lumivane::ParseRules;
using Added = std::vector<std::string>;
using Handle = ParseRule::MetaHandle;

ParseRule rule(std::string id, std::vector<std::string> literals, ParseRule::Pattern pattern,
               std::vector<Handle> captures, std::vector<Handle> meta = {}, uint16_t order = 0, bool stop = false,
               std::pair<uint64_t, uint64_t> extents = {0, 65535})
{
    return ParseRule(std::move(id), order, stop, std::move(literals), std::move(pattern), std::move(captures),
                     std::move(meta), extents);
}

Handle key(std::string name, ZtVariantFormat format = ztText, std::string value = "")
{
    return Handle{std::move(name), format, std::move(value), 0};
}

class ParseRulesScannerTest : public ::testing::Test {
protected:
    /// A scanner over device files given as (device type, rules).
    void load(std::vector<std::pair<std::string, ParseRules>> files)
    {
        std::vector<ParseRulesScanningParser::DeviceRules> devices;
        for (auto& [type, rules] : files) {
            devices.push_back({type, std::make_shared<ParseRules const>(std::move(rules))});
        }
        _scanner = std::make_unique<ParseRulesScanningParser>(_state, [devices] { return devices; });
        _scanner->setMetaCallbacks(&_callbacks);
        _scanner->parserInit();
    }

    /// The meta of one event as "key=value", keys by name.
    Added scan(std::string const& text, std::optional<std::string> deviceType = std::nullopt)
    {
        _scanner->sessionInit(++_session);
        if (deviceType) {
            _state->handleMeta(ScanningParserState::DEVICE_TYPE_KEY, Variant(*deviceType, ztText));
        }
        _text = text;
        _callbacks.added.clear();
        _scanner->scanPacketRanges(PacketData(), {TextRange(_text.data(), _text.data() + _text.size())});
        Added named;
        for (auto const& item : _callbacks.added) {
            auto const handle = static_cast<uint32_t>(std::stoul(item.substr(0, item.find('='))));
            for (auto const& [name, registered] : _callbacks.handles) {
                if (registered == handle) {
                    named.push_back(name + item.substr(item.find('=')));
                }
            }
        }
        return named;
    }

    std::shared_ptr<ScanningParserState> _state = std::make_shared<ScanningParserState>(nullptr);
    RecordingCallbacks _callbacks;
    std::unique_ptr<ParseRulesScanningParser> _scanner;
    std::string _text;
    uint64_t _session = 0;
};

TEST_F(ParseRulesScannerTest, Patterns)
{
    struct Case {
        char const* what;
        ParseRule rule;
        std::string text;
        Added expected;
    };
    Case const cases[] = {
        {"an address right after the literal", rule("r", {"src="}, ztIPv4, {key("ip.src", ztIPv4)}),
         "user=x src=10.1.2.3 ok", {"ip.src=10.1.2.3"}},
        {"a blank between literal and address", rule("r", {"src="}, ztIPv4, {key("ip.src", ztIPv4)}),
         "src= 10.1.2.3", {}},
        {"the first separator rules a MAC token", rule("r", {"mac "}, ztMAC, {key("eth.src", ztText)}),
         "mac 00:11:22:33:44:55-66", {"eth.src=00:11:22:33:44:55"}},
        {"a final separator is not part of a number", rule("r", {"took "}, ztFloat64, {key("duration", ztText)}),
         "took 3.25. done", {"duration=3.25"}},
        {"an unsigned number", rule("r", {"port "}, ztUInt16, {key("port", ztText)}), "port 8080/tcp",
         {"port=8080"}},
        {"a number out of range is no match", rule("r", {"port "}, ztUInt16, {key("port", ztText)}), "port 99999",
         {}},
        {"a host name", rule("r", {"host="}, ParseRule::ScanType::HOSTNAME, {key("alias.host")}),
         "host=db-1.example.com, next", {"alias.host=db-1.example.com"}},
        {"not a host name", rule("r", {"host="}, ParseRule::ScanType::HOSTNAME, {key("alias.host")}), "host=-x.com",
         {}},
        {"an e-mail address", rule("r", {"from "}, ParseRule::ScanType::EMAIL, {key("email")}),
         "from bob.smith@example.com.", {"email=bob.smith@example.com"}},
        {"a URI", rule("r", {"url="}, ParseRule::ScanType::URI, {key("url")}), "url=http://x.org/a?b=c ok",
         {"url=http://x.org/a?b=c"}},
        {"a regular expression with groups", rule("r", {"login "}, boost::regex("(\\w+) from (\\S+)"), {key(""), key("user.dst"), key("host.src")}),
         "login alice from ws-7 ok", {"user.dst=alice", "host.src=ws-7"}},
        {"more groups than capture keys", rule("r", {"login "}, boost::regex("(\\w+) (\\w+)"), {key(""), key("user.dst")}),
         "login alice bob", {"user.dst=alice"}},
        {"a regular expression before its literal", rule("r", {" logged in"}, boost::regex("(\\w+)"), {key(""), key("user.dst")}, {}, 0, false, {20, 0}),
         "user carol logged in", {"user.dst=user"}},
        {"both extents 0 leave no window: no match", rule("r", {"x="}, boost::regex(".*"), {key("user.dst")}, {}, 0, false, {0, 0}),
         "x=1 -0 +0", {}},
        {"no pattern and fixed meta", rule("r", {"denied"}, ParseRule::ScanType::NONE, {}, {key("action", ztText, "deny")}),
         "access denied", {"action=deny"}},
        {"no pattern and no fixed meta never matches", rule("r", {"denied"}, ParseRule::ScanType::NONE, {}),
         "access denied", {}},
        {"a regular expression too complex for the text is no match", rule("r", {"q="}, boost::regex("(a*)*(b|c)*(a*)*d"), {key("user.dst")}),
         "q=" + std::string(60, 'a'), {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        load({{"cisco", {c.rule}}});
        EXPECT_EQ(scan(c.text, "cisco"), c.expected);
    }
}

TEST(ParseRuleSearchTest, AnInnerLiteralOfALongerOneIsNoCandidate)
{
    // Literals ab and xab of one rule: at "xab" only the longer literal anchors the rule.
    ParseRules const rules{rule("r", {"ab", "xab"}, boost::regex("(\\d)"), {key("id")})};
    ScanResult result(0);
    std::vector<ScanToken> tokens;
    for (auto const& literal : rules[0].literals) {
        tokens.emplace_back(0, 0, std::string_view(literal), 0u, &result);
    }
    PacketLexer lexer;
    for (auto const& token : tokens) {
        lexer.addToken(token);
    }
    lexer.build(std::make_shared<ScanTreeFactory>());
    std::string const text = "xab1 ab2";
    PacketData const packet = textPacket(text);
    std::vector<std::pair<int, int>> anchors;
    SearchParseRules(0, rules, lexer, packet, [&](ParseRuleMatchInfo const& info) {
        anchors.emplace_back(info.literalEnd, info.literalLength);
    });
    std::sort(anchors.begin(), anchors.end());
    EXPECT_EQ(anchors, (std::vector<std::pair<int, int>>{{2, 3}, {6, 2}}));
}

TEST_F(ParseRulesScannerTest, PrecedenceAndStop)
{
    struct Case {
        char const* what;
        bool stop;
        Added expected;
    };
    Case const cases[] = {
        {"the ordered rule stops the others", true, {"action=first"}},
        {"without stop both match, the ordered one first", false, {"action=first", "action=second"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        load({{"cisco",
               {rule("late", {"b"}, ParseRule::ScanType::NONE, {}, {key("action", ztText, "second")}),
                rule("early", {"a"}, ParseRule::ScanType::NONE, {}, {key("action", ztText, "first")}, 5, c.stop)}}});
        EXPECT_EQ(scan("b a", "cisco"), c.expected);
    }
}

TEST_F(ParseRulesScannerTest, GroupsByDeviceType)
{
    load({{"default", {rule("d", {"u="}, boost::regex("\\w+"), {key("user.dst")})}},
          {"cisco", {rule("c", {"u="}, boost::regex("\\w+"), {key("user.src")})}}});
    EXPECT_EQ(scan("u=ann", "cisco"), (Added{"user.src=ann"}));
    // Without a device type the first file's rules apply; "unknown" maps to the "default" file.
    EXPECT_EQ(scan("u=ann"), (Added{"user.dst=ann"}));
    EXPECT_EQ(scan("u=ann", "unknown"), (Added{"user.dst=ann"}));
    EXPECT_EQ(scan("u=ann", "juniper"), Added{});
}

TEST_F(ParseRulesScannerTest, WithoutDeviceFilesNothingIsScanned)
{
    load({});
    EXPECT_EQ(_scanner->groupCount(), 0u);
    EXPECT_EQ(scan("u=ann"), Added{});
    EXPECT_EQ(scan("u=ann", "cisco"), Added{});
}

TEST_F(ParseRulesScannerTest, ValuesOncePerKeyAndSessionAndCapturesAreConsumed)
{
    load({{"cisco", {rule("r", {"u="}, boost::regex("\\w+"), {key("user.dst")}),
                     rule("s", {"s="}, boost::regex("\\w+"), {key("user.src")})}}});
    EXPECT_EQ(scan("u=ann u=ann s=ann", "cisco"), (Added{"user.dst=ann", "user.src=ann"}));
    // Captured text is parsed text for the scanners after this one.
    TextRange const payload(_text.data(), _text.data() + _text.size());
    Added open;
    for (auto const& range : _state->getOpenRanges(payload)) {
        open.emplace_back(range.begin(), range.end());
    }
    EXPECT_EQ(open, (Added{"u=", " u=", " s="}));
}

TEST_F(ParseRulesScannerTest, BadContentIsSkippedAtInitialisation)
{
    LogCapture log;
    load({{"cisco",
           {rule("r", {"u=", std::string(300, 'x')}, boost::regex("\\w+"), {key("")},
                 {key("port", ztUInt16, "not a port"), key("action", ztText, "seen")})}}});
    EXPECT_EQ(_scanner->tokenCount(), 1u);
    EXPECT_TRUE(log.sink->has("Parser PARSERULESCAN cannot not register meta key port of type UInt16 with "
                              "incompatible default value 'not a port'"));
    // The empty capture key neither adds meta nor marks its text parsed.
    EXPECT_EQ(scan("u=ann", "cisco"), (Added{"action=seen"}));
    TextRange const payload(_text.data(), _text.data() + _text.size());
    EXPECT_EQ(_state->getOpenRanges(payload).size(), 1u);
}

} // namespace
} // namespace zt::test
