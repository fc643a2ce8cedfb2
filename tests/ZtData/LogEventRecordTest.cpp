// Log event records: kind templates and dispatch, trailing meta bytes, and the line
// classification over in-memory text and over socket buffers.

#include "ZtData/Records/LogEvent.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketDataSink.h"
#include "ZtData/Records/PacketDataSinkImpl.h"
#include "ZtUtils/Grammar/BufferAddressGrammar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using zt::PacketData;
using zt::SyslogProtocolType;
using zt::modules::PacketDataSink;

template <class T>
T recordField(uint8_t const* data, std::size_t offset)
{
    T v;
    std::memcpy(&v, data + offset, sizeof(T));
    return v;
}

std::vector<uint8_t> recordBytesOf(PacketData const& p)
{
    return std::vector<uint8_t>(p.getData(), p.getData() + p.getDataSize());
}

// --- kind templates and dispatch ---

struct KindCode {
    template <class Kind>
    uint32_t operator()(zt::LogEventTemplate<Kind> const&) const
    {
        return zt::MetaToUint32<Kind>::value + 100;
    }
};

TEST(LogEventTemplate, ConstructorWritesTheHeaderAndDispatchFollowsTheKind)
{
    alignas(8) uint8_t buffer[64] = {};
    auto* record = new (buffer) zt::LogEventTemplate<zt::HostForwarderLcAddressMeta>;
    EXPECT_EQ(0, std::memcmp(buffer, zt::LOG_CONTROL_PACKET_HEADER, 10));
    EXPECT_EQ(recordField<uint16_t>(buffer, 10), 0);
    EXPECT_EQ(recordField<uint32_t>(buffer, 12), 5u);

    EXPECT_EQ(record->applyLogMetaVisitor(KindCode()), 105u);
    record->setType<zt::SourceAddressMeta>();
    EXPECT_EQ(recordField<uint32_t>(buffer, 12), 1u);
    EXPECT_EQ(record->applyLogMetaVisitor(KindCode()), 101u);
    // Codes outside 1 to 7 are visited as the kind without meta; their message offset is 12.
    for (uint32_t code : {0u, 8u, 0xFFFFFFFFu}) {
        std::memcpy(buffer + 12, &code, 4);
        EXPECT_EQ(record->applyLogMetaVisitor(KindCode()), 100u) << code;
        EXPECT_EQ(record->messageOffset(), code == 0 ? 17u : 12u) << code;
    }
    // Kind 5 with a 7-byte host and a 3-byte lc cid.
    record->setType<zt::HostForwarderLcAddressMeta>();
    buffer[22] = 7;
    buffer[23] = 3;
    EXPECT_EQ(record->messageOffset(), 50u);
}

TEST(LogEventTemplate, AddressFields)
{
    uint8_t field16[16];
    uint8_t type = 9;
    zt::AssignLogAddressAndTypeField(field16, type, (10u << 24) | (1u << 16) | (2u << 8) | 3u);
    uint8_t const v4[16] = {3, 2, 1, 10};
    EXPECT_EQ(0, std::memcmp(field16, v4, 16));
    EXPECT_EQ(type, 0);
    uint8_t const v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    zt::AssignLogAddressAndTypeField(field16, type, v6);
    EXPECT_EQ(0, std::memcmp(field16, v6, 16));
    EXPECT_EQ(type, 1);
}

// --- trailing meta ---

template <class Iterator>
boost::iterator_range<Iterator> rangeIn(std::string const& s)
{
    if constexpr (std::is_pointer_v<Iterator>)
        return {s.data(), s.data() + s.size()};
    else
        return {s.begin(), s.end()};
}

// Writes the trailing meta of a device type and a resolved address into a room of `room`
// bytes; returns the bytes written.
template <class Iterator>
std::vector<uint8_t> trailing(std::string const& deviceType, PacketDataSink::ResolvedAddress const& resolved,
                              std::size_t room)
{
    std::vector<uint8_t> buffer(room + 1, 0xEE);
    PacketDataSink::TrailingMetaVisitor<Iterator> visitor(
        buffer.data(), buffer.data() + room, rangeIn<Iterator>(deviceType));
    // The resolved host name, when there is one, is given over the same iterator type.
    std::string hostCopy;
    if (auto const* host = boost::get<boost::iterator_range<char const*>>(&resolved)) {
        hostCopy.assign(host->begin(), host->end());
        visitor(rangeIn<Iterator>(hostCopy));
    } else if (unsigned const* v4 = boost::get<unsigned>(&resolved)) {
        visitor(*v4);
    } else {
        visitor(boost::get<zt::Ip6Val128>(resolved));
    }
    uint8_t* end = visitor.writeEnd();
    EXPECT_EQ(buffer[room], 0xEE) << "wrote past the room";
    return std::vector<uint8_t>(buffer.data(), end);
}

