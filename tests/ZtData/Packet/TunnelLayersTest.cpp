// The link and tunnel layers one by one: raw IP, the service frame header, Cisco HDLC, GRE, IPsec
// AH, EtherIP, ERSPAN and Linux cooked capture. Every layer checks the bytes it reads: a short
// header gives flag 2 (or, where a layer rejects a frame quietly, no flag) and never a read past
// the data.

#include "ZtData/Packet/PacketERSPAN.h"
#include "ZtData/Packet/PacketEtherIP.h"
#include "ZtData/Packet/PacketGRE.h"
#include "ZtData/Packet/PacketHDLC.h"
#include "ZtData/Packet/PacketIpsecAh.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Packet/PacketRaw.h"
#include "ZtData/Packet/PacketSLL.h"
#include "ZtData/Packet/PacketZt.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketDataSink.h"
#include "ZtData/Rules/TokenValues.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace zt {
namespace {

using TunnelBytes = std::vector<std::uint8_t>;

constexpr std::uint16_t PARTIAL = PacketData::FLAGS_PARTIAL;
constexpr std::uint16_t CORRUPT = PacketData::FLAGS_CORRUPT;
constexpr std::uint16_t CONTROL = PacketData::FLAGS_CONTROL;
constexpr std::uint16_t LOG = PacketData::FLAGS_LOG;
constexpr std::uint16_t PROTOBUF = PacketData::FLAGS_PROTOBUF;
constexpr std::uint16_t APP_HEADER = PacketZt::FLAG_APP_HEADER;

TunnelBytes operator+(TunnelBytes a, TunnelBytes const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TunnelBytes text(std::string const& s) { return TunnelBytes(s.begin(), s.end()); }
TunnelBytes zeros(std::size_t n) { return TunnelBytes(n, 0); }
TunnelBytes cut(TunnelBytes bytes, std::size_t n)
{
    bytes.resize(bytes.size() - n);
    return bytes;
}

// One layer parser with the language, token values, output and packet it decodes into.
template <class Parser>
struct Layer {
    LanguagePtr language = std::make_shared<Language>();
    Parser parser{language, PacketParser::OPTION_LENIENT};
    TokenValues values;
    PacketParseOutput output;
    PacketData packet;
    std::vector<PacketOffset> offsets;

    Layer() { values.reset(*language, 1); }

    bool parse(TunnelBytes const& bytes, std::uint16_t flags = 0, std::uint8_t medium = 0)
    {
        packet.reset();
        packet.setData(bytes.data(), bytes.size(), true);
        packet.setMedium(medium);
        packet.setFlags(flags);
        values.clear();
        output.clear();
        offsets.clear();
        return parser.parse(packet, values, output, &offsets, nullptr);
    }

    std::vector<std::uint64_t> tokens(char const* key) const
    {
        std::vector<std::uint64_t> found;
        auto const token = language->getToken(LanguageKey(key));
        if (!token)
            return found;
        for (Variant const* value : values.getValues(token->id()))
            found.push_back(value->format() == ztUInt16 ? value->getUInt16() : value->getUInt64());
        return found;
    }
    std::string payload() const
    {
        return std::string(reinterpret_cast<char const*>(packet.getPayload()), packet.getPayloadSize());
    }
};

// ---- raw IP ----------------------------------------------------------------------------------

// One header case: the bytes, whether the layer goes on, the flags it sets and where the payload starts.
struct HeaderCase {
    char const* name;
    TunnelBytes bytes;
    bool ok;
    std::uint16_t flags;
    std::uint16_t payloadPos;
};

TEST(TunnelLayers, RawPicksTheIpVersion)
{
    struct Case {
        char const* name;
        TunnelBytes bytes;
        bool ok;
        std::uint32_t next;
    } const cases[] = {
        {"IPv4", {0x45, 0, 0, 20}, true, 0x0800},
        {"IPv6", {0x60, 0, 0, 0}, true, 0x86DD},
        {"IPv4, one byte", {0x4F}, true, 0x0800},
        {"version 0", {0x00, 0x45}, false, 0},
        {"version 5", {0x50}, false, 0},
        {"empty", {}, false, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Layer<PacketRaw> layer;
        EXPECT_EQ(layer.parse(c.bytes), c.ok);
        EXPECT_EQ(layer.packet.getFlags(), 0) << "raw IP never flags";
        EXPECT_EQ(layer.packet.getPayloadPos(), 0);
        if (c.ok) {
            EXPECT_EQ(layer.parser.getParseProtocol(), c.next);
            EXPECT_EQ(layer.output.key.getNetwork(), c.next);
        } else {
            EXPECT_EQ(layer.output.key.getNetwork(), 0);
        }
    }
}

// ---- the service frame header ----------------------------------------------------------------

TunnelBytes extendedHeader(std::uint16_t kind) { return text("ZT") + TunnelBytes{1, 0} + text("ZTCP") + TunnelBytes{std::uint8_t(kind), std::uint8_t(kind >> 8)}; }

// A log event record: extended header of kind 32, message length, type and the type's meta block.
TunnelBytes logEvent(std::uint32_t type, TunnelBytes const& meta, std::string const& message)
{
    TunnelBytes record = extendedHeader(32) + TunnelBytes{std::uint8_t(message.size()), std::uint8_t(message.size() >> 8)} +
                   TunnelBytes{std::uint8_t(type), 0, 0, 0} + meta;
    return record + text(message);
}

// Meta blocks by size: type 0 has 1 byte (message at 17), types 1, 6 and 7 have 24 (at 40).
TunnelBytes meta(std::size_t size, std::size_t at = 0, TunnelBytes const& fill = {})
{
    TunnelBytes block = zeros(size);
    std::copy(fill.begin(), fill.end(), block.begin() + at);
    return block;
}

TEST(TunnelLayers, ServiceFrameKindsAndLengths)
{
    struct Case {
        char const* name;
        TunnelBytes bytes;
        std::uint16_t flagsBefore;
        bool ok;
        std::uint16_t flags;      // packet flags after
        std::uint32_t output;     // output flags
        std::uint16_t payloadPos;
        std::string payload;      // the payload after, as text; WHOLE for the whole frame
    };
    std::string const WHOLE = "(whole frame)";
    Case const cases[] = {
        {"bare header", text("ZT") + TunnelBytes{0, 0} + text("abc"), 0, true, 0, 0, 0, WHOLE},
        {"three bytes", text("ZT") + TunnelBytes{0}, 0, false, PARTIAL, 0, 0, WHOLE},
        {"empty", {}, 0, false, PARTIAL, 0, 0, WHOLE},
        {"bad magic", text("ZX") + TunnelBytes{0, 0}, 0, false, CORRUPT, 0, 0, WHOLE},
        {"version 2", text("ZT") + TunnelBytes{2, 0} + text("ZTCP"), 0, false, CORRUPT, 0, 0, WHOLE},
        {"version 0x100", text("ZT") + TunnelBytes{0, 1}, 0, false, CORRUPT, 0, 0, WHOLE},
        {"version 1, tag cut", text("ZT") + TunnelBytes{1, 0} + text("ZT"), 0, false, PARTIAL, 0, 0, WHOLE},
        {"version 1, bad tag", text("ZT") + TunnelBytes{1, 0} + text("ZTCX") + TunnelBytes{1, 0}, 0, false, CORRUPT, 0, 0, WHOLE},
        {"version 1, kind cut", text("ZT") + TunnelBytes{1, 0} + text("ZTCP") + TunnelBytes{1}, 0, false, CONTROL | PARTIAL, 0, 0, WHOLE},
        {"control packet", extendedHeader(1) + text("hello"), 0, true, CONTROL, PacketParseOutput::FLAG_CONTROL, 10,
         "hello"},
        {"control packet, no message", extendedHeader(1), 0, true, CONTROL, PacketParseOutput::FLAG_CONTROL, 10, ""},
        {"other kind", extendedHeader(7) + text("x"), 0, true, CONTROL, 0, 0, WHOLE},
        {"log event cut before its type", extendedHeader(32) + zeros(5), 0, false, CONTROL | PARTIAL, 0, 0, WHOLE},
        {"log event, no meta", logEvent(0, meta(1), "<13>msg"), 0, true, CONTROL | LOG, PacketParseOutput::FLAG_LOG,
         17, "<13>msg"},
        {"log event, leading blanks", logEvent(0, meta(1), " \t\r\nmsg "), 0, true, CONTROL | LOG,
         PacketParseOutput::FLAG_LOG, 21, "msg "},
        {"log event, all blank", logEvent(0, meta(1), "   "), 0, true, CONTROL | LOG, PacketParseOutput::FLAG_LOG, 20,
         ""},
        {"protocol-buffer event keeps its first bytes", logEvent(0, meta(1), "\n\x05" "abc"), PROTOBUF, true,
         PROTOBUF | CONTROL | LOG, PacketParseOutput::FLAG_LOG, 17, "\n\x05" "abc"},
        {"log event, source address", logEvent(1, meta(24), "msg"), 0, true, CONTROL | LOG,
         PacketParseOutput::FLAG_LOG, 40, "msg"},
        {"log event, host of 3 bytes", logEvent(3, meta(24, 6, {3}), "abcmsg"), 0, true, CONTROL | LOG,
         PacketParseOutput::FLAG_LOG, 43, "msg"},
        // The message offset comes from the frame: beyond the data it ends the payload there.
        {"message offset beyond the data", logEvent(1, meta(8), ""), 0, true, CONTROL | LOG | CORRUPT,
         PacketParseOutput::FLAG_LOG, 24, ""},
        {"host length cut", logEvent(3, meta(4), ""), 0, true, CONTROL | LOG | CORRUPT, PacketParseOutput::FLAG_LOG,
         20, ""},
        {"host and lc cid lengths beyond the data", logEvent(5, meta(24, 6, {255, 255}), "msg"), 0, true,
         CONTROL | LOG | CORRUPT, PacketParseOutput::FLAG_LOG, 43, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Layer<PacketZt> layer;
        EXPECT_EQ(layer.parse(c.bytes, c.flagsBefore, PacketData::MEDIUM_LOG), c.ok);
        EXPECT_EQ(layer.packet.getFlags(), c.flags);
        EXPECT_EQ(layer.output.flags, c.output);
        EXPECT_EQ(layer.packet.getPayloadPos(), c.payloadPos);
        EXPECT_EQ(layer.packet.getPayloadPos() + layer.packet.getPayloadSize(), c.bytes.size());
        EXPECT_EQ(layer.payload(), c.payload == WHOLE ? std::string(c.bytes.begin(), c.bytes.end()) : c.payload);
        bool const logEventDecoded = (c.output & PacketParseOutput::FLAG_LOG) != 0;
        EXPECT_EQ(layer.output.key.isLogEvent(), logEventDecoded);
        EXPECT_EQ(layer.output.key.getMedium(), logEventDecoded ? PacketData::MEDIUM_LOG : 0);
        EXPECT_EQ(layer.parser.getParseProtocol(), PacketParser::NO_PROTOCOL);
    }
}

TEST(TunnelLayers, CollectorEventsKeepTheirCaptureSecondInTheStreamKey)
{
    for (std::uint32_t type : {4u, 5u}) {
        SCOPED_TRACE(type);
        Layer<PacketZt> layer;
        TunnelBytes const bytes = logEvent(type, meta(type == 4 ? 40 : 24), "msg");
        layer.packet.reset();
        layer.packet.setData(bytes.data(), bytes.size(), true);
        layer.packet.setTimestamp(1000, 123);
        std::uint32_t const before = static_cast<std::uint32_t>(std::time(nullptr));
        ASSERT_TRUE(layer.parser.parse(layer.packet, layer.values, layer.output, nullptr, nullptr));
        std::uint32_t const after = static_cast<std::uint32_t>(std::time(nullptr));
        EXPECT_EQ(layer.output.key.getTime(), 1000u);
        EXPECT_GE(layer.packet.getTimestamp().tv_sec, before);
        EXPECT_LE(layer.packet.getTimestamp().tv_sec, after);
        EXPECT_EQ(layer.packet.getTimestamp().tv_usec, 0u);
        EXPECT_EQ(layer.payload(), "msg");
    }
    // Other types keep the packet's time and leave the stream key's time alone.
    Layer<PacketZt> layer;
    TunnelBytes const bytes = logEvent(1, meta(24), "msg");
    layer.packet.reset();
    layer.packet.setData(bytes.data(), bytes.size(), true);
    layer.packet.setTimestamp(1000, 123);
    ASSERT_TRUE(layer.parser.parse(layer.packet, layer.values, layer.output, nullptr, nullptr));
    EXPECT_EQ(layer.output.key.getTime(), 0u);
    EXPECT_EQ(layer.packet.getTimestamp().tv_sec, 1000u);
}

TEST(TunnelLayers, ForwardedDeviceEventsCarryTheirApplicationSize)
{
    struct Case {
        char const* name;
        std::uint16_t appSize;
        std::string message;
        std::uint16_t expected;
    } const cases[] = {
        {"header of 5", 5, "host1msg", 5},
        {"no header", 0, "msg", 0},
        {"size beyond the message", 400, "msg", 3},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Layer<PacketZt> layer;
        // Type 7 keeps its application size at record offset 22, bytes 6-7 of the meta block.
        ASSERT_TRUE(layer.parse(logEvent(7, meta(24, 6, {std::uint8_t(c.appSize), std::uint8_t(c.appSize >> 8)}),
                                         c.message)));
        EXPECT_EQ(layer.packet.getFlags(), CONTROL | LOG | APP_HEADER);
        EXPECT_EQ(layer.packet.getAppSize(), c.expected);
        EXPECT_EQ(layer.payload(), c.message);
    }
}

TEST(TunnelLayers, ServiceFramesOfTheServiceWritersDecode)
{
    Layer<PacketZt> layer;
    PacketData::createZtPacket(layer.packet, "stop", true, 1);
    ASSERT_TRUE(layer.parser.parse(layer.packet, layer.values, layer.output, nullptr, nullptr));
    EXPECT_EQ(layer.output.flags, PacketParseOutput::FLAG_CONTROL);
    EXPECT_EQ(layer.payload(), "stop");

    modules::PacketDataSink sink;
    PacketData event;
    ASSERT_TRUE(PacketData::createZtLog(sink, event, "<13>Jan  1 00:00:00 host app: hello", 1700000000));
    // The decoder starts every frame at its first byte.
    event.setFlags(0);
    event.setPayloadOffsetAndSize(0);
    PacketParseOutput output;
    ASSERT_TRUE(layer.parser.parse(event, layer.values, output, nullptr, nullptr));
    EXPECT_EQ(output.flags, PacketParseOutput::FLAG_LOG);
    EXPECT_TRUE(output.key.isLogEvent());
    std::string const message(reinterpret_cast<char const*>(event.getPayload()), event.getPayloadSize());
    EXPECT_NE(message.find("hello"), std::string::npos) << message;
    EXPECT_EQ(event.getFlags() & CORRUPT, 0);
}

// ---- Cisco HDLC ------------------------------------------------------------------------------

TEST(TunnelLayers, HdlcHeaders)
{
    struct Case {
        char const* name;
        TunnelBytes bytes;
        bool ok;
        std::uint16_t flags;
        std::uint16_t protocol;
        std::uint16_t payloadPos;
        std::uint16_t payloadSize;
    };
    TunnelBytes const ipv4(40, 0x45);
    Case const cases[] = {
        {"PPP framing with IPv4", TunnelBytes{0xFF, 0x03, 0x00, 0x21} + ipv4, true, 0, 0x0800, 4, 40},
        {"unicast IPv4", TunnelBytes{0x0F, 0x00, 0x08, 0x00} + ipv4, true, 0, 0x0800, 4, 40},
        {"broadcast IPv6", TunnelBytes{0x8F, 0x00, 0x86, 0xDD} + ipv4, true, 0, 0x86DD, 4, 40},
        {"length 64 cuts a longer payload", TunnelBytes{0x0F, 0x00, 0x00, 0x40} + zeros(100), true, 0, 0, 4, 64},
        {"length 64 leaves a shorter payload", TunnelBytes{0x0F, 0x00, 0x00, 0x40} + zeros(10), true, 0, 0, 4, 10},
        {"VLAN tag with IPv6", TunnelBytes{0x8F, 0x00, 0x81, 0x00} + TunnelBytes{0x00, 0x05, 0x86, 0xDD} + ipv4, true, 0, 0x86DD,
         8, 40},
        {"VLAN tag cut", TunnelBytes{0x8F, 0x00, 0x81, 0x00, 0x00, 0x05}, false, PARTIAL, 0, 4, 2},
        {"PPP framing with IPv6", TunnelBytes{0xFF, 0x03, 0x00, 0x57} + ipv4, false, 0, 0, 0, 44},
        {"PPP framing, bad control", TunnelBytes{0xFF, 0x00, 0x00, 0x21}, false, 0, 0, 0, 4},
        {"bad control", TunnelBytes{0x0F, 0x03, 0x08, 0x00}, false, 0, 0, 0, 4},
        {"bad address", TunnelBytes{0x00, 0x00, 0x08, 0x00}, false, 0, 0, 0, 4},
        // Frames shorter than the header: no read past the data.
        {"empty", {}, false, PARTIAL, 0, 0, 0},
        {"one byte", {0x0F}, false, PARTIAL, 0, 0, 1},
        {"three bytes", {0x0F, 0x00, 0x08}, false, PARTIAL, 0, 0, 3},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Layer<PacketHDLC> layer;
        EXPECT_EQ(layer.parse(c.bytes, 0, 4), c.ok);
        EXPECT_EQ(layer.packet.getFlags(), c.flags);
        EXPECT_EQ(layer.packet.getPayloadPos(), c.payloadPos);
        EXPECT_EQ(layer.packet.getPayloadSize(), c.payloadSize);
        if (c.ok) {
            EXPECT_EQ(layer.parser.getParseProtocol(), c.protocol);
            EXPECT_EQ(layer.output.key.getNetwork(), c.protocol);
            EXPECT_EQ(layer.tokens("hdlc.type"), std::vector<std::uint64_t>{c.protocol});
        } else {
            EXPECT_TRUE(layer.tokens("hdlc.type").empty());
        }
    }
}

// ---- GRE -------------------------------------------------------------------------------------

TEST(TunnelLayers, GreHeaders)
{
    struct Case {
        char const* name;
        TunnelBytes bytes;
        bool ok;
        std::uint16_t flags;
        std::uint16_t payloadPos;
    };
    TunnelBytes const inner(20, 0x45);
    TunnelBytes const sre = {0x08, 0x00, 0x00, 0x04, 1, 2, 3, 4};
    TunnelBytes const lastSre = {0x00, 0x00, 0x00, 0x00};
    Case const cases[] = {
        {"plain", TunnelBytes{0x00, 0x00, 0x08, 0x00} + inner, true, 0, 4},
        {"checksum", TunnelBytes{0x80, 0x00, 0x08, 0x00} + zeros(4) + inner, true, 0, 8},
        {"key", TunnelBytes{0x20, 0x00, 0x08, 0x00} + zeros(4) + inner, true, 0, 8},
        {"checksum, key, sequence", TunnelBytes{0xB0, 0x00, 0x08, 0x00} + zeros(12) + inner, true, 0, 16},
        {"version 1 with acknowledgment", TunnelBytes{0x30, 0x81, 0x88, 0x0B} + zeros(12) + inner, true, 0, 16},
        {"version 1 without acknowledgment", TunnelBytes{0x30, 0x01, 0x88, 0x0B} + zeros(8) + inner, true, 0, 12},
        {"acknowledgment bit in version 0", TunnelBytes{0x00, 0x80, 0x08, 0x00} + inner, true, 0, 4},
        {"routing", TunnelBytes{0x40, 0x00, 0x08, 0x00} + zeros(4) + sre + lastSre + inner, true, 0, 20},
        {"routing, two entries", TunnelBytes{0x40, 0x00, 0x08, 0x00} + zeros(4) + sre + sre + lastSre + inner, true, 0, 28},
        {"exactly the header", TunnelBytes{0xB0, 0x00, 0x08, 0x00} + zeros(12), true, 0, 16},
        {"header cut", TunnelBytes{0xB0, 0x00, 0x08, 0x00} + zeros(6), false, PARTIAL, 10},
        {"three bytes", {0x00, 0x00, 0x08}, false, PARTIAL, 0},
        {"routing cut inside an entry", TunnelBytes{0x40, 0x00, 0x08, 0x00} + zeros(4) + TunnelBytes{0x08, 0x00, 0x00, 0x20, 1},
         false, PARTIAL, 8},
        {"routing without its last entry", TunnelBytes{0x40, 0x00, 0x08, 0x00} + zeros(4) + sre, false, PARTIAL, 16},
        {"routing cut before an entry", TunnelBytes{0x40, 0x00, 0x08, 0x00} + zeros(4) + sre + TunnelBytes{0, 0}, false, PARTIAL,
         16},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Layer<PacketGRE> layer;
        EXPECT_EQ(layer.parse(c.bytes), c.ok);
        EXPECT_EQ(layer.packet.getFlags(), c.flags);
        EXPECT_EQ(layer.packet.getPayloadPos(), c.payloadPos);
        EXPECT_LE(layer.packet.getPayloadPos() + layer.packet.getPayloadSize(), c.bytes.size());
        if (c.bytes.size() >= 4) {
            EXPECT_EQ(layer.parser.getParseProtocol(), std::uint32_t(c.bytes[2] << 8 | c.bytes[3]));
            ASSERT_EQ(layer.offsets.size(), 1u);
            EXPECT_EQ(layer.offsets[0].name, "gre.proto");
            EXPECT_EQ(layer.offsets[0].offset, 2u);
            EXPECT_EQ(layer.offsets[0].length, 2u);
        }
    }
}

// ---- IPsec AH, EtherIP, ERSPAN ---------------------------------------------------------------

TEST(TunnelLayers, AuthenticationHeaders)
{
    HeaderCase const cases[] = {
        {"length 4: 24 bytes", TunnelBytes{6, 4} + zeros(22) + text("data"), true, 0, 24},
        {"length 1: 12 bytes", TunnelBytes{17, 1} + zeros(10), true, 0, 12},
        {"length 4, 20 bytes present", TunnelBytes{6, 4} + zeros(18), false, PARTIAL, 0},
        {"eleven bytes", TunnelBytes{6, 1} + zeros(9), false, PARTIAL, 0},
        {"length 255: 1028 bytes", TunnelBytes{6, 255} + zeros(1026), true, 0, 1028},
    };
    for (HeaderCase const& c : cases) {
        SCOPED_TRACE(c.name);
        Layer<PacketIpsecAh> layer;
        EXPECT_EQ(layer.parse(c.bytes), c.ok);
        EXPECT_EQ(layer.packet.getFlags(), c.flags);
        EXPECT_EQ(layer.packet.getPayloadPos(), c.payloadPos);
        if (c.bytes.size() >= 12) {
            EXPECT_EQ(layer.parser.getParseProtocol(), c.bytes[0]);
            EXPECT_EQ(layer.output.key.getTransport(), c.bytes[0]);
        }
    }
}

TEST(TunnelLayers, EtherIpAndErspanHeaders)
{
    {
        Layer<PacketEtherIP> layer;
        EXPECT_TRUE(layer.parse(TunnelBytes{0x30, 0x00} + zeros(14)));
        EXPECT_EQ(layer.packet.getPayloadPos(), 2);
        EXPECT_EQ(layer.parser.getParseProtocol(), 1u);
        EXPECT_FALSE(layer.parse({0x30}));
        EXPECT_EQ(layer.packet.getFlags(), PARTIAL);
    }
    HeaderCase const cases[] = {
        {"type II", TunnelBytes{0x10, 0x01} + zeros(6) + zeros(14), true, 0, 8},
        {"type II, header only", TunnelBytes{0x10, 0x01} + zeros(6), true, 0, 8},
        {"type III", TunnelBytes{0x20, 0x01} + zeros(10) + zeros(14), true, 0, 12},
        {"type III with platform subheader", TunnelBytes{0x20, 0x01} + zeros(9) + TunnelBytes{0x01} + zeros(8) + zeros(14), true,
         0, 20},
        {"type III cut", TunnelBytes{0x20, 0x01} + zeros(8), false, PARTIAL, 10},
        {"type III, subheader cut", TunnelBytes{0x20, 0x01} + zeros(9) + TunnelBytes{0x01} + zeros(4), false, PARTIAL, 16},
        {"version 3", TunnelBytes{0x30, 0x01} + zeros(30), false, CORRUPT, 0},
        {"version 0", zeros(30), false, CORRUPT, 0},
        {"seven bytes", TunnelBytes{0x10} + zeros(6), false, PARTIAL, 0},
    };
    for (HeaderCase const& c : cases) {
        SCOPED_TRACE(c.name);
        Layer<PacketERSPAN> layer;
        EXPECT_EQ(layer.parse(c.bytes), c.ok);
        EXPECT_EQ(layer.packet.getFlags(), c.flags);
        EXPECT_EQ(layer.packet.getPayloadPos(), c.payloadPos);
        EXPECT_EQ(layer.parser.getParseProtocol(), 1u);
    }
}

// ---- Linux cooked capture --------------------------------------------------------------------

TunnelBytes sllHeader(std::uint16_t addressType, TunnelBytes const& address, std::uint16_t protocol)
{
    TunnelBytes header = {0x00, 0x00, std::uint8_t(addressType >> 8), std::uint8_t(addressType), 0x00,
                    std::uint8_t(address.size())};
    TunnelBytes field = address;
    field.resize(8, 0);
    return header + field + TunnelBytes{std::uint8_t(protocol >> 8), std::uint8_t(protocol)};
}

TEST(TunnelLayers, LinuxCookedCaptureHeaders)
{
    TunnelBytes const mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    struct Case {
        char const* name;
        TunnelBytes bytes;
        bool ok;
        std::uint16_t flags;
        std::vector<std::uint64_t> source; // "eth.src" values
        std::uint16_t protocol;
        std::vector<std::string> offsets;
    } const cases[] = {
        {"Ethernet sender, IPv4", sllHeader(1, mac, 0x0800) + zeros(20), true, 0, {0x001122334455ull << 16}, 0x0800,
         {"eth.src", "eth.type"}},
        {"Ethernet sender, IPv6", sllHeader(1, mac, 0x86DD), true, 0, {0x001122334455ull << 16}, 0x86DD,
         {"eth.src", "eth.type"}},
        {"loopback sender", sllHeader(772, mac, 0x0800), true, 0, {}, 0x0800, {"eth.type"}},
        {"ARP", sllHeader(1, mac, 0x0806), true, 0, {0x001122334455ull << 16}, 0x0806, {"eth.src", "eth.type"}},
        {"fifteen bytes", cut(sllHeader(1, mac, 0x0800), 1), false, PARTIAL, {}, 0, {}},
        {"empty", {}, false, PARTIAL, {}, 0, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Layer<PacketSLL> layer;
        EXPECT_EQ(layer.parse(c.bytes, 0, 14), c.ok);
        EXPECT_EQ(layer.packet.getFlags(), c.flags);
        EXPECT_EQ(layer.tokens("eth.src"), c.source);
        std::uint64_t macA = 0, macB = 0;
        layer.output.key.getMac(macA, macB);
        EXPECT_EQ(macB, 0u);
        std::vector<std::string> names;
        for (auto const& offset : layer.offsets)
            names.push_back(offset.name);
        EXPECT_EQ(names, c.offsets);
        if (c.ok) {
            EXPECT_EQ(layer.packet.getPayloadPos(), 16);
            EXPECT_EQ(layer.parser.getParseProtocol(), c.protocol);
            EXPECT_EQ(layer.output.key.getNetwork(), c.protocol);
            EXPECT_EQ(layer.tokens("eth.type"), std::vector<std::uint64_t>{c.protocol});
        } else {
            EXPECT_EQ(layer.packet.getPayloadPos(), 0);
            EXPECT_TRUE(layer.tokens("eth.type").empty());
        }
    }
}

TEST(TunnelLayers, LinuxCookedCaptureForgetsTheLastFramesProtocol)
{
    // An ARP frame after an IPv4 frame must not be handed to the IPv4 layer.
    TunnelBytes const mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    Layer<PacketSLL> layer;
    ASSERT_TRUE(layer.parse(sllHeader(1, mac, 0x0800)));
    EXPECT_EQ(layer.parser.getParseProtocol(), 0x0800u);
    ASSERT_TRUE(layer.parse(sllHeader(1, mac, 0x0806)));
    EXPECT_EQ(layer.parser.getParseProtocol(), 0x0806u);
    EXPECT_EQ(layer.output.key.getNetwork(), 0x0806);
}

TEST(TunnelLayers, LayersDeclareTheirPlaceInTheTree)
{
    auto dependencies = [](PacketParser const& parser) {
        std::vector<std::pair<std::string, std::uint32_t>> found;
        std::string parent;
        std::uint32_t protocol = 0;
        for (std::uint32_t i = 0; parser.getDependency(i, parent, protocol); ++i)
            found.emplace_back(parent, protocol);
        return found;
    };
    using Deps = std::vector<std::pair<std::string, std::uint32_t>>;
    LanguagePtr const language = std::make_shared<Language>();
    EXPECT_EQ(dependencies(PacketRaw(language, 1)), (Deps{{"root", 13}}));
    EXPECT_EQ(dependencies(PacketZt(language, 1)), (Deps{{"root", 5}}));
    EXPECT_EQ(dependencies(PacketIpsecAh(language, 1)), (Deps{{"ip", 51}, {"ipv6", 51}}));
    EXPECT_EQ(dependencies(PacketHDLC(language, 1)), (Deps{{"root", 4}}));
    EXPECT_EQ(dependencies(PacketGRE(language, 1)), (Deps{{"ip", 47}, {"ipv6", 47}}));
    EXPECT_EQ(dependencies(PacketEtherIP(language, 1)), (Deps{{"ip", 97}, {"ipv6", 97}}));
    EXPECT_EQ(dependencies(PacketERSPAN(language, 1)), (Deps{{"gre", 0x88BE}, {"gre", 0x22EB}}));
    EXPECT_EQ(dependencies(PacketSLL(language, 1)), (Deps{{"root", 14}}));

    // The shared keys are registered once, whichever parser comes first.
    PacketSLL const second(language, 1);
    EXPECT_TRUE(language->getToken(LanguageKey("hdlc.type")));
    EXPECT_TRUE(language->getToken(LanguageKey("eth.type")));
    EXPECT_TRUE(language->getToken(LanguageKey("eth.src")));
}

} // namespace
} // namespace zt
