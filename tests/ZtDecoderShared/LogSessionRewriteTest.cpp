// The parse stage's look at a log session before parsing: RFC 5424 application headers on
// header-less events, and the rewrite of unstructured protocol-buffer events from collectors.

#include "ZtDecoderShared/LogSessionRewrite.h"

#include "ZtData/Records/LogEvent.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketDataSink.h"
#include "ZtData/Records/SessionData.h"
#include "ZtProtoBuf/structs.pb.h"
#include "ZtProtoBuf/virello.pb.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace zt {
namespace {

namespace pb = com::ybn::kestrovane::tobren;

template <class T>
T field(std::uint8_t const* data, std::size_t offset)
{
    T v{};
    std::memcpy(&v, data + offset, sizeof(T));
    return v;
}

// One packet in a page-like buffer, its data behind its record as the capture stage leaves it.
struct PagedPacket {
    PagedPacket() : packet(new (page.data()) PacketData()) { session.first = session.last = packet; }

    // A raw log line written the way raw-file intake writes it, but as a header-less event.
    void headerless(std::string const& line)
    {
        std::memset(buffer.data(), 0, 17);
        writeLogEventHeader(buffer.data(), 0);
        std::uint16_t const length = std::uint16_t(line.size());
        std::memcpy(buffer.data() + 10, &length, 2);
        std::memcpy(buffer.data() + 17, line.data(), line.size());
        packet->setDataRef(buffer.data(), 17 + line.size(), false);
        packet->setPayloadOffsetAndSize(17);
        packet->setData(page.size() - sizeof(PacketData));
    }

    // A protocol-buffer event stored as the capture device stores it.
    void protobuf(pb::virello::Event const& event, boost::asio::ip::address const& forwarder, std::uint16_t extra = 0)
    {
        std::string const body = event.SerializeAsString();
        modules::PacketDataSink sink;
        sink.setCurrentPacketData(packet);
        sink.handleLog_Sender(0, body, 1700000000, forwarder, 0x1200 | extra,
                              modules::PacketDataSink::SenderType::Forwarder());
        packet->setData(page.size() - sizeof(PacketData));
        session.dataSize = packet->getDataSize();
    }

    bool rewrite()
    {
        modules::PacketDataSink sink;
        return logrewrite::rewriteProtobufLog(session, event, sink);
    }

    std::uint8_t const* data() const { return packet->getData(); }
    std::string text() const
    {
        return std::string(reinterpret_cast<char const*>(packet->getPayload()), field<std::uint16_t>(data(), 10));
    }

