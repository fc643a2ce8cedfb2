// Throughput of the token scanner over a 1 MB stream payload cut into 1460-byte packets, with one
// token and with a parser set's worth of tokens. Beside it, in the same run, the reference: memmem
// of one token over the same bytes held contiguous, counting every occurrence.

#include "BenchRatio.h"

#include "ZtContent/PacketLexer.h"
#include "ZtContent/ScanResult.h"
#include "ZtData/Records/PacketData.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <list>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t PayloadSize = 1 << 20;
constexpr std::size_t PacketSize = 1460;

// Requests and responses with headers, bodies of mixed text and some binary bytes.
std::string payload()
{
    std::mt19937 random(7);
    std::string out;
    out.reserve(PayloadSize + 4096);
    for (int i = 0; out.size() < PayloadSize; ++i) {
        out += "GET /index/" + std::to_string(i) + ".html HTTP/1.1\r\nHost: www" + std::to_string(i % 97)
             + ".example.com\r\nUser-Agent: agent/5.0 (X11; Linux x86_64)\r\nAccept: */*\r\nCookie: id="
             + std::to_string(random()) + "\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1024\r\n\r\n";
        for (int j = 0; j < 1024; ++j) {
            auto const r = random();
            out += (r % 11 == 0) ? char(r >> 8) : char('a' + r % 26);
        }
    }
    out.resize(PayloadSize);
    return out;
}

std::vector<std::string> const ParserTokens{
    "GET ",        "POST ",          "HEAD ",         "PUT ",       "HTTP/1.",      "Host: ",
    "User-Agent: ", "Content-Type: ", "Content-Length: ", "Cookie: ", "Set-Cookie: ", "Server: ",
    "Referer: ",   "Accept: ",       "Location: ",    "SSH-",       "220 ",         "USER ",
    "PASS ",       "EHLO ",          "HELO ",         "MAIL FROM:", "RCPT TO:",     "DATA",
    "Subject: ",   "From: ",         "To: ",          "<html",      "<script",      "eval(",
    "unescape(",   "document.write", "powershell",    "cmd.exe",    "/etc/passwd",  "SELECT ",
    "UNION ",      "INSERT ",        "DROP ",         "xp_cmdshell"};

struct Stream {
    std::string bytes = payload();
    std::deque<zt::PacketData> packets;

    Stream()
    {
        for (std::size_t pos = 0; pos < bytes.size(); pos += PacketSize) {
            zt::PacketData& packet = packets.emplace_back();
            packet.setDataRef(reinterpret_cast<std::uint8_t const*>(bytes.data()) + pos,
                              std::min(PacketSize, bytes.size() - pos), false);
            if (packets.size() > 1)
                packets[packets.size() - 2].setNextPacket(&packet);
        }
    }
};

std::size_t memmemCount(std::string const& bytes, std::string const& token)
{
    std::size_t count = 0;
    char const* p = bytes.data();
    char const* const end = bytes.data() + bytes.size();
    while (auto const* hit = static_cast<char const*>(memmem(p, std::size_t(end - p), token.data(), token.size()))) {
        ++count;
        p = hit + 1;
    }
    return count;
}

void TokenScan(benchmark::State& state)
{
    static Stream const stream;
    std::size_t const tokenCount = static_cast<std::size_t>(state.range(0));
    std::list<zt::ScanResult> results;
    std::list<zt::ScanToken> tokens;
    zt::PacketLexer lexer;
    for (std::size_t i = 0; i < tokenCount; ++i) {
        tokens.emplace_back(1, std::uint32_t(i + 1), ParserTokens[i], 0, &results.emplace_back(0));
        lexer.addToken(tokens.back());
    }
    lexer.build(nullptr);
    std::string const& one = ParserTokens[0];

    std::size_t hits = 0;
    std::size_t referenceHits = 0;
    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::ThreadCpu);
    for (auto _ : state) {
        timer.project([&] {
            lexer.findReset();
            lexer.setPacket(&stream.packets.front());
            hits = 0;
            while (lexer.findNext())
                ++hits;
            return stream.bytes.size();
        });
        timer.reference(state, [&] {
            referenceHits = memmemCount(stream.bytes, one);
            benchmark::DoNotOptimize(referenceHits);
            return stream.bytes.size();
        });
    }
    if (tokenCount == 1 && hits != referenceHits)
        state.SkipWithError("the scanner and memmem disagree on the one token");
    timer.report(state, "MB/s", 1e6);
    state.counters["tokens"] = static_cast<double>(tokenCount);
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(TokenScan)->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond);

} // namespace
