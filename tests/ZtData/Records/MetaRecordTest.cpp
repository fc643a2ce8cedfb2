// Meta items: field order of the constructors, key names cut at 16 bytes, value setters,
// ownership of long values, wipe, page footprint and the persistence filter.

#include "ZtData/Records/Meta.h"

#include "ZtData/Language/LanguageKey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string valueBytes(zt::Meta const& meta)
{
    zt::Variant const& v = meta.getValue();
    return std::string(reinterpret_cast<char const*>(v.getReadBuffer()), v.size());
}

zt::Meta textMeta(std::string const& text)
{
    zt::Meta meta(1, "alias.host", 2);
    meta.setValue(text, ztText);
    return meta;
}

TEST(MetaRecord, ConstructorsFillFieldsInOrder)
{
    zt::Meta const empty;
    EXPECT_EQ(empty.getId(), 0u);
    EXPECT_EQ(empty.getSession(), 0u);
    EXPECT_EQ(empty.getCount(), 0u);
    EXPECT_EQ(empty.getFlags(), 0u);
    EXPECT_EQ(empty.getType(), "");
    EXPECT_EQ(empty.getValue().format(), ztUndefined);
    EXPECT_EQ(empty.getSize(), 0u);

    // The first number is the item id, the third the session id.
    zt::Meta const keyed(7, "ip.src", 42);
    EXPECT_EQ(keyed.getId(), 7u);
    EXPECT_EQ(keyed.getSession(), 42u);
    EXPECT_EQ(keyed.getType(), "ip.src");
    EXPECT_EQ(keyed.getValue().format(), ztUndefined);
    EXPECT_EQ(keyed.getCount(), 0u);

    zt::Meta const small(3, "tcp.srcport", 9, uint16_t(443), 0x10000);
    EXPECT_EQ(small.getValue().format(), ztUInt16);
    EXPECT_EQ(small.getFlags(), 0x10000u);

    zt::Variant v;
    v.setIPv4(0x0A000001);
    zt::Meta const fromKey(5, keyed.type, 6, v, 0x20000);
    EXPECT_TRUE(fromKey.isType(keyed.getTypeHandle()));
    EXPECT_EQ(fromKey.getType(), "ip.src");
    EXPECT_EQ(fromKey.getValue(), v);
    EXPECT_EQ(fromKey.getFlags(), 0x20000u);

    // init starts from scratch: count, flags and a long value of the earlier use are gone.
    zt::Meta reused = textMeta(std::string(400, 'x'));
    reused.setCount(11);
    reused.init(8, "service", 9, 4);
    EXPECT_EQ(reused.getCount(), 0u);
    EXPECT_EQ(reused.getFlags(), 4u);
    EXPECT_EQ(reused.getSize(), 0u);
    EXPECT_EQ(reused.getValue().format(), ztUndefined);
    std::string out = "stale";
    reused.getType(out);
    EXPECT_EQ(out, "service");
}

TEST(MetaRecord, KeyNamesHoldSixteenBytes)
{
    zt::Meta meta;
    meta.setType("0123456789abcdefXYZ");
    EXPECT_EQ(meta.getType(), "0123456789abcdef");
    // No terminator inside the key: the name takes all 16 bytes.
    EXPECT_EQ(std::memchr(meta.type.name, 0, sizeof(meta.type.name)), nullptr);

    // A shorter name after a longer one leaves no trace of the longer one.
    meta.setType("alert");
    EXPECT_EQ(meta.getType(), "alert");
    zt::Meta other;
    other.setType("alert");
    EXPECT_EQ(meta.getTypeHandle(), other.getTypeHandle());

    // The packed form sets the same bytes the name does.
    zt::Meta packed;
    packed.setType(other.getTypeHandle());
    EXPECT_EQ(packed.getType(), "alert");

    // The key bytes are the packed form of the language's key of the same name.
    for (char const* name : {"ip.src", "abcdefghijklmnop"}) {
        zt::Meta keyed(1, name, 2);
        zt::LanguageKey const key(name);
        EXPECT_TRUE(keyed.isType(key.getHandle())) << name;
        EXPECT_EQ(keyed.getTypeHandle().low, key.getHandleLo()) << name;
        EXPECT_EQ(keyed.getTypeHandle().high, key.getHandleHi()) << name;
        zt::Meta fromHandle;
        fromHandle.setType(key.getHandle());
        EXPECT_EQ(fromHandle.getType(), name);
    }
}

