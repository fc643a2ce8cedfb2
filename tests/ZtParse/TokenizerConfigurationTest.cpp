// Parsing of the tokenizer settings (the node validates with the same functions) and the device
// set the scan state consults.

#include "ZtParse/TokenizerConfiguration.h"

#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

#include <locale>
#include <optional>

namespace zt {
namespace {

using TokenNames = std::unordered_set<std::string>;

/// The map as (key as written, names) pairs, in map order.
std::vector<std::pair<std::string, TokenNames>> entries(TokenizedDeviceMap const& map)
{
    std::vector<std::pair<std::string, TokenNames>> out;
    for (auto const& [device, names] : map) {
        out.emplace_back(std::string(reinterpret_cast<char const*>(device.cbegin()), device.size()), names);
    }
    return out;
}

template <class Call>
std::optional<Exception> thrown(Call&& call)
{
    try {
        call();
    } catch (Exception const& e) {
        return e;
    }
    return std::nullopt;
}

void expectParseError(std::optional<Exception> const& error, std::string const& message)
{
    ASSERT_TRUE(error.has_value()) << "expected: " << message;
    EXPECT_EQ(error->message(), message);
    EXPECT_EQ(error->module(), "Parse");
    EXPECT_EQ(error->code(), 1);
}

TEST(TokenizerConfigurationTest, DeviceLists)
{
    struct Case {
        char const* text;
        std::vector<std::pair<std::string, TokenNames>> expected;
    };
    Case const cases[] = {
        {"unknown", {{"unknown", {}}}},
        {"", {}},
        {"*:LogTokens", {{"*", {"LogTokens"}}}},
        {"cisco:IPSCAN,cisco:URLSCAN", {{"cisco", {"IPSCAN", "URLSCAN"}}}},
        // Empty items are dropped.
        {"cisco,,juniper", {{"cisco", {}}, {"juniper", {}}}},
        // A blank stays part of the name.
        {" cisco,cisco", {{" cisco", {}}, {"cisco", {}}}},
        // One entry regardless of ASCII case, under the first spelling; a device alone keeps every scanner.
        {"CISCO,cisco:IPSCAN", {{"CISCO", {}}}},
        {"X:IPSCAN,X", {{"X", {}}}},
        // Scanner names are exact texts.
        {"X:ipscan,X:IPSCAN", {{"X", {"ipscan", "IPSCAN"}}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(entries(TokenizerConfiguration::parseDeviceList(c.text)), c.expected);
    }
}

TEST(TokenizerConfigurationTest, MalformedDeviceItemsNameTheItem)
{
    for (char const* item : {"cisco:", ":IPSCAN", "a:b:c", ":"}) {
        SCOPED_TRACE(item);
        expectParseError(thrown([&] { TokenizerConfiguration::parseDeviceList(std::string("ok,") + item); }),
                         std::string("Unsupported '<device|*>[:<parser>]' pair, '") + item + "'");
    }
}

TEST(TokenizerConfigurationTest, CharacterClasses)
{
    struct Case {
        char const* text;
        uint16_t mask;
    };
    Case const cases[] = {
        {"alpha", std::ctype_base::alpha},
        {"alpha|digit", std::ctype_base::alpha | std::ctype_base::digit},
        {"alpha,digit", std::ctype_base::alpha | std::ctype_base::digit},
        {"alpha,alpha,,|", std::ctype_base::alpha},
        {"space,punct", std::ctype_base::space | std::ctype_base::punct},
        {"", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TokenizerConfiguration::parseCTypeMask(c.text), c.mask);
    }
    for (char const* bad : {"Alpha", "alpha, digit", "word"}) {
        SCOPED_TRACE(bad);
        std::string const text(bad);
        std::string const item = text.find(',') != std::string::npos ? text.substr(text.find(',') + 1) : text;
        expectParseError(thrown([&] { TokenizerConfiguration::parseCTypeMask(text); }),
                         "Unsupported character class: " + item);
    }
}

TEST(TokenizerConfigurationTest, LengthsAreRefusedWhenTheConfigurationIsBuilt)
{
    struct Case {
        uint64_t min;
        uint64_t max;
        char const* message; // null: accepted
    };
    Case const cases[] = {
        {3, 255, nullptr},
        {1, 1, nullptr},
        {0, 5, "Minimum log token length must be set to a value greater than 0"},
        {1, 256, "Maximum log token length must be less than or equal to 255"},
        // Each value passes its own range check; together they would break the next parser rebuild.
        {10, 5, "Log token max len must be greater than or equal to minimum length"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
        auto const error = thrown([&] { TokenizerConfiguration({}, 0, c.min, c.max, true, true); });
        if (c.message == nullptr) {
            EXPECT_FALSE(error.has_value());
        } else {
            expectParseError(error, c.message);
            expectParseError(thrown([&] { TokenizerConfiguration::checkTokenLengths(c.min, c.max); }), c.message);
        }
    }
}

TEST(TokenizerConfigurationTest, DeviceSetFlags)
{
    struct Case {
        char const* text;
        bool noDevices, unknownAll, unknownSome, wildcardAll, wildcardSome;
        std::size_t devicesLeft;
    };
    Case const cases[] = {
        // "unknown" alone leaves the map, so an event typed "unknown" falls to the message-id test.
        {"unknown", false, true, false, false, false, 0},
        {"", true, false, false, false, false, 0},
        {"*", false, false, false, true, false, 1},
        {"*:LogTokens", false, false, false, false, true, 1},
        {"unknown:IPSCAN,cisco", false, false, true, false, false, 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        TokenizerConfiguration const config(TokenizerConfiguration::parseDeviceList(c.text), 0, 3, 255, true, false);
        auto const& set = *config.deviceSet;
        EXPECT_EQ(set.noDevices, c.noDevices);
        EXPECT_EQ(set.unknownAllParsers, c.unknownAll);
        EXPECT_EQ(set.unknownSomeParsers, c.unknownSome);
        EXPECT_EQ(set.wildcardAllParsers, c.wildcardAll);
        EXPECT_EQ(set.wildcardSomeParsers, c.wildcardSome);
        EXPECT_EQ(set.devices.size(), c.devicesLeft);
        EXPECT_FALSE(set.deduplicate);
        // The configuration keeps the whole list.
        EXPECT_EQ(config.devices.size(), TokenizerConfiguration::parseDeviceList(c.text).size());
    }
}

TEST(TokenizerConfigurationTest, LookupsNeverInsertAndCopiesShareTheSet)
{
    TokenizerConfiguration const config(TokenizerConfiguration::parseDeviceList("*:LogTokens"), 0, 3, 255, true, true);
    auto const wildcard = config.deviceSet->isDeviceEnabled(Variant(std::string("*"), ztText));
    EXPECT_TRUE(wildcard.found);
    EXPECT_EQ(wildcard.count, 1u);
    EXPECT_EQ(*wildcard.names, TokenNames{"LogTokens"});

    auto const absent = config.deviceSet->isDeviceEnabled(Variant(std::string("juniper"), ztText));
    EXPECT_FALSE(absent.found);
    EXPECT_EQ(absent.count, 0u);
    EXPECT_TRUE(absent.names->empty());
    EXPECT_EQ(config.deviceSet->devices.size(), 1u);

    TokenizerConfiguration const copy(config);
    EXPECT_EQ(copy.deviceSet, config.deviceSet);
}

} // namespace
} // namespace zt