std::vector<uint8_t> recordItem(uint8_t type, std::string const& text)
{
    std::vector<uint8_t> out(text.size() + 2);
    out[0] = type;
    out[1] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), out.begin() + 2);
    return out;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, std::vector<uint8_t> const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct TrailingCase {
    char const* what;
    std::string deviceType;
    PacketDataSink::ResolvedAddress resolved;
    std::size_t room;
    std::vector<uint8_t> expected;
};

std::string const longHost(256, 'h');
std::vector<uint8_t> const END{255};

TEST(TrailingMeta, ItemsCutsAndRoom)
{
    TrailingCase const cases[] = {
        {"IPv4 as a little-endian value", "fw", (10u << 24) | 9u, 100, recordItem(3, "fw") + std::vector<uint8_t>{0, 4, 9, 0, 0, 10} + END},
        {"IPv4 0: the device type alone", "fw", 0u, 100, recordItem(3, "fw") + END},
        {"no device type, no address: no list at all", "", 0u, 100, {}},
        {"IPv6 as a little-endian 128-bit value", "d", zt::Ip6Val128(1, 0x20010db800000000ULL), 100,
         recordItem(3, "d") + std::vector<uint8_t>{1, 16, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xb8, 0x0d, 0x01, 0x20} + END},
        {"device type of 255 bytes is kept", std::string(255, 'd'), 0u, 300, recordItem(3, std::string(255, 'd')) + END},
        {"device type of 256 bytes is left out", std::string(256, 'd'), 0u, 300, {}},
        {"host name of 256 bytes is cut to 255", "", boost::iterator_range<char const*>(longHost.data(), longHost.data() + 256),
         300, recordItem(2, std::string(255, 'h')) + END},
        {"the address item without room is skipped", "fw", 0x0A000009u, 4 + 1, recordItem(3, "fw") + END},
        {"no room for the end byte drops the whole list", "fw", 0u, 4, {}},
    };
    for (TrailingCase const& c : cases) {
        EXPECT_EQ(trailing<char const*>(c.deviceType, c.resolved, c.room), c.expected) << c.what;
        EXPECT_EQ(trailing<std::string::const_iterator>(c.deviceType, c.resolved, c.room), c.expected) << c.what;
    }
}

// --- classification ---

struct Line {
    char const* what;
    std::string text;
    bool requirePriority;
    SyslogProtocolType result;
    uint32_t kind;
    uint32_t priority;
    std::string message;
};

class Classification : public ::testing::TestWithParam<Line> {};

SyslogProtocolType classify(PacketDataSink& sink, std::string const& text, bool requirePriority)
{
    static zt::LumivaneMessageParse<char const*> const lumivane;
    static zt::rfc5424::Zt5424LiteParse<char const*> const lite;
    static zt::rfc3164::PRI<char const*> const pri;
    return sink.handleRawLog(boost::asio::ip::make_address("192.0.2.7"), PacketDataSink::IdentityRange(), text.data(),
                             text.data() + text.size(), lumivane, lite, pri, requirePriority, true, 1700000000);
}

