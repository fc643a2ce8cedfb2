#include "ZtData/Records/MetaArchive.h"

#include "support/LogCapture.h"
#include "ZtCore/Exception.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/MetaLanguageMap.h"
#include "ZtStream/Archive.h"
#include "ZtStream/StringStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace zt;

namespace {

std::string hex(std::string const& bytes)
{
    static char const digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string archiveBytesOf(std::vector<int> v)
{
    std::string s;
    for (int b : v)
        s += static_cast<char>(b);
    return s;
}

Meta ipSrc258()
{
    Meta m(77, "ip.src", 5);
    m.setValue(uint32_t(258));
    m.setCount(3);
    return m;
}

MetaLanguageMap mapWith(uint16_t id, char const* key, ZtVariantFormat format)
{
    MetaLanguageMap map;
    map.insert(MetaLanguageMap::value_type(id, LanguageKeyFormat(LanguageKey(key).getHandle(), format)));
    return map;
}

enum class Form { Plain, WithLength, Compressed };

std::string write(Meta const& meta, Form form, unsigned int version, uint64_t start = 0,
                  MetaLanguageMap const& map = MetaLanguageMap())
{
    StringStream stream;
    OutputArchive ar(stream, version);
    Meta copy(meta);
    if (form == Form::Plain)
        copy.serialize(ar, version);
    else if (form == Form::WithLength)
        copy.serializeWithLength(ar, version);
    else
        copy.serializeCompressed(ar, version, start, map, false);
    return stream.getBuffer();
}

void read(std::string const& bytes, Meta& meta, Form form, unsigned int version, uint64_t start = 0,
          MetaLanguageMap const& map = MetaLanguageMap(), bool throwOnMissing = false)
{
    StringStream stream(bytes);
    stream.setPos(0);
    InputArchive ar(stream, version);
    if (form == Form::Plain)
        meta.serialize(ar, version);
    else if (form == Form::WithLength)
        meta.serializeWithLength(ar, version);
    else
        meta.serializeCompressed(ar, version, start, map, throwOnMissing);
}

} // namespace

// The exact bytes of each form for the item (ip.src, flags 0, session 5, UInt32 258).
TEST(MetaArchive, FormsHaveTheDocumentedBytes)
{
    std::string const key = archiveBytesOf({'i', 'p', '.', 's', 'r', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    std::string const plainHeader =
        key + archiveBytesOf({0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 4, 0});
    std::string const value = archiveBytesOf({2, 1, 0, 0});
    auto map = mapWith(3, "ip.src", ztUInt32);

    EXPECT_EQ(hex(write(ipSrc258(), Form::Plain, 8)), hex(plainHeader + value));
    EXPECT_EQ(hex(write(ipSrc258(), Form::WithLength, 8)), hex(archiveBytesOf({0x2C, 0, 0, 0}) + plainHeader + value));
    EXPECT_EQ(hex(write(ipSrc258(), Form::Compressed, 9, 1, map)), "0B 00 03 00 04 00 00 00 06 02 01 00 00");
    EXPECT_EQ(hex(write(ipSrc258(), Form::Compressed, 10, 1, map)), "0A 00 03 00 04 00 00 00 02 01 00 00");
    // Compressed calls with old versions fall back to the form with length.
    EXPECT_EQ(write(ipSrc258(), Form::Compressed, 7, 1, map), write(ipSrc258(), Form::WithLength, 7));
}

struct RoundTripRow {
    char const* name;
    Form form;
    unsigned int version;
};

class MetaArchiveRoundTrip : public ::testing::TestWithParam<RoundTripRow> {};

// Every form brings back key, session and value; id and count never travel, flags only in the
// uncompressed forms.
TEST_P(MetaArchiveRoundTrip, KeepsTheCarriedFields)
{
    auto const& row = GetParam();
    auto map = mapWith(3, "ip.src", ztUInt32);
    map.insert(MetaLanguageMap::value_type(4, LanguageKeyFormat(LanguageKey("alias.host").getHandle(), ztText)));
    std::string longText(300, 'x');
    longText[299] = 'y';
    Meta text(1, "alias.host", 9, Variant(longText, ztText), 0x40);
    std::vector<Meta> items{ipSrc258(), text};
    std::string bytes;
    for (auto& m : items)
        bytes += write(m, row.form, row.version, 2, map);

    StringStream stream(bytes);
    stream.setPos(0);
    InputArchive ar(stream, row.version);
    for (auto const& original : items) {
        Meta back(999, "dummy", 1, Variant(std::string(500, 'q'), ztText), 0x7);
        back.setCount(42);
        if (row.form == Form::Plain)
            back.serialize(ar, row.version);
        else if (row.form == Form::WithLength)
            back.serializeWithLength(ar, row.version);
        else
            back.serializeCompressed(ar, row.version, 2, map, false);
        EXPECT_EQ(back.getType(), original.getType());
        EXPECT_EQ(back.getSession(), original.getSession());
        EXPECT_TRUE(back.getValue() == original.getValue());
        EXPECT_EQ(back.getValue().format(), original.getValue().format());
        EXPECT_EQ(back.getId(), 999u);
        EXPECT_EQ(back.getCount(), 42u);
        EXPECT_EQ(back.getFlags(), row.form == Form::Compressed ? 0x7u : original.getFlags());
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, MetaArchiveRoundTrip,
                         ::testing::Values(RoundTripRow{"plain5", Form::Plain, 5}, //
                                           RoundTripRow{"plain8", Form::Plain, 8},
                                           RoundTripRow{"length8", Form::WithLength, 8},
                                           RoundTripRow{"compressed9", Form::Compressed, 9},
                                           RoundTripRow{"compressed10", Form::Compressed, 10}),
                         [](auto const& info) { return std::string(info.param.name); });

// A 65535-byte Text value wraps the 16-bit length field and still comes back whole.
TEST(MetaArchive, LongestTextWrapsTheLengthField)
{
    auto map = mapWith(1, "body", ztText);
    Meta m(1, "body", 10, Variant(std::string(65535, 'z'), ztText), 0);
    std::string bytes = write(m, Form::Compressed, 9, 10, map);
    EXPECT_EQ(hex(bytes.substr(0, 2)), "06 00");
    ASSERT_EQ(bytes.size(), 9u + 65535u);
    Meta back;
    read(bytes, back, Form::Compressed, 9, 10, map);
    EXPECT_EQ(back.getSize(), 65535);
    EXPECT_EQ(back.getSession(), 10u); // offset 0 gives exactly the starting id
}

struct VersionErrorRow {
    char const* name;
    Form form;
    unsigned int version;
    char const* message;
};

class MetaArchiveVersionErrors : public ::testing::TestWithParam<VersionErrorRow> {};

TEST_P(MetaArchiveVersionErrors, RefuseBeforeTouchingTheStream)
{
    auto const& row = GetParam();
    try {
        write(ipSrc258(), row.form, row.version, 1, mapWith(3, "ip.src", ztUInt32));
        FAIL() << "no error";
    } catch (Exception const& e) {
        EXPECT_EQ(std::string(e.what()).find(row.message) != std::string::npos, true) << e.what();
        EXPECT_EQ(e.module(), "Database");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, MetaArchiveVersionErrors,
    ::testing::Values(VersionErrorRow{"plain4", Form::Plain, 4, "Meta version is incorrect."},
                      VersionErrorRow{"plain9", Form::Plain, 9, "Meta version is incorrect."},
                      VersionErrorRow{"length9", Form::WithLength, 9, "Meta version 9 is unsupported."},
                      VersionErrorRow{"compressed11", Form::Compressed, 11, "Meta version 11 is unsupported."}),
    [](auto const& info) { return std::string(info.param.name); });

// Damaged records: each gets an error, never an assertion.
TEST(MetaArchive, DamagedRecordsAreRefused)
{
    // Length field 50 for a 4-byte value.
    std::string bytes = write(ipSrc258(), Form::WithLength, 8);
    bytes[0] = 50;
    Meta m;
    try {
        read(bytes, m, Form::WithLength, 8);
        FAIL();
    } catch (ObjectStoreError const& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid meta size 50 in database, expected 44"), std::string::npos);
        EXPECT_EQ(e.code(), 107);
    }
    // Cut inside the value bytes and inside the header.
    std::string full = write(ipSrc258(), Form::Plain, 8);
    EXPECT_THROW(read(full.substr(0, 42), m, Form::Plain, 8), IoError);
    EXPECT_THROW(read(full.substr(0, 20), m, Form::Plain, 8), IoError);
    // A UInt32 claiming 300 value bytes.
    std::string oversized = full.substr(0, 38) + archiveBytesOf({0x2C, 0x01}) + std::string(300, '\1');
    EXPECT_THROW(read(oversized, m, Form::Plain, 8), ObjectStoreError);
}

// An unknown key id reads as "serialize.error" with a warning, and the next record is intact;
// with the flag set it is an error listing the map.
TEST(MetaArchive, UnknownKeyIds)
{
    auto writerMap = mapWith(3, "ip.src", ztUInt32);
    writerMap.insert(MetaLanguageMap::value_type(4, LanguageKeyFormat(LanguageKey("ip.dst").getHandle(), ztUInt32)));
    Meta second(1, "ip.dst", 6);
    second.setValue(uint32_t(7));
    for (unsigned int version : {9u, 10u}) {
        std::string bytes = write(ipSrc258(), Form::Compressed, version, 1, writerMap) +
                            write(second, Form::Compressed, version, 1, writerMap);
        auto readerMap = mapWith(4, "ip.dst", ztUInt32);
        test::LogCapture logs;
        StringStream stream(bytes);
        stream.setPos(0);
        InputArchive ar(stream, version);
        Meta a;
        Meta b;
        a.serializeCompressed(ar, version, 1, readerMap, false);
        b.serializeCompressed(ar, version, 1, readerMap, false);
        EXPECT_EQ(a.getType(), "serialize.error");
        EXPECT_EQ(a.getSession(), 5u);
        EXPECT_EQ(a.getSize(), 4);
        EXPECT_EQ(b.getType(), "ip.dst");
        EXPECT_EQ(as<uint32>(b.getValue()), 7u);
        EXPECT_TRUE(logs.contains("MetaSerializer", "Meta typename lookup failed for index 3"));

        Meta c;
        EXPECT_THROW(read(bytes, c, Form::Compressed, version, 1, readerMap, true), ObjectStoreError);
        EXPECT_TRUE(logs.contains("MetaLanguageMap", "Meta Lookup Failed for 4: 3 ip.dst  format: 6"));
    }
}

TEST(MetaArchive, MismatchedSessionIdMetaIsLoggedOnly)
{
    auto map = mapWith(1, "sessionid", ztUInt64);
    Meta m(1, "sessionid", 12);
    m.setValue(uint64_t(99));
    std::string bytes = write(m, Form::Compressed, 10, 10, map);
    test::LogCapture logs;
    Meta back;
    read(bytes, back, Form::Compressed, 10, 10, map);
    EXPECT_EQ(back.getSession(), 12u);
    EXPECT_TRUE(logs.contains("SessionID", "Session 99 has a sessionid meta that does not match the group field 12"));
}
