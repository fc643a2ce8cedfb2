// Throughput of the log scanners on log lines. The IPv4 scanner runs beside a reference that is
// handed the line already split into tokens and only asks inet_pton about each; the byte word
// tokenizer runs beside a std::regex search for the same words, lowercased. Both sides must find
// the same addresses and words.

#include "BenchRatio.h"

#include "ZtParse/AddressGrammarTraits.h"
#include "ZtParse/LogTokenizer.h"
#include "ZtUtils/Grammar/IPGrammars.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cctype>
#include <regex>
#include <string>
#include <vector>

namespace {

std::string logLines()
{
    std::string text;
    for (int n = 0; n < 40; ++n) {
        text += "<134>Dec 17 10:00:" + std::to_string(10 + n) + " fw-" + std::to_string(n) +
                " kernel: DROP IN=eth0 OUT= SRC=10.1." + std::to_string(n) + ".3 DST=192.168.0." +
                std::to_string(n + 1) + " LEN=60 TOS=0x00 PROTO=TCP SPT=51234 DPT=443 user=admin msg=Login FAILED ";
    }
    return text;
}

struct CountOutput {
    std::size_t* count;
    CountOutput& operator*() { return *this; }
    CountOutput operator++(int) { return *this; }
    CountOutput& operator=(unsigned int address)
    {
        benchmark::DoNotOptimize(address);
        ++*count;
        return *this;
    }
};

std::size_t scanAddresses(std::string const& text)
{
    std::size_t count = 0;
    CountOutput out{&count};
    zt::SearchGeneric<zt::IPv4Parse<char const*>, unsigned int>(
        {zt::TextRange(text.data(), text.data() + text.size())}, zt::IPv4Parse<char const*>::instance(), out);
    return count;
}

std::vector<std::string> splitTokens(std::string const& text)
{
    std::vector<std::string> tokens;
    std::string token;
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            token += c;
        } else if (!token.empty()) {
            tokens.push_back(token);
            token.clear();
        }
    }
    if (!token.empty()) {
        tokens.push_back(token);
    }
    return tokens;
}

std::size_t referenceAddresses(std::vector<std::string> const& tokens)
{
    std::size_t count = 0;
    in_addr address{};
    for (auto const& token : tokens) {
        count += inet_pton(AF_INET, token.c_str(), &address) == 1 ? 1 : 0;
    }
    return count;
}

void IPv4Scan(benchmark::State& state)
{
    std::string const text = logLines();
    std::vector<std::string> const tokens = splitTokens(text);
    if (scanAddresses(text) != referenceAddresses(tokens)) {
        state.SkipWithError("the reference finds other addresses");
    }
    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::ThreadCpu);
    constexpr int calls = 50;
    for (auto _ : state) {
        timer.project([&] {
            for (int i = 0; i < calls; ++i) {
                benchmark::DoNotOptimize(scanAddresses(text));
            }
            return calls * text.size();
        });
        timer.reference(state, [&] {
            for (int i = 0; i < calls; ++i) {
                benchmark::DoNotOptimize(referenceAddresses(tokens));
            }
            return calls * text.size();
        });
    }
    timer.report(state, "MiB/s", 1024.0 * 1024.0);
}
BENCHMARK(IPv4Scan);

std::vector<std::string> tokenizerWords(std::string const& text)
{
    zt::LogTokenizerFunction<char> function(std::locale::classic(), std::ctype_base::alpha, 3, 255);
    zt::TokenBuffer token;
    std::vector<std::string> words;
    char const* next = text.data();
    while (function(next, text.data() + text.size(), token)) {
        words.emplace_back(token.view());
    }
    return words;
}

std::vector<std::string> regexWords(std::string const& text, std::regex const& pattern)
{
    std::vector<std::string> words;
    for (std::sregex_iterator at(text.begin(), text.end(), pattern), end; at != end; ++at) {
        std::string word = at->str();
        for (auto& c : word) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        words.push_back(std::move(word));
    }
    return words;
}

void WordTokenizer(benchmark::State& state)
{
    std::string const text = logLines();
    std::regex const pattern("[A-Za-z]{3,}");
    if (tokenizerWords(text) != regexWords(text, pattern)) {
        state.SkipWithError("the reference finds other words");
    }
    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::ThreadCpu);
    zt::LogTokenizerFunction<char> function(std::locale::classic(), std::ctype_base::alpha, 3, 255);
    zt::TokenBuffer token;
    for (auto _ : state) {
        timer.project([&] {
            char const* next = text.data();
            while (function(next, text.data() + text.size(), token)) {
                benchmark::DoNotOptimize(token.data());
            }
            return text.size();
        });
        timer.reference(state, [&] {
            benchmark::DoNotOptimize(regexWords(text, pattern));
            return text.size();
        });
    }
    timer.report(state, "MiB/s", 1024.0 * 1024.0);
}
BENCHMARK(WordTokenizer);

} // namespace