TEST_P(Classification, KindPriorityAndMessage)
{
    Line const& c = GetParam();
    PacketDataSink sink;
    PacketData packet;
    sink.setCurrentPacketData(&packet);
    EXPECT_EQ(classify(sink, c.text, c.requirePriority), c.result) << c.what;
    if (c.kind == 0xFF) {
        EXPECT_EQ(sink.state(), 1) << "nothing written";
        return;
    }
    ASSERT_EQ(sink.state(), 2);
    uint8_t const* data = packet.getData();
    EXPECT_EQ(recordField<uint32_t>(data, 12), c.kind) << c.what;
    EXPECT_EQ(recordField<uint32_t>(data, 16) * 8 + data[20], c.priority) << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(packet.getPayload()), recordField<uint16_t>(data, 10)), c.message)
        << c.what;
    zt::LogEventMetaVisitor reader;
    EXPECT_TRUE(reader.read(data, packet.getDataSize()));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Classification,
    ::testing::Values(
        // Priority 34 then an RFC 3164 header: facility 4, severity 2, message after the bracket.
        Line{"rfc3164", "<34>Oct 11 22:14:15 mymachine su: hi", false, SyslogProtocolType::SYSLOG, 1, 34,
             "Oct 11 22:14:15 mymachine su: hi"},
        // Three digits are a priority even above 191.
        Line{"999", "<999>x", false, SyslogProtocolType::SYSLOG, 1, 999, "x"},
        // Leading blanks and controls 9 to 13 are dropped; the priority stays 13.
        Line{"blanks", "   \t\r\nword", false, SyslogProtocolType::SYSLOG, 1, 13, "word"},
        // An open bracket that starts no forwarded header is plain text.
        Line{"not a header", "[only one] field", false, SyslogProtocolType::SYSLOG, 1, 13, "[only one] field"},
        // "<>" is no priority; required priority: nothing is written.
        Line{"required priority missing", "<>text", true, SyslogProtocolType::UNKNOWN, 0xFF, 0, ""},
        Line{"required priority present", "<11>text", true, SyslogProtocolType::SYSLOG, 1, 11, "text"},
        // An RFC 5424 line with product data but without the collector element.
        Line{"product data, no collector", "<14>1 - h a - - [x@48722 k=\"v\"] msg", false, SyslogProtocolType::SYSLOG,
             7, 14, "<14>1 - h a - - [x@48722 k=\"v\"] msg"},
        // A forwarded header with a host name: kind 5.
        Line{"forwarded host", "[fw] [c1] [myhost] [1500000000999] [res.example] body", false,
             SyslogProtocolType::FORWARDED_SYSLOG, 5, 13, "body"}));

TEST(Classification, ForwardedHostRecordCarriesHostCollectorAndTrailingItems)
{
    PacketDataSink sink;
    PacketData packet;
    sink.setCurrentPacketData(&packet);
    classify(sink, "[fw] [c1] [myhost] [1500000000999] [res.example] body", false);
    EXPECT_EQ(packet.getTime(), 1500000000);
    uint8_t const* data = packet.getData();
    std::size_t const end = packet.getPayloadPos() + recordField<uint16_t>(data, 10);
    EXPECT_EQ(std::vector<uint8_t>(data + end, data + packet.getDataSize()),
              recordItem(3, "fw") + recordItem(2, "res.example") + END);
    zt::LogEventMetaVisitor reader;
    ASSERT_TRUE(reader.read(data, packet.getDataSize()));
    EXPECT_EQ(reader.getSource(), "myhost");
    EXPECT_EQ(reader.getLcCid(), "c1");
    EXPECT_EQ(reader.getForwarder(), "192.0.2.7");
    EXPECT_EQ(reader.getPriority(), 13u);
}

// A forwarded header's time is milliseconds of any size; seconds that do not fit the record's signed
// 32-bit field (the capture stage would drop a negative time) become the receive time.
TEST(Classification, ForwardedTimeOutsideTheRecordRangeKeepsTheEvent)
{
    for (char const* ms : {"99999999999999999", "2147483648000", "18446744073709551615"}) {
        PacketDataSink sink;
        PacketData packet;
        sink.setCurrentPacketData(&packet);
        time_t const before = std::time(nullptr);
        std::string const line = std::string("[fw] [c1] [myhost] [") + ms + "] [res.example] body";
        EXPECT_EQ(classify(sink, line, false), SyslogProtocolType::FORWARDED_SYSLOG) << ms;
        EXPECT_GE(packet.getTime(), before) << ms;
        EXPECT_LE(packet.getTime(), std::time(nullptr)) << ms;
    }
}

