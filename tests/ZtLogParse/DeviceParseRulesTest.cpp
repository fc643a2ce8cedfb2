// Parse rules read from device files: rule elements into records, ranges, strict and lenient
// reading, and the merge of one file's rules into the device's.

#include "ZtLogParse/DefinitionMerge.h"
#include "ZtLogParse/DeviceParseRules.h"
#include "ZtLogParse/LumivaneDefinitions.h"
#include "ZtLogParse/LumivaneFile.h"

#include "ZtCore/Exception.h"
#include "ZtStream/File.h"
#include "ZtUtils/Values/Variant.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/XmlText.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace zt::lumivane;
using zt::lumivane::test::xmlDocument;

std::string describePattern(ParseRule const& rule)
{
    if (auto const* regex = std::get_if<boost::regex>(&rule.pattern))
        return "re:" + regex->str() + ((regex->flags() & boost::regex::icase) ? "/i" : "");
    if (auto const* format = std::get_if<ZtVariantFormat>(&rule.pattern))
        return "fmt:" + zt::Variant::getFormatText(*format);
    return "scan:" + std::to_string(static_cast<int>(std::get<ParseRule::ScanType>(rule.pattern)));
}

// «id order stop [literals] pattern captures(slot=key:format ...) metas(key=value ...) range»
std::string describeRule(ParseRule const& rule)
{
    if (!rule.isEnabled)
        return rule.id + " disabled";
    std::string out = rule.id + " " + std::to_string(rule.order) + (rule.stopOnMatch ? " stop" : "") +
                      (rule.isPartial ? " partial" : "") + " [";
    for (std::size_t i = 0; i < rule.literals.size(); ++i)
        out += (i ? "," : "") + rule.literals[i];
    out += "]";
    if (!rule.isPartial) {
        out += " " + describePattern(rule) + " captures(";
        for (std::size_t i = 0; i < rule.captures.size(); ++i)
            if (!rule.captures[i].key.empty())
                out += std::to_string(i) + "=" + rule.captures[i].key + ":" +
                       zt::Variant::getFormatText(rule.captures[i].format) + " ";
        out += "/" + std::to_string(rule.captures.size()) + ")";
    }
    out += " metas(";
    for (auto const& meta : rule.meta)
        out += meta.key + "=" + meta.value + " ";
    out += ")";
    if (!rule.isPartial)
        out += " " + std::to_string(rule.searchBefore) + ".." + std::to_string(rule.searchAfter);
    return out;
}

struct RuleCase {
    char const* what;
    char const* xml;        // the rule elements, inside one root
    char const* rules;      // the records, separated by " | "
    char const* warning;    // a logged text, empty: none expected
    bool throwsWhenStrict;  // the warning is an error when reading strictly
};

class RuleReader {
public:
    ParseRules read(std::string const& xml, bool strict)
    {
        auto const document = xmlDocument("<DEVICEMESSAGES>" + xml + "</DEVICEMESSAGES>");
        zt::XmlNodeList elements;
        for (auto* node : document->getDocumentElement()->getChildNodes())
            if (node->getNodeType() == zt::XmlNode::ELEMENT)
                elements.push_back(node);
        ParseRules rules;
        loadParseRules(rules, elements, _file, strict);
        return rules;
    }

    static std::string join(ParseRules const& rules)
    {
        std::string out;
        for (auto const& rule : rules)
            out += (out.empty() ? "" : " | ") + describeRule(rule);
        return out;
    }

private:
    LumivaneVariables _variables;
    ParseFile _file{"fw", "", "", &_variables, true, "/content/fw/v20_fwmsg.xml"};
};

