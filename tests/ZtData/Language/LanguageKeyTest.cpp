// Meta key names packed into two 64-bit words: name rules and their errors, the packing, the
// order of packed values, case-insensitive equality and hashing.

#include "ZtData/Language/LanguageKey.h"
#include "ZtData/Language/LanguageKeyFormat.h"

#include "ZtCore/Exception.h"

#include <boost/container_hash/hash.hpp>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unordered_set>

namespace {

struct NameCase {
    std::string name;
    bool valid;
    int code;  // of the error when the name constructor refuses it
};

class LanguageKeyNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(LanguageKeyNames, ValidateAgreesWithConstructor)
{
    NameCase const& c = GetParam();
    EXPECT_EQ(zt::LanguageKey::validateName(c.name), c.valid && c.name.size() <= 16);
    if (c.valid) {
        zt::LanguageKey const key(c.name);
        EXPECT_EQ(key.getName(), c.name);
        EXPECT_EQ(key.nameLength(), c.name.size());
        EXPECT_EQ(key.getNameView(), c.name);
        return;
    }
    try {
        zt::LanguageKey const key(c.name);
        ADD_FAILURE() << "accepted " << c.name;
    } catch (zt::LogicError const& e) {
        EXPECT_EQ(e.code(), c.code) << c.name;
        EXPECT_EQ(e.module(), c.code == 119 ? "Index" : "Language") << c.name;
        EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LanguageKeyNames,
    ::testing::Values(NameCase{"ip.src", true, 0}, NameCase{"alias.host", true, 0}, NameCase{"a", true, 0},
                      NameCase{"A_1.b", true, 0},
                      // Sixteen characters fill the key with no terminator.
                      NameCase{"abcdefghij.klm_9", true, 0},
                      NameCase{"abcdefghij.klm_9x", false, 119},
                      NameCase{"1abc", false, 122}, NameCase{".abc", false, 122}, NameCase{"_abc", false, 122},
                      NameCase{"ip-src", false, 122}, NameCase{"ip src", false, 122}, NameCase{"", false, 122},
                      NameCase{"ip\xc3\xa9", false, 122}, NameCase{"ip.src\t", false, 122}));

TEST(LanguageKey, RefusedNamesLeaveOrHoldBytesAsDocumented)
{
    zt::LanguageKey key("ip.src");
    // Too long: refused before anything is copied.
    EXPECT_THROW(key.setName("abcdefghijklmnopq"), zt::LogicError);
    EXPECT_EQ(key.getName(), "ip.src");
    // Bad characters: the key already holds them.
    EXPECT_THROW(key.setName("ip-dst"), zt::LogicError);
    EXPECT_EQ(key.getName(), "ip-dst");
    // A shorter name after a longer one leaves no trace of the longer one.
    key.setName("abcdefghijklmnop");
    key.setName("ab");
    EXPECT_EQ(key, zt::LanguageKey("ab"));
}

TEST(LanguageKey, PackingAndHandles)
{
    zt::LanguageKey const src("ip.src");
    EXPECT_EQ(src.getHandleLo(), 0x6372732e7069ULL);
    EXPECT_EQ(src.getHandleHi(), 0u);
    EXPECT_EQ(src.getHandle().low, src.getHandleLo());
    EXPECT_EQ(src.getHandle().high, src.getHandleHi());

    zt::LanguageKey const full("abcdefghijklmnop");
    EXPECT_EQ(full.getHandleLo(), 0x6867666564636261ULL);
    EXPECT_EQ(full.getHandleHi(), 0x706f6e6d6c6b6a69ULL);
    EXPECT_EQ(full.getName(), "abcdefghijklmnop");

    // Words and handles rebuild an equal key; the high word comes first.
    EXPECT_EQ(zt::LanguageKey(full.getHandleHi(), full.getHandleLo()), full);
    EXPECT_EQ(zt::LanguageKey(full.getHandle()), full);
    EXPECT_NE(zt::LanguageKey(full.getHandleLo(), full.getHandleHi()), full);

    // A zero handle is an empty name: refused by validating constructors only.
    EXPECT_THROW(zt::LanguageKey(0, 0), zt::LogicError);
    EXPECT_THROW(zt::LanguageKey(ztuint128{0, 0}), zt::LogicError);
    EXPECT_NO_THROW(zt::LanguageKey());
    EXPECT_NO_THROW(zt::LanguageKey(ztuint128{0, 0}, zt::LanguageKey::NoValidateTag{}));
    EXPECT_EQ(zt::LanguageKey(), zt::LanguageKey(ztuint128{0, 0}, zt::LanguageKey::NoValidateTag{}));
    // A handle with an invalid first byte.
    EXPECT_THROW(zt::LanguageKey(0, uint64_t('1')), zt::LogicError);

    // Bytes after the visible name take part in equality, hashing and order.
    ztuint128 handle = src.getHandle();
    handle.high = 0x41;
    zt::LanguageKey const tail(handle);
    EXPECT_EQ(tail.getName(), "ip.src");
    EXPECT_NE(tail, src);

    zt::LanguageKeyFormat const lkf(src.getHandle(), ztIPv4);
    EXPECT_EQ(lkf.key, src);
    EXPECT_EQ(lkf.getFormat(), ztIPv4);
    EXPECT_EQ(zt::LanguageKeyFormat().getFormat(), ztUndefined);
    EXPECT_EQ(zt::LanguageKeyFormat().key, zt::LanguageKey());
    EXPECT_THROW(zt::LanguageKeyFormat(0, 0, ztText), zt::LogicError);
}

TEST(LanguageKey, OrderCompareAndHash)
{
    struct Row {
        char const* lower;
        char const* higher;
    };
    Row const rows[] = {
        // The high word (characters 9 to 16) decides first.
        {"zzzzzzzz", "aaaaaaaab"},
        // Within a word the last character is the most significant byte.
        {"ba", "ab"},
        {"a", "b"},
        {"a", "aa"},
    };
    for (auto const& row : rows) {
        zt::LanguageKey const lo(row.lower), hi(row.higher);
        EXPECT_TRUE(lo < hi) << row.lower << " < " << row.higher;
        EXPECT_FALSE(hi < lo) << row.lower << " < " << row.higher;
    }
    EXPECT_FALSE(zt::LanguageKey("a") < zt::LanguageKey("a"));

    zt::LanguageKey const lower("ip.src"), mixed("Ip.Src");
    EXPECT_NE(lower, mixed);
    EXPECT_TRUE(lower.equalsIgnoreCase(mixed));
    EXPECT_FALSE(lower.equalsIgnoreCase(zt::LanguageKey("ip.srcx")));
    EXPECT_FALSE(lower.equalsIgnoreCase(zt::LanguageKey("ip.dst")));

    std::size_t seed = 0;
    boost::hash_combine(seed, lower.getHandleLo());
    boost::hash_combine(seed, lower.getHandleHi());
    EXPECT_EQ(hash_value(lower), seed);
    EXPECT_EQ(std::hash<zt::LanguageKey>()(lower), seed);
    std::unordered_set<zt::LanguageKey> set{lower, mixed, zt::LanguageKey("ip.src")};
    EXPECT_EQ(set.size(), 2u);

    std::ostringstream os;
    os << zt::LanguageKey("abcdefghijklmnop") << '|' << lower;
    EXPECT_EQ(os.str(), "abcdefghijklmnop|ip.src");
    std::string out = "stale";
    lower.getName(out);
    EXPECT_EQ(out, "ip.src");
}

} // namespace