// A forwarded header's long body is cut to what the record holds (the bound of every kind), and
// the stored message length is the stored text's; trailing meta without room is left out.
TEST(Classification, LongForwardedBodyKeepsItsStoredLength)
{
    PacketDataSink sink;
    PacketData packet;
    sink.setCurrentPacketData(&packet);
    std::string const line = "[fw] [c1] [10.1.2.3] [1700000000123] [0] " + std::string(70000, 'b');
    EXPECT_EQ(classify(sink, line, false), SyslogProtocolType::FORWARDED_SYSLOG);
    uint8_t const* data = packet.getData();
    EXPECT_EQ(recordField<uint32_t>(data, 12), 4u);
    EXPECT_EQ(packet.getDataSize(), 65535u);
    EXPECT_EQ(packet.getPayloadPos() + recordField<uint16_t>(data, 10), packet.getDataSize());
    zt::LogEventMetaVisitor reader;
    EXPECT_TRUE(reader.read(data, packet.getDataSize()));
}

// Over a socket buffer the classification writes the very bytes it writes for text in memory.
TEST(Classification, SocketBufferIteratorWritesTheSameRecord)
{
    static zt::LumivaneMessageParse<zt::BufferIterator> const lumivane;
    static zt::rfc5424::Zt5424LiteParse<zt::BufferIterator> const lite;
    static zt::rfc3164::PRI<zt::BufferIterator> const pri;
    std::string const lines[] = {
        "<34>Oct 11 22:14:15 mymachine su: hi",
        "<14>1 2024-01-01T00:00:00Z h a - - [lc@48722 lc.cid=\"c\" lc.srcid=\"10.1.2.3\"] msg",
        "[fw] [c1] [10.1.2.3] [1500000000999] [fe80::1] body",
        "[fw] [c1] [myhost] [1500000000999] [res.example] body",
        "plain",
    };
    for (std::string const& line : lines) {
        PacketDataSink a, b;
        PacketData pa, pb;
        a.setCurrentPacketData(&pa);
        SyslogProtocolType const ra = classify(a, line, false);

        boost::asio::const_buffers_1 const buffer(line.data(), line.size());
        auto const first = zt::BufferIterator::begin(buffer);
        auto const map = [&](boost::iterator_range<zt::BufferIterator> const& r) {
            return std::string_view(line.data() + (r.begin() - first), std::size_t(r.end() - r.begin()));
        };
        b.setCurrentPacketData(&pb);
        SyslogProtocolType const rb = b.handleRawLog(boost::asio::ip::make_address("192.0.2.7"), map, first,
                                                     zt::BufferIterator::end(buffer), lumivane, lite, pri, false,
                                                     true, 1700000000);
        EXPECT_EQ(ra, rb) << line;
        EXPECT_EQ(recordBytesOf(pa), recordBytesOf(pb)) << line;
        EXPECT_EQ(pa.getPayloadPos(), pb.getPayloadPos()) << line;
        EXPECT_EQ(pa.getAppSize(), pb.getAppSize()) << line;
    }
}

// --- writers used by rewritten events ---

TEST(ForwarderWriters, KindsFourAndFiveWithoutResolvedAddress)
{
    PacketDataSink sink;
    PacketData packet;
    auto const sender = boost::asio::ip::make_address("10.0.0.5");

    sink.setCurrentPacketData(&packet);
    sink.handleLog_ForwarderAddr(34, "text", 1600000000, boost::asio::ip::make_address("2001:db8::1"), "cid", "dev",
                                 sender, 0x200);
    uint8_t const* data = packet.getData();
    EXPECT_EQ(recordField<uint32_t>(data, 12), 4u);
    EXPECT_EQ(packet.getFlags(), 0x380);
    EXPECT_EQ(packet.getTime(), 1600000000);
    EXPECT_EQ(packet.getPayloadPos(), 56u + 3u);
    EXPECT_EQ(std::vector<uint8_t>(data + 56 + 3 + 4, data + packet.getDataSize()), recordItem(3, "dev") + END);
    zt::LogEventMetaVisitor reader;
    ASSERT_TRUE(reader.read(data, packet.getDataSize()));
    EXPECT_EQ(reader.getSource(), "2001:DB8::1");
    EXPECT_EQ(reader.getForwarder(), "10.0.0.5");
    EXPECT_EQ(reader.getLcCid(), "cid");
    EXPECT_EQ(reader.getPriority(), 34u);

    sink.clearCurrentPacketData();
    sink.setCurrentPacketData(&packet);
    // A host name over 255 bytes is cut; no device type and no address: the record ends with the message.
    sink.handleLog_ForwarderHost(13, "m", 1600000000, std::string(300, 'h'), "", "", sender, 0);
    data = packet.getData();
    EXPECT_EQ(recordField<uint32_t>(data, 12), 5u);
    EXPECT_EQ(data[22], 255);
    EXPECT_EQ(data[23], 0);
    EXPECT_EQ(packet.getDataSize(), 40u + 255u + 1u);
}

