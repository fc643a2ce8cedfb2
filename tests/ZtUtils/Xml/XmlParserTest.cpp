#include "ZtUtils/Xml/XmlDocument.h"

#include "ZtStream/File.h"
#include "support/XmlDump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

using zt::test::dumpXml;

enum class Outcome { Tree, ParseError, NameError, Error };

// One load: the resulting tree, or the exception class and its exact text.
struct LoadRow {
    char const* input;
    Outcome outcome;
    char const* expected;
};

class XmlLoad : public ::testing::TestWithParam<LoadRow> {};

TEST_P(XmlLoad, TreeOrExactError)
{
    auto const& row = GetParam();
    auto doc = zt::XmlDocument::create();
    std::string message;
    Outcome outcome = Outcome::Tree;
    try {
        doc->load(std::string(row.input));
        message = dumpXml(*doc);
    } catch (zt::XmlNameError const& e) {
        outcome = Outcome::NameError;
        message = e.message();
    } catch (zt::XmlParseError const& e) {
        outcome = Outcome::ParseError;
        message = e.message();
    } catch (zt::XmlError const& e) {
        outcome = Outcome::Error;
        message = e.message();
        EXPECT_EQ(1, e.code());
        EXPECT_EQ("", e.module());
    }
    EXPECT_EQ(row.outcome, outcome) << message;
    EXPECT_EQ(row.expected, message);
    // A failed load leaves a document that still loads valid text.
    doc->load(std::string("<ok a='1'>x</ok>"));
    EXPECT_EQ("E(ok a='1')[T\"x\"]", dumpXml(*doc));
    EXPECT_EQ(0u, doc->stackSize());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlLoad,
    ::testing::Values(
        // Trees
        LoadRow{"<a>x</a>", Outcome::Tree, "E(a)[T\"x\"]"},
        LoadRow{"<a/>", Outcome::Tree, "E(a)"},
        LoadRow{"<a />", Outcome::Tree, "E(a)"},
        LoadRow{"<?xml version=\"1.0\"?>\n<r/>\n", Outcome::Tree, "P(xml version=\"1.0\")T\"\n\"E(r)"}, // last LF ignored
        LoadRow{"<r><a b='1' c=\"2\"/></r>", Outcome::Tree, "E(r)[E(a b='1' c=\"2\")]"},
        LoadRow{"<r a='x\"<>'/>", Outcome::Tree, "E(r a='x\"<>')"},                 // other quote, < and > in a value
        LoadRow{"<r a='1'b='2'/>", Outcome::Tree, "E(r a='1' b='2')"},              // no space between attributes
        LoadRow{"<r>&lt;&#65;&amp;amp;</r>", Outcome::Tree, "E(r)[T\"<A&amp;\"]"}, // one level of decoding
        LoadRow{"<r>&#233;&#x141;</r>", Outcome::Tree, "E(r)[T\"\xC3\xA9\xC5\x81\"]"}, // code points as UTF-8
        LoadRow{"<r><!-- a -- b --></r>", Outcome::Tree, "E(r)[C\" a -- b \"]"},
        LoadRow{"<r><!-x--></r>", Outcome::Tree, "E(r)[C\"\"]"},                      // "<!-" opens a comment
        LoadRow{"<r><![CDATA[<x>&amp;]]></r>", Outcome::Tree, "E(r)[D\"<x>&amp;\"]"}, // not decoded
        LoadRow{"<r>a > b</r>", Outcome::Tree, "E(r)[T\"a > b\"]"},                   // '>' in text accepted
        LoadRow{"<a/><b/>", Outcome::Tree, "E(a)E(b)"},                               // several top-level elements
        LoadRow{"<r></r junk>", Outcome::Tree, "E(r)"},                               // end tag rest skipped
        LoadRow{"<r>\n\t<a>1</a>\n</r>", Outcome::Tree, "E(r)[T\"\n\t\"E(a)[T\"1\"]T\"\n\"]"},
        LoadRow{"", Outcome::Tree, ""},                                               // empty text
        LoadRow{"<?xml version=\"1.0\"?>\n<!--c-->\r\n\t<r/>\n \n", Outcome::Tree,
                "P(xml version=\"1.0\")T\"\n\"C\"c\"T\"\r\n\t\"E(r)T\"\n \n\""}, // white space beside the root kept
        // Syntax errors
        LoadRow{"<r a='1' a='2'/>", Outcome::ParseError, "An attribute named 'a' already exists for the node named 'r'"},
        LoadRow{"<r x=1/>", Outcome::ParseError,
                "ERROR: Unexpected character found \"1\" after attribute name \"x\".  Looking for single or double quote."},
        LoadRow{"<?php echo 1; ?>", Outcome::ParseError,
                "ERROR: Unexpected character found \"1\" after attribute name \"echo\".  Looking for equal sign \"=\"."},
        LoadRow{"<a><b></a>", Outcome::ParseError, "Ending tag (a) does not match starting tag (b)"},
        LoadRow{"<a>", Outcome::ParseError, "Invalid XML Document - missing ending tags"},
        LoadRow{"</a>", Outcome::Error, "ERROR: pop() - XmlDocument stack is empty."},
        LoadRow{"<!DOCTYPE x><r/>", Outcome::ParseError, "Invalid start to <![CDATA[ section: <!DOCTYPE"},
        LoadRow{"<r a='1/>", Outcome::ParseError, "XML parsing error: \"<r a='1/>\""},   // unclosed value
        LoadRow{"<r a='1' b>", Outcome::ParseError,
                "ERROR: Unexpected character found \">\" after attribute name \"b\".  Looking for equal sign \"=\"."},
        LoadRow{"<r 1='1'/>", Outcome::NameError,
                "ERROR: Invalid attribute name \"1='1'/>\".  Names cannot begin with the character 1"},
        LoadRow{"<1a/>", Outcome::NameError, "ERROR: Invalid node name \"1a/>\".  Names cannot begin with the character 1"},
        LoadRow{"<r><a></r", Outcome::ParseError, "XML parsing error: \"r\""},
        LoadRow{"<r></r", Outcome::ParseError, "XML parsing error: \"r\""},
        LoadRow{"<r></rr ", Outcome::ParseError, "Error processing element \"<r></rr \""},
        LoadRow{"<?xml version='1'>", Outcome::ParseError, "Invalid Processing Instruction Tag"},
        LoadRow{"<r><?pi a='1'?><x/></r>", Outcome::Tree, "E(r)[P(pi a='1')E(x)]"},
        LoadRow{"<r>&a;</r>", Outcome::ParseError, "Invalid entity reference &a;"},
        LoadRow{"<r>a &copy; b</r>", Outcome::ParseError, "Invalid entity reference &copy; b"},
        LoadRow{"<r>&#x110000;</r>", Outcome::ParseError, "Invalid numeric character reference &#x110000;"},
        // Text beside the top-level nodes is refused: the writer's line breaks would gather around it
        // on every save and load.
        LoadRow{"<a/>b", Outcome::ParseError, "Invalid XML Document - text outside the root element: \"b\""},
        LoadRow{"<r/>ab", Outcome::ParseError, "Invalid XML Document - text outside the root element: \"ab\""},
        LoadRow{"x<r/>", Outcome::ParseError, "Invalid XML Document - text outside the root element: \"x\""},
        LoadRow{"<a/>\n x \n<b/>", Outcome::ParseError,
                "Invalid XML Document - text outside the root element: \"\n x \n\""},
        LoadRow{"<r/>&#32;<a/>", Outcome::ParseError,
                "Invalid XML Document - text outside the root element: \"&#32;\""}, // a reference is no layout
        LoadRow{"\xEF\xBB\xBF<r/>", Outcome::Tree, "E(r)"},                           // a byte order mark is skipped
        LoadRow{"<r/>\xEF\xBB\xBF", Outcome::ParseError,
                "Invalid XML Document - text outside the root element: \"\xEF\xBB\xBF\""}, // only at the start
        LoadRow{"text only", Outcome::ParseError, "Invalid XML Document - text outside the root element: \"text only\""},
        // A cut-off document is reported, never loaded as success.
        LoadRow{"<a/><b", Outcome::ParseError, "Invalid XML Document - incomplete tag at the end: \"<b\""},
        LoadRow{"<a/>\n<", Outcome::ParseError, "Invalid XML Document - incomplete tag at the end: \"\n<\""}));

