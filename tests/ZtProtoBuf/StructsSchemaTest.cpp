#include "ZtProtoBuf/EventReader.h"
#include "ZtProtoBuf/structs.pb.h"
#include "support/WireBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace zt {
namespace {

using pbstructs::Variant;
using test::fromHex;
using test::wire;

struct VariantCase {
    char const* what;
    std::function<void(Variant&)> fill;
    char const* bytes;
};
void PrintTo(VariantCase const& c, std::ostream* os) { *os << c.what; }

// Exact encodings: zig-zag for signed values, the required format always written.
VariantCase const variantCases[] = {
    {"Undefined alone is the format with 0", [](Variant& v) { v.set_format(Variant::Undefined); }, "08 00"},
    {"Int32 -1 is zig-zag 1", [](Variant& v) { v.set_format(Variant::Int32); v.set_int32(-1); }, "08 05 10 01"},
    {"IPv4 10.1.2.3, first octet high", [](Variant& v) { v.set_format(Variant::IPv4); v.set_uint32(0x0A010203); },
     "08 80 01 20 83 84 84 50"},
    {"Text abc", [](Variant& v) { v.set_format(Variant::Text); v.set_sval("abc"); }, "08 41 52 03 61 62 63"},
    {"IPv6 ::1 writes both halves, hi 0 included",
     [](Variant& v) {
         v.set_format(Variant::IPv6);
         v.mutable_uint128()->set_lo(1);
         v.mutable_uint128()->set_hi(0);
     },
     "08 81 01 3A 04 08 01 10 00"},
    {"Int64 min is zig-zag all ones", [](Variant& v) { v.set_format(Variant::Int64); v.set_int64(INT64_MIN); },
     "08 07 18 FF FF FF FF FF FF FF FF FF 01"},
    {"Binary bytes as they are",
     [](Variant& v) { v.set_format(Variant::Binary); v.set_bval(std::string("\0\xff", 2)); }, "08 40 5A 02 00 FF"},
};

class VariantWire : public ::testing::TestWithParam<VariantCase> {};

TEST_P(VariantWire, EncodesExactlyAndParsesBack)
{
    Variant v;
    GetParam().fill(v);
    EXPECT_EQ(wire(v), test::toHex(fromHex(GetParam().bytes)));
    Variant back;
    ASSERT_TRUE(back.ParseFromString(fromHex(GetParam().bytes)));
    EXPECT_EQ(back.SerializeAsString(), v.SerializeAsString());
}

INSTANTIATE_TEST_SUITE_P(Structs, VariantWire, ::testing::ValuesIn(variantCases));

TEST(StructsSchema, FormatValidatorKnowsExactlyTheTwentyFiveFormats)
{
    std::set<int> const formats = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 32, 33, 34, 64, 65,
                                   128, 129, 130, 150, 151, 152, 153, 154};
    for (int n = -1; n <= 300; ++n)
        EXPECT_EQ(pbstructs::Variant_Format_IsValid(n), formats.count(n) == 1) << n;
    EXPECT_EQ(Variant::Format_descriptor()->value_count(), 25);
}

TEST(StructsSchema, ReservedWordFieldHasUnderscoredAccessors)
{
    Variant v;
    v.set_format(Variant::Bool);
    v.set_bool_(true);
    EXPECT_TRUE(v.has_bool_());
    EXPECT_EQ(wire(v), "08 96 01 60 01");
}

TEST(StructsSchema, EmptyContainersAreNoBytes)
{
    pbstructs::Dictionary d;
    pbstructs::Array a;
    EXPECT_TRUE(d.SerializeAsString().empty());
    EXPECT_TRUE(a.SerializeAsString().empty());
    ASSERT_TRUE(d.ParseFromString(""));
    ASSERT_TRUE(a.ParseFromString(""));
    EXPECT_EQ(d.entry_size(), 0);
    EXPECT_EQ(a.element_size(), 0);
}

using RefusedCase = test::BytesCase;

