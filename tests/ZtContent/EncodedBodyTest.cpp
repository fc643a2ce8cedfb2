// Encoded bodies made by an independent encoder (tests/data/content/make_bodies.py): tokens are
// found at their positions across packets and decoding layers; what cannot be decoded is scanned as
// it is; nesting and decoded output stay within their limits.

#include "ZtContent/PacketLexer.h"
#include "ZtContent/ScanResult.h"
#include "ZtData/Records/SessionData.h"
#include "support/ContentSupport.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <list>
#include <string>
#include <vector>

namespace zt {
namespace {

using test::contentFile;
using test::DecoderLog;
using test::Hit;
using test::PacketChain;

enum TokenId : std::uint32_t { Body = 1, Alpha = 2, Omega = 3, Marker = 4, Nest = 5, Core = 6, Late = 7 };

// The tokens a parser of these bodies would register, with their hit records.
class BodyTokens {
public:
    BodyTokens()
    {
        add(Body, "Body:", 0);
        add(Alpha, "alpha-token", 0);
        add(Omega, "omega-token", 0);
        add(Marker, "X-Marker: ", ScanToken::GrabLine);
        add(Nest, "nest:", 0);
        add(Core, "core-token", 0);
        add(Late, "late-token", 0);
        for (auto const& token : _tokens)
            _lexer.addToken(token);
        _lexer.build(nullptr);
    }

    PacketLexer& lexer() { return _lexer; }
    ScanResult const& result(TokenId id) const { return *std::next(_results.begin(), long(id - 1)); }

private:
    void add(std::uint32_t id, std::string const& text, std::uint32_t flags)
    {
        ScanResult& result = _results.emplace_back(64);
        _tokens.emplace_back(7, id, text, flags, &result);
    }

    std::list<ScanResult> _results;
    std::list<ScanToken> _tokens;
    PacketLexer _lexer;
};

// Positions at which each occurrence of text ends in bytes.
std::vector<std::uint32_t> ends(std::string const& bytes, std::string const& text)
{
    std::vector<std::uint32_t> out;
    for (auto pos = bytes.find(text); pos != std::string::npos; pos = bytes.find(text, pos + 1))
        out.push_back(static_cast<std::uint32_t>(pos + text.size() - 1));
    return out;
}

std::string const Head = "HTTP/1.1 200 OK\r\nBody:";
std::string const Trailer = "\r\nafter the body omega-token\r\n";

TEST(EncodedBody, TokensAreFoundAtTheirPositionsAcrossPacketsAndLayers)
{
    std::string const body = contentFile("body.txt");
    struct Case {
        char const* file;
        DecodeScanner::DecodeType type;
        bool withLength;
    };
    std::vector<Case> const cases{
        {"gzip.bin", DecodeScanner::gzip, true},
        {"deflate.bin", DecodeScanner::deflate, true},
        {"rawdeflate.bin", DecodeScanner::deflate, true},
        {"br.bin", DecodeScanner::br, true},
        {"chunked-gzip.bin", DecodeScanner::chunked_gzip, false},
        {"chunked-deflate.bin", DecodeScanner::chunked_deflate, false},
        {"chunked-rawdeflate.bin", DecodeScanner::chunked_deflate, false},
        {"chunked-br.bin", DecodeScanner::chunked_br, false},
    };
    for (auto const& c : cases) {
        for (std::size_t packetSize : {std::size_t(37), std::size_t(5), std::size_t(100000)}) {
            SCOPED_TRACE(std::string(c.file) + " in packets of " + std::to_string(packetSize));
            std::string const encoded = contentFile(c.file);
            PacketChain const chain(Head + encoded + Trailer, {packetSize});
            BodyTokens tokens;
            auto const hits = test::scanAll(tokens.lexer(), chain.first(), [&](ScanToken const& token) {
                if (token.getTokenId() == Body) {
                    std::uint32_t const start = token.getResult()->getTruePos() + 1;
                    EXPECT_TRUE(tokens.lexer().installDecoder(c.type, start,
                                                              c.withLength ? std::uint32_t(encoded.size()) : 0, {}));
                }
            });

            // The base layer stands on the last byte of the encoded region while its content is scanned.
            std::uint32_t const regionEnd = static_cast<std::uint32_t>(Head.size() + encoded.size() - 1);
            std::vector<Hit> expected{{Body, static_cast<std::uint32_t>(Head.size() - 1)}};
            std::vector<Hit> inBody;
            for (auto pos : ends(body, "X-Marker: "))
                inBody.push_back({Marker, regionEnd, true, pos});
            for (auto pos : ends(body, "alpha-token"))
                inBody.push_back({Alpha, regionEnd, true, pos});
            for (auto pos : ends(body, "omega-token"))
                inBody.push_back({Omega, regionEnd, true, pos});
            std::sort(inBody.begin(), inBody.end(),
                      [](Hit const& a, Hit const& b) { return a.bufferPosition < b.bufferPosition; });
            expected.insert(expected.end(), inBody.begin(), inBody.end());
            expected.push_back(
                {Omega, static_cast<std::uint32_t>(Head.size() + encoded.size() + Trailer.find("omega-token") + 10)});
            EXPECT_EQ(hits, expected);
            EXPECT_EQ(tokens.result(Marker).getLine(), "alpha-token number 58");
            EXPECT_EQ(tokens.lexer().getTruePos(), chain.bytes().size());
        }
    }
}

TEST(EncodedBody, CorruptGzipIsScannedRaw)
{
    // A valid gzip header, then a deflate block of the reserved type, then text.
    std::string const corrupt = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x07", 11) + " alpha-token raw";
    std::string const truncatedHeader = contentFile("gzip.bin").substr(0, 6);
    for (std::string const& region : {corrupt, truncatedHeader + "alpha-token"}) {
        DecoderLog log;
        PacketChain const chain(Head + region + Trailer, {9});
        BodyTokens tokens;
        auto const hits = test::scanAll(tokens.lexer(), chain.first(), [&](ScanToken const& token) {
            if (token.getTokenId() == Body)
                tokens.lexer().installDecoder(DecodeScanner::gzip, token.getResult()->getTruePos() + 1,
                                              std::uint32_t(region.size()), {});
        });
        std::uint32_t const alpha = static_cast<std::uint32_t>(Head.size() + region.find("alpha-token") + 10);
        std::uint32_t const omega =
            static_cast<std::uint32_t>(Head.size() + region.size() + Trailer.find("omega-token") + 10);
        EXPECT_EQ(hits, (std::vector<Hit>{{Body, std::uint32_t(Head.size() - 1)}, {Alpha, alpha}, {Omega, omega}}));
        EXPECT_TRUE(log.contains((boost::format("Region at offset %X length %d did not successfully decompress")
                                  % Head.size() % region.size())
                                     .str()))
            << log.all();
    }
}

TEST(EncodedBody, FiveNestedLayersStopAtTheDepthLimit)
{
    std::string const nested = contentFile("nested5.bin");
    DecoderLog log;
    PacketChain const chain(nested, {16});
    BodyTokens tokens;
    std::vector<bool> accepted;
    auto const hits = test::scanAll(tokens.lexer(), chain.first(), [&](ScanToken const& token) {
        if (token.getTokenId() != Nest)
            return;
        ScanResult const& result = *token.getResult();
        // The rest of the current layer, after "nest:", is the next gzip body.
        std::uint32_t const position = result.isDecoded() ? result.getBufferPosition() : result.getTruePos();
        std::size_t const size = result.isDecoded() ? result.getDecodeBuffer().size() : nested.size();
        accepted.push_back(tokens.lexer().installDecoder(DecodeScanner::gzip, position + 1,
                                                         std::uint32_t(size - position - 1), {}));
    });
    // The base layer and four decoded layers each find their "nest:"; the fifth decode is refused.
    ASSERT_EQ(hits.size(), 5u);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].tokenId, Nest);
        EXPECT_EQ(hits[i].decoded, i != 0);
        EXPECT_EQ(hits[i].bufferPosition, i == 0 ? 0u : 4u);
    }
    EXPECT_EQ(accepted, std::vector<bool>(5, true));
    EXPECT_TRUE(log.contains("Content decoding depth limit reached", LogLevel::Failure)) << log.all();
}