TEST(DeviceParseRules, RuleElements)
{
    RuleCase const cases[] = {
        {"regex with two groups, capture out of range",
         R"~(<RULE id="r1" order="7" stop="yes" ignorecase="true"><LITERAL value="user="/><PATTERN regex="(\w+)@(\w+)" range="-5,,+10"/>
            <CAPTURE index="1" key="user.dst"/><CAPTURE index="2" key="domain" format="Text"/><CAPTURE index="3" key="x"/></RULE>)~",
         "r1 7 stop [user=] re:(\\w+)@(\\w+)/i captures(1=user.dst:Text 2=domain:Text /3) metas() 5..10",
         "File fw has RULE with CAPTURE index out of range. Capture ignored.", false},
        {"ParseRule alias with its own child names",
         R"~(<ParseRule name="r2"><Literal value="a"/><Pattern format="IPv4"/><Capture index="0" key="ip.src" format="IPv4"/></ParseRule>)~",
         "r2 0 [a] fmt:IPv4 captures(0=ip.src:IPv4 /1) metas() 0..65535", "", false},
        {"ignorecase on the pattern has no effect",
         R"~(<RULE id="r"><LITERAL value="a"/><PATTERN regex="x" ignorecase="true"/><CAPTURE index="0" key="k"/></RULE>)~",
         "r 0 [a] re:x captures(0=k:Text /1) metas() 0..65535", "", false},
        {"a range on a format pattern is not read",
         R"~(<RULE id="r"><LITERAL value="a"/><PATTERN format="email" range="bogus"/><CAPTURE index="0" key="k"/></RULE>)~",
         "r 0 [a] scan:0 captures(0=k:Text /1) metas() 0..65535", "", false},
        {"no pattern: static meta only, captures never read",
         R"~(<RULE id="r"><LITERAL value="a"/><CAPTURE index="0" key="k"/><META key="m" value="v"/><META key="n" value="w" format="NoSuch"/></RULE>)~",
         "r 0 [a] scan:3 captures(/0) metas(m=v ) 0..65535", "", false},
        {"pattern without regex or format: every capture out of range",
         R"~(<RULE id="r"><LITERAL value="a"/><PATTERN/><CAPTURE index="0" key="k"/><META key="m" value="v"/></RULE>)~",
         "r 0 [a] scan:3 captures(/0) metas(m=v ) 0..65535",
         "File fw has RULE with CAPTURE index out of range. Capture ignored.", false},
        {"disabled: nothing else is read",
         R"~(<RULE id="off" enabled="no"><PATTERN regex="("/></RULE>)~", "off disabled", "", false},
        {"partial without literals", R"~(<RULE id="p" partial="true"><CAPTURE index="0" key="k"/><META key="m" value="1"/><META key="n" value="2"/></RULE>)~",
         "p 0 partial [] metas(m=1 n=2 )", "", false},
        {"an empty id wins over the name", R"~(<RULE id="" name="n"><LITERAL value="a"/></RULE>)~", "",
         "File fw has RULE element with an invalid id.", true},
        {"invalid order uses 0", R"~(<RULE id="r" order="70000"><LITERAL value="a"/><META key="m" value="v"/></RULE>)~",
         "r 0 [a] scan:3 captures(/0) metas(m=v ) 0..65535",
         "File fw has RULE element with invalid 'order' attribute '70000', using default precedence.", false},
        {"a literal without value is skipped",
         R"~(<RULE id="r"><LITERAL/><LITERAL value="b"/><META key="m" value="v"/></RULE>)~",
         "r 0 [b] scan:3 captures(/0) metas(m=v ) 0..65535",
         "File fw has RULE element with LITERAL element that has no value.", true},
        {"no literal", R"~(<RULE id="r"><META key="m" value="v"/></RULE>)~", "",
         "File fw has RULE element with no defined literals.", true},
        {"partial with a pattern", R"~(<RULE id="r" partial="1"><PATTERN regex="x"/></RULE>)~", "",
         "File fw has RULE element with 'partial' attribute true and PATTERN element.", true},
        {"bad regex", R"~(<RULE id="r"><LITERAL value="a"/><PATTERN regex="(x"/></RULE>)~", "",
         "File fw has RULE element in with invalid regex, '", true},
        {"bad range", R"~(<RULE id="r"><LITERAL value="a"/><PATTERN regex="x" range="+10,-5"/></RULE>)~", "",
         "File fw has RULE element with invalid range '+10,-5'.", true},
        {"unsupported format", R"~(<RULE id="r"><LITERAL value="a"/><PATTERN format="TimeT"/></RULE>)~", "",
         "File fw has RULE with a PATTERN with an unsupported type: TimeT", true},
        {"unknown format", R"~(<RULE id="r"><LITERAL value="a"/><PATTERN format="Weird"/></RULE>)~", "",
         "File fw has RULE with a PATTERN with an unknown type: Weird", true},
        {"capture without key", R"~(<RULE id="r"><LITERAL value="a"/><PATTERN regex="x"/><CAPTURE index="0"/><META key="m" value="v"/></RULE>)~",
         "r 0 [a] re:x captures(/1) metas(m=v ) 0..65535", "File fw has RULE element with invalid CAPTURE key attribute.",
         true},
        {"capture with a bad index", R"~(<RULE id="r"><LITERAL value="a"/><PATTERN regex="x"/><CAPTURE index="-1" key="k"/><META key="m" value="v"/></RULE>)~",
         "r 0 [a] re:x captures(/1) metas(m=v ) 0..65535", "File fw has RULE with bad CAPTURE index: '-1'", true},
        {"neither capture nor meta", R"~(<RULE id="r"><LITERAL value="a"/><PATTERN regex="x"/></RULE>)~", "",
         "File fw has RULE with a PATTERN and no CAPTURE or META elements.", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        RuleReader reader;
        zt::test::LogCapture log;
        EXPECT_EQ(RuleReader::join(reader.read(c.xml, false)), c.rules);
        if (*c.warning)
            EXPECT_TRUE(log.contains("LogParse", c.warning));
        else
            EXPECT_TRUE(log.entries().empty()) << log.entries().front().text;
        if (c.throwsWhenStrict) {
            try {
                reader.read(c.xml, true);
                ADD_FAILURE() << "not thrown";
            } catch (zt::Exception const& e) {
                EXPECT_EQ(e.message().substr(0, std::string(c.warning).size()), c.warning);
                EXPECT_EQ(e.code(), 1);
            }
        } else {
            EXPECT_EQ(RuleReader::join(reader.read(c.xml, true)), c.rules);
        }
    }
}

TEST(DeviceParseRules, StrictReadingKeepsTheRulesBeforeTheError)
{
    RuleReader reader;
    auto const document = xmlDocument(R"~(<r><RULE id="a"><LITERAL value="x"/><META key="m" value="v"/></RULE><RULE/></r>)~");
    ParseRules rules;
    zt::XmlNodeList const elements = document->getDocumentElement()->getChildNodes();
    LumivaneVariables variables;
    ParseFile file("fw", "", "", &variables, true, "/x");
    EXPECT_THROW(loadParseRules(rules, elements, file, true), zt::Exception);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].id, "a");
}