// Every one lacks a required field somewhere in its tree (a Dictionary is parsed).
RefusedCase const refusedDictionaries[] = {
    {"entry whose variant has format 200, kept as unknown field 1", "0A 08 0A 01 6B 12 03 08 C8 01"},
    {"entry whose variant has no format", "0A 07 0A 01 6B 12 02 20 05"},
    {"entry without value", "0A 03 0A 01 6B"},
    {"entry without key", "0A 04 12 02 08 00"},
    {"IPv6 value whose 128-bit number lacks hi", "0A 0C 0A 01 6B 12 07 08 81 01 3A 02 08 01"},
    {"value with a Timeval32 lacking microseconds", "0A 0C 0A 01 6B 12 07 08 9A 01 7A 02 08 01"},
};

class RefusedDictionary : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedDictionary, FailsOrdinaryParseButNotPartialParse)
{
    std::string const bytes = fromHex(GetParam().bytes);
    pbstructs::Dictionary d;
    EXPECT_FALSE(d.ParseFromString(bytes));
    ASSERT_TRUE(d.ParsePartialFromString(bytes));
    EXPECT_FALSE(d.IsInitialized());
    // Nothing read is lost: the partial message writes back the same bytes.
    EXPECT_EQ(d.SerializePartialAsString(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Structs, RefusedDictionary, ::testing::ValuesIn(refusedDictionaries));

TEST(StructsSchema, UnknownFormatStaysUnknownAndMakesFormatMissing)
{
    Variant v;
    ASSERT_TRUE(v.ParsePartialFromString(fromHex("08 C8 01")));
    EXPECT_FALSE(v.has_format());
    EXPECT_EQ(v.format(), Variant::Undefined);
    ASSERT_EQ(v.GetReflection()->GetUnknownFields(v).field_count(), 1);
    EXPECT_EQ(v.GetReflection()->GetUnknownFields(v).field(0).number(), 1);
    EXPECT_EQ(v.GetReflection()->GetUnknownFields(v).field(0).varint(), 200u);
}

TEST(StructsSchema, UndeclaredFieldsAreKeptAndWrittenAfterDeclaredOnes)
{
    // Field 99 (varint 7) arrives before the format and is written back after the value.
    Variant v;
    ASSERT_TRUE(v.ParseFromString(fromHex("98 06 07 08 06 20 05")));
    EXPECT_EQ(v.uint32(), 5u);
    EXPECT_EQ(wire(v), "08 06 20 05 98 06 07");
}

TEST(StructsSchema, LookupTakesTheFirstOfTwoEqualKeys)
{
    pbstructs::Dictionary d;
    for (uint32_t n : {1u, 0u}) {
        auto e = d.add_entry();
        e->set_key("lc.msgtype");
        e->mutable_value()->set_format(Variant::UInt8);
        e->mutable_value()->set_uint32(n);
    }
    auto found = EventReader::find(d, "lc.msgtype");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->uint32(), 1u);
    // Byte-for-byte keys: case, prefixes and a missing key find nothing.
    EXPECT_EQ(EventReader::find(d, "LC.MSGTYPE"), nullptr);
    EXPECT_EQ(EventReader::find(d, "lc.msg"), nullptr);
    EXPECT_EQ(EventReader::find(d, ""), nullptr);
}

TEST(StructsSchema, NestingBeyondTheRecursionLimitIsRefusedNotFatal)
{
    // A Variant holding an Array holding a Variant ...: two nested messages per level.
    auto nested = [](int levels) {
        Variant inner;
        inner.set_format(Variant::Undefined);
        for (int i = 0; i < levels; ++i) {
            Variant outer;
            outer.set_format(Variant::Array);
            *outer.mutable_array()->add_element() = inner;
            inner = std::move(outer);
        }
        return inner.SerializeAsString();
    };
    Variant v;
    EXPECT_TRUE(v.ParseFromString(nested(50)));   // 100 nested messages: the limit
    EXPECT_FALSE(v.ParseFromString(nested(51)));  // 102: beyond it
}

} // namespace
} // namespace zt
