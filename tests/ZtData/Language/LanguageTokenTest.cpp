// Language tokens: text forms of levels, n-gram modes and flags, generated size aliases, value
// aliases and overrides, the one-line and SDK forms, and copies that keep every attribute.

#include "ZtData/Language/LanguageToken.h"

#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using T = zt::LanguageToken;

zt::LanguageTokenPtr token(char const* name, ZtVariantFormat format, uint32_t flags = 0)
{
    return T::makeToken(zt::LanguageKey(name), format, 12, T::IndexValues, 100, flags, 3, 0, 0, 256, T::none);
}

zt::Variant ipv4(uint32_t address)
{
    zt::Variant v;
    v.setIPv4(address);
    return v;
}

TEST(LanguageTokenText, Levels)
{
    struct Row {
        uint32_t level;
        char const* text;
    };
    Row const rows[] = {{0, "IndexFilter"}, {1, "IndexNone"}, {2, "IndexKeys"}, {3, "IndexValues"},
                        // Any other number reads as IndexKeys.
                        {7, "IndexKeys"}, {0xFFFFFFFF, "IndexKeys"}};
    for (auto const& row : rows)
        EXPECT_EQ(T::getLevelText(row.level), row.text) << row.level;

    struct Parse {
        char const* text;
        T::TokenLevel level;
    };
    Parse const parses[] = {
        {"", T::IndexFilter},          {"filter", T::IndexFilter},        {"IndexFilter", T::IndexFilter},
        {"keep", T::IndexNone},        {"NoIndex", T::IndexNone},         {"indexnone", T::IndexNone},
        {"keepkeys", T::IndexKeys},    {"INDEXKEYS", T::IndexKeys},       {"KeepValues", T::IndexValues},
        {"indexvalues", T::IndexValues},
    };
    for (auto const& p : parses)
        EXPECT_EQ(T::parseLevelText(p.text), p.level) << p.text;
    for (char const* bad : {"values", "index", " keep", "keep "}) {
        try {
            T::parseLevelText(bad);
            ADD_FAILURE() << bad;
        } catch (zt::Exception const& e) {
            EXPECT_EQ(std::string(e.what()).find("Unsupported index level: " + std::string(bad)), 0u) << e.what();
            EXPECT_EQ(e.module(), "");
            EXPECT_EQ(e.code(), 1);
        }
    }
}

TEST(LanguageTokenText, NGrams)
{
    struct Row {
        char const* text;
        T::NGram mode;
        char const* back;
    };
    Row const rows[] = {{"none", T::none, "none"},
                        {"ALL", T::all, "all"},
                        {"Edge", T::edge, "edge"},
                        {"allvalue", T::allvalue, "allvalue"}};
    for (auto const& row : rows) {
        EXPECT_EQ(T::parseNGramType(row.text), row.mode) << row.text;
        EXPECT_EQ(T::ngramsToString(row.mode), row.back) << row.text;
    }
    EXPECT_EQ(T::ngramsToString(static_cast<T::NGram>(9)), "none");
    for (char const* bad : {"", "allvalues", "edges"}) {
        try {
            T::parseNGramType(bad);
            ADD_FAILURE() << bad;
        } catch (zt::Exception const& e) {
            EXPECT_EQ(e.message(), "Unsupported N-Gram type: " + std::string(bad));
            EXPECT_EQ(e.code(), 1);
        }
    }
}

TEST(LanguageTokenText, Flags)
{
    struct Row {
        uint32_t flags;
        char const* text;
    };
    Row const rows[] = {
        {0, ""},
        {0x310, "singleton,keyclose"},
        {0x4040, "aliases,bucket"},
        // Word order is fixed, not bit order.
        {0x1000030, "singleton,hidden,deprecated"},
        {0x100, "keyhidden"},
        {0x200, "keyopen"},
        {0x400, "keyauto"},
        // Unknown action values and the bits without a word print nothing.
        {0x500, ""},
        {0xF00, ""},
        {0x2000 | 0x100000, ""},
        {0x10000 | 0x20000 | 0x800000 | 0x1000 | 0x80, "transform,protectedvalue,protectedtoken,transient,entity"},
        {0xFFFFFFFF, "singleton,hidden,deprecated,aliases,transform,protectedvalue,protectedtoken,transient,entity,"
                     "bucket"},
    };
    for (auto const& row : rows)
        EXPECT_EQ(T::flagsToString(row.flags), row.text) << std::hex << row.flags;
}

