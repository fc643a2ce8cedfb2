#include "ZtProtoBuf/EventReader.h"
#include "ZtData/Records/PacketData.h"
#include "support/WireBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zt {
namespace {

using pbstructs::Variant;
using test::fromHex;
using test::wire;

void addEntry(pbstructs::Dictionary* d, std::string const& key, Variant::Format format, uint32_t n)
{
    auto e = d->add_entry();
    e->set_key(key);
    e->mutable_value()->set_format(format);
    e->mutable_value()->set_uint32(n);
}

TEST(EventSchema, EncodesRawMessageWithTwoByteTagAndEmptyEventAsNothing)
{
    pbvirello::Event event;
    EXPECT_EQ(event.SerializeAsString(), "");
    event.set_raw_message("abc");
    EXPECT_EQ(wire(event), "A2 06 03 61 62 63");

    EventReader reader;
    ASSERT_TRUE(reader.parse(""));
    EXPECT_FALSE(reader.event().has_collection_meta());
    EXPECT_FALSE(reader.event().has_content_meta());
    EXPECT_FALSE(reader.event().has_raw_message());
}

TEST(EventSchema, ListWritesOneFieldPerEventInOrder)
{
    pbvirello::EventList list;
    for (char const* raw : {"a", "b", "c"})
        list.add_events()->set_raw_message(raw);
    EXPECT_EQ(wire(list), "0A 04 A2 06 01 61 0A 04 A2 06 01 62 0A 04 A2 06 01 63");
}

TEST(EventSchema, DeclaredFieldWithAnotherWireTypeIsKeptAsUnknown)
{
    EventReader reader;
    ASSERT_TRUE(reader.parse(fromHex("A0 06 05")));  // raw_message as a varint
    EXPECT_FALSE(reader.event().has_raw_message());
    EXPECT_EQ(wire(reader.event()), "A0 06 05");
}

TEST(EventSchema, MissingRequiredEntryPartsFailOrdinaryParseAndPassPartialParse)
{
    // collection_meta with one entry that has a key but no value.
    std::string const bytes = fromHex("0A 05 0A 03 0A 01 6B");
    pbvirello::Event event;
    EXPECT_FALSE(event.ParseFromString(bytes));
    ASSERT_TRUE(event.ParsePartialFromString(bytes));
    ASSERT_EQ(event.collection_meta().entry_size(), 1);
    EXPECT_EQ(event.collection_meta().entry(0).key(), "k");
    EXPECT_FALSE(event.collection_meta().entry(0).has_value());
}

using GarbageCase = test::BytesCase;

GarbageCase const garbage[] = {
    {"random bytes", "FF FF FF FF 13 37"},
    {"raw message longer than the buffer", "A2 06 05 61 62"},
    {"wire type 7", "0F 01"},
    {"varint of eleven bytes", "A0 06 FF FF FF FF FF FF FF FF FF FF 01"},
    {"dictionary entry without value", "0A 05 0A 03 0A 01 6B"},
    {"dictionary entry whose format is 200", "52 0A 0A 08 0A 01 6B 12 03 08 C8 01"},
    {"dictionary cut inside its entry", "0A 09 0A 07 0A 01 6B"},
    {"end-group tag at the top", "0C"},
};

class GarbagePayload : public ::testing::TestWithParam<GarbageCase> {};

TEST_P(GarbagePayload, IsRefusedAndLeavesEventClearedAndRecordUnchanged)
{
    std::string const payload = fromHex(GetParam().bytes);
    PacketData record;
    record.setData(reinterpret_cast<uint8_t const*>(payload.data()), payload.size(), true);
    record.setFlags(PacketData::FLAGS_LOG | PacketData::FLAGS_PROTOBUF);
    std::vector<uint8_t> const before(record.getData(), record.getData() + record.getDataSize());

    // The reader is reused: a good event first, then the garbage.
    EventReader reader;
    ASSERT_TRUE(reader.parse(fromHex("A2 06 03 61 62 63")));
    ASSERT_TRUE(reader.parsed());
    EXPECT_FALSE(reader.parse(record.getData(), record.getDataSize()));
    EXPECT_FALSE(reader.parsed());
    EXPECT_EQ(reader.event().ByteSizeLong(), 0u);
    EXPECT_FALSE(reader.isUnstructured());

    EXPECT_EQ(std::vector<uint8_t>(record.getData(), record.getData() + record.getDataSize()), before);
    EXPECT_EQ(record.getFlags(), PacketData::FLAGS_LOG | PacketData::FLAGS_PROTOBUF);
}

INSTANTIATE_TEST_SUITE_P(Event, GarbagePayload, ::testing::ValuesIn(garbage));

struct MessageTypeCase {
    char const* what;
    std::function<void(pbvirello::Event&)> fill;
    bool unstructured;
};
void PrintTo(MessageTypeCase const& c, std::ostream* os) { *os << c.what; }

MessageTypeCase const messageTypes[] = {
    {"UInt8 0 with a raw message",
     [](auto& e) { addEntry(e.mutable_collection_meta(), "lc.msgtype", Variant::UInt8, 0); }, true},
    {"UInt32 0: only the number is looked at",
     [](auto& e) { addEntry(e.mutable_collection_meta(), "lc.msgtype", Variant::UInt32, 0); }, true},
    {"1 then 0: the first entry decides",
     [](auto& e) {
         addEntry(e.mutable_collection_meta(), "lc.msgtype", Variant::UInt8, 1);
         addEntry(e.mutable_collection_meta(), "lc.msgtype", Variant::UInt8, 0);
     },
     false},
    {"no message type", [](auto&) {}, false},
    {"message type only in content meta",
     [](auto& e) { addEntry(e.mutable_content_meta(), "lc.msgtype", Variant::UInt8, 0); }, false},
    {"message type without a number",
     [](auto& e) {
         auto entry = e.mutable_collection_meta()->add_entry();
         entry->set_key("lc.msgtype");
         entry->mutable_value()->set_format(Variant::Text);
         entry->mutable_value()->set_sval("0");
     },
     false},
    {"empty raw message",
     [](auto& e) {
         addEntry(e.mutable_collection_meta(), "lc.msgtype", Variant::UInt8, 0);
         e.set_raw_message("");
     },
     false},
    {"no raw message",
     [](auto& e) {
         addEntry(e.mutable_collection_meta(), "lc.msgtype", Variant::UInt8, 0);
         e.clear_raw_message();
     },
     false},
};

class MessageType : public ::testing::TestWithParam<MessageTypeCase> {};

TEST_P(MessageType, DecidesWhetherTheRecordBecomesOrdinaryLogText)
{
    pbvirello::Event event;
    event.set_raw_message("<13>Oct 11 22:14:15 host-a app: hello");
    GetParam().fill(event);
    EventReader reader;
    ASSERT_TRUE(reader.parse(event.SerializeAsString()));
    EXPECT_EQ(reader.isUnstructured(), GetParam().unstructured);
}

INSTANTIATE_TEST_SUITE_P(Event, MessageType, ::testing::ValuesIn(messageTypes));

TEST(EventReader, LogTextDropsAValidPriorityThenLeadingWhiteSpace)
{
    struct Row {
        std::string_view raw, text;
    };
    Row const rows[] = {
        {"<13> Oct 11 22:14:15 host-a x", "Oct 11 22:14:15 host-a x"},  // two digits and a blank
        {"<134>Oct 11 22:14:15 host-a x", "Oct 11 22:14:15 host-a x"},  // three digits
        {"<0>x", "x"},                                                   // one digit
        {"<191>x", "x"},                                                 // highest priority
        {"<13>", "<13>"},      // only a priority: kept, the text never ends up empty
        {"<134>", "<134>"},    // likewise with three digits
        {"<192>x", "<192>x"},  // beyond the syslog range
        {"<1234>x", "<1234>x"},  // four digits
        {"<ab>x", "<ab>x"},    // not digits
        {"<>x", "<>x"},        // no digits
        {"<13", "<13"},        // not closed
        {" \t\r\nplain", "plain"},  // white space alone
        {"<13>  \t", ""},      // nothing after the priority but white space
        {"", ""},
    };
    for (auto const& row : rows)
        EXPECT_EQ(EventReader::logText(row.raw), row.text) << row.raw;
}

} // namespace
} // namespace zt
