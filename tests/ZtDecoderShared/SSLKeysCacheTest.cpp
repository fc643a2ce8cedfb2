// The TLS key cache (insertion order, duplicates, ageing to nine tenths of the limit, copies handed
// out) and the key log text and hex values the secrets arrive in.

#include "ZtDecoderShared/SSLKeysCache.h"
#include "ZtDecoderShared/TlsKeyLog.h"

#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace zt::test {
namespace {

TlsKeyBytes keyBytes(std::uint32_t n)
{
    return {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
}

TlsKeyPairs premasters(std::uint32_t from, std::uint32_t count)
{
    TlsKeyPairs pairs;
    for (std::uint32_t i = from; i < from + count; ++i)
        pairs.emplace_back(keyBytes(i), TlsKeyBytes{0xAA, std::uint8_t(i)});
    return pairs;
}

SSLKeysCache::UpdateResult addTls13(SSLKeysCache& cache, TlsKeyBytes const& key, Tls13Secrets secrets)
{
    Tls13KeyMap map;
    map[key] = std::move(secrets);
    return cache.update({{key, {}}}, std::move(map));
}

TEST(SSLKeysCache, DuplicatesKeepTheFirstSecret)
{
    SSLKeysCache cache;
    auto result = cache.update({{keyBytes(1), {1}}, {keyBytes(2), {2}}}, {});
    EXPECT_EQ(result.added, 2u);
    EXPECT_EQ(result.total, 2u);
    EXPECT_EQ(result.maxKeys, SSLKeysCache::DEFAULT_MAX_KEYS);
    result = cache.update({{keyBytes(1), {9}}}, {});
    EXPECT_EQ(result.added, 0u);
    EXPECT_EQ(result.total, 2u);
    EXPECT_EQ(cache.findPremaster(keyBytes(1)), TlsKeyBytes{1});

    using namespace tls;
    result = addTls13(cache, keyBytes(3), {{CLIENT_HANDSHAKE_TRAFFIC_SECRET, {3}}});
    EXPECT_EQ(result.added, 1u);
    EXPECT_EQ(result.tls13, 1u);
    result = addTls13(cache, keyBytes(3),
                      {{CLIENT_HANDSHAKE_TRAFFIC_SECRET, {7}}, {SERVER_HANDSHAKE_TRAFFIC_SECRET, {4}}});
    EXPECT_EQ(result.added, 0u);
    EXPECT_EQ(result.updated, 1u);
    Tls13Secrets const held = cache.findTLS13KeySecrets(keyBytes(3));
    EXPECT_EQ(held.at(CLIENT_HANDSHAKE_TRAFFIC_SECRET), TlsKeyBytes{3});
    EXPECT_EQ(held.at(SERVER_HANDSHAKE_TRAFFIC_SECRET), TlsKeyBytes{4});
    EXPECT_EQ(result.tls13, cache.counts().tls13);

    // A key of the list without secrets in the map adds nothing.
    result = cache.update({{keyBytes(8), {}}}, {});
    EXPECT_EQ(result.added, 0u);
    EXPECT_TRUE(cache.findTLS13KeySecrets(keyBytes(8)).empty());
    EXPECT_TRUE(cache.findPremaster(keyBytes(8)).empty());
}

TEST(SSLKeysCache, AgeingSweepsToNineTenthsOfTheLimit)
{
    struct Case {
        std::uint32_t held;
        std::uint32_t added;
        std::uint64_t agedOut;
    };
    Case const cases[] = {{10000, 5, 1005}, {10000, 1, 1001}, {9999, 1, 0}, {0, 10001, 1001}};
    for (Case const& c : cases) {
        SSLKeysCache cache;
        cache.updateMaxKeys(10000);
        if (c.held != 0)
            cache.update(premasters(0, c.held), {});
        auto const result = cache.update(premasters(c.held, c.added), {});
        EXPECT_EQ(result.agedOut, c.agedOut) << c.held << "+" << c.added;
        EXPECT_EQ(result.total, c.agedOut ? 9000u : c.held + c.added) << c.held << "+" << c.added;
        EXPECT_EQ(result.added, c.added);
        // The oldest went, the newest stayed.
        EXPECT_EQ(cache.findPremaster(keyBytes(0)).empty(), c.agedOut != 0);
        EXPECT_FALSE(cache.findPremaster(keyBytes(c.held + c.added - 1)).empty());
    }
}

TEST(SSLKeysCache, LoweringTheLimitWaitsForTheNextUpdate)
{
    SSLKeysCache cache;
    cache.update(premasters(0, 100), {});
    cache.updateMaxKeys(50);
    EXPECT_EQ(cache.counts().premaster, 100u);
    auto const result = cache.update(premasters(100, 1), {});
    EXPECT_EQ(result.total, 45u);
    EXPECT_EQ(result.agedOut, 56u);
}

// A key with both kinds counts twice; its older place goes first and takes the premaster.
TEST(SSLKeysCache, AKeyWithBothKinds)
{
    SSLKeysCache cache;
    cache.updateMaxKeys(10);
    cache.update({{keyBytes(1), {1}}}, {});
    addTls13(cache, keyBytes(1), {{tls::EXPORTER_SECRET, {2}}});
    SSLKeysCache::Counts counts = cache.counts();
    EXPECT_EQ(counts.premaster, 1u);
    EXPECT_EQ(counts.tls13, 1u);
    auto const result = cache.update(premasters(100, 9), {});
    EXPECT_EQ(result.total, 9u);
    EXPECT_EQ(result.agedOut, 2u);
    EXPECT_TRUE(cache.findPremaster(keyBytes(1)).empty());
    EXPECT_TRUE(cache.findTLS13KeySecrets(keyBytes(1)).empty());
}

TEST(SSLKeysCache, Clear)
{
    SSLKeysCache cache;
    EXPECT_EQ(cache.clear(), 0u);
    cache.update(premasters(0, 5), {});
    cache.updateMaxKeys(20000);
    EXPECT_EQ(cache.clear(), 5u);
    SSLKeysCache::Counts const counts = cache.counts();
    EXPECT_EQ(counts.premaster + counts.tls13, 0u);
    EXPECT_EQ(counts.maxKeys, 20000u);
    EXPECT_TRUE(cache.findPremaster(keyBytes(0)).empty());
}

// Lookups from parse threads while requests add and age entries: every premaster handed out is whole.
TEST(SSLKeysCache, LookupsWhileEntriesAgeOut)
{
    SSLKeysCache cache;
    cache.updateMaxKeys(100);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint32_t round = 0; round < 200; ++round)
            cache.update(premasters(round * 50, 50), {});
        done = true;
    });
    std::uint64_t seen = 0;
    while (!done)
        for (std::uint32_t i = 0; i < 10000; i += 7) {
            TlsKeyBytes const premaster = cache.findPremaster(keyBytes(i));
            if (!premaster.empty()) {
                EXPECT_EQ(premaster, (TlsKeyBytes{0xAA, std::uint8_t(i)}));
                ++seen;
            }
        }
    writer.join();
    EXPECT_LE(cache.counts().premaster, 100u);
}