TEST(SinkState, RedeliveryAndErrors)
{
    PacketDataSink sink;
    PacketData first, second, third;
    sink.setCurrentPacketData(&first);
    try {
        sink.setCurrentPacketData(&second);
        FAIL() << "no error";
    } catch (zt::Exception const& e) {
        EXPECT_EQ(e.message(), "Illegal State: buffer not cleared");
        EXPECT_EQ(e.code(), 1);
    }
    sink.handleLog_Sender(13, "held", 1234, boost::asio::ip::make_address("10.0.0.1"), 0,
                          PacketDataSink::SenderType::Forwarder());
    EXPECT_EQ(recordField<uint32_t>(first.getData(), 12), 6u);
    // State 2: a new packet receives the held event again.
    sink.setCurrentPacketData(&third);
    EXPECT_EQ(sink.state(), 2);
    EXPECT_EQ(recordBytesOf(third), recordBytesOf(first));
    EXPECT_EQ(third.getTime(), 1234);
    EXPECT_EQ(third.getMedium(), 5);
    EXPECT_EQ(third.getFlags(), 0x180);
    try {
        sink.claimPacketData(0, 0);
        FAIL() << "no error";
    } catch (zt::Exception const& e) {
        EXPECT_EQ(e.message(), "Illegal State: no buffer");
        EXPECT_EQ(e.code(), 1);
    }
}

// A held event given to a fresh packet arrives exactly as it did the first time: log bit, event
// flags, message offset and application header size included.
TEST(SinkState, RedeliveredEventMatchesTheFirstDelivery)
{
    std::string const lines[] = {
        "<34>Oct 11 22:14:15 mymachine su: hi",
        "<14>1 2024-01-01T00:00:00Z h a - - [lc@48722 lc.cid=\"c\" lc.srcid=\"10.1.2.3\"] msg",
        "[fw] [c1] [10.1.2.3] [1500000000999] [fe80::1] body",
    };
    for (std::string const& line : lines) {
        SCOPED_TRACE(line);
        PacketDataSink sink;
        PacketData first, again;
        sink.setCurrentPacketData(&first);
        classify(sink, line, false);
        // A packet used before must not keep anything of its own.
        std::vector<uint8_t> const old(100, 'o');
        again.setData(old.data(), old.size(), true);
        again.increasePayload(4);
        again.setAppSize(90);
        sink.setCurrentPacketData(&again);
        EXPECT_EQ(recordBytesOf(again), recordBytesOf(first));
        EXPECT_EQ(again.getFlags(), first.getFlags());
        EXPECT_TRUE(again.getFlags() & PacketData::FLAGS_LOG);
        EXPECT_EQ(again.getMedium(), first.getMedium());
        EXPECT_EQ(again.getTime(), first.getTime());
        EXPECT_EQ(again.getPayloadPos(), first.getPayloadPos());
        EXPECT_EQ(again.getPayloadSize(), first.getPayloadSize());
        EXPECT_EQ(again.getAppSize(), first.getAppSize());
        EXPECT_THROW(sink.setCurrentPacketData(nullptr), zt::Exception) << "no packet to deliver to";
        EXPECT_EQ(sink.state(), 2);
    }
}

TEST(SyslogProtocolTypeText, Names)
{
    EXPECT_EQ(zt::toString(SyslogProtocolType::SYSLOG), "Syslog");
    EXPECT_EQ(zt::toString(SyslogProtocolType::LENGTH_PREFIXED_SYSLOG), "Length Prefixed Syslog");
    EXPECT_EQ(zt::toString(SyslogProtocolType::FORWARDED_SYSLOG), "Syslog");
    EXPECT_EQ(zt::toString(SyslogProtocolType::PROTOBUF), "Protobuf");
    EXPECT_EQ(zt::toString(SyslogProtocolType::UNKNOWN), "Unknown");
    EXPECT_EQ(zt::toString(SyslogProtocolType::UNDEFINED), "Undefined");
}

} // namespace