struct RuleRangeCase {
    char const* text;
    bool valid;
    std::uint64_t before;
    std::uint64_t after;
};

TEST(DeviceParseRules, Ranges)
{
    RuleRangeCase const cases[] = {
        {"-5,+10", true, 5, 10},      {"before,after", true, 65535, 65535}, {"BEFORE", true, 65535, 0},
        {"+7", true, 0, 7},           {"-7", true, 7, 0},                   {"after", true, 0, 65535},
        {"All", true, 65535, 65535},  {"-5,,+10", true, 5, 10},             {"before,+3", true, 65535, 3},
        {"+10,-5", false, 1, 2},      {"5", false, 1, 2},                   {"-", false, 1, 2},
        {"-70000", false, 1, 2},      {"-1,+2,+3", false, 1, 2},            {"-1,after,", true, 1, 65535},
        {"after,before", false, 1, 2}, {"", false, 1, 2},                   {"+-5", false, 1, 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        std::pair<std::uint64_t, std::uint64_t> range{1, 2};
        EXPECT_EQ(readParseRulesRange(c.text, range), c.valid);
        EXPECT_EQ(range.first, c.before);
        EXPECT_EQ(range.second, c.after);
    }
}

TEST(DeviceParseRules, MergeReplacesSupplementsOrDrops)
{
    RuleReader reader;
    ParseRules device = reader.read(R"~(<RULE id="a"><LITERAL value="x"/><META key="m" value="1"/></RULE>
                                       <RULE id="b"><LITERAL value="y"/><META key="m" value="2"/></RULE>)~",
                                    true);
    ParseRules added = reader.read(R"~(<RULE id="a"><LITERAL value="z"/><META key="m" value="3"/></RULE>
                                      <RULE id="b" partial="true" order="4"><LITERAL value="yy"/><META key="n" value="5"/></RULE>
                                      <RULE id="c" partial="true"><META key="n" value="6"/></RULE>)~",
                                   true);
    zt::test::LogCapture log;
    mergeParseRules(device, added, "fw");
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(RuleReader::join(device), "b 4 [y,yy] scan:3 captures(/0) metas(m=2 n=5 ) 0..65535 | "
                                        "a 0 [z] scan:3 captures(/0) metas(m=3 ) 0..65535");
    EXPECT_TRUE(log.contains("LogParse",
                             "File fw has RULE `c` partially defined with no existing rule to supplement, ignoring."));
}