TEST(TlsKeyLog, SecretNames)
{
    using namespace tls;
    struct Case {
        char const* name;
        Tls13KeyLabels kind;
    };
    Case const cases[] = {{"CLIENT_EARLY_TRAFFIC_SECRET", CLIENT_EARLY_TRAFFIC_SECRET},
                          {"CETS", CLIENT_EARLY_TRAFFIC_SECRET},
                          {"CHTS", CLIENT_HANDSHAKE_TRAFFIC_SECRET},
                          {"SERVER_HANDSHAKE_TRAFFIC_SECRET", SERVER_HANDSHAKE_TRAFFIC_SECRET},
                          {"CTS0", CLIENT_TRAFFIC_SECRET_0},
                          {"SERVER_TRAFFIC_SECRET_0", SERVER_TRAFFIC_SECRET_0},
                          {"EARLY_EXPORTER_SECRET", EARLY_EXPORTER_SECRET},
                          {"XS", EXPORTER_SECRET},
                          {"", UNKNOWN_SECRET},
                          {"cets", UNKNOWN_SECRET},
                          {"CLIENT_RANDOM", UNKNOWN_SECRET}};
    for (Case const& c : cases)
        EXPECT_EQ(getSecretLabel(c.name), c.kind) << c.name;
}

TEST(TlsKeyLog, HexValues)
{
    EXPECT_EQ(decodeTlsHex("00aBFf10"), (TlsKeyBytes{0x00, 0xAB, 0xFF, 0x10}));
    EXPECT_TRUE(decodeTlsHex("").empty());
    for (char const* bad : {"abc", "0g", "zz", " 0", "0x12"}) {
        try {
            decodeTlsHex(bad);
            ADD_FAILURE() << bad;
        } catch (Exception const& e) {
            EXPECT_EQ(e.code(), 111) << bad;
            EXPECT_EQ(e.message().find(bad), std::string::npos) << "the value is shown: " << e.message();
        }
    }
}