TEST(EncodedBody, ABombStaysUnderTheDecodedOutputCap)
{
    constexpr std::uint64_t Cap = 1 << 20;
    struct Case {
        char const* file;
        DecodeScanner::DecodeType type;
    };
    for (Case const c : {Case{"bomb.gzip", DecodeScanner::gzip}, Case{"bomb.br", DecodeScanner::br}}) {
        SCOPED_TRACE(c.file);
        std::string const bomb = contentFile(c.file);
        PacketChain const chain(Head + bomb + Trailer, {1400});
        BodyTokens tokens;
        tokens.lexer().setMaxDecodedBytes(Cap);
        bool decoded = false;
        auto const hits = test::scanAll(tokens.lexer(), chain.first(), [&](ScanToken const& token) {
            if (token.getTokenId() == Body)
                decoded = tokens.lexer().installDecoder(c.type, token.getResult()->getTruePos() + 1,
                                                        std::uint32_t(bomb.size()), {});
        });
        ASSERT_TRUE(decoded);
        EXPECT_LE(tokens.lexer().getDecodedBytes(), Cap);
        EXPECT_GT(tokens.lexer().getDecodedBytes(), Cap - 65536);
        EXPECT_EQ(tokens.lexer().getDecodeCuts(), 1u);
        // The token after the fifty megabytes lies beyond the cap; the trailer is scanned again.
        ASSERT_EQ(hits.size(), 2u);
        EXPECT_EQ(hits[0].tokenId, Body);
        EXPECT_EQ(hits[1].tokenId, Omega);
        EXPECT_FALSE(hits[1].decoded);
    }
}

TEST(EncodedBody, TheCapCountsPerSession)
{
    std::string const body = contentFile("body.txt");
    std::string const encoded = contentFile("gzip.bin");
    SessionData first;
    SessionData second;
    BodyTokens tokens;
    // Room for one decoded body and a half.
    tokens.lexer().setMaxDecodedBytes(body.size() + body.size() / 2);
    auto scan = [&](SessionData* session) {
        PacketChain const chain(Head + encoded + Trailer, {100}, session);
        std::size_t decodedHits = 0;
        auto const hits = test::scanAll(tokens.lexer(), chain.first(), [&](ScanToken const& token) {
            if (token.getTokenId() == Body)
                tokens.lexer().installDecoder(DecodeScanner::gzip, token.getResult()->getTruePos() + 1,
                                              std::uint32_t(encoded.size()), {});
        });
        for (auto const& hit : hits)
            decodedHits += hit.decoded ? 1 : 0;
        tokens.lexer().findReset();
        return decodedHits;
    };
    std::size_t const whole = scan(&first);
    EXPECT_EQ(whole, 7u);
    // The same session's other stream: only the rest of the cap, cut and counted.
    EXPECT_LT(scan(&first), whole);
    EXPECT_EQ(tokens.lexer().getDecodeCuts(), 1u);
    // A new session starts with the whole cap again.
    EXPECT_EQ(scan(&second), whole);
}

} // namespace
} // namespace zt