TEST(LanguageTokenAliases, BucketGeneratesSizeAliases)
{
    struct Row {
        ZtVariantFormat format;
        std::size_t count;
    };
    Row const rows[] = {
        {ztUInt8, 256},                     // 0 and 1 B to 255 B
        {ztUInt16, 1 + 1023 + 63},          // up to 63 KB
        {ztUInt32, 3073},
        {ztUInt64, 6139},
        {ztText, 6139},                     // any other format counts as 64 bits
    };
    for (auto const& row : rows) {
        auto t = token("size", row.format);
        t->setFlags(T::BUCKET);
        EXPECT_EQ(t->getValueAliases().size(), row.count) << row.format;
        EXPECT_EQ(t->flags(), uint32_t(T::BUCKET | T::ALIASES)) << row.format;
    }

    auto t = token("size", ztUInt32);
    t->addValueAlias("5", "five", "$alias");
    t->setFlags(T::BUCKET | T::SINGLETON);
    std::string alias, format;
    struct Lookup {
        char const* value;
        char const* alias;  // null: no alias
    };
    Lookup const lookups[] = {
        {"0", "0 B"},       {"1023", "1023 B"},    {"1024", "1 KB"}, {"3221225472", "3 GB"},
        // The earlier alias was replaced, not merged.
        {"5", "5 B"},
        {"1536", nullptr},  {"4294967296", nullptr},
    };
    for (auto const& l : lookups) {
        alias = "unchanged";
        bool const found = t->getValueAlias(l.value, alias, format);
        EXPECT_EQ(found, l.alias != nullptr) << l.value;
        EXPECT_EQ(alias, l.alias ? l.alias : "unchanged") << l.value;
        if (found) {
            EXPECT_EQ(format, "$alias");
        }
    }

    // The bucket bit already set: no regeneration, own aliases kept.
    t->addValueAlias("1024", "a kilobyte", "%s");
    t->setFlags(T::BUCKET);
    ASSERT_TRUE(t->getValueAlias("1024", alias, format));
    EXPECT_EQ(alias, "a kilobyte");
    EXPECT_EQ(format, "%s");
    // Flags without bucket keep the aliases and their flag.
    t->setFlags(T::HIDDEN);
    EXPECT_EQ(t->getValueAliases().size(), 3073u);
    EXPECT_EQ(t->flags(), uint32_t(T::HIDDEN | T::ALIASES));
    // makeToken stores flags as given: no aliases generated.
    EXPECT_TRUE(token("size", ztUInt32, T::BUCKET)->getValueAliases().empty());
}

TEST(LanguageTokenAliases, CopyAndReplaceValueAliases)
{
    auto a = token("service", ztUInt16);
    auto b = token("service", ztUInt16);
    a->addValueAlias("80", "http", "$alias");
    a->addValueAlias("80", "web", "<$alias>");
    b->addValueAlias("80", "www", "$alias");
    b->addValueAlias("443", "https", "$alias");
    std::string alias, format;
    ASSERT_TRUE(a->getValueAlias("80", alias, format));
    EXPECT_EQ(alias, "web");
    EXPECT_EQ(format, "<$alias>");

    // Present entries keep theirs.
    a->copyValueAliases(*b);
    EXPECT_EQ(a->getValueAliases().size(), 2u);
    ASSERT_TRUE(a->getValueAlias("80", alias, format));
    EXPECT_EQ(alias, "web");
    ASSERT_TRUE(a->getValueAlias("443", alias, format));
    EXPECT_EQ(alias, "https");

    // The flag is set even when nothing is copied.
    auto c = token("x", ztUInt16);
    c->copyValueAliases(*token("y", ztUInt16));
    EXPECT_EQ(c->flags() & T::ALIASES, uint32_t(T::ALIASES));
}

TEST(LanguageTokenOverrides, DefaultEntryAndListing)
{
    auto t = token("ip.src", ztIPv4);
    EXPECT_FALSE(t->useValueOverride());
    bool filter = true;
    t->getValueOverride(ipv4(0x0A000002), filter);
    EXPECT_TRUE(filter);  // nothing stored: output unchanged
    std::string listing = "head\n";
    t->describeValueOverride(listing);
    EXPECT_EQ(listing, "head\n");

    t->addValueOverride(ipv4(0x0A000001), true);
    t->addValueOverride(ipv4(0x0A000001), false);  // replaces
    t->addValueOverride(zt::Variant(), true);
    EXPECT_TRUE(t->useValueOverride());

    struct Row {
        uint32_t address;
        bool filter;        // from getValueOverride (falls back to the empty value)
        bool exactFilter;   // from getValueOverrideFilter (exact value only)
    };
    Row const rows[] = {{0x0A000001, false, false}, {0x0A000002, true, false}};
    for (auto const& row : rows) {
        bool out = !row.filter;
        t->getValueOverride(ipv4(row.address), out);
        EXPECT_EQ(out, row.filter) << std::hex << row.address;
        EXPECT_EQ(t->getValueOverrideFilter(ipv4(row.address)), row.exactFilter) << std::hex << row.address;
    }
    EXPECT_TRUE(t->getValueOverrideFilter(zt::Variant()));

    listing.clear();
    t->describeValueOverride(listing);
    EXPECT_EQ(listing, "ip.src,,filter\nip.src,10.0.0.1,keep\n");
}

