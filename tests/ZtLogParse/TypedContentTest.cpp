// The typed-parsing content of a legacy device file: selectors and their targets' capture indices,
// variables handed to post-session scanners, and the two formats they build.

#include "ZtLogParse/FormatTypes.h"
#include "ZtLogParse/LumivaneFile.h"

#include "ZtCore/Exception.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zt::lumivane {
namespace {

// One device file object, read from document bodies (each one content file of the device).
class TypedContentDevice {
public:
    explicit TypedContentDevice(bool strict = false) : _file("dev", "", "", &_variables, _temp.path(), strict) {}

    ParseFile::Status read(std::string const& body)
    {
        auto document = XmlDocument::create();
        document->load("<DEVICEMESSAGES name=\"dev\"><VERSION features=\"2.1\"/>" + body + "</DEVICEMESSAGES>");
        return _file.fromXml(*document, std::make_shared<LumivaneLookup>(), "f.xml");
    }

    LumivaneFile& file() { return _file; }

    // Each selector: name, id, handle count, then per format "index:pattern:order", then whether a
    // target that no format matches fails.
    std::string selectors() const
    {
        std::ostringstream out;
        for (auto const& [name, selector] : *_file.getMetaSelectors()) {
            out << name << " id " << selector->id() << " handles " << selector->captureHandleCount();
            for (auto const& entry : selector->formats()) {
                auto const& regex = static_cast<RegexTypedVariable const&>(*entry.m_format);
                out << " " << entry.m_captureIndex << ":" << regex.pattern() << ":" << entry.m_order;
            }
            out << (selector->target()->requiresMatch() ? " required" : " optional") << "\n";
        }
        return out.str();
    }

    // Each typed variable with its formats in order.
    std::string typedVariables() const
    {
        std::ostringstream out;
        for (auto const& [name, variable] : _file.getVarTypes()->variables()) {
            out << name << ":";
            for (auto const& entry : variable.formats())
                out << " " << *entry.m_format << ";";
            out << "\n";
        }
        return out.str();
    }

private:
    zt::test::TempDir _temp;
    LumivaneVariables _variables;
    LumivaneFile _file;
};

// A message that uses the variables u and v, so that typed content may name them.
std::string const TYPED_CONTENT_MESSAGE = "<MESSAGE id1=\"m\" id2=\"g\" content=\"&lt;u&gt; and &lt;v&gt;\"/>";

TEST(TypedContentTest, SelectorTargetsTakeCaptureIndicesInNameOrder)
{
    zt::test::LogCapture log;
    TypedContentDevice device;
    ASSERT_EQ(device.read(R"(<Selector name="b"><Target regex="bb" meta="msg"/></Selector>
        <Selector name="a" requireMatch="true">
          <Target regex="a1" meta="msg" order="2"/><Target meta="msg"/>
        </Selector>
        <Selector name="a" requireMatch="false">
          <Target regex="a3" meta="did" limit="70000"/><Target regex="a4" meta="msg" order="70000"/>
        </Selector>
        <Selector name="c"><Target regex="c1"/><Target regex="c2" meta="nosuchkey"/><Target regex="c3" meta="msg"/></Selector>
        <Selector><Target regex="x" meta="msg"/></Selector>)"),
              ParseFile::LOADED);
    // Ids follow the document; targets are loaded by name. A skipped target keeps its index.
    EXPECT_EQ(device.selectors(), "a id 2 handles 5 1:a1:2 3:a3:0 4:a4:0 optional\n"
                                  "b id 1 handles 2 1:bb:0 optional\n"
                                  "c id 3 handles 4 3:c3:0 optional\n");
    for (char const* text : {"File dev: Selector must have a 'name' attrbiute.",
                             "File dev: Target element of Selector 'a' must have a 'regex' attrbiute.",
                             "File dev: Selector 'a' has invalid 'order' attribute '70000', using default precedence.",
                             "File dev: Target element of Selector 'c' must have one of 'type' or 'meta' attrbiute.",
                             "File dev: Selector 'c' has Target element with unknown 'meta' name: `nosuchkey`"})
        EXPECT_TRUE(log.contains("LogParse", text)) << text;
    auto const& a = *device.file().getMetaSelectors()->findSelector("a");
    auto const& limited = static_cast<RegexTypedVariable const&>(*a.formats().at(1).m_format);
    EXPECT_EQ(limited.limit(), 0) << "a limit beyond 16 bits counts as none";
}

TEST(TypedContentTest, SelectorTargetsWithBadAttributesAreLeftOut)
{
    struct Case {
        char const* name;
        char const* target;
        char const* message; // logged, the target left out
    };
    std::vector<Case> const cases = {
        {"invalid expression", R"(<Target regex="(a" meta="msg"/>)", "has an invalid regular expression '(a' because:"},
        {"no data types yet", R"(<Target regex="a" type="email"/>)",
         "Selector 's' has Target element with unknown 'type' name: `email`"},
        {"invalid requireMatch", R"(<Target regex="a" meta="msg" requireMatch="maybe"/>)", nullptr},
    };
    for (auto const& c : cases) {
        zt::test::LogCapture log;
        TypedContentDevice device;
        ASSERT_EQ(device.read(std::string("<Selector name=\"s\">") + c.target + "</Selector>"), ParseFile::LOADED);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains("LogParse", c.message)) << c.name;
            EXPECT_EQ(device.selectors(), "s id 1 handles 2 optional\n") << c.name;
        } else {
            EXPECT_EQ(device.selectors(), "s id 1 handles 2 1:a:0 optional\n") << c.name;
        }
    }
    zt::test::LogCapture log;
    TypedContentDevice device;
    ASSERT_EQ(device.read(R"(<Selector name="s" requireMatch="maybe"><Target regex="a" meta="msg"/></Selector>)"),
              ParseFile::LOADED);
    EXPECT_TRUE(log.contains("LogParse", "File dev: Selector 's' with invalid 'requireMatch' attribute 'maybe', "
                                         "defaulting to false."));
}

