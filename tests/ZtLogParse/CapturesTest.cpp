// Recording fragments through a capture recoder (meta, static and nested captures, depth limit,
// parse ids), selector pairing and the structured-data key trie.

#include "ZtLogParse/TypedCaptures.h"
#include "ZtLogParse/VariableDefinition.h"
#include "support/CharRangeText.h"

#include <gtest/gtest.h>

namespace zt::lumivane {
namespace {

using test::range;
using test::text;

// A nested type that records its whole input at index 0 of its own recoder, or fails.
class NestedType : public TypeCapture, public CaptureRecoder {
public:
    explicit NestedType(bool succeed) : CaptureRecoder(1), _succeed(succeed) {}
    bool parseCapture(CharRange const& input, TypeCaptures& captures) const override
    {
        recordCapture(input, 0, input, captures, nullptr);
        return _succeed;
    }
    char const* getTypeName() const override { return "nested"; }

    bool _succeed;
};

VariableType captureVariable(std::uint32_t index, std::string const& key)
{
    VariableType v;
    v.index = index;
    v.key = key;
    return v;
}

struct RecordCase {
    char const* name;
    bool meta;
    bool nestedSucceeds;
    bool required;
    bool expected;
    std::size_t captures;
};

TEST(CaptureRecoder, NestedParseOutcomes)
{
    RecordCase const cases[] = {
        {"meta variable, nested parse fails, required", true, false, true, false, 1},
        {"meta variable, nested parse fails, optional", true, false, false, true, 1},
        {"no meta variable, nested parse fails: the fragment goes too", false, false, true, false, 0},
        {"nested parse succeeds: fragment and nested capture", true, true, true, true, 2},
    };
    auto const meta = captureVariable(7, "user");
    auto const nestedMeta = captureVariable(8, "domain");
    std::string const input = " alice ";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        NestedType nested(c.nestedSucceeds);
        nested.registerVariableCapture(0, &nestedMeta);
        CaptureRecoder recoder(1);
        if (c.meta)
            recoder.registerVariableCapture(0, &meta);
        recoder.registerTypeCapture(0, &nested, c.required, CAPTURE_DATATYPE);
        TypeCaptures captures;
        EXPECT_EQ(recoder.recordCapture(range(input), 0, range(input), captures, nullptr), c.expected);
        ASSERT_EQ(captures.size(), c.captures);
        if (c.captures > 0) {
            EXPECT_EQ(text(captures[0].m_text), "alice");
        }
        if (c.captures > 1) {
            EXPECT_EQ(captures[0].m_childParseId, 1u);
            EXPECT_EQ(captures[1].m_parseId, 1u);
        }
        EXPECT_EQ(captures.getParseId(), 0u);
    }
}

TEST(CaptureRecoder, NothingRegisteredAndStaticValues)
{
    CaptureRecoder recoder(2);
    TypeCaptures captures;
    std::string const input = "x";
    EXPECT_TRUE(recoder.recordCapture(range(input), 0, range(input), captures, nullptr));
    EXPECT_TRUE(captures.empty());
    auto const fixed = captureVariable(3, "action");
    recoder.registerStaticCapture(1, &fixed, "allow");
    EXPECT_TRUE(recoder.recordCapture(range(input), 1, range(input), captures, nullptr));
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(text(captures[0].m_text), "allow");
    EXPECT_EQ(captures[0].m_metaId, 3u);
    EXPECT_EQ(captures[1].m_metaId, 0u);
    // A made string never brings the static value; a null one records nothing.
    captures.clear();
    EXPECT_TRUE(recoder.recordCapture(1, std::make_shared<std::string>(""), captures, nullptr));
    EXPECT_EQ(captures.size(), 1u);
    EXPECT_TRUE(recoder.recordCapture(1, nullptr, captures, nullptr));
    EXPECT_EQ(captures.size(), 1u);
}

// A type that records its input again through itself: every level nests one deeper.
class Recursive : public TypeCapture, public CaptureRecoder {
public:
    Recursive() : CaptureRecoder(1) { registerTypeCapture(0, this, true, CAPTURE_DATATYPE); }
    bool parseCapture(CharRange const& input, TypeCaptures& captures) const override
    {
        return recordCapture(input, 0, input, captures, nullptr);
    }
    char const* getTypeName() const override { return "recursive"; }
};

TEST(CaptureRecoder, NestingStopsAtTheDepthLimit)
{
    Recursive const type;
    TypeCaptures captures;
    std::string const input = "v";
    EXPECT_TRUE(type.recordCapture(range(input), 0, range(input), captures, nullptr));
    // The top level and ten nested levels; the eleventh is not entered.
    EXPECT_EQ(captures.size(), 11u);
    EXPECT_EQ(captures.m_depth, 0u);
}

TEST(SelectionState, PairsInOrderOfAppearance)
{
    // Two targets, then sources: the first source completes the first pairing.
    SelectionState state;
    std::string const a = "a";
    auto const* side = reinterpret_cast<SelectorSide const*>(&a);
    EXPECT_EQ(state.applyTarget(2, side, range(a)), nullptr);
    EXPECT_EQ(state.applyTarget(2, side, range(a)), nullptr);
    ASSERT_NE(state.applySource(2, side, range(a)), nullptr);
    EXPECT_EQ(&*state.applySource(2, side, range(a)), &state[1]);
}

TEST(CaptureIndexMapping, KeysOverridesEscapesAndHighBytes)
{
    CaptureIndexMapping mapping;
    mapping.insert("a", 3);
    mapping.insert("a", 5);
    mapping.insert("", 4);
    mapping.insert("b", 0);
    mapping.insert("a~1b", 6);
    std::string const high = "\x80\xff\xa0";
    mapping.insert(high, 9);
    EXPECT_EQ(mapping.search(nullptr, std::string("a"))->captureIndex(), 5u);
    EXPECT_EQ(mapping.search(nullptr, std::string("a/b"))->captureIndex(), 6u);
    EXPECT_EQ(mapping.search(nullptr, std::string("a~1b")), nullptr);
    EXPECT_EQ(mapping.search(nullptr, std::string("b")), nullptr);
    // Every byte value has a slot of its own: high bytes neither collide nor leave the node.
    ASSERT_NE(mapping.search(nullptr, high), nullptr);
    EXPECT_EQ(mapping.search(nullptr, high)->captureIndex(), 9u);
    EXPECT_EQ(mapping.search(nullptr, high)->keyName(), high);
    for (int c = 0x81; c <= 0xff; ++c) {
        EXPECT_EQ(mapping.searchSeparator(nullptr, static_cast<char>(c)), nullptr) << c;
    }
    CaptureIndexMapping const copy(mapping);
    EXPECT_EQ(copy.search(nullptr, std::string("a"))->captureIndex(), 5u);
}

} // namespace
} // namespace zt::lumivane