struct IsTypeCase {
    char const* key;
    char const* name;
    bool expected;
};

TEST(MetaRecord, IsTypeComparesAtMostSixteenCharacters)
{
    IsTypeCase const cases[] = {
        {"alert", "alert", true},
        // A proper prefix meets a key character with its NUL.
        {"alert", "aler", false},
        {"alert", "alerts", false},
        {"alert", "Alert", false},
        {"0123456789abcdef", "0123456789abcdef", true},
        // Only the first 16 characters of a longer name count.
        {"0123456789abcdefXYZ", "0123456789abcdefXYZ", true},
        {"0123456789abcdef", "0123456789abcdefQ", true},
        {"0123456789abcdef", "0123456789abcde", false},
        {"", "", true},
        {"", "a", false},
    };
    for (auto const& c : cases) {
        zt::Meta meta;
        meta.setType(c.key);
        EXPECT_EQ(meta.isType(c.name), c.expected) << c.key << " vs " << c.name;
    }
}

TEST(MetaRecord, ValueSettersChooseFormatAndSize)
{
    struct Row {
        char const* what;
        void (*set)(zt::Meta&);
        ZtVariantFormat format;
        uint16_t size;
    };
    Row const rows[] = {
        {"u8", [](zt::Meta& m) { m.setValue(uint8_t(1)); }, ztUInt8, 1},
        {"u16", [](zt::Meta& m) { m.setValue(uint16_t(1)); }, ztUInt16, 2},
        {"int", [](zt::Meta& m) { m.setValue(int(-1)); }, ztInt32, 4},
        {"u32", [](zt::Meta& m) { m.setValue(uint32_t(1)); }, ztUInt32, 4},
        {"u64", [](zt::Meta& m) { m.setValue(uint64_t(1)); }, ztUInt64, 8},
        {"float", [](zt::Meta& m) { m.setValue(1.5f); }, ztFloat32, 4},
        {"double", [](zt::Meta& m) { m.setValue(1.5); }, ztFloat64, 8},
        {"time", [](zt::Meta& m) { m.setTime(1700000000); }, ztTimeT, 8},
        {"text", [](zt::Meta& m) { m.setValue(std::string("abc"), ztText); }, ztText, 3},
        {"binary", [](zt::Meta& m) { m.setValue(std::string("abcd"), ztBinary); }, ztBinary, 4},
        {"byte vector", [](zt::Meta& m) { m.setValue(std::vector<uint8_t>(300, 1), ztBinary); }, ztBinary, 300},
        {"pointer range",
         [](zt::Meta& m) {
             char const text[] = "hello";
             m.setValue(text, text + 5, ztText);
         },
         ztText, 5},
        // A range over the limit keeps its first 65535 bytes.
        {"oversized", [](zt::Meta& m) { m.setValue(std::string(70000, 'z'), ztText); }, ztText, 65535},
    };
    for (auto const& row : rows) {
        // Start from a long value so that each setter has to give its buffer back.
        zt::Meta meta = textMeta(std::string(1000, 'q'));
        row.set(meta);
        EXPECT_EQ(meta.getValue().format(), row.format) << row.what;
        EXPECT_EQ(meta.getSize(), row.size) << row.what;
    }
    zt::Meta meta;
    meta.setTime(1700000000);
    EXPECT_EQ(meta.getValue().getTime(), 1700000000);
}