TEST(TlsKeyLog, KeyLogText)
{
    std::string const text = "# key log\n"
                             "\n"
                             "CLIENT_RANDOM 0102 a1a2\r\n"
                             "CLIENT_HANDSHAKE_TRAFFIC_SECRET 0304 b1\n"
                             "ONLY_TWO 01\n"
                             "  SERVER_HANDSHAKE_TRAFFIC_SECRET x:0304 prefix:b2 extra fields  \n"
                             "CLIENT_HANDSHAKE_TRAFFIC_SECRET 0304 ff\n"
                             "NOT_A_LABEL 01 02\n"
                             "RSA 0102 zz\n"
                             "PMS_CLIENT_RANDOM 0102 c1";
    std::vector<std::string> issues;
    std::vector<std::uint32_t> numbers;
    auto const [pairs, secrets] =
        extactTLS13KeyData(text, [&](std::string const& issue, std::string_view, std::uint32_t line) {
            issues.push_back(issue);
            numbers.push_back(line);
        });
    // The repeated premaster key stays in the list: the cache keeps the first.
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0], (std::pair{TlsKeyBytes{1, 2}, TlsKeyBytes{0xA1, 0xA2}}));
    EXPECT_EQ(pairs[1], (std::pair{TlsKeyBytes{3, 4}, TlsKeyBytes{}}));
    EXPECT_EQ(pairs[2], (std::pair{TlsKeyBytes{1, 2}, TlsKeyBytes{0xC1}}));
    ASSERT_EQ(secrets.size(), 1u);
    Tls13Secrets const& held = secrets.at(TlsKeyBytes{3, 4});
    EXPECT_EQ(held.at(tls::CLIENT_HANDSHAKE_TRAFFIC_SECRET), TlsKeyBytes{0xB1});
    EXPECT_EQ(held.at(tls::SERVER_HANDSHAKE_TRAFFIC_SECRET), TlsKeyBytes{0xB2});
    std::vector<std::string> const expected = {
        "Error parsing line 5, expected 3 parts, got 2",
        "Duplicate label for Client key random '0304' found on line 7 and was ignored",
        "Unknown label 'NOT_A_LABEL' found on line 8",
        "Error parsing line 9: Invalid hex digit at position 1",
    };
    EXPECT_EQ(issues, expected);
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{5, 7, 8, 9}));
}

TEST(TlsKeyLog, ABadTls13LineEndsTheParse)
{
    EXPECT_THROW(extactTLS13KeyData("CLIENT_RANDOM 01 02\nCETS 0q 01\n", [](auto const&, auto, auto) {}), Exception);
}

// An empty field (two blanks in a row, or a bare prefix) is a bad value, not an empty key or secret:
// an empty premaster would read as the marker of a TLS 1.3 key that has no secrets.
TEST(TlsKeyLog, EmptyValuesAreBadLines)
{
    for (std::string const line : {"CLIENT_RANDOM 01  0102", "RSA  01 02", "PMS_CLIENT_RANDOM 01 x:", "CLIENT_RANDOM : 02"}) {
        std::vector<std::string> issues;
        auto const [pairs, secrets] = extactTLS13KeyData(
            line + "\nCLIENT_RANDOM 03 04",
            [&](std::string const& issue, std::string_view, std::uint32_t) { issues.push_back(issue); });
        EXPECT_EQ(pairs, (TlsKeyPairs{{TlsKeyBytes{3}, TlsKeyBytes{4}}})) << line;
        EXPECT_TRUE(secrets.empty()) << line;
        EXPECT_EQ(issues, std::vector<std::string>{"Error parsing line 1: A key log value must not be empty"}) << line;
    }
    for (std::string const line : {"CETS 01  02", "CETS  01 02", "SHTS 01 p:"})
        EXPECT_THROW(extactTLS13KeyData(line, [](auto const&, auto, auto) {}), Exception) << line;
}

} // namespace
} // namespace zt::test
