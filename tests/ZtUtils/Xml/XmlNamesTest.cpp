#include "ZtUtils/Xml/XmlNode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zt::XmlNode;

TEST(XmlNameChars, ClassesOfTheByteTable)
{
    // Name starts, name characters, quotes, white space, tag ends and classless bytes.
    EXPECT_EQ(0x03, XmlNode::NAME_CHARS[':']);
    EXPECT_EQ(0x03, XmlNode::NAME_CHARS['_']);
    EXPECT_EQ(0x03, XmlNode::NAME_CHARS['z']);
    EXPECT_EQ(0x03, XmlNode::NAME_CHARS[0xC0]);
    EXPECT_EQ(0x03, XmlNode::NAME_CHARS[0xFF]);
    EXPECT_EQ(0x02, XmlNode::NAME_CHARS['-']);
    EXPECT_EQ(0x02, XmlNode::NAME_CHARS['9']);
    EXPECT_EQ(0x04, XmlNode::NAME_CHARS['\'']);
    EXPECT_EQ(0x08, XmlNode::NAME_CHARS['\r']);
    EXPECT_EQ(0x10, XmlNode::NAME_CHARS['?']);
    EXPECT_EQ(0x00, XmlNode::NAME_CHARS[0xD7]);
    EXPECT_EQ(0x00, XmlNode::NAME_CHARS[0xF7]);
    EXPECT_EQ(0x00, XmlNode::NAME_CHARS[0xA9]);
    EXPECT_EQ(0x00, XmlNode::NAME_CHARS['<']);
}

struct NameRow {
    char const* name;
    char const* error; // empty: valid
};

class XmlNames : public ::testing::TestWithParam<NameRow> {};

TEST_P(XmlNames, CheckAndMessage)
{
    auto const& row = GetParam();
    bool const valid = std::string(row.error).empty();
    EXPECT_EQ(valid, XmlNode::isNameValid(row.name, false));
    if (valid) {
        EXPECT_NO_THROW(XmlNode::validateName(row.name));
        return;
    }
    try {
        XmlNode::isNameValid(row.name, true);
        FAIL() << "accepted";
    } catch (zt::XmlNameError const& e) {
        EXPECT_EQ(row.error, e.message());
        EXPECT_EQ(1, e.code());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlNames,
    ::testing::Values(NameRow{"config", ""},                                                       // plain
                      NameRow{"x:y-z.1_", ""},                                                     // every class
                      NameRow{"\xC0\xD8", ""},                                                     // Latin-1 letters
                      NameRow{"", "Node names cannot be empty"},                                   // empty
                      NameRow{"a b", "Invalid node name \"a b\".  Illegal character at position 1 ( )"},
                      NameRow{"1abc", "Invalid node name \"1abc\".  Names cannot begin with the character 1"},
                      NameRow{"x:y-z.1_\xC3\xA9",
                              "Invalid node name \"x:y-z.1_\xC3\xA9\".  Illegal character at position 9 (\xA9)"}));

struct EscapeRow {
    char const* text;
    char quote;
    char const* written;
};

class XmlEscape : public ::testing::TestWithParam<EscapeRow> {};

TEST_P(XmlEscape, Written)
{
    auto const& row = GetParam();
    EXPECT_EQ(row.written, XmlNode::encodeEntityReferences(row.text, row.quote));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlEscape,
    ::testing::Values(EscapeRow{"<&>\"'", '"', "&lt;&amp;>&quot;'"},   // double quote as quote
                      EscapeRow{"<&>\"'", '\'', "&lt;&amp;>\"&apos;"},  // apostrophe as quote
                      EscapeRow{"<&>\"'", 0, "&lt;&amp;>\"'"},          // text content
                      EscapeRow{"\x01", 0, "&#x01;"},                   // control byte
                      EscapeRow{"\x1B\x7F", 0, "&#x1B;\x7F"},           // DEL is not a control byte here
                      EscapeRow{"\t\n\r", 0, "\t\n\r"},                 // white space stays
                      EscapeRow{"\xC3\xA9", 0, "\xC3\xA9"},             // UTF-8 passes
                      EscapeRow{"a]]>b", 0, "a]]&gt;b"},                // "]]>" may not appear in text
                      EscapeRow{"a]>b]] >", 0, "a]>b]] >"}));           // other '>' stay

TEST(XmlEscape, NulByte)
{
    EXPECT_EQ("&#x00;", XmlNode::encodeEntityReferences(zt::XmlStringRef("\0", 1), 0));
}

struct DecodeRow {
    std::string text;
    bool ok;
    std::string result; // decoded text, or the error message
};

class XmlDecode : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(XmlDecode, InPlace)
{
    auto const& row = GetParam();
    std::string buffer = row.text;
    try {
        zt::XmlStringRef const decoded = XmlNode::decodeEntityReferences(buffer.data(), buffer.size());
        ASSERT_TRUE(row.ok) << "decoded to " << decoded;
        EXPECT_EQ(row.result, std::string(decoded.data(), decoded.size()));
        EXPECT_TRUE(decoded.empty() || decoded.data() == buffer.data());
    } catch (zt::XmlParseError const& e) {
        ASSERT_FALSE(row.ok) << e.message();
        EXPECT_EQ(row.result, e.message());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlDecode,
    ::testing::Values(DecodeRow{"x &amp;lt; y", true, "x &lt; y"},                       // one level only
                      DecodeRow{"&lt;&gt;&apos;&quot;&amp;", true, "<>'\"&"},             // the five names
                      DecodeRow{"&#65;&#x41;&#x4a;", true, "AAJ"},                       // numeric, both cases of hex
                      DecodeRow{"&#0;", true, std::string(1, '\0')},                     // NUL
                      DecodeRow{"&#233;", true, "\xC3\xA9"},                             // code point as UTF-8
                      DecodeRow{"&#321;", true, "\xC5\x81"},                             // no wrap to 'A'
                      DecodeRow{"&#x20AC;", true, "\xE2\x82\xAC"},                       // three bytes
                      DecodeRow{"&#x1F600;", true, "\xF0\x9F\x98\x80"},                  // four bytes
                      DecodeRow{"a&#0000000065;b", true, "aAb"},                         // leading zeros
                      DecodeRow{"no refs", true, "no refs"},
                      DecodeRow{"", true, ""},
                      DecodeRow{"&#x;", false, "Invalid numeric character reference &#x;"},
                      DecodeRow{"&#X41;", false, "Invalid numeric character reference &#X41;"},
                      DecodeRow{"&#4a;", false, "Invalid numeric character reference &#4a;"},
                      DecodeRow{"&#xD800;", false, "Invalid numeric character reference &#xD800;"}, // surrogate
                      DecodeRow{"&#99999999999;", false, "Invalid numeric character reference &#99999999999;"},
                      DecodeRow{"&a;", false, "Invalid entity reference &a;"},
                      DecodeRow{"&;", false, "Invalid entity reference &;"},
                      DecodeRow{"a &copy; b", false, "Invalid entity reference &copy; b"},
                      DecodeRow{"&", false, "Invalid entity reference &"},
                      DecodeRow{"x &amp", false, "Invalid entity reference &amp"}));

} // namespace
