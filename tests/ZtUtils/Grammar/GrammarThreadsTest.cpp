// Eight threads race the first instance() of each grammar and then parse the same texts with the shared objects;
// every thread must see the same results. Run under ThreadSanitizer (-DZT_TSAN=ON) to check for races. Each test
// runs in its own process under ctest, so the race really is on the first construction there.

#include "ZtUtils/Grammar/IPv6Grammars.h"
#include "ZtUtils/Grammar/RtpGrammar.h"

#include <gtest/gtest.h>

#include <boost/range/iterator_range.hpp>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> sampleTexts()
{
    std::vector<std::string> texts;
    for (int i = 0; i < 1000; ++i) {
        std::string const n = std::to_string(i % 300);
        texts.push_back("10." + n + ".0." + std::to_string(i % 256));
        texts.push_back("2001:db8::" + n + ":1.2.3." + n);
        texts.push_back("00:11:22:33:44:" + std::to_string(i % 100));
        texts.push_back("rtp(now, " + n + "m)");
        texts.push_back(n + "::" + n + "/" + std::to_string(i % 140));
    }
    return texts;
}

// One text through every grammar, as a compact digest of acceptance and values.
uint64_t digest(std::string const& text)
{
    namespace qi = boost::spirit::qi;
    char const* const begin = text.data();
    char const* const end = begin + text.size();
    uint64_t sum = 0;
    if (auto v4 = zt::parseIPv4(text)) {
        sum += *v4 + 1;
    }
    if (auto v6 = zt::parseIPv6(std::vector<char>(begin, end)); v6) {
        sum += v6->low * 3 + v6->high * 5 + 7;
    }
    if (auto mac = zt::parseMac(boost::iterator_range<char const*>(begin, end))) {
        sum += *mac * 11;
    }
    IPv6Cidr block;
    char const* first = begin;
    if (qi::parse(first, end, zt::IPv6CidrParse<char const*>::instance(), block) && first == end) {
        sum += block.address.low64() * 13 + block.prefix;
    }
    ztrtp_ rtp{};
    first = begin;
    if (qi::phrase_parse(first, end, zt::RtpGrammar<char const*>::instance(), boost::spirit::standard::space, rtp)) {
        sum += uint64_t(rtp.seconds) * 17 + rtp.boundary;
    }
    return sum;
}

TEST(GrammarThreads, FirstInstanceRaceAndSharedParsing)
{
    std::vector<std::string> const texts = sampleTexts();
    constexpr int threadCount = 8;
    constexpr int parsesPerThread = 100000;
    std::atomic<int> ready{0};
    std::vector<uint64_t> results(threadCount);
    std::vector<std::pair<void const*, void const*>> instances(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threadCount) {
            }
            // The first calls race here.
            instances[t] = {std::addressof(zt::IPv6Parse<std::vector<char>::const_iterator>::instance()),
                            std::addressof(zt::RtpGrammar<char const*>::instance())};
            uint64_t total = 0;
            for (int i = 0; i < parsesPerThread; ++i) {
                total += digest(texts[i % texts.size()]);
            }
            results[t] = total;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 1; t < threadCount; ++t) {
        EXPECT_EQ(results[0], results[t]);
        EXPECT_EQ(instances[0], instances[t]) << "one object per grammar and iterator type";
    }
}

} // namespace
