// The scan tree: one case-folding trie of every token, built once per configuration and shared.

#include "ZtContent/ScanResult.h"
#include "ZtContent/ScanToken.h"
#include "ZtContent/ScanTree.h"
#include "support/ExpectError.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zt {
namespace {

ScanTree const* walk(ScanTree const* node, std::string const& bytes)
{
    for (char c : bytes) {
        if (!node)
            return nullptr;
        node = node->getNext(static_cast<std::uint8_t>(c));
    }
    return node;
}

std::vector<ScanToken const*> pointers(std::vector<ScanToken> const& tokens)
{
    std::vector<ScanToken const*> out;
    for (auto const& token : tokens)
        out.push_back(&token);
    return out;
}

TEST(ScanTree, SlotsFoldAsciiLettersAndNothingElse)
{
    std::set<std::uint32_t> slots;
    for (int b = 0; b < 256; ++b) {
        std::uint32_t const slot = ScanTree::convertIndex(static_cast<std::uint8_t>(b));
        EXPECT_LT(slot, ScanTree::SlotCount) << b;
        if (b >= 'A' && b <= 'Z')
            EXPECT_EQ(slot, ScanTree::convertIndex(static_cast<std::uint8_t>(b + 32))) << b;
        else
            EXPECT_TRUE(slots.insert(slot).second) << "byte " << b << " shares slot " << slot;
    }
    // Bytes from 0x80 keep slots of their own: only ASCII folds.
    EXPECT_NE(ScanTree::convertIndex(0xC4), ScanTree::convertIndex(0xE4));
}

TEST(ScanTree, TokensLandOnTheNodesTheirBytesAndFlagsName)
{
    std::vector<ScanToken> const tokens{
        {1, 1, "host", 0, nullptr},                   // 0: case differs only: one path
        {1, 2, "HOST", 0, nullptr},                   // 1
        {1, 3, "ab", 0, nullptr},                     // 2: a prefix of the next
        {1, 4, "abc", 0, nullptr},                    // 3
        {2, 1, "abc", 0, nullptr},                    // 4: same bytes and flags: same node, list order
        {1, 5, "eol", ScanToken::EndOfLine, nullptr}, // 5: on the CR and LF children
        {1, 6, "GET", ScanToken::BeginOfLine, nullptr}, // 6: below the line-start node
    };
    ScanTreeFactory factory;
    auto const root = factory.build(pointers(tokens));

    ScanTree const* host = walk(root.get(), "host");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host, walk(root.get(), "HOST"));
    EXPECT_EQ(host->getTokenIndexes(), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(walk(root.get(), "ab")->getTokenIndexes(), (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(walk(root.get(), "abc")->getTokenIndexes(), (std::vector<std::uint64_t>{3, 4}));

    ScanTree const* eol = walk(root.get(), "eol");
    EXPECT_EQ(eol->getTokenCount(), 0u);
    ASSERT_NE(eol->getNext('\n'), nullptr);
    EXPECT_NE(eol->getNext('\n'), eol->getNext('\r'));
    EXPECT_EQ(eol->getNext('\n')->getTokenIndexes(), (std::vector<std::uint64_t>{5}));
    EXPECT_EQ(eol->getNext('\r')->getTokenIndexes(), (std::vector<std::uint64_t>{5}));
    EXPECT_EQ(eol->getNext(' '), nullptr);

    EXPECT_EQ(root->getNext('\r'), root->getNext('\n'));
    EXPECT_EQ(root->getLineStart(), root->getNext('\n'));
    EXPECT_EQ(walk(root->getLineStart(), "GET")->getTokenIndexes(), (std::vector<std::uint64_t>{6}));
    EXPECT_EQ(walk(root.get(), "GET"), nullptr);

    EXPECT_EQ(root->getCharCount(), 4u + 4 + 2 + 3 + 3 + 3 + 3);
}

TEST(ScanTree, LaterBuildsShareTheFirstTree)
{
    std::vector<ScanToken> const first{{1, 1, "abc", 0, nullptr}, {2, 7, "xyz", ScanToken::CaseInsensitive, nullptr}};
    std::vector<ScanToken> const equal = first;
    ScanTreeFactory factory;
    auto const tree = factory.build(pointers(first));
    EXPECT_EQ(factory.build(pointers(equal)), tree);
}

TEST(ScanTreeDeathTest, ABuildWithAnotherTokenListBreaksTheInvariant)
{
    std::vector<ScanToken> const first{{1, 1, "abc", 0, nullptr}, {1, 2, "def", 0, nullptr}};
    struct Case {
        char const* name;
        std::vector<ScanToken> other;
    };
    std::vector<Case> const cases{
        {"shorter list", {{1, 1, "abc", 0, nullptr}}},
        {"one token changed", {{1, 1, "abc", 0, nullptr}, {1, 2, "deF", 0, nullptr}}},
        {"one flag changed", {{1, 1, "abc", 0, nullptr}, {1, 2, "def", ScanToken::EndOfLine, nullptr}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                ScanTreeFactory factory;
                factory.build(pointers(first));
                factory.build(pointers(c.other));
            },
            "Assert");
    }
}

TEST(ScanToken, CopiesCompareByIdsFlagsAndBytesNotByHitRecord)
{
    ScanResult a;
    ScanResult b;
    ScanToken const token(3, 4, "bytes", ScanToken::GrabLine, &a);
    ScanToken copy = token;
    EXPECT_EQ(copy, token);
    EXPECT_EQ(copy.getResult(), &a);
    EXPECT_EQ(copy.getText(), "bytes");
    EXPECT_EQ(copy.getBytes()[5], 0);
    EXPECT_EQ(ScanToken(3, 4, "bytes", ScanToken::GrabLine, &b), token);
    EXPECT_FALSE(ScanToken(3, 4, "byteS", ScanToken::GrabLine, &a) == token);
    EXPECT_FALSE(ScanToken(3, 5, "bytes", ScanToken::GrabLine, &a) == token);
    ScanToken moved = std::move(copy);
    EXPECT_EQ(moved, token);

    static constexpr std::uint8_t array[3] = {'x', 0, 'y'};
    EXPECT_EQ(ScanToken(1, 1, array, 0, nullptr).getLength(), 3);
    std::string const text = "range";
    EXPECT_EQ(ScanToken(1, 1, boost::make_iterator_range(text.cbegin(), text.cend()), 0).getText(), "range");
}

TEST(ScanToken, RefusesTokensTheLengthFieldCannotHold)
{
    test::expectError([] { ScanToken(1, 1, "", 0, nullptr); },
                      "[Scanner] Illegal token definition, a token holds 1 to 255 bytes, not 0", "Decoder");
    test::expectError([] { ScanToken(1, 1, std::string(256, 'x'), 0, nullptr); },
                      "[Scanner] Illegal token definition, a token holds 1 to 255 bytes, not 256", "Decoder");
    EXPECT_EQ(ScanToken(1, 1, std::string(255, 'x'), 0, nullptr).getLength(), 255);
}

} // namespace
} // namespace zt