TEST(LanguageTokenForms, EncodeSdkVariantAndSetters)
{
    auto t = token("alias.host", ztText);
    t->setDescription("Host name");
    std::string line = "previous";
    t->encode(line);
    EXPECT_EQ(line, "alias.host,Host name,65,3,100");

    t->setDescription(std::string(300, 'd'));
    zt::Variant const sdk = t->asSDKLanguageVariant();
    EXPECT_EQ(sdk.size(), 255u);
    EXPECT_EQ(sdk.format(), ztText);
    auto ip = token("ip.src", ztIPv4);
    ip->setDescription("Source");
    zt::Variant const ipSdk = ip->asSDKLanguageVariant();
    EXPECT_EQ(ipSdk.format(), ztIPv4);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(ipSdk.getReadBuffer()), ipSdk.size()), "Source");

    // The key action is one field of four bits.
    t->setKeyAction(T::KeyOpen);
    t->setKeyAction(T::KeyAuto);
    EXPECT_EQ(t->getKeyAction(), uint32_t(T::KeyAuto));
    t->setKeyAction(T::KeyNone);
    EXPECT_EQ(t->getKeyAction(), 0u);

    t->setTransform("host.dst");
    EXPECT_EQ(t->flags() & T::TRANSFORM, uint32_t(T::TRANSFORM));
    ASSERT_NE(t->getTransform(), nullptr);
    EXPECT_EQ(t->getTransform()->destination, "host.dst");

    t->setDeprecated(true);
    EXPECT_TRUE(t->isDeprecated());
    EXPECT_EQ(t->flags() & T::DEPRECATED, 0u);

    t->setNGrams(T::allvalue);
    EXPECT_TRUE(t->isNgrams());
    EXPECT_TRUE(t->isNgramValue());
    t->setNGrams(T::edge);
    EXPECT_FALSE(t->isNgramValue());
}

// Copies keep every attribute, so that a copied or filtered language keeps length limits,
// n-gram modes, thresholds, overrides and transforms of its keys.
TEST(LanguageTokenCopy, KeepsEveryField)
{
    auto alias = token("host", ztText);
    auto src = T::makeToken(zt::LanguageKey("alias.host"), ztText, 5, T::IndexKeys, 7, T::SINGLETON, 2, 64, 3, 1024,
                            T::edge);
    src->setDescription("d");
    src->addAlias(alias);
    src->addValueAlias("a", "b", "$alias");
    src->setThreshold(0.5);
    src->setDeprecated(true);
    zt::Variant text;
    text.setText("x", 1);
    src->addValueOverride(text, true);
    src->setTransform("host.dst");

    auto check = [&](T const& t) {
        EXPECT_EQ(t.key(), src->key());
        EXPECT_EQ(t.name(), "alias.host");
        EXPECT_EQ(t.nameView(), "alias.host");
        EXPECT_EQ(t.format(), ztText);
        EXPECT_EQ(t.id(), 5u);
        EXPECT_EQ(t.level(), T::IndexKeys);
        EXPECT_EQ(t.valueMax(), 7u);
        EXPECT_EQ(t.description(), "d");
        ASSERT_EQ(t.aliases().size(), 1u);
        EXPECT_EQ(t.aliases()[0], alias);
        EXPECT_EQ(t.flags(), uint32_t(T::SINGLETON | T::ALIASES | T::TRANSFORM));
        EXPECT_EQ(t.thread(), 2u);
        EXPECT_EQ(t.getValueAliases().size(), 1u);
        EXPECT_EQ(t.getMaxLen(), 64u);
        EXPECT_EQ(t.getMinLen(), 3u);
        EXPECT_EQ(t.maxValueLen(), 1024u);
        EXPECT_EQ(t.getNGrams(), T::edge);
        EXPECT_EQ(t.getThreshold(), 0.5);
        EXPECT_TRUE(t.isDeprecated());
        EXPECT_TRUE(t.getValueOverrideFilter(text));
        ASSERT_NE(t.getTransform(), nullptr);
        EXPECT_EQ(t.getTransform()->destination, "host.dst");
    };
    T const copied(*src);
    check(copied);

    // Assignment over a token with attributes of its own replaces all of them.
    auto other = T::makeToken(zt::LanguageKey("other"), ztUInt8, 1, T::IndexNone, 0, T::HIDDEN, 0, 9, 9, 9, T::all);
    other->addValueAlias("z", "z", "$alias");
    other->addValueOverride(zt::Variant(), false);
    *other = *src;
    check(*other);
    EXPECT_FALSE(other->getValueOverrideFilter(zt::Variant()));

    // The copy is independent of its source.
    T copy2(*src);
    copy2.addValueAlias("q", "r", "$alias");
    copy2.setMaxLen(1);
    EXPECT_EQ(src->getValueAliases().size(), 1u);
    EXPECT_EQ(src->getMaxLen(), 64u);
}

} // namespace