TEST(TypedContentTest, StrictContentThrowsWhereItWouldOtherwiseWarn)
{
    struct Case {
        char const* body;
        char const* thrown; // null: only logged
    };
    std::vector<Case> const cases = {
        {R"(<Selector><Target regex="x" meta="msg"/></Selector>)", "File dev: Selector must have a 'name' attrbiute."},
        {R"(<Selector name="s"><Target regex="x"/></Selector>)",
         "File dev: Target element of Selector 's' must have one of 'type' or 'meta' attrbiute."},
        {R"(<Selector name="s"><Target regex="x" meta="nokey"/></Selector>)",
         "File dev: Selector 's' has Target element with unknown 'meta' name: `nokey`"},
        {R"(<Selector name="s"><Target meta="msg"/></Selector>)", nullptr},
        {R"(<Selector name="s"><Target regex="x" meta="msg" order="x"/></Selector>)", nullptr},
    };
    for (auto const& c : cases) {
        TypedContentDevice device(true);
        if (c.thrown == nullptr) {
            EXPECT_EQ(device.read(c.body), ParseFile::LOADED) << c.body;
            continue;
        }
        try {
            device.read(c.body);
            ADD_FAILURE() << "no error for " << c.body;
        } catch (Exception const& e) {
            EXPECT_EQ(e.message(), c.thrown);
            EXPECT_EQ(e.code(), 1);
        }
    }
}

// A second typed-parsing step of one file object appends to the selectors it has. Restarting the id
// counter at 1 gave a new selector the id of an existing one, and a parse pairs the two sides of a
// selector by id.
TEST(TypedContentTest, ALaterContentFileAppendsTargetsAndGivesNewIds)
{
    TypedContentDevice device;
    ASSERT_EQ(device.read(R"(<Selector name="a"><Target regex="a1" meta="msg"/></Selector>)"), ParseFile::LOADED);
    ASSERT_EQ(device.read(R"(<Selector name="c"><Target regex="c1" meta="msg"/></Selector>
                             <Selector name="a"><Target regex="a2" meta="msg"/></Selector>)"),
              ParseFile::LOADED);
    EXPECT_EQ(device.selectors(), "a id 1 handles 3 1:a1:0 2:a2:0 optional\n"
                                  "c id 2 handles 2 1:c1:0 optional\n");
}

TEST(TypedContentTest, FailMatchFallsBackToTheDefaultWhenItIsNoBoolean)
{
    auto document = XmlDocument::create();
    document->load("<r><Target failMatch=\"true\"/><Target failMatch=\"maybe\"/><Target/></r>");
    auto const targets = document->getDocumentElement()->getElementsByTagName("Target", 1);
    ASSERT_EQ(targets.size(), 3u);
    zt::test::LogCapture log;
    TypedContentDevice device;
    EXPECT_TRUE(device.file().getFailMatchAttribute("Selector", "s", targets[0], false));
    EXPECT_TRUE(device.file().getFailMatchAttribute("DataType", "d", targets[1], true));
    EXPECT_FALSE(device.file().getFailMatchAttribute("Selector", "s", targets[1], false));
    EXPECT_TRUE(log.contains("LogParse", "File dev: DataType 'd' has Target with invalid 'failMatch' attribute 'maybe', "
                                         "using default."));
    EXPECT_TRUE(device.file().getFailMatchAttribute("DataType", "d", targets[2], true));
    EXPECT_FALSE(device.file().getFailMatchAttribute("Selector", "s", targets[2], false));
}

