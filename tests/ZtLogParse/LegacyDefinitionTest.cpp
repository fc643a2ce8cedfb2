#include "support/ContentDump.h"
#include "support/DefinitionFixture.h"

#include "ZtCore/Exception.h"
#include "ZtLogParse/ContentException.h"
#include "ZtLogParse/MessageIdFunctions.h"

#include <gtest/gtest.h>

namespace zt::lumivane {
namespace {

using test::DefinitionFixture;
using test::dump;

struct LegacySplitCase {
    char const* name;
    std::string valueDelim;
    std::string pairDelim;
    std::string content;
    std::string elements;
};

std::ostream& operator<<(std::ostream& out, LegacySplitCase const& c) { return out << c.name; }

class NameValueSplit : public testing::TestWithParam<LegacySplitCase>, public DefinitionFixture {};

// A literal never starts with skipped whitespace, so the first name after a variable has no blank.
LegacySplitCase const splitCases[] = {
    {"pair delimiter first opens the first pair", "=", " ", " a=1 b=", "L(a=) L(1) L( b=)"},
    {"pairs", "=", " ", "<a> type=traffic subtype=forward devid=<b>",
     "V(a) L(type=) L(traffic) L( subtype=) L(forward) L( devid=) V(b)"},
    {"last name alone stays whole", "=", " ", "<a> devid=<b>", "V(a) L(devid=) V(b)"},
    {"name then a trailing word", "=", " ", "<x> a=1 b", "V(x) L(a=) L(1) L( b)"},
    {"value starting with the delimiter", "=", " ", "<x> a==1 b=", "V(x) L(a=) L(=1) L( b=)"},
    {"empty value ends the split", "=", " ", "<x> a= b=", "V(x) L(a= b=)"},
    {"escape pairs are resolved after the split", "=", " ", "<x> a=<<1 b=", "V(x) L(a=) L(<1) L( b=)"},
    // Delimiters of several characters cut where they stand, not one character off.
    {"two-character delimiters", ":=", ", ", "k1:=v1, k2:=v2, k3:=<x>", "L(k1:=) L(v1) L(, k2:=) L(v2) L(, k3:=) V(x)"},
    {"three-character pair delimiter", "=", " | ", "a=1 | b=2 | c=<x>", "L(a=) L(1) L( | b=) L(2) L( | c=) V(x)"},
    {"empty value delimiter leaves literals whole", "", " ", "<x> a=1 b=", "V(x) L(a=1 b=)"},
};

TEST_P(NameValueSplit, splitsTopLevelLiterals)
{
    LegacySplitCase const& c = GetParam();
    valueDelim = c.valueDelim;
    pairDelim = c.pairDelim;
    auto const definition = build(c.content, "", MessageDefinition::NAMEVALUE);
    EXPECT_EQ(dump(definition->content()), c.elements);
}

INSTANTIATE_TEST_SUITE_P(Cases, NameValueSplit, testing::ValuesIn(splitCases));

TEST(LegacyDefinition, otherParseTypesKeepLiteralsWhole)
{
    DefinitionFixture f;
    EXPECT_EQ(dump(f.build("<x> a=1 b=2 c=")->content()), "V(x) L(a=1 b=2 c=)");
    EXPECT_EQ(dump(f.build("<x> a=1 b=2 c=", "", MessageDefinition::JSON)->content()), "V(x) L(a=1 b=2 c=)");
}

TEST(LegacyDefinition, escapePairsAndContexts)
{
    DefinitionFixture f;
    auto const definition = f.build("a<<b{{c <<<< {x<<y|<v>} <:,:ctx>");
    EXPECT_EQ(dump(definition->content()), "L(a<b{c <<) A[L(x<y)|V(v)] X(,:ctx)");
    auto const& context = std::get<Context>(definition->content().content.back());
    ASSERT_NE(context.function, nullptr);
    EXPECT_EQ(test::describe(*context.function), "context ctx($2)");
}

TEST(LegacyDefinition, messageIdSources)
{
    DefinitionFixture f;
    auto const fromVariable = f.build("<messageid> <x>");
    ASSERT_NE(fromVariable->messageIDFunction(), nullptr);
    EXPECT_EQ(test::describe(*fromVariable->messageIDFunction()), "null(v:messageid)");
    EXPECT_FALSE(fromVariable->hasHardcodedMessageID());

    auto const fromFunctor = f.build("<@messageid:*PARMVAL($MSG)>");
    EXPECT_EQ(test::describe(*fromFunctor->messageIDFunction()), "null(f:messageid)");

    auto const fromAlternative = f.build("{<messageid>|none}");
    EXPECT_EQ(test::describe(*fromAlternative->messageIDFunction()), "null(v:messageid)");

    auto const fixed = f.build("<x>", "STRCAT('ABC')");
    EXPECT_EQ(test::describe(*fixed->messageIDFunction()), "STRCAT()");
    EXPECT_TRUE(fixed->hasHardcodedMessageID());

    EXPECT_EQ(f.build("<x>")->messageIDFunction(), nullptr);

    try {
        f.build("<messageid> <x>", "STRCAT(x)");
        FAIL() << "no error";
    } catch (ContentException const& e) {
        EXPECT_EQ(e.message(), "Header defines both messageid variable and attribute.");
    }
}

TEST(LegacyDefinition, recordQueries)
{
    EXPECT_EQ(MessageDefinition::discoverableFromString(""), MessageDefinition::DISCOVERABLE);
    EXPECT_EQ(MessageDefinition::discoverableFromString("true"), MessageDefinition::DISCOVERABLE);
    EXPECT_EQ(MessageDefinition::discoverableFromString("False"), MessageDefinition::DISCOVERABLE);
    EXPECT_EQ(MessageDefinition::discoverableFromString("false"), MessageDefinition::NOT_DISCOVERABLE);
    EXPECT_EQ(MessageDefinition::discoverableFromString("force"), MessageDefinition::FORCE);
    EXPECT_EQ(MessageDefinition::discoverableFromString("map"), MessageDefinition::CONTENT_MAPPED);
    EXPECT_EQ(MessageDefinition::parseParseType("jsonprofile"), MessageDefinition::UNSTRUCTURED);
    EXPECT_EQ(MessageDefinition::parseParseType("NameValueProfile"), MessageDefinition::NAMEVALUE);

    DefinitionFixture f;
    struct Row {
        std::string pair;
        std::string encap;
        std::string storedPair;
        char begin;
        char end;
    } const rows[] = {{"", "[]", ",", '[', ']'}, {";", "'", ";", '\'', '\''}, {" ", "", " ", 0, 0}, {"|", "\"'x", "|", '"', '\''}};
    for (Row const& row : rows) {
        f.pairDelim = row.pair;
        f.encapsulator = row.encap;
        auto const definition = f.build("<a>", "", MessageDefinition::NAMEVALUE);
        EXPECT_EQ(definition->getNameValuePairDelim(), row.storedPair);
        EXPECT_EQ(definition->getBeginEncap(), row.begin);
        EXPECT_EQ(definition->getEndEncap(), row.end);
    }
    auto const definition = f.build("<a>");
    EXPECT_EQ(definition->uniqueId(), "m1");
    EXPECT_EQ(definition->getContentVersion(), 1);
    EXPECT_EQ(definition->compareDevice(*f.build("<b>")), 0);
    EXPECT_EQ(definition->variable(std::string("msg"))->index, 10u);
    EXPECT_THROW(definition->variable(std::size_t(0)), LogicError);
}

// Definitions of one file share compiled content only when everything the content parse reads is
// the same: a message that differs in its message id or parse type gets its own.
TEST(LegacyDefinition, duplicateKeyCoversWhatMakesADefinition)
{
    DefinitionFixture f;
    std::string const content = "<x> a=<y>";
    auto const key = [&](std::string const& messageId, std::uint32_t parseType, bool iso, std::string const& value) {
        f.valueDelim = value;
        MessageAttributes const attributes(f.id, f.vendorId, content, messageId, 1, f.category, f.categoryName,
                                           nullptr, f.valueMaps, f.regexes, f.luaScripts, parseType, f.pairDelim,
                                           f.encapsulator, f.valueDelim, 0, 0, false, MessageDefinition::DISCOVERABLE,
                                           std::nullopt, iso);
        return attributes.duplicateKey();
    };
    std::string const plain = key("", 0, false, "=");
    EXPECT_EQ(plain, key("", 0, false, "="));
    EXPECT_NE(plain, key("STRCAT(x)", 0, false, "="));
    EXPECT_NE(plain, key("", MessageDefinition::NAMEVALUE, false, "="));
    EXPECT_NE(plain, key("", 0, true, "="));
    EXPECT_NE(plain, key("", 0, false, ":"));
    EXPECT_NE(key("a", 0, false, "="), key("", 0, false, "a="));

    auto const first = f.build(content, "STRCAT(x)");
    auto const shared = f.build(content, "STRCAT(x)", MessageDefinition::UNSTRUCTURED, false, first.get());
    EXPECT_EQ(shared->contentSmart(), first->contentSmart());
    EXPECT_EQ(shared->messageIDFunctionSmart(), first->messageIDFunctionSmart());

    // Sharing a fixed message id keeps it fixed.
    auto const fixed = f.build("<x>", "STRCAT('ABC')");
    auto const sharedFixed = f.build("<x>", "STRCAT('ABC')", MessageDefinition::UNSTRUCTURED, false, fixed.get());
    EXPECT_TRUE(sharedFixed->hasHardcodedMessageID());
}

TEST(LegacyDefinition, contentErrorsLeaveTheConstructor)
{
    DefinitionFixture f;
    EXPECT_THROW(f.build("a<b"), Exception);
    EXPECT_THROW(f.build("<x><@y:*NOPE(x)>"), LogicError);
    EXPECT_THROW(f.build("\xC3", ""), RangeError);
    EXPECT_NO_THROW(f.build("caf\xE9 <x>", "", MessageDefinition::UNSTRUCTURED, true));
}

} // namespace
} // namespace zt::lumivane