TEST(DeviceParseRules, DeviceFilesMergeTheirRules)
{
    zt::test::TempDir temp;
    auto const dir = temp.path() / "fw";
    std::filesystem::create_directories(dir);
    auto const write = [&](char const* name, char const* body) {
        zt::test::writeFile((dir / name).string(),
                            std::string("<DEVICEMESSAGES name=\"fw\"><VERSION features=\"2.1\"/>") + body +
                                "</DEVICEMESSAGES>");
    };
    write("v20_fwmsg.xml", R"~(<MESSAGE id1="m" id2="g" content="x"/><RULE id="a"><LITERAL value="x"/><META key="m" value="1"/></RULE>)~");
    write("v20_fwmsg-custom.xml", R"~(<RULE id="a" partial="yes"><LITERAL value="w"/></RULE><RULE id="b"><LITERAL value="y"/><META key="m" value="2"/></RULE>)~");
    LumivaneVariables variables;
    LumivaneFile file("", "", "", &variables, dir, false);
    file.init(std::make_shared<LumivaneLookup>(), {}, true);
    ASSERT_EQ(file.status(), ParseFile::LOADED);
    EXPECT_EQ(RuleReader::join(*file.getParseRules()), "a 0 [x,w] scan:3 captures(/0) metas(m=1 ) 0..65535 | "
                                                       "b 0 [y] scan:3 captures(/0) metas(m=2 ) 0..65535");
}

// A device whose files hold parse rules and no message is content all the same.
TEST(DeviceParseRules, ADeviceWithRulesOnlyIsLoaded)
{
    zt::test::TempDir temp;
    auto const dir = temp.path() / "lumivane" / "etc" / "devices" / "rulesonly";
    std::filesystem::create_directories(dir);
    zt::test::writeFile((dir / "v20_rulesonlymsg.xml").string(),
                        R"~(<DEVICEMESSAGES name="rulesonly"><VERSION features="2.1"/><RULE id="a"><LITERAL value="x"/>
                            <META key="m" value="1"/></RULE></DEVICEMESSAGES>)~");
    auto lookup = std::make_shared<LumivaneLookup>();
    LumivaneDefinitions container(lookup);
    container.load(zt::File(temp.path().string()), lookup, "");
    ASSERT_EQ(container.loaded().size(), 1u);
    EXPECT_EQ(container.loaded()[0]->type(), "rulesonly");
}

} // namespace