    alignas(16) std::array<std::uint8_t, 70000> page{};
    std::array<std::uint8_t, 66000> buffer{};
    PacketData* packet;
    SessionData session;
    pb::virello::Event event;
};

void addEntry(pb::structs::Dictionary* d, std::string const& key, pb::structs::Variant_Format format,
              std::function<void(pb::structs::Variant*)> const& set)
{
    auto* entry = d->add_entry();
    entry->set_key(key);
    entry->mutable_value()->set_format(format);
    set(entry->mutable_value());
}

pb::virello::Event unstructured(std::string const& raw)
{
    pb::virello::Event e;
    e.set_raw_message(raw);
    addEntry(e.mutable_collection_meta(), "lc.msgtype", pb::structs::Variant_Format_UInt32,
             [](auto* v) { v->set_uint32(0); });
    return e;
}

TEST(CheckNoMetaIs5424, ProductHeaderMarksTheEvent)
{
    struct Case {
        char const* what;
        std::string line;
        bool marked;
        std::size_t headerLength;
    };
    std::string const lc = "<13>1 2026-12-17T10:00:00Z h a - - [lc@48722 cid=\"c\"] ";
    Case const cases[] = {
        {"collector element", lc + "msg", true, lc.size()},
        {"BOM counts as header", lc + "\xEF\xBB\xBFmsg", true, lc.size() + 3},
        {"escaped bracket inside", "<13>1 - h a - - [x@48722 k=\"a\\]b\"] m", true, 35},
        {"other enterprise number", "<13>1 - h a - - [lc@12345 cid=\"c\"] msg", false, 0},
        {"nil structured data", "<13>1 - h a - - - msg", false, 0},
        {"version 2", "<13>2 - h a - - [lc@48722] msg", false, 0},
        {"no PRI", "plain [lc@48722]", false, 0},
    };
    for (Case const& c : cases) {
        PagedPacket p;
        p.headerless(c.line);
        EXPECT_EQ(logrewrite::checkNoMetaIs5424(p.session), c.marked) << c.what;
        EXPECT_EQ((p.packet->getFlags() & 0x800) != 0, c.marked) << c.what;
        if (c.marked) {
            EXPECT_EQ(p.packet->getAppSize(), c.headerLength) << c.what;
        }
    }
    // An event with forwarder meta is left alone.
    PagedPacket fwd;
    fwd.protobuf(unstructured(lc), boost::asio::ip::make_address("10.0.0.1"));
    EXPECT_FALSE(logrewrite::checkNoMetaIs5424(fwd.session));
}

struct SourceCase {
    char const* what;
    std::function<void(pb::structs::Dictionary*)> srcid; // null: no lc.srcid
    std::uint32_t kind;
    std::string source; // kind 4: the address at 24; kind 5: the host name
};

TEST(RewriteProtobufLog, SourceIdForms)
{
    using F = pb::structs::Variant_Format;
    SourceCase const cases[] = {
        {"IPv4 text", [](auto* d) { addEntry(d, "lc.srcid", F::Variant_Format_Text, [](auto* v) { v->set_sval("192.0.2.5"); }); },
         4, "192.0.2.5"},
        {"host text", [](auto* d) { addEntry(d, "lc.srcid", F::Variant_Format_Text, [](auto* v) { v->set_sval("fw01"); }); },
         5, "fw01"},
        {"IPv4 value", [](auto* d) { addEntry(d, "lc.srcid", F::Variant_Format_IPv4, [](auto* v) { v->set_uint32(0x0A000102); }); },
         4, "10.0.1.2"},
        // lo then hi, each little-endian: 2001:db8::1 has hi 0x20010db800000000 (bytes reversed).
        {"IPv6 value",
         [](auto* d) {
             addEntry(d, "lc.srcid", F::Variant_Format_IPv6, [](auto* v) {
                 v->mutable_uint128()->set_lo(0xB80D0120u);
                 v->mutable_uint128()->set_hi(0x0100000000000000ull);
             });
         },
         4, "2001:DB8::1"},
        {"missing", nullptr, 5, ""},
        {"unusable form", [](auto* d) { addEntry(d, "lc.srcid", F::Variant_Format_UInt32, [](auto* v) { v->set_uint32(7); }); },
         5, ""},
    };
    for (SourceCase const& c : cases) {
        PagedPacket p;
        pb::virello::Event e = unstructured("the raw message");
        if (c.srcid)
            c.srcid(e.mutable_collection_meta());
        addEntry(e.mutable_collection_meta(), "lc.cid", F::Variant_Format_Text, [](auto* v) { v->set_sval("col1"); });
        addEntry(e.mutable_collection_meta(), "lc.devicetype", F::Variant_Format_Text,
                 [](auto* v) { v->set_sval("ciscoasa"); });
        addEntry(e.mutable_content_meta(), "syslog.pri", F::Variant_Format_Text, [](auto* v) { v->set_sval("134"); });
        p.protobuf(e, boost::asio::ip::make_address("198.51.100.7"));
        ASSERT_TRUE(p.rewrite()) << c.what;
        std::uint8_t const* d = p.data();
        ASSERT_EQ(field<std::uint32_t>(d, 12), c.kind) << c.what;
        EXPECT_EQ(field<std::uint32_t>(d, 16), 16u) << c.what; // 134 / 8
        EXPECT_EQ(d[20], 6) << c.what;                          // 134 % 8
        EXPECT_EQ(p.text(), "the raw message") << c.what;
        EXPECT_EQ(p.packet->getFlags() & 0x200, 0) << c.what;
        EXPECT_EQ(p.packet->getFlags() & 0x1000, 0x1000) << c.what;
        LogEventMetaVisitor reader;
        ASSERT_TRUE(reader.read(d, p.packet->getDataSize())) << c.what;
        EXPECT_EQ(reader.getSource(), c.source) << c.what;
        EXPECT_EQ(reader.getLcCid(), "col1") << c.what;
        EXPECT_EQ(reader.getForwarder(), "198.51.100.7") << c.what;
        EXPECT_EQ(reader.getPriority(), 134u) << c.what;
        // The device type follows the message as trailing meta.
        std::size_t const end = p.packet->getPayloadPos() + field<std::uint16_t>(d, 10);
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(d) + end, p.packet->getDataSize() - end),
                  std::string("\x03\x08", 2) + "ciscoasa\xFF")
            << c.what;
        EXPECT_EQ(p.session.dataSize, p.packet->getDataSize()) << c.what;
        EXPECT_EQ(p.session.streams[0].payloadBytes, p.packet->getPayloadSize()) << c.what;
    }
}

