#include "ZtProtoBuf/virello.pb.h"
#include "support/WireBytes.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <vector>

namespace zt {
namespace {

namespace pbvirello = com::ybn::kestrovane::tobren::virello;
using namespace pbvirello;
using test::fromHex;
using test::toHex;
using test::wire;

std::string const FIXED_1 = "01 00 00 00 00 00 00 00";

TEST(VirelloSchema, FileLayoutIsThePeersOne)
{
    auto file = Session::descriptor()->file();
    EXPECT_EQ(file->name(), "virello.proto");
    EXPECT_EQ(file->package(), "com.ybn.kestrovane.tobren.virello");
    ASSERT_EQ(file->dependency_count(), 2);
    EXPECT_EQ(file->dependency(0)->name(), "structs.proto");
    EXPECT_EQ(file->dependency(1)->name(), "error.proto");
    EXPECT_EQ(file->options().optimize_for(), google::protobuf::FileOptions::SPEED);
    // Message indexes follow declaration order; peers' reflection relies on them.
    std::vector<std::string> const order = {
        "Field", "Meta", "PacketHeaderEntry", "PacketHeader", "Session", "SessionStreamMessage",
        "SessionStreamRequest", "SessionStreamResponse", "SessionStreamData", "Packet", "ContentMessage",
        "ContentRequest", "DecryptedChunk", "ContentResponse", "PacketRequest", "PacketResponse", "Event",
        "EventList"};
    ASSERT_GE(file->message_type_count(), int(order.size()));
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(file->message_type(int(i))->name(), order[i]) << i;
    EXPECT_EQ(file->enum_type_count(), 0);
}

Session shortSession(uint64_t id)
{
    Session s;
    s.set_id(id);
    s.set_metaid1(1);
    s.set_metaid2(1);
    return s;
}

TEST(VirelloSchema, ShortSessionWithoutMetaIsTwentySevenBytes)
{
    Session s = shortSession(1);
    s.clear_metas();
    EXPECT_EQ(wire(s), "09 " + FIXED_1 + " 11 " + FIXED_1 + " 19 " + FIXED_1);
}

TEST(VirelloSchema, SessionWritesMetaThenHeaderThenPacketsWithTwoByteTags)
{
    Session s = shortSession(1);
    auto m = s.add_metas();
    m->set_id(1);
    m->set_type("a");
    m->mutable_value()->set_format(com::ybn::kestrovane::tobren::structs::Variant::Undefined);
    s.mutable_obsolete_header()->set_obsolete_medium(5);
    s.mutable_obsolete_header()->set_obsolete_payload_pos(0);
    std::string const bytes = s.SerializeAsString();
    // After the 27 bytes of fields 1-3: field 20 (A2 01), field 30 (F2 01); no field 31.
    EXPECT_EQ(toHex(bytes.substr(27, 2)), "A2 01");
    EXPECT_EQ(toHex(bytes.substr(27 + 2 + 1 + 16, 2)), "F2 01");
    EXPECT_EQ(bytes.size(), 27u + 2 + 1 + 16 + 2 + 1 + 4);
    Session back;
    EXPECT_TRUE(back.ParseFromString(bytes));
}

TEST(VirelloSchema, MetaCountIsTheLowWordAsSigned)
{
    Meta m;
    m.set_count(static_cast<int32_t>(static_cast<uint32_t>((uint64_t(1) << 32) + 5)));
    EXPECT_EQ(m.count(), 5);
    m.set_count(static_cast<int32_t>(uint32_t(1) << 31));
    EXPECT_EQ(m.count(), INT32_MIN);
    EXPECT_EQ(wire(m), "20 80 80 80 80 F8 FF FF FF FF 01");
}

TEST(VirelloSchema, EmptyBatchIsThirtyOneBytesAndOneSessionMakesSixty)
{
    SessionStreamMessage message;
    message.set_type(SessionStreamMessage::StreamData);
    auto data = message.mutable_data();
    data->set_lastsession(500);
    data->set_batchstart(501);
    data->set_batchend(500);
    std::string bytes = message.SerializeAsString();
    ASSERT_EQ(bytes.size(), 31u);
    EXPECT_EQ(toHex(bytes.substr(0, 4)), "08 03 22 1B");
    EXPECT_EQ(bytes[4], '\x09');
    EXPECT_EQ(bytes[13], '\x11');
    EXPECT_EQ(bytes[22], '\x19');

    *data->add_sessions() = shortSession(501);
    EXPECT_EQ(message.SerializeAsString().size(), 60u);
}

TEST(VirelloSchema, StreamTypeMustBeKnownAndDataMayBeAbsent)
{
    SessionStreamMessage message;
    EXPECT_FALSE(message.ParseFromString(fromHex("08 05")));
    EXPECT_TRUE(message.ParsePartialFromString(fromHex("08 05")));
    EXPECT_FALSE(message.has_type());
    EXPECT_EQ(message.type(), SessionStreamMessage::StreamRequest);

    ASSERT_TRUE(message.ParseFromString(fromHex("08 03")));
    EXPECT_FALSE(message.has_data());
    EXPECT_EQ(message.data().batchstart(), 0u);
    for (int n = 0; n <= 5; ++n)
        EXPECT_EQ(SessionStreamMessage_StreamType_IsValid(n), n >= 1 && n <= 4) << n;
}

struct ParseCase {
    char const* what;
    google::protobuf::Message const* prototype;
    char const* bytes;
    bool ordinary;  // the ordinary parse accepts it
};
void PrintTo(ParseCase const& c, std::ostream* os) { *os << c.what; }

// Required fields anywhere in the tree; the partial parse accepts each one that is well formed.
ParseCase const parseCases[] = {
    {"packet header with empty entries and both obsolete fields", &PacketHeader::default_instance(),
     "10 05 18 00", true},
    {"packet header without OBSOLETE_medium", &PacketHeader::default_instance(), "18 00", false},
    {"content message without type", &ContentMessage::default_instance(), "", false},
    {"content message of type 0", &ContentMessage::default_instance(), "08 00", false},
    {"content message of type 6", &ContentMessage::default_instance(), "08 06", false},
    {"packet response whose packet lacks its timestamp", &ContentMessage::default_instance(),
     "08 05 2A 12 0A 10 09 01 00 00 00 00 00 00 00 10 00 20 00 2A 01 78", false},
    {"packet response whose packet is complete", &ContentMessage::default_instance(),
     "08 05 2A 18 0A 16 09 01 00 00 00 00 00 00 00 10 00 20 00 2A 01 78 32 04 08 01 10 02", true},
    {"content message with an error lacking its text", &ContentMessage::default_instance(),
     "08 03 52 04 0A 02 10 01", false},
    {"packet request has no required field", &ContentMessage::default_instance(), "08 04 22 00", true},
    {"content request without session id", &ContentMessage::default_instance(), "08 01 12 00", false},
    {"decrypted chunk without end position", &ContentResponse::default_instance(), "42 02 08 01", false},
    {"meta without value", &Session::default_instance(),
     "09 01 00 00 00 00 00 00 00 11 01 00 00 00 00 00 00 00 19 01 00 00 00 00 00 00 00 "
     "A2 01 0C 09 01 00 00 00 00 00 00 00 12 01 61",
     false},
};

class RequiredFields : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RequiredFields, OrdinaryParseNeedsThemPartialParseDoesNot)
{
    std::string const bytes = fromHex(GetParam().bytes);
    std::unique_ptr<google::protobuf::Message> m(GetParam().prototype->New());
    EXPECT_EQ(m->ParseFromString(bytes), GetParam().ordinary);
    ASSERT_TRUE(m->ParsePartialFromString(bytes));
    EXPECT_EQ(m->IsInitialized(), GetParam().ordinary);
    // Whatever arrived is written back: the partial message serialises the same bytes.
    EXPECT_EQ(toHex(m->SerializePartialAsString()), toHex(bytes));
}

INSTANTIATE_TEST_SUITE_P(Virello, RequiredFields, ::testing::ValuesIn(parseCases));

TEST(VirelloSchema, PacketWritesAscendingNumbersAndKeepsFieldThreeAsUnknown)
{
    Packet p;
    p.set_id(1);
    p.set_sequence(2);
    p.set_payload_size(3);
    p.set_data("x");
    p.mutable_timestamp()->set_seconds(4);
    p.mutable_timestamp()->set_microseconds(5);
    p.set_flags(Packet::Log | Packet::Protobuf);
    p.mutable_header()->set_obsolete_medium(Packet::ZT);
    p.mutable_header()->set_obsolete_payload_pos(0);
    p.set_medium(Packet::ZT);
    p.set_payload_pos(0);
    std::string const expected = "09 " + FIXED_1 + " 10 02 20 03 2A 01 78 32 04 08 04 10 05 38 80 06 42 04 10 05 18 00 48 05 50 00";
    EXPECT_EQ(wire(p), expected);

    Packet back;
    ASSERT_TRUE(back.ParseFromString(fromHex("18 07 " + expected)));
    EXPECT_EQ(wire(back), expected + " 18 07");
}

TEST(VirelloSchema, PacketRequestSessionsReadPackedOrNotAndWriteUnpacked)
{
    PacketRequest unpacked, packed;
    ASSERT_TRUE(unpacked.ParseFromString(fromHex("09 " + FIXED_1 + " 09 02 00 00 00 00 00 00 00")));
    ASSERT_TRUE(packed.ParseFromString(fromHex("0A 10 " + FIXED_1 + " 02 00 00 00 00 00 00 00")));
    ASSERT_EQ(packed.sessions_size(), 2);
    EXPECT_EQ(packed.sessions(1), 2u);
    EXPECT_EQ(wire(packed), wire(unpacked));
    EXPECT_EQ(wire(packed).substr(0, 2), "09");
}

TEST(VirelloSchema, ContentRequestFlagsDefaultToZeroAndKeepUndeclaredBits)
{
    ContentRequest r;
    EXPECT_EQ(r.flags(), uint32_t(ContentRequest::Default));
    r.set_session_id(1);
    r.set_flags(ContentRequest::IgnoreCache | 32);
    ContentRequest back;
    ASSERT_TRUE(back.ParseFromString(r.SerializeAsString()));
    EXPECT_EQ(back.flags(), 96u);
}

TEST(VirelloSchema, FetchedSubMessageIsWrittenEvenWhenEmpty)
{
    ContentMessage message;
    message.set_type(ContentMessage::ContentResponse);
    message.mutable_content_response()->mutable_header();
    EXPECT_EQ(wire(message), "08 02 1A 02 12 00");
    // Clearing puts the type back to the first value.
    message.Clear();
    EXPECT_EQ(message.type(), ContentMessage::ContentRequest);
    EXPECT_FALSE(message.has_content_response());
}

TEST(VirelloSchema, PacketRequestTimesAreNotCheckedForUtf8)
{
    PacketRequest r;
    r.set_time1(std::string("\xc3\x28", 2));
    PacketRequest back;
    ASSERT_TRUE(back.ParseFromString(r.SerializeAsString()));
    EXPECT_EQ(back.time1(), std::string("\xc3\x28", 2));
}

} // namespace
} // namespace zt
