#include "ZtLogParse/MessageDefinitionParse.h"

#include "support/ContentDump.h"

#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

namespace zt::lumivane {
namespace {

using test::dump;

struct GrammarCase {
    char const* name;
    std::string content;
    std::string elements;
};

std::ostream& operator<<(std::ostream& out, GrammarCase const& c) { return out << c.name; }

class LegacyContentGrammar : public testing::TestWithParam<std::tuple<GrammarCase, ContentEncoding>> {};

// Every case reads the same in both encodings: the texts are ASCII.
GrammarCase const grammarCases[] = {
    {"empty", "", ""},
    {"only skippable whitespace", " \r\n ", ""},
    {"space between variables is skipped", "<a> <b>", "V(a) V(b)"},
    {"a tab is a literal", "<a>\t<b>", "V(a) L(\t) V(b)"},
    {"inner spaces stay, trailing space goes", "x  y ", "L(x  y)"},
    {"line end at the end of a literal stays", "x\n<a>", "L(x\n) V(a)"},
    {"escape pairs stay doubled", "a<<b", "L(a<<b)"},
    {"doubled brace opens no alternatives", "{{x}", "L({{x})"},
    {"bar and closing brace are literal text", "a}b|c", "L(a}b|c)"},
    {"doubled brace before alternatives text", "{{a|b}", "L({{a|b})"},
    {"variable name characters", "<a_b.c9>", "V(a_b.c9)"},
    {"alternatives", "{<a> x|y}", "A[V(a)L(x)|L(y)]"},
    {"alternative with inner escape pair", "{x<<y|<b>}", "A[L(x<<y)|V(b)]"},
    {"forced function call", "<@msg:*PARMVAL($MSG)>", "F(msg=*PARMVAL($MSG))"},
    {"quoted and unquoted arguments", "<@x:*F( 'a b', c )>", "F(x=*F('a b',c))"},
    {"quoted argument keeps backslashes", "<@x:*F('a\\'b')>", "F(x=*F('a\\'b'))"},
    {"absent argument list", "<@x:*F()>", "F(x=*F)"},
    {"lone asterisk is a constant", "<@x:*>", "F(x=C(*))"},
    {"forced name keeps inner whitespace", "<@ a b :v>", "F(a b=C(v))"},
    {"constant keeps trailing whitespace", "<@x: v >", "F(x=C(v ))"},
    {"whitespace between forced tokens", "< @x:1>", "F(x=C(1))"},
    {"function name skips whitespace", "<@x:* ST RCAT (a)>", "F(x=*STRCAT(a))"},
    {"payload", "<!payload>", "P()"},
    {"named payload", "<!payload:$MSG>", "P($MSG)"},
    {"payload with whitespace between tokens", "< ! payload >", "P()"},
    {"context", "<:,:fld>", "X(,:fld)"},
    {"context with tab kind and padded name", "<:\t: f d >", "X(\t:f d)"},
    {"mixed", "%ASA-<level>-<id>: {<a>|b} <@c:d><!payload>", "L(%ASA-) V(level) L(-) V(id) L(:) A[V(a)|L(b)] F(c=C(d)) P()"},
};

TEST_P(LegacyContentGrammar, readsElements)
{
    auto const& [c, encoding] = GetParam();
    UDSMessage message;
    parseLegacyContent(c.content, encoding, message);
    EXPECT_EQ(dump(message), c.elements);
}

INSTANTIATE_TEST_SUITE_P(Cases, LegacyContentGrammar,
                         testing::Combine(testing::ValuesIn(grammarCases),
                                          testing::Values(ContentEncoding::Utf8, ContentEncoding::Iso8859_1)));

struct ErrorCase {
    char const* name;
    std::string content;
    std::string message;
    std::string rest;
};

std::ostream& operator<<(std::ostream& out, ErrorCase const& c) { return out << c.name; }

class LegacyContentGrammarError : public testing::TestWithParam<std::tuple<ErrorCase, ContentEncoding>> {};

ErrorCase const errorCases[] = {
    {"lone angle bracket in text", "a<b", "Expected <eoi>", "<b"},
    {"unclosed variable", "<abc", "Expected <eoi>", "<abc"},
    {"lone brace", "x {", "Expected <eoi>", "{"},
    {"empty variable", "<>", "Expected <eoi>", "<>"},
    {"variable with a dash", "<a-b>", "Expected <eoi>", "<a-b>"},
    {"variable with leading blank", "< x>", "Expected <eoi>", "< x>"},
    {"empty first alternative", "{|a}", "Expected <eoi>", "{|a}"},
    {"empty last alternative", "{a|}", "Expected <eoi>", "{a|}"},
    {"unclosed alternatives", "{a|b", "Expected <eoi>", "{a|b"},
    {"empty middle alternative", "{a||b}", "Expected <eoi>", "{a||b}"},
    {"comma without argument", "<@x:*F(a,)>", "Expected \")\"", ",)>"},
    {"function without parenthesis", "<@x:*abc>", "Expected \"(\"", ">"},
    {"unclosed forced", "<@x:1", "Expected \">\"", ""},
    {"forced name runs past the bracket", "<@x>abc", "Expected \":\"", ""},
    {"payload name missing", "<!payload:>", "Expected <sequence><optional>\"$\"<unnamed-rule>", ">"},
    {"context without second colon", "<:,fld>", "Expected \":\"", "fld>"},
    {"context without name", "<:,:>", "Expected <unnamed-rule>", ">"},
};

TEST_P(LegacyContentGrammarError, raisesExpectation)
{
    auto const& [c, encoding] = GetParam();
    UDSMessage message;
    try {
        parseLegacyContent(c.content, encoding, message);
        FAIL() << "no error for " << c.content;
    } catch (Exception const& e) {
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.module(), "");
        auto const* rest = boost::get_error_info<ExpectationFailureStart>(e);
        ASSERT_NE(rest, nullptr);
        EXPECT_EQ(*rest, c.rest);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LegacyContentGrammarError,
                         testing::Combine(testing::ValuesIn(errorCases),
                                          testing::Values(ContentEncoding::Utf8, ContentEncoding::Iso8859_1)));

// Cases whose reading differs between the two encodings: bytes above 0x7F are characters of
// literals, function names and arguments only in ISO-8859-1 mode, and letters in UTF-8 mode.
TEST(LegacyContentGrammarEncoding, highBytesByMode)
{
    struct Row {
        char const* what;
        std::string content;
        ContentEncoding encoding;
        std::string elements; // empty: an error is expected
        std::string error;
    };
    Row const rows[] = {
        {"latin literal", "caf\xE9 <a>", ContentEncoding::Iso8859_1, "L(caf\xE9) V(a)", ""},
        {"latin constant stops the value", "<@x:caf\xE9>", ContentEncoding::Iso8859_1, "", "Expected \">\""},
        {"latin letter is no name character", "<na\xEFve>", ContentEncoding::Iso8859_1, "", "Expected <eoi>"},
        {"latin function name and argument", "<@x:*F\xE9(\xE9)>", ContentEncoding::Iso8859_1, "F(x=*F\xE9(\xE9))", ""},
        {"no-break space byte is not skipped in latin mode", "\xA0<a>", ContentEncoding::Iso8859_1, "L(\xA0) V(a)", ""},
        {"utf-8 variable name", "<na\xC3\xAFve>", ContentEncoding::Utf8, "V(na\xC3\xAFve)", ""},
        {"utf-8 constant", "<@x:caf\xC3\xA9>", ContentEncoding::Utf8, "F(x=C(caf\xC3\xA9))", ""},
        {"utf-8 no-break space is skipped", "\xC2\xA0<a>", ContentEncoding::Utf8, "V(a)", ""},
        {"utf-8 ideographic space between variables", "<a>\xE3\x80\x80<b>", ContentEncoding::Utf8, "V(a) V(b)", ""},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        UDSMessage message;
        if (row.error.empty()) {
            parseLegacyContent(row.content, row.encoding, message);
            EXPECT_EQ(dump(message), row.elements);
        } else {
            try {
                parseLegacyContent(row.content, row.encoding, message);
                ADD_FAILURE() << "no error";
            } catch (Exception const& e) {
                EXPECT_EQ(e.message(), row.error);
            }
        }
    }
}

TEST(LegacyContentGrammarEncoding, invalidUtf8IsARangeError)
{
    for (std::string const content : {"<a>\xC3", "\xFF", "\xE0\x80\x80", "\xED\xA0\x80", "a\xC3(b"}) {
        UDSMessage message;
        try {
            parseLegacyContent(content, ContentEncoding::Utf8, message);
            ADD_FAILURE() << "no error";
        } catch (RangeError const& e) {
            EXPECT_EQ(e.message(), "Invalid UTF-8 sequence encountered while trying to encode UTF-32 character");
        }
    }
}

} // namespace
} // namespace zt::lumivane
