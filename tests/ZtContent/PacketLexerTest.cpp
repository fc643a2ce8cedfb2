// The packet lexer: every token found in one pass, across packets, at the byte its match completes.

#include "ZtContent/PacketLexer.h"
#include "ZtContent/ScanResult.h"
#include "support/ContentSupport.h"
#include "support/ExpectError.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace zt {
namespace {

using test::Hit;
using test::PacketChain;

struct TokenSpec {
    std::uint32_t id;
    std::string text;
    std::uint32_t flags = 0;
};

// Tokens with hit records, kept alive for a lexer.
class TokenSet {
public:
    TokenSet(std::vector<TokenSpec> const& specs, std::uint16_t lineSize = 64)
    {
        for (auto const& spec : specs) {
            ScanResult& result = _results.emplace_back(lineSize);
            _tokens.emplace_back(1, spec.id, spec.text, spec.flags, &result);
        }
    }
    void addTo(PacketLexer& lexer, ScanTreeFactoryPtr const& factory = nullptr) const
    {
        for (auto const& token : _tokens)
            lexer.addToken(token);
        lexer.build(factory);
    }
    ScanResult const& result(std::size_t i) const { return *std::next(_results.begin(), long(i)); }

private:
    std::list<ScanResult> _results;
    std::list<ScanToken> _tokens;
};

constexpr auto BOL = ScanToken::BeginOfLine;
constexpr auto EOL = ScanToken::EndOfLine;
constexpr auto NOCASE = ScanToken::CaseInsensitive;

TEST(PacketLexer, FindsEveryTokenWhereItsMatchCompletes)
{
    struct Case {
        char const* name;
        std::vector<TokenSpec> tokens;
        std::string stream;
        std::vector<std::size_t> packetSizes;
        std::vector<Hit> expected;
        bool singleByte = false;
        std::uint32_t maxBytes = 0;
    };
    std::vector<Case> const cases{
        {"split over two packets", {{1, "hello"}}, "say hello world", {6}, {{1, 8}}},
        {"split over three packets and an empty one", {{1, "hello"}}, "say hello", {5, 0, 1, 5}, {{1, 8}}},
        {"a prefix, then the longer token", {{1, "ab"}, {2, "abc"}}, "xabcx", {}, {{1, 2}, {2, 3}}},
        {"at one byte the longest comes first", {{1, "bc"}, {2, "abc"}}, "abc", {}, {{2, 2}, {1, 2}}},
        {"same bytes in token-list order", {{1, "ab"}, {2, "ab"}}, "ab", {}, {{1, 1}, {2, 1}}},
        {"overlapping occurrences", {{1, "aa"}}, "aaaa", {}, {{1, 1}, {1, 2}, {1, 3}}},
        {"begin of line: start, after CR LF, after LF; not mid-line", {{1, "GET", BOL}},
         "GET a\r\nGET b\nGET c xGET", {}, {{1, 2}, {1, 9}, {1, 15}}},
        {"begin of line at a packet that does not follow a line end", {{1, "GET", BOL}}, "aaGETbb", {2},
         {{1, 4}}},
        {"begin of line after a packet ending in CR is found once", {{1, "GET", BOL}}, "ab\rGET", {3},
         {{1, 5}}},
        {"begin of line after a packet ending in LF is found once", {{1, "GET", BOL}}, "ab\nGET", {3},
         {{1, 5}}},
        {"end of line: reported at the CR or LF", {{1, "abc", EOL}}, "abc \nabc\r\nabc\nabc", {},
         {{1, 8}, {1, 13}}},
        {"end of line: a token ending in LF is confirmed against its own bytes", {{1, "ab\n", EOL}},
         "ab\n\n", {}, {{1, 3}}},
        {"case-sensitive and case-insensitive", {{1, "Host"}, {2, "Host", NOCASE}}, "host HOST Host", {},
         {{2, 3}, {2, 8}, {1, 13}, {2, 13}}},
        {"one-byte tokens need their mode", {{1, "x"}}, "xax", {}, {}},
        {"one-byte tokens in their mode, first byte too", {{1, "x"}, {2, "ax"}}, "xax", {},
         {{1, 0}, {2, 2}, {1, 2}}, true},
        {"a scan limit of 10 reports a token ending at the tenth byte", {{1, "abc"}}, "0123456abc", {},
         {{1, 9}}, false, 10},
        {"a scan limit of 10 ends before the eleventh byte", {{1, "abc"}}, "01234567abc", {}, {}, false, 10},
        {"no tokens", {}, "abc", {}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TokenSet const tokens(c.tokens);
        PacketLexer lexer(c.singleByte);
        tokens.addTo(lexer);
        PacketChain const chain(c.stream, c.packetSizes);
        lexer.setPacket(chain.first());
        lexer.setMaxBytes(c.maxBytes);
        std::vector<Hit> hits;
        while (ScanToken const* token = lexer.findNext())
            hits.push_back({token->getTokenId(), token->getResult()->getTruePos()});
        EXPECT_EQ(hits, c.expected);
        // Once the scan has ended it stays ended until the next stream.
        EXPECT_EQ(lexer.findNext(), nullptr);
        if (c.maxBytes == 0 && !c.tokens.empty()) {
            EXPECT_EQ(lexer.getTruePos(), c.stream.size());
        }
    }
}

TEST(PacketLexer, HitRecordPointsAtThePacketHoldingTheLastByte)
{
    TokenSet const tokens({{1, "hello"}});
    PacketLexer lexer;
    tokens.addTo(lexer);
    PacketChain const chain("say hello world", {6});
    auto const hits = test::scanAll(lexer, chain.first());
    ASSERT_EQ(hits.size(), 1u);
    ScanResult const& result = tokens.result(0);
    EXPECT_EQ(result.getPacket(), &chain.packet(1));
    EXPECT_EQ(result.getPacketPos(), 2u);
    EXPECT_EQ(result.getTruePos(), 8u);
    EXPECT_FALSE(result.isDecoded());
    EXPECT_EQ(*result.getIterator(), ' ');
    EXPECT_EQ(lexer.getPacketCount(), 3u);
}

TEST(PacketLexer, GrabsTheRestOfTheLine)
{
    struct Case {
        char const* name;
        std::uint32_t flags;
        std::string stream;
        std::vector<std::size_t> packetSizes;
        std::uint16_t lineSize;
        std::string line;
    };
    std::vector<Case> const cases{
        {"one line", ScanToken::GrabLine, "Host: bob\r\nX", {}, 64, "bob"},
        {"one line over packets", ScanToken::GrabLine, "Host: bob\r\nX", {7}, 64, "bob"},
        {"folded line", ScanToken::GrabFoldedLine, "Host: one\r\n two\r\nNext", {}, 64, "one\r\n two\r\n"},
        {"single line rules when both are set", ScanToken::GrabLine | ScanToken::GrabFoldedLine,
         "Host: one\r\n two", {}, 64, "one"},
        {"to the end of the stream", ScanToken::GrabLine, "Host: bob", {5}, 64, "bob"},
        {"cut at the buffer", ScanToken::GrabLine, "Host: abcdefghij", {}, 5, "abcd"},
        {"nothing after the hit", ScanToken::GrabLine, "Host: ", {}, 64, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TokenSet const tokens({{1, "Host: ", c.flags}}, c.lineSize);
        PacketLexer lexer;
        tokens.addTo(lexer);
        PacketChain const chain(c.stream, c.packetSizes);
        auto const hits = test::scanAll(lexer, chain.first());
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(tokens.result(0).getLine(), c.line);
        EXPECT_EQ(tokens.result(0).getLineBuffer()[tokens.result(0).getLineLength()], 0);
    }
}

TEST(PacketLexer, RefusesALineTokenWithoutABuffer)
{
    ScanResult withoutBuffer;
    ScanToken const noRecord(1, 1, "Host:", ScanToken::GrabLine, nullptr);
    ScanToken const noBuffer(1, 2, "Host:", ScanToken::GrabFoldedLine, &withoutBuffer);
    PacketLexer lexer;
    for (ScanToken const* token : {&noRecord, &noBuffer})
        test::expectError([&] { lexer.addToken(*token); },
                          "[Scanner] Illegal token definition, request line of text and no buffer supplied", "Decoder",
                          2);
    EXPECT_EQ(lexer.getTotalTokens(), 0u);
}

TEST(PacketLexer, ReportsHitsInsideADecodedBufferWithTheirBufferPosition)
{
    TokenSet const tokens({{1, "needle"}, {2, "tail"}});
    PacketLexer lexer;
    tokens.addTo(lexer);
    std::string buffer(70000, '.');
    buffer.replace(100, 6, "needle");
    PacketChain const chain("0123456789 tail", {});
    lexer.findReset();
    ASSERT_TRUE(lexer.installDecodedBuffer(10, test::bytesOf(buffer)));
    auto const hits = test::scanAll(lexer, chain.first());
    EXPECT_EQ(hits, (std::vector<Hit>{{1, 9, true, 105}, {2, 14}}));
}

TEST(PacketLexer, PresentsADecodedBufferAsPacketsOfAtMost65535Bytes)
{
    TokenSet const tokens({{1, "needle"}});
    PacketLexer lexer;
    tokens.addTo(lexer);
    std::string buffer(70000, '.');
    buffer.replace(100, 6, "needle");
    PacketChain const chain("0123456789", {});
    ASSERT_TRUE(lexer.installDecodedBuffer(10, test::bytesOf(buffer)));
    lexer.setPacket(chain.first());
    ASSERT_NE(lexer.findNext(), nullptr);

    std::vector<PacketData> packets;
    auto const [begin, end] = tokens.result(0).synthesizePayloadRange(packets, 6);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].getPayloadSize(), 65535);
    EXPECT_EQ(packets[1].getPayloadSize(), 4465);
    EXPECT_EQ(end - begin, 70000 - 100);
    EXPECT_EQ(*begin, 'n');

    auto const [wholeBegin, wholeEnd] = tokens.result(0).synthesizePayloadRange(packets, 1000);
    EXPECT_EQ(wholeEnd - wholeBegin, 70000);

    // A raw hit has no decoded buffer to present.
    ScanResult raw;
    std::vector<PacketData> untouched(3);
    auto const [rawBegin, rawEnd] = raw.synthesizePayloadRange(untouched, 0);
    EXPECT_EQ(rawBegin, rawEnd);
    EXPECT_EQ(untouched.size(), 3u);
}

TEST(PacketLexer, StartsEachStreamAfresh)
{
    // A scan cut by its limit in the middle of a token must not complete that token in the next
    // stream's first bytes.
    TokenSet const tokens({{1, "abcd"}});
    PacketLexer lexer;
    tokens.addTo(lexer);
    PacketChain const first("xxab", {});
    PacketChain const second("cd", {});
    EXPECT_TRUE(test::scanAll(lexer, first.first()).empty());
    EXPECT_TRUE(test::scanAll(lexer, second.first()).empty());
}

TEST(PacketLexer, LexersOfOneFactoryFillTheirOwnHitRecords)
{
    auto const factory = std::make_shared<ScanTreeFactory>();
    TokenSet const first({{1, "abc"}, {2, "xyz", NOCASE}});
    TokenSet const second({{1, "abc"}, {2, "xyz", NOCASE}});
    PacketLexer a;
    PacketLexer b;
    first.addTo(a, factory);
    second.addTo(b, factory);
    PacketChain const chain("abc XYZ", {});
    std::vector<Hit> const expected{{1, 2}, {2, 6}};
    EXPECT_EQ(test::scanAll(a, chain.first()), expected);
    EXPECT_EQ(second.result(1).getPacket(), nullptr);
    EXPECT_EQ(test::scanAll(b, chain.first()), expected);
    EXPECT_EQ(second.result(1).getTruePos(), 6u);
    EXPECT_GT(a.getMemoryUsage(), sizeof(PacketLexer));
}

} // namespace
} // namespace zt
