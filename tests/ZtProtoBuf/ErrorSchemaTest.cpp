#include "ZtProtoBuf/error.pb.h"
#include "support/WireBytes.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

namespace pberror = com::ybn::kestrovane::tobren::error;
using pberror::ErrorMessage;
using pberror::ErrorResponse;
using test::fromHex;
using test::wire;

TEST(ErrorSchema, CodeAloneIsWrittenButNotInitialised)
{
    ErrorMessage m;
    m.set_code(7);
    EXPECT_FALSE(m.IsInitialized());
    std::string const bytes = m.SerializePartialAsString();
    EXPECT_EQ(test::toHex(bytes), "08 07");
    ErrorMessage back;
    EXPECT_FALSE(back.ParseFromString(bytes));
    EXPECT_TRUE(back.ParsePartialFromString(bytes));
    EXPECT_EQ(back.code(), 7);
}

TEST(ErrorSchema, TypeOutsideTheEnumIsKeptAsUnknownAndWrittenBackAfterText)
{
    for (char const* type : {"00", "06"}) {
        SCOPED_TRACE(type);
        std::string const bytes = fromHex(std::string("10 ") + type + " 1A 01 78");
        ErrorMessage m;
        EXPECT_FALSE(m.ParseFromString(bytes));
        ASSERT_TRUE(m.ParsePartialFromString(bytes));
        EXPECT_FALSE(m.has_type());
        EXPECT_EQ(m.type(), ErrorMessage::Unspecified);
        EXPECT_EQ(wire(m), std::string("1A 01 78 10 ") + type);
    }
}

TEST(ErrorSchema, FieldsKeptOutsideTheSchemaAreWrittenAfterText)
{
    // Field 40000 (in the extension range, none registered) and field 7 (undeclared), both before
    // the declared fields on the wire.
    std::string const bytes = fromHex("80 C4 13 05 38 09 10 01 1A 01 78");
    ErrorMessage m;
    ASSERT_TRUE(m.ParseFromString(bytes));
    EXPECT_EQ(m.type(), ErrorMessage::Unspecified);
    EXPECT_EQ(wire(m), "10 01 1A 01 78 80 C4 13 05 38 09");
}

TEST(ErrorSchema, NegativeCodeIsATenByteVarint)
{
    ErrorMessage m;
    m.set_code(-1);
    m.set_type(ErrorMessage::UnsupportedOperation);
    m.set_text("");
    EXPECT_EQ(wire(m), "08 FF FF FF FF FF FF FF FF FF 01 10 05 1A 00");
}

TEST(ErrorSchema, TextIsNotCheckedForUtf8)
{
    ErrorMessage m;
    m.set_type(ErrorMessage::Unspecified);
    m.set_text(std::string("\xff\xfe", 2));
    std::string const bytes = m.SerializeAsString();
    ErrorMessage back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    EXPECT_EQ(back.text(), std::string("\xff\xfe", 2));
    EXPECT_EQ(back.SerializeAsString(), bytes);
}

TEST(ErrorSchema, ResponseWithoutMessageReadsDefaultsAndIsNotInitialised)
{
    ErrorResponse r;
    EXPECT_FALSE(r.has_message());
    EXPECT_EQ(r.message().code(), 0);
    EXPECT_EQ(r.message().type(), ErrorMessage::Unspecified);
    EXPECT_EQ(r.message().text(), "");
    EXPECT_FALSE(r.IsInitialized());
    EXPECT_FALSE(r.ParseFromString(""));
    // A message without text inside a response fails the response too.
    EXPECT_FALSE(r.ParseFromString(fromHex("0A 02 10 01")));
    EXPECT_TRUE(r.ParseFromString(fromHex("0A 05 10 01 1A 01 78")));
}

TEST(ErrorSchema, EnumerationKeepsThePeersSpelling)
{
    for (int n = -1; n <= 7; ++n)
        EXPECT_EQ(pberror::ErrorMessage_ErrorType_IsValid(n), n >= 1 && n <= 5) << n;
    EXPECT_EQ(ErrorMessage::ErrorType_Name(ErrorMessage::UnexpectedMessageExhangePattern),
              "UnexpectedMessageExhangePattern");
    auto range = ErrorMessage::descriptor()->extension_range(0);
    EXPECT_EQ(range->start, 32768);
    EXPECT_EQ(range->end, 536870912);
}

} // namespace
} // namespace zt