TEST(MetaRecord, LongValuesAreOwnedAndCopiedDeeply)
{
    zt::Meta original = textMeta(std::string(300, 'a'));
    zt::Meta copy(original);
    ASSERT_EQ(valueBytes(copy), std::string(300, 'a'));
    copy.setValue(std::string(300, 'b'), ztText);
    EXPECT_EQ(valueBytes(original), std::string(300, 'a'));

    // Assignment between long, short and long values in both directions.
    zt::Meta shortItem = textMeta("short");
    shortItem = original;
    EXPECT_EQ(valueBytes(shortItem), std::string(300, 'a'));
    copy = textMeta("tiny");
    EXPECT_EQ(valueBytes(copy), "tiny");
    zt::Meta longer = textMeta(std::string(5000, 'c'));
    longer = original;
    EXPECT_EQ(valueBytes(longer), std::string(300, 'a'));
    original = longer;
    original = original;
    EXPECT_EQ(valueBytes(original), std::string(300, 'a'));

    // Copy takes every fixed field.
    original.setCount(99);
    original.setFlags(0x800000);
    zt::Meta assigned;
    assigned = original;
    EXPECT_EQ(assigned.getId(), original.getId());
    EXPECT_EQ(assigned.getSession(), original.getSession());
    EXPECT_EQ(assigned.getCount(), 99u);
    EXPECT_EQ(assigned.getFlags(), 0x800000u);
    EXPECT_TRUE(assigned.isType("alias.host"));

    zt::Meta binary(1, "payload", 2);
    binary.setValue(std::vector<uint8_t>(1000, 7), ztBinary);
    binary.reset();
    EXPECT_EQ(binary.getSize(), 0u);
    EXPECT_EQ(binary.getValue().format(), ztUndefined);
    EXPECT_EQ(binary.getType(), "");
    EXPECT_EQ(binary.getId(), 0u);
    // A reset item takes a long value again.
    binary.setValue(std::string(65535, 'm'), ztBinary);
    EXPECT_EQ(binary.getSize(), 65535u);
}

struct WipeCase {
    char const* comment;
    std::string value;
    std::string pattern;
    std::string expected;
};

TEST(MetaRecord, WipeRepeatsThePatternOverTheValue)
{
    WipeCase const cases[] = {
        {"pattern repeated", "hello", "ab", "ababa"},
        {"pattern longer than the value", "hi", "xyz", "xy"},
        {"empty pattern writes its NUL", "hello", "", std::string(5, '\0')},
        {"empty value", "", "ab", ""},
        {"long value in its own buffer", std::string(400, 'v'), "0123", [] {
             std::string s;
             for (int i = 0; i < 100; ++i)
                 s += "0123";
             return s;
         }()},
    };
    for (auto const& c : cases) {
        zt::Meta meta = textMeta(c.value);
        EXPECT_EQ(meta.wipe(c.pattern), c.expected.size()) << c.comment;
        EXPECT_EQ(valueBytes(meta), c.expected) << c.comment;
        EXPECT_EQ(meta.getValue().format(), ztText) << c.comment;
    }
    // A fixed-width value is overwritten over its width and keeps format and size.
    zt::Meta number(1, "size", 2);
    number.setValue(uint32_t(0x01020304));
    EXPECT_EQ(number.wipe("\x7f"), 4u);
    EXPECT_EQ(number.getValue().format(), ztUInt32);
    EXPECT_EQ(valueBytes(number), std::string(4, '\x7f'));
}

TEST(MetaRecord, MemorySizeCountsValueAndLongValuePointer)
{
    struct Row {
        char const* comment;
        std::size_t textLength;  // of a Text value
        uint32_t expected;
    };
    zt::Meta ipv4(1, "ip.src", 2);
    ipv4.getVariant().setIPv4(0x0A000001);
    EXPECT_EQ(zt::MetaMemorySize(ipv4), 60u);
    EXPECT_EQ(zt::MetaMemorySize(zt::Meta()), zt::META_MEMORY_NO_PAYLOAD);

    Row const rows[] = {
        {"one byte", 1, 57},
        {"largest inline value", 256, 312},
        // Beyond 256 bytes the page also holds the address of the separate buffer.
        {"smallest separate value", 257, 56 + 257 + 8},
        {"largest value", 65535, 56 + 65535 + 8},
    };
    for (auto const& row : rows) {
        zt::Meta meta = textMeta(std::string(row.textLength, 't'));
        EXPECT_EQ(zt::MetaMemorySize(meta), row.expected) << row.comment;
    }
}

TEST(MetaRecord, PersistFilterDropsTransientItems)
{
    struct Row {
        uint32_t flags;
        bool persist;
    };
    Row const rows[] = {
        {0, true},
        {0x10000, true},
        {0x20000, true},
        {0x800000, false},
        {0x800000 | 0x10000, false},
        {0xFFFFFFFF, false},
    };
    zt::PersistedMetaFilter const filter;
    for (auto const& row : rows) {
        zt::Meta meta(1, "ip.src", 2, uint16_t(1), row.flags);
        EXPECT_EQ(zt::PersistedMetaFilter::shouldPersist(meta), row.persist) << std::hex << row.flags;
        EXPECT_EQ(filter(meta), row.persist) << std::hex << row.flags;
    }
}

} // namespace