TEST(TypedContentTest, ScannedVariablesNameTheirScanners)
{
    struct Case {
        char const* name;
        char const* body;
        char const* typed;
        char const* message; // logged, or null for none
    };
    std::vector<Case> const cases = {
        {"any case of the name", R"(<SCANNED name="u" parserType="ipscan"/>)", "u: variable parser 'IPSCAN';\n", nullptr},
        {"children without a type of their own", R"(<SCANNED name="u"><SCAN parserType="EmailScan"/><SCAN parserType="scanners"/></SCANNED>)",
         "u: variable parser 'EMAILSCAN'; variable parser 'Scanners';\n", nullptr},
        {"a child must name its scanner", R"(<SCANNED name="u"><SCAN parserType="urlscan"/><SCAN/></SCANNED>)",
         "u: variable parser 'URLSCAN';\n", "File dev: SCAN variable 'u' must have a 'parserType' attribute."},
        {"without children the element must name one", R"(<SCANNED name="u"/>)", "",
         "File dev: SCANNED variable 'u' must have a 'parserType' attribute."},
        {"two elements for one variable", R"(<SCANNED name="u" parserType="domainscan"/><SCANNED name="u" parserType="ipv6scan"/>)",
         "u: variable parser 'DOMAINSCAN'; variable parser 'IPV6SCAN';\n", nullptr},
        {"an unknown scanner", R"(<SCANNED name="v" parserType="portscan"/>)", "",
         "File dev: SCANNED variable 'v' has an invalid 'parserType' attribute value 'portscan'."},
        {"a variable no message uses", R"(<SCANNED name="msg" parserType="ipscan"/>)", "",
         "File dev: SCANNED element references unknown variable 'msg'."},
        {"no name", R"(<SCANNED parserType="ipscan"/>)", "", "File dev: SCANNED element missing variable 'name' attribute."},
        {"the newer element name", R"(<Scanned name="v"><Scan parserType="syslogtimestampscan"/></Scanned>)",
         "v: variable parser 'SYSLOGTIMESTAMPSCAN';\n", nullptr},
    };
    for (auto const& c : cases) {
        zt::test::LogCapture log;
        TypedContentDevice device(true);
        ASSERT_EQ(device.read(TYPED_CONTENT_MESSAGE + c.body), ParseFile::LOADED) << c.name;
        EXPECT_EQ(device.typedVariables(), c.typed) << c.name;
        if (c.message != nullptr)
            EXPECT_TRUE(log.contains("LogParse", c.message)) << c.name;
        else
            EXPECT_TRUE(log.find("File dev:").empty()) << c.name;
    }
}

TEST(TypedContentTest, AScanRequestLetsTheNextFormatTryToo)
{
    TypedContentDevice device;
    ASSERT_EQ(device.read(TYPED_CONTENT_MESSAGE + R"(<SCANNED name="u" parserType="ipscan"/><SCANNED name="u" parserType="urlscan"/>)"),
              ParseFile::LOADED);
    std::string const text = "10.1.2.3";
    CharRange value(text.data(), text.data() + text.size());
    TypeCaptures captures;
    EXPECT_TRUE(device.file().isVarTypeMatch("u", value, captures));
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[0].m_scanner, ScannerType::IP);
    EXPECT_EQ(captures[1].m_scanner, ScannerType::URL);
    EXPECT_EQ(std::string(captures[1].m_text.begin(), captures[1].m_text.end()), text);
}

TEST(TypedContentTest, RegexFormatsRecordEveryGroupThatTookPart)
{
    LumivaneVariables variables;
    auto const* meta = variables.findZtKey("msg");
    ASSERT_NE(meta, nullptr);
    struct Case {
        char const* pattern;
        bool ignoreCase;
        bool search;
        std::uint16_t limit;
        char const* value;
        bool matched;
        char const* recorded; // index=text of each capture
    };
    std::vector<Case> const cases = {
        {"(a+)(x)?b", false, false, 0, "aab", true, "0=aab 1=aa "},
        {"a+b", false, false, 0, "aabz", false, ""},
        {"A+B", true, false, 0, "aab", true, "0=aab "},
        {"(\\d)", false, true, 0, "a1b2c3", true, "0=1 1=1 0=2 1=2 0=3 1=3 "},
        {"(\\d)", false, true, 2, "a1b2c3", true, "0=1 1=1 0=2 1=2 "},
        {"x*", false, true, 0, "ab", true, "0= 0= "},
        {"(?<=a)b", false, true, 0, "abab", true, "0=b 0=b "},
        // Too costly for the matcher: no match rather than an error.
        {"(x+x+)+y", false, false, 0, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", false, ""},
    };
    for (auto const& c : cases) {
        RegexTypedVariable format(c.pattern, c.ignoreCase, c.search, c.limit);
        for (std::uint32_t i = 0; i < format.captureHandleCount(); ++i)
            format.registerVariableCapture(i, meta);
        std::string const text = c.value;
        TypeCaptures captures;
        EXPECT_EQ(format.match(CharRange(text.data(), text.data() + text.size()), captures), c.matched) << c.pattern;
        std::string recorded;
        for (auto const& capture : captures)
            recorded += std::to_string(capture.m_captureIndex) + "=" +
                        std::string(capture.m_text.begin(), capture.m_text.end()) + " ";
        EXPECT_EQ(recorded, c.recorded) << c.pattern << " on " << c.value;
    }
    RegexTypedVariable const format("(a)(b)", true, false, 0);
    EXPECT_EQ(format.captureHandleCount(), 3u);
    std::ostringstream described;
    described << format;
    EXPECT_EQ(described.str(), "regex '(a)(b)' (case insensitive)");
    EXPECT_TRUE(format.overridable());
    EXPECT_THROW(RegexTypedVariable("(a", false, false, 0), std::exception);
}

} // namespace
} // namespace zt::lumivane
