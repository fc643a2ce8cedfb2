#include "ZtData/Rules/TokenValues.h"

#include "ZtCore/Exception.h"
#include "ZtData/Language/Language.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zt;

namespace {

// Keys a (UInt16), b (IPv4), c (Text).
struct TokenKeys {
    Language lang;
    TokenKeys()
    {
        add("a", ztUInt16);
        add("b", ztIPv4);
        add("c", ztText);
    }
    void add(char const* name, ZtVariantFormat f)
    {
        lang.addToken(LanguageKey(name), f, "", LanguageToken::IndexValues, 0, 0, 0, 0, 0, LanguageToken::none, 1.0,
                      256);
    }
};

std::vector<std::string> texts(TokenValues const& values, uint32_t key)
{
    std::vector<std::string> out;
    for (Variant const* v : values.getValues(key))
        out.push_back(as<std::string>(*v));
    return out;
}

TEST(TokenValues, GrowingAndFixedCapacityFills)
{
    Variant const x(uint16(1), ztUInt16), y(uint16(2), ztUInt16), z(uint16(3), ztUInt16);
    struct Row {
        uint32_t slots;
        bool grow;
        std::vector<std::string> expected;
    } const rows[] = {
        {0, true, {"1", "2", "3"}},  // no slots: the growing fill adds them one at a time
        {1, true, {"1", "2", "3"}},
        {1, false, {"3"}},           // the last slot is overwritten
        {2, false, {"1", "3"}},
        {5, false, {"1", "2", "3"}},
    };
    TokenKeys k;
    for (auto const& row : rows) {
        TokenValues values(k.lang, row.slots);
        for (Variant const* v : {&x, &y, &z})
            row.grow ? values.add(0, *v) : values.addNoGrow(0, *v);
        EXPECT_EQ(texts(values, 0), row.expected) << row.slots << " " << row.grow;
        EXPECT_FALSE(values.isEmpty());
    }
}

TEST(TokenValues, PackedValuesReadBackAsTypedValues)
{
    TokenKeys k;
    TokenValues values(k.lang, 2);
    Variant const address(std::string("10.1.2.3"), ztIPv4);
    values.addNoGrow(1, TokenValues::IPv4Val{address.getUInt32()});
    values.addNoGrow(0, uint16_t(443));
    values.addNoGrow(2, uint8_t(7));
    EXPECT_EQ(values.getValue(1, 0), address);
    EXPECT_EQ(values.getValue(0, 0).format(), ztUInt16);
    EXPECT_EQ(values.getValue(0, 0).getUInt16(), 443);
    EXPECT_EQ(values.getValue(2, 0).format(), ztUInt8);
    EXPECT_EQ(values.getValue(2, 0).getUInt8(), 7);
}

TEST(TokenValues, FormOfFirstValueDecidesUntilCleared)
{
    TokenKeys k;
    TokenValues values(k.lang, 3);
    Variant const ref(uint16(9), ztUInt16);
    values.addNoGrow(0, ref);
    values.addNoGrow(0, uint16_t(5)); // packed after a reference: dropped
    EXPECT_EQ(texts(values, 0), std::vector<std::string>{"9"});
    values.clear();
    values.addNoGrow(0, uint16_t(5));
    values.addNoGrow(0, ref); // a reference after a packed value: dropped
    EXPECT_EQ(texts(values, 0), std::vector<std::string>{"5"});
}

TEST(TokenValues, MaskSurvivesClearAndRefusesValues)
{
    TokenKeys k;
    TokenValues values(k.lang, 2);
    Variant const v(uint16(1), ztUInt16);
    values.clearMask();
    values.setMaskKey(0);
    values.invertMask(); // only key 0 takes values
    values.add(1, v);
    values.addNoGrow(2, v);
    EXPECT_TRUE(values.isEmpty());
    values.add(0, v);
    values.add(0, v); // duplicates are kept
    EXPECT_EQ(texts(values, 0), (std::vector<std::string>{"1", "1"}));
    values.clear();
    values.add(1, v);
    EXPECT_TRUE(values.isEmpty());
    std::vector<uint32_t> ids;
    values.getKeyIds(ids);
    EXPECT_TRUE(ids.empty());
}

TEST(TokenValues, KeyListsAndOutOfBoundsRead)
{
    TokenKeys k;
    TokenValues values(k.lang, 1);
    Variant const text(std::string("t"), ztText), port(uint16(1), ztUInt16);
    values.add(2, text);
    values.add(0, port);
    values.add(0, port);
    std::vector<uint32_t> ids;
    values.getKeyIds(ids);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 2}));
    std::vector<LanguageKey> keys;
    values.getKeys(keys);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1], LanguageKey("c"));
    EXPECT_EQ(&values.getValue(0, 1), &port);
    try {
        (void)values.getValue(0, 2);
        FAIL();
    } catch (Exception const& e) {
        EXPECT_STREQ(e.what(), "Token value request out of bounds");
        EXPECT_EQ(e.module(), "Rules");
        EXPECT_EQ(e.code(), 1);
    }
    EXPECT_THROW((void)values.getValue(1, 0), Exception); // a key without values
}

TEST(TokenValues, LanguageGrowthAndReset)
{
    TokenKeys k;
    TokenValues values(k.lang, 1);
    Variant const v(uint16(1), ztUInt16);
    values.clearMask();
    values.setMaskKey(0);
    values.invertMask();
    values.add(0, v);
    k.add("d", ztText);
    k.add("e", ztUInt8);
    values.updateTokens(k.lang, 1);
    EXPECT_EQ(values.totalKeys(), 5u);
    EXPECT_EQ(texts(values, 0), std::vector<std::string>{"1"}); // kept
    Variant const d(std::string("new"), ztText);
    values.add(3, d); // a new key is not masked
    EXPECT_EQ(texts(values, 3), std::vector<std::string>{"new"});
    EXPECT_EQ(values.getToken(4)->key(), LanguageKey("e"));

    values.reset(k.lang, 1);
    EXPECT_FALSE(values.isEmpty()); // reset leaves the empty mark alone
    for (uint32_t id = 0; id < values.totalKeys(); ++id)
        EXPECT_TRUE(values.getValues(id).empty());
}

TEST(TokenValues, GrowingFillStopsAtSixteenBitCount)
{
    TokenKeys k;
    TokenValues values(k.lang, 0);
    Variant const v(uint16(1), ztUInt16);
    for (int i = 0; i < 65536; ++i)
        values.add(0, v);
    EXPECT_EQ(values.getValues(0).size(), 65535u);
}

} // namespace