TEST(XmlLoad, ErrorTextsQuoteOnlyAShortExcerpt)
{
    std::string const rest(10000, 'x');
    auto doc = zt::XmlDocument::create();
    for (std::string const& text : {"<r><!--" + rest, "<r><![CDATA[" + rest}) {
        try {
            doc->load(text);
            FAIL() << "loaded";
        } catch (zt::XmlParseError const& e) {
            EXPECT_LT(e.message().size(), 200u) << e.message().substr(0, 80);
        }
    }
}

TEST(XmlLoad, RefusesOverDeepNesting)
{
    auto doc = zt::XmlDocument::create();
    std::string deep;
    std::string closing;
    for (size_t i = 0; i < zt::XmlDocument::MAX_LOAD_DEPTH; ++i) {
        deep += "<a>";
        closing += "</a>";
    }
    doc->load(deep + closing); // exactly at the limit
    EXPECT_EQ(1u, doc->getElementsByTagName("a", 1).size());
    std::string hostile;
    for (int i = 0; i < 100000; ++i) {
        hostile += "<a>";
    }
    try {
        doc->load(hostile);
        FAIL() << "loaded";
    } catch (zt::XmlParseError const& e) {
        EXPECT_EQ("Invalid XML Document - elements nested deeper than 1024 levels", e.message());
    }
}