TEST(RewriteProtobufLog, EventsLeftAsTheyAre)
{
    struct Case {
        char const* what;
        std::function<void(PagedPacket&)> prepare;
        bool deserialized;
    };
    auto const forwarder = boost::asio::ip::make_address("2001:db8::9");
    Case const cases[] = {
        {"name-value list",
         [&](PagedPacket& p) {
             pb::virello::Event e;
             e.set_raw_message("x");
             addEntry(e.mutable_collection_meta(), "lc.msgtype", pb::structs::Variant_Format_UInt32,
                      [](auto* v) { v->set_uint32(1); });
             p.protobuf(e, forwarder);
         },
         true},
        {"no message type", [&](PagedPacket& p) {
             pb::virello::Event e;
             e.set_raw_message("x");
             p.protobuf(e, forwarder);
         },
         true},
        {"no raw message", [&](PagedPacket& p) { p.protobuf(pb::virello::Event(), forwarder); }, true},
        {"not a message", [&](PagedPacket& p) {
             modules::PacketDataSink sink;
             sink.setCurrentPacketData(p.packet);
             sink.handleLog_Sender(0, "\xFF\xFF\xFF", 1, forwarder, 0x1200, modules::PacketDataSink::SenderType::Forwarder());
             p.packet->setData(p.page.size() - sizeof(PacketData));
         },
         false},
        {"plain syslog event", [&](PagedPacket& p) { p.headerless("<13>hello"); }, false},
        // The flag without the forwarded-address kind (an imported record of any bytes): parsed as
        // it is, the process goes on.
        {"flag without its kind", [&](PagedPacket& p) {
             p.headerless("<13>hello");
             p.packet->addFlags(0x200);
         },
         false},
    };
    for (Case const& c : cases) {
        PagedPacket p;
        c.prepare(p);
        std::string const before(reinterpret_cast<char const*>(p.data()), p.packet->getDataSize());
        EXPECT_EQ(p.rewrite(), c.deserialized) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(p.data()), p.packet->getDataSize()), before) << c.what;
    }
}

// The rewritten record takes the place of the stored one and never grows into what follows it.
TEST(RewriteProtobufLog, RewrittenRecordStaysInItsRoom)
{
    PagedPacket p;
    pb::virello::Event e = unstructured(std::string(300, 'm'));
    p.protobuf(e, boost::asio::ip::make_address("10.0.0.1"));
    std::uint16_t const room = p.packet->getDataSize();
    std::string const guard(reinterpret_cast<char const*>(p.data()) + room, 64);
    ASSERT_TRUE(p.rewrite());
    EXPECT_LE(p.packet->getDataSize(), room);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(p.data()) + room, 64), guard);
}

} // namespace
} // namespace zt