TEST(XmlLoad, SecondLoadReplacesTheTree)
{
    auto doc = zt::XmlDocument::create();
    doc->load(std::string("<a><b/></a>"));
    doc->load(std::string("<c/>"));
    EXPECT_EQ("E(c)", dumpXml(*doc));
    std::vector<char> const bytes{'<', 'v', '>', '1', '<', '/', 'v', '>'};
    doc->load(bytes.begin(), bytes.end());
    EXPECT_EQ(1u, doc->getDocumentElement()->getUInt32());
}

class XmlFileLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        char const* root = std::getenv("ZT_TEST_TMP");
        _dir = std::filesystem::path(root ? root : std::filesystem::temp_directory_path().string())
               / ("xml-load-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(_dir);
    }
    void TearDown() override { std::filesystem::remove_all(_dir); }

    std::filesystem::path _dir;
};

TEST_F(XmlFileLoad, ReadsAFile)
{
    auto const path = _dir / "config.xml";
    std::ofstream(path) << "<config><port>50002</port></config>\n";
    auto doc = zt::XmlDocument::create();
    doc->load(zt::File(path.string()));
    EXPECT_EQ(50002, doc->select("/config/port")->getUInt16());
}

TEST_F(XmlFileLoad, RefusesAFileAboveOneGibibyteAtOnce)
{
    auto const path = _dir / "huge.xml";
    {
        std::ofstream out(path);
    }
    std::filesystem::resize_file(path, 0x40000001); // sparse: nothing is written or read
    auto doc = zt::XmlDocument::create();
    try {
        doc->load(zt::File(path.string()));
        FAIL() << "loaded";
    } catch (zt::XmlError const& e) {
        EXPECT_EQ(0u, e.message().find("Unable to load XML file because it is too large ("));
        EXPECT_EQ(')', e.message().back());
    }
}

} // namespace
