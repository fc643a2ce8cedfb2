// The packet decoder over hand-built frames: token values, stream key, output record, packet flags,
// payload position and offsets, layer by layer, and the bounds that keep hostile frames cheap.

#include "PacketTestSupport.h"

#include "ZtData/Packet/PacketEthernet.h"
#include "ZtData/Packet/PacketParser.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace zt;
using namespace zt::test;

enum : uint16_t { COMPLETE = 1, PARTIAL = 2, CORRUPT = 4 };

// Expected results of one frame; unset fields are not checked. A token expected as "" is absent.
struct Expect {
    uint16_t flags = COMPLETE;
    std::map<std::string, std::string> tokens = {};
    std::optional<uint16_t> network = std::nullopt;
    std::optional<uint8_t> transport = std::nullopt;
    std::optional<uint8_t> keyFlags = std::nullopt;
    std::optional<std::pair<uint16_t, uint16_t>> ports = std::nullopt;
    std::optional<uint16_t> payloadPos = std::nullopt;
    std::optional<uint16_t> payloadSize = std::nullopt;
    std::optional<uint32_t> outputFlags = std::nullopt;
    std::optional<uint32_t> sequence = std::nullopt;
};

struct Case {
    char const* name;
    Bytes frame;
    Expect expect;
    uint8_t medium;
};

void PrintTo(Case const& c, std::ostream* os)
{
    *os << c.name;
}

Case make(char const* name, Bytes frame, Expect expect, uint8_t medium = 1)
{
    return Case{name, std::move(frame), std::move(expect), medium};
}

void check(Decoded const& d, Expect const& e)
{
    EXPECT_EQ(d.flags(), e.flags);
    for (auto const& [key, value] : e.tokens)
        EXPECT_EQ(d.token(key), value) << key;
    if (e.network) {
        EXPECT_EQ(d.output.key.getNetwork(), *e.network);
    }
    if (e.transport) {
        EXPECT_EQ(d.output.key.getTransport(), *e.transport);
    }
    if (e.keyFlags) {
        EXPECT_EQ(d.output.key.getFlags(), *e.keyFlags);
    }
    if (e.ports) {
        uint16_t a = 0, b = 0;
        d.output.key.getPort(a, b);
        EXPECT_EQ(a, e.ports->first);
        EXPECT_EQ(b, e.ports->second);
    }
    if (e.payloadPos) {
        EXPECT_EQ(d.packet.getPayloadPos(), *e.payloadPos);
    }
    if (e.payloadSize) {
        EXPECT_EQ(d.packet.getPayloadSize(), *e.payloadSize);
    }
    if (e.outputFlags) {
        EXPECT_EQ(d.output.flags, *e.outputFlags);
    }
    if (e.sequence) {
        EXPECT_EQ(d.output.sequence, *e.sequence);
    }
}

Bytes bytes(std::size_t n, uint8_t fill = 0x61)
{
    Bytes b;
    b.insert(b.end(), n, fill);
    return b;
}

Bytes mplsLabel(bool bottom)
{
    return Bytes().u16(0x0001).u8(bottom ? 0x01 : 0x00).u8(64);
}

// An ISL outer header (26 bytes, destination 01-00-0C-00-00-xx) before a whole Ethernet frame.
Bytes isl(Bytes const& inner)
{
    return Bytes{0x01, 0x00, 0x0C, 0x00, 0x00, 0x00}.zeros(20).add(inner);
}

// `depth` alternating IPv4 (protocol 41) / IPv6 (next header 4) headers around a UDP datagram.
Bytes nestedIp(int depth)
{
    Bytes inner = udp(1, 2);
    for (int i = 0; i < depth; ++i)
        inner = (i % 2 == 0) ? ipv6(17 - 13 * (i > 0), inner) : ipv4(41, inner);
    return inner;
}

// `depth` VXLAN layers, each an Ethernet / IPv4 / UDP 4789 / VXLAN header.
Bytes nestedVxlan(int depth)
{
    Bytes frame = ethernet(0x0800, ipv4(17, udp(1, 2)));
    for (int i = 0; i < depth; ++i)
        frame = ethernet(0x0800, ipv4(17, udp(5000, 4789, Bytes{0x08, 0, 0, 0, 0, 0, 42, 0}.add(frame))));
    return frame;
}

Bytes vlanStack(int tags, Bytes const& inner)
{
    Bytes frame = Bytes().mac(MAC_B).mac(MAC_A).u16(0x8100);
    for (int i = 0; i < tags; ++i)
        frame.add(vlanTag(i + 1 < tags ? 0x8100 : 0x0800));
    return frame.add(inner);
}

Bytes mplsStack(int labels, Bytes const& inner)
{
    Bytes frame = Bytes().mac(MAC_B).mac(MAC_A).u16(0x8847);
    for (int i = 0; i < labels; ++i)
        frame.add(mplsLabel(i + 1 == labels));
    return frame.add(inner);
}

std::vector<Case> const& lenientCases()
{
    static std::vector<Case> const cases = [] {
        Bytes const segment = tcp(40000, 80, 123456, 0x12, Bytes().text("data"));
        Bytes const ipTcp = ipv4(6, segment);
        std::vector<Case> c;
        // Link layer.
        c.push_back(make("EthernetIPv4TCP", ethernet(0x0800, ipTcp), {.flags = COMPLETE, .tokens = {{"eth.src", "00:11:22:33:44:55"}, {"eth.dst", "66:77:88:99:aa:bb"}, {"eth.type", "2048"},
                       {"ip.src", "10.0.0.1"}, {"ip.dst", "10.0.0.2"}, {"ip.proto", "6"},
                       {"tcp.srcport", "40000"}, {"tcp.dstport", "80"}}, .network = 0x0800, .transport = 6, .keyFlags = 1, .ports = std::pair<uint16_t, uint16_t>{40000, 80}, .payloadPos = 54, .payloadSize = 4, .outputFlags = 0x112, .sequence = 123456}));
        c.push_back(make("MediumWithoutParser", ethernet(0x0800, ipTcp), {.flags = COMPLETE, .tokens = {{"eth.src", ""}}, .payloadPos = 0, .payloadSize = 58}, 2));
        c.push_back(make("MediumBeyondTheKey", ethernet(0x0800, ipTcp), {.flags = CORRUPT, .tokens = {{"eth.src", ""}}, .payloadPos = 0}, 200));
        c.push_back(make("Short13", ethernet(0x0800).cut(13), {.flags = PARTIAL, .tokens = {{"eth.src", ""}}}));
        c.push_back(make("Ethernet14ThenNoIPv4", ethernet(0x0800), {.flags = PARTIAL, .tokens = {{"eth.type", "2048"}, {"ip.src", ""}}, .network = 0x0800}));
        c.push_back(make("TwoDot1QTags", ethernet(0x8100, vlanTag(0x8100).add(vlanTag(0x0800)).add(ipTcp)), {.flags = COMPLETE, .tokens = {{"eth.type", "2048"}, {"tcp.dstport", "80"}}, .network = 0x0800, .payloadPos = 62}));
        c.push_back(make("QinQ", ethernet(0x88A8, vlanTag(0x8100).add(vlanTag(0x0800)).add(ipTcp)), {.flags = COMPLETE, .tokens = {{"eth.type", "2048"}, {"ip.src", "10.0.0.1"}}, .network = 0x0800, .payloadPos = 62}));
        c.push_back(make("Vlan9100", ethernet(0x9100, vlanTag(0x86DD).add(ipv6(17, udp(1, 2)))), {.flags = COMPLETE, .tokens = {{"eth.type", "34525"}, {"udp.dstport", "2"}}}));
        c.push_back(make("VlanInnerTypeZero", ethernet(0x8100, vlanTag(0)), {.flags = COMPLETE, .tokens = {{"eth.type", ""}}}));
        c.push_back(make("VlanCut", ethernet(0x8100, Bytes{0, 1, 8}), {.flags = PARTIAL, .tokens = {{"eth.src", "00:11:22:33:44:55"}}}));
        c.push_back(make("VnTag", ethernet(0x8926, Bytes().zeros(4).u16(0x8100).add(vlanTag(0x0800)).add(ipTcp)), {.flags = COMPLETE, .tokens = {{"tcp.srcport", "40000"}}}));
        c.push_back(make("VnTagCut", ethernet(0x8926, Bytes().zeros(5)), {.flags = PARTIAL}));
        c.push_back(make("PPPoEIPv4", ethernet(0x8864, Bytes{0x11, 0, 0, 1}.u16(uint32_t(ipTcp.size()) + 2).u16(0x0021).add(ipTcp)), {.flags = COMPLETE, .tokens = {{"eth.type", "2048"}, {"tcp.dstport", "80"}}, .network = 0x0800, .payloadPos = 62}));
        c.push_back(make("PPPoEOtherProtocol", ethernet(0x8864, Bytes{0x11, 0, 0, 1, 0, 4, 0xC0, 0x21}.zeros(4)), {.flags = COMPLETE, .tokens = {{"eth.type", "0"}}, .network = 0, .payloadPos = 22}));
        c.push_back(make("PPPoENonSessionCode", ethernet(0x8864, Bytes{0x11, 9, 0, 1, 0, 4, 0, 0x21}.zeros(4)), {.flags = COMPLETE, .tokens = {{"eth.type", "34916"}}, .network = 0x8864, .payloadPos = 14}));
        c.push_back(make("PPPoECut", ethernet(0x8864, Bytes{0x11, 0, 0, 1, 0, 4, 0}), {.flags = PARTIAL}));
        c.push_back(make("MplsThreeLabels", mplsStack(3, ipTcp), {.flags = COMPLETE, .tokens = {{"eth.type", "2048"}, {"ip.src", "10.0.0.1"}}, .network = 0x0800, .payloadPos = 66}));
        c.push_back(make("MplsWithoutBottom", ethernet(0x8847, mplsLabel(false).add(mplsLabel(false))), {.flags = PARTIAL}));
        c.push_back(make("Ieee8023Length", ethernet(46, bytes(60)), {.flags = COMPLETE, .tokens = {{"eth.type", "0"}}, .network = 0, .payloadPos = 14, .payloadSize = 46}));
        c.push_back(make("Isl", isl(ethernet(0x0800, ipTcp)), {.flags = COMPLETE, .tokens = {{"eth.src", "00:11:22:33:44:55"}, {"tcp.dstport", "80"}}}));
        c.push_back(make("IslTooShort", isl(ethernet(0x0800)).cut(39), {.flags = PARTIAL}));
        c.push_back(make("FabricPath", Bytes().zeros(12).u16(0x8903).zeros(2).add(ethernet(0x0800, ipTcp)), {.flags = COMPLETE, .tokens = {{"eth.dst", "66:77:88:99:aa:bb"}, {"tcp.dstport", "80"}}}));
        c.push_back(make("FabricPathTooShort", Bytes().zeros(12).u16(0x8903).zeros(15), {.flags = PARTIAL}));
        c.push_back(make("MetaDataIPv6", ethernet(0x8909, Bytes{1, 1, 0, 0, 0, 0}.u16(0x86DD).add(ipv6(17, udp(7, 8)))), {.flags = COMPLETE, .tokens = {{"eth.type", "34525"}, {"udp.srcport", "7"}}}));
        c.push_back(make("MetaDataLengthZero", ethernet(0x8909, Bytes{1, 0, 0, 0, 0, 0, 0x08, 0}), {.flags = CORRUPT}));
        c.push_back(make("MetaDataLengthFour", ethernet(0x8909, Bytes{1, 4}.zeros(20)), {.flags = CORRUPT}));
        c.push_back(make("MetaDataCut", ethernet(0x8909, Bytes{1, 1, 0}), {.flags = PARTIAL}));
        // VXLAN: the inner frame's values replace the outer ones.
        Bytes const inner = Bytes().mac(0x020000000002).mac(0x020000000001).u16(0x0800).add(
            ipv4(6, tcp(1111, 2222, 42, 0x02), IPv4Fields{5, -1, 0, 64, 0xC0A80001, 0xC0A80002}));
        c.push_back(make("Vxlan", ethernet(0x0800, ipv4(17, udp(33333, 4789, Bytes{0x08, 0, 0, 0, 0, 0, 42, 0}.add(inner)))), {.flags = COMPLETE, .tokens = {{"eth.src", "02:00:00:00:00:01"}, {"ip.src", "192.168.0.1"}, {"tcp.srcport", "1111"},
                       {"udp.dstport", "4789"}}, .network = 0x0800, .transport = 6, .keyFlags = 1, .ports = std::pair<uint16_t, uint16_t>{1111, 2222}}));
        c.push_back(make("VxlanFlagsNotValid", ethernet(0x0800, ipv4(17, udp(33333, 4789, Bytes{0x0C}.zeros(7).add(inner)))), {.flags = COMPLETE, .tokens = {{"udp.dstport", "4789"}, {"tcp.srcport", ""}}, .transport = 17, .payloadPos = 42}));
        c.push_back(make("VxlanCut", ethernet(0x0800, ipv4(17, udp(1, 4789, Bytes{0x08, 0, 0}))), {.flags = COMPLETE}));
        c.push_back(make("Udp4789AsSourceOnly", ethernet(0x0800, ipv4(17, udp(4789, 9, Bytes{0x08}.zeros(7).add(inner)))), {.flags = COMPLETE, .tokens = {{"tcp.srcport", ""}}, .payloadPos = 42}));
        // IPv4.
        c.push_back(make("IPv4Short19", ethernet(0x0800, bytes(19)), {.flags = PARTIAL, .tokens = {{"ip.src", ""}}}));
        c.push_back(make("IPv4HeaderOnlyTcpMissing", ethernet(0x0800, ipv4(6, {})), {.flags = PARTIAL, .tokens = {{"ip.src", "10.0.0.1"}}}));
        c.push_back(make("IPv4HeaderLengthBeyondData", ethernet(0x0800, ipv4(6, {}, IPv4Fields{6}).cut(22)), {.flags = PARTIAL, .tokens = {{"ip.src", ""}}}));
        c.push_back(make("IPv4Version6", ethernet(0x0800, Bytes{0x65}.zeros(39)), {.flags = CORRUPT, .tokens = {{"ip.src", ""}}}));
        c.push_back(make("IPv4TotalZero", ethernet(0x0800, ipv4(17, udp(1, 2, bytes(50)), IPv4Fields{5, 0})), {.flags = COMPLETE, .tokens = {{"udp.srcport", "1"}}, .payloadPos = 42, .payloadSize = 50}));
        c.push_back(make("IPv4TotalCutsPadding", ethernet(0x0800, ipv4(17, udp(1, 2, bytes(18)), IPv4Fields{5, 46}).add(bytes(14, 0))), {.flags = COMPLETE, .payloadPos = 42, .payloadSize = 18}));
        c.push_back(make("IPv4TotalBelowHeader", ethernet(0x0800, ipv4(6, segment, IPv4Fields{5, 16})), {.flags = CORRUPT, .tokens = {{"ip.src", ""}}}));
        c.push_back(make("IPv4LenientTotalBeyondData", ethernet(0x0800, ipv4(6, segment, IPv4Fields{5, 1500})), {.flags = COMPLETE, .tokens = {{"tcp.srcport", "40000"}}, .payloadPos = 54, .payloadSize = 4}));
        c.push_back(make("IPv4MoreFragments", ethernet(0x0800, ipv4(17, udp(1, 2), IPv4Fields{5, -1, 0x2000})), {.flags = PARTIAL, .tokens = {{"ip.src", "10.0.0.1"}, {"udp.srcport", ""}}, .network = 0x0800, .transport = 17, .keyFlags = 1}));
        c.push_back(make("IPv4FragmentOffset", ethernet(0x0800, ipv4(17, udp(1, 2), IPv4Fields{5, -1, 0x00B9})), {.flags = PARTIAL, .tokens = {{"udp.srcport", ""}}}));
        c.push_back(make("IPv4DontFragment", ethernet(0x0800, ipv4(17, udp(1, 2), IPv4Fields{5, -1, 0x4000})), {.flags = COMPLETE, .tokens = {{"udp.srcport", "1"}}}));
        c.push_back(make("IPv6InIPv4", ethernet(0x0800, ipv4(41, ipv6(6, segment))), {.flags = COMPLETE, .tokens = {{"ip.src", "10.0.0.1"}, {"ipv6.src", "2001:db8::1"}, {"ip.proto", "6"}, {"tcp.dstport", "80"}}, .network = 0x86DD, .transport = 6, .keyFlags = 2}));
        c.push_back(make("IPv4InIPv6", ethernet(0x86DD, ipv6(4, ipTcp)), {.flags = COMPLETE, .tokens = {{"ipv6.src", "2001:db8::1"}, {"ip.src", "10.0.0.1"}, {"ip.proto", "6"}}, .network = 0x0800, .transport = 6, .keyFlags = 1}));
        c.push_back(make("IPv4Sctp", ethernet(0x0800, ipv4(132, bytes(12))), {.flags = COMPLETE, .tokens = {{"ip.proto", "132"}}, .transport = 132, .payloadPos = 34, .payloadSize = 12}));
        // A header length below 20 would start the next layer inside this header.
        c.push_back(make("IPv4HeaderLengthBelowMinimum", ethernet(0x0800, ipv4(6, segment, IPv4Fields{4})), {.flags = CORRUPT, .tokens = {{"ip.src", ""}, {"tcp.srcport", ""}}}));
        c.push_back(make("IPv4HeaderLengthZero", ethernet(0x0800, ipv4(6, segment, IPv4Fields{0})), {.flags = CORRUPT, .tokens = {{"ip.src", ""}}}));
        // IPv6.
        c.push_back(make("IPv6CutsToPayloadLength", ethernet(0x86DD, ipv6(6, segment.cut(20).add(bytes(40)), 20)), {.flags = COMPLETE, .tokens = {{"ipv6.dst", "2001:db8::2"}, {"tcp.dstport", "80"}, {"ip.proto", "6"}}, .network = 0x86DD, .transport = 6, .keyFlags = 2, .payloadPos = 74, .payloadSize = 0}));
        c.push_back(make("IPv6HopByHopEndsWalk", ethernet(0x86DD, ipv6(0, Bytes{17, 0}.zeros(6).add(udp(1, 2)))), {.flags = COMPLETE, .tokens = {{"ip.proto", "0"}, {"udp.srcport", ""}}, .transport = 0, .payloadPos = 54}));
        c.push_back(make("IPv6FragmentHeaderEndsWalk", ethernet(0x86DD, ipv6(44, Bytes{17, 0}.zeros(6).add(udp(1, 2)))), {.flags = COMPLETE, .tokens = {{"ip.proto", "44"}}, .transport = 44}));
        c.push_back(make("IPv6PayloadLengthZero", ethernet(0x86DD, ipv6(59, bytes(30), 0)), {.flags = COMPLETE, .payloadPos = 54, .payloadSize = 0}));
        c.push_back(make("IPv6Short", ethernet(0x86DD, ipv6(6, {}).cut(39)), {.flags = PARTIAL, .tokens = {{"ipv6.src", ""}}}));
        c.push_back(make("IPv6Version4", ethernet(0x86DD, Bytes{0x45}.zeros(39)), {.flags = CORRUPT, .tokens = {{"ipv6.src", ""}}}));
        // TCP.
        c.push_back(make("TcpExactly20", ethernet(0x0800, ipv4(6, tcp(1, 2, 77, 0x12))), {.flags = COMPLETE, .payloadPos = 54, .payloadSize = 0, .outputFlags = 0x112, .sequence = 77}));
        c.push_back(make("TcpShort", ethernet(0x0800, ipv4(6, tcp(1, 2, 3, 4).cut(19))), {.flags = PARTIAL, .tokens = {{"tcp.srcport", ""}}}));
        c.push_back(make("TcpDataOffsetBeyondData", ethernet(0x0800, ipv4(6, tcp(5, 6, 9, 0x18, bytes(20), 15))), {.flags = PARTIAL, .tokens = {{"tcp.srcport", "5"}}, .ports = std::pair<uint16_t, uint16_t>{5, 6}, .payloadPos = 74, .payloadSize = 0, .outputFlags = 0x118, .sequence = 9}));
        // A data offset below 5 would hand header bytes on as application data.
        c.push_back(make("TcpDataOffsetZero", ethernet(0x0800, ipv4(6, tcp(5, 6, 9, 0x10, bytes(8), 0))), {.flags = CORRUPT, .tokens = {{"tcp.srcport", "5"}}, .payloadPos = 54, .payloadSize = 8, .outputFlags = 0x110}));
        c.push_back(make("TcpDataOffsetFour", ethernet(0x0800, ipv4(6, tcp(5, 6, 9, 0x10, bytes(8), 4))), {.flags = CORRUPT, .payloadPos = 54, .payloadSize = 8}));
        // UDP.
        c.push_back(make("UdpHeaderOnly", ethernet(0x0800, ipv4(17, udp(9, 10))), {.flags = COMPLETE, .tokens = {{"udp.dstport", "10"}}, .payloadPos = 42, .payloadSize = 0}));
        c.push_back(make("UdpShort", ethernet(0x0800, ipv4(17, udp(9, 10).cut(7))), {.flags = PARTIAL, .tokens = {{"udp.srcport", ""}}}));
        Bytes wrongLength = udp(9, 10, bytes(92));
        wrongLength.put16(4, 20);
        c.push_back(make("UdpLengthFieldIgnored", ethernet(0x0800, ipv4(17, wrongLength)), {.flags = COMPLETE, .payloadPos = 42, .payloadSize = 92}));
        return c;
    }();
    return cases;
}

class LenientDecode : public ::testing::TestWithParam<Case> {};

TEST_P(LenientDecode, GivesTheLayersValues)
{
    PacketDecoder decoder(PacketParser::OPTION_LENIENT);
    check(decode(decoder, GetParam().frame, GetParam().medium), GetParam().expect);
}

// The payload, token values and flags are reset by every decode, also after a cut one.
TEST_P(LenientDecode, TwiceGivesTheSameResult)
{
    PacketDecoder decoder(PacketParser::OPTION_LENIENT);
    Decoded first;
    decodeInto(decoder, first, GetParam().frame, GetParam().medium, true);
    Decoded second = first;
    second.tokens.clear();
    second.offsets.clear();
    second.packet.setFlags(0);
    TokenValues& values = decoder.parse(&second.packet, &second.output, &second.offsets);
    for (uint32_t id = 0; id < values.totalKeys(); ++id)
        for (Variant const* v : values.getValues(id))
            second.tokens[decoder.getLanguage()->getToken(id)->key().getName()].push_back(valueText(*v));
    EXPECT_EQ(first.tokens, second.tokens);
    EXPECT_EQ(first.flags(), second.flags());
    EXPECT_EQ(first.packet.getPayloadPos(), second.packet.getPayloadPos());
    EXPECT_EQ(first.packet.getPayloadSize(), second.packet.getPayloadSize());
    EXPECT_EQ(first.output.flags, second.output.flags);
    EXPECT_EQ(first.output.sequence, second.output.sequence);
    EXPECT_EQ(first.output.key.getSize(), second.output.key.getSize());
    EXPECT_EQ(0, std::memcmp(first.output.key.getKey(), second.output.key.getKey(), first.output.key.getSize()));
    ASSERT_EQ(first.offsets.size(), second.offsets.size());
    for (std::size_t i = 0; i < first.offsets.size(); ++i) {
        EXPECT_EQ(first.offsets[i].name, second.offsets[i].name);
        EXPECT_EQ(first.offsets[i].offset, second.offsets[i].offset);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, LenientDecode, ::testing::ValuesIn(lenientCases()),
                         [](auto const& info) { return std::string(info.param.name); });

// Tunnels and shims nested past any real network stop the walk, marked malformed.
struct DepthCase {
    char const* name;
    Bytes frame;
    uint16_t flags;
};

void PrintTo(DepthCase const& c, std::ostream* os)
{
    *os << c.name;
}

class NestingBound : public ::testing::TestWithParam<DepthCase> {};

TEST_P(NestingBound, EndsTheWalk)
{
    PacketDecoder decoder(PacketParser::OPTION_LENIENT);
    EXPECT_EQ(decode(decoder, GetParam().frame).flags(), GetParam().flags);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, NestingBound,
    ::testing::Values(DepthCase{"VlanTagsAtTheBound", vlanStack(PacketEthernet::MAX_STACKED_SHIMS, ipv4(17, udp(1, 2))), COMPLETE},
                      DepthCase{"VlanTagsPastTheBound", vlanStack(PacketEthernet::MAX_STACKED_SHIMS + 1, ipv4(17, udp(1, 2))), CORRUPT},
                      DepthCase{"MplsLabelsAtTheBound", mplsStack(PacketEthernet::MAX_STACKED_SHIMS, ipv4(17, udp(1, 2))), COMPLETE},
                      DepthCase{"MplsLabelsPastTheBound", mplsStack(PacketEthernet::MAX_STACKED_SHIMS + 1, ipv4(17, udp(1, 2))), CORRUPT},
                      DepthCase{"VxlanFewLayers", nestedVxlan(3), COMPLETE},
                      DepthCase{"VxlanPastTheBound", nestedVxlan(12), CORRUPT},
                      DepthCase{"IpInIpFewLayers", ethernet(0x86DD, nestedIp(5)), COMPLETE},
                      DepthCase{"IpInIpPastTheBound", ethernet(0x86DD, nestedIp(41)), CORRUPT}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(PacketDecoder, FlagsGivenBeforeDecodingAreKeptWithoutFlagOne)
{
    PacketDecoder decoder(PacketParser::OPTION_LENIENT);
    auto const d = decode(decoder, ethernet(0x0800, ipv4(17, udp(1, 2))), 1, false, 0x80);
    EXPECT_EQ(d.flags(), 0x80);
    EXPECT_EQ(d.token("udp.srcport"), "1");
}

TEST(PacketDecoder, PayloadCutByTheCallerIsDecodedWhole)
{
    PacketDecoder decoder(PacketParser::OPTION_LENIENT);
    Bytes const frame = ethernet(0x0800, ipv4(6, tcp(1, 2, 3, 0x10, Bytes().text("payload"))));
    Decoded d;
    decodeInto(decoder, d, frame, 1, false);
    d.packet.setPayloadOffsetAndSize(20);
    d.packet.setPayloadSize(4);
    decoder.parse(&d.packet, &d.output, nullptr);
    EXPECT_EQ(d.packet.getPayloadPos(), 54);
    EXPECT_EQ(d.payload(), "payload");
}

TEST(PacketDecoder, OffsetsOfEthernetIPv4UdpInDecodingOrder)
{
    PacketDecoder decoder(PacketParser::OPTION_LENIENT);
    Bytes frame = ethernet(0x0800, ipv4(17, udp(1, 2), IPv4Fields{5, -1, 0x00B9 | 0x4000, 61}));
    frame.put16(14 + 10, 0x1C46);  // lenient decoding does not verify it
    auto const d = decode(decoder, frame, 1, true);
    std::vector<std::tuple<std::string, uint32_t, uint32_t, std::string>> got;
    for (auto const& o : d.offsets)
        got.emplace_back(o.name, o.offset, o.length, o.value);
    // A fragment: the walk ends after IPv4.
    std::vector<std::tuple<std::string, uint32_t, uint32_t, std::string>> const want{
        {"eth.dst", 0, 6, ""},          {"eth.src", 6, 6, ""},         {"eth.type", 12, 2, ""},
        {"ip.src", 26, 4, ""},          {"ip.dst", 30, 4, ""},         {"ip.proto", 23, 1, ""},
        {"ip.ttl", 22, 1, "61"},        {"ip.checksum", 24, 2, "0x1c46"}, {"ip.frag_offset", 20, 2, "1480"}};
    EXPECT_EQ(got, want);

    auto const whole = decode(decoder, ethernet(0x0800, ipv4(17, udp(1, 2))), 1, true);
    std::vector<std::string> names;
    for (auto const& o : whole.offsets)
        names.push_back(o.name);
    EXPECT_EQ(names, (std::vector<std::string>{"eth.dst", "eth.src", "eth.type", "ip.src", "ip.dst", "ip.proto", "ip.ttl",
                                               "ip.checksum", "ip.frag_offset", "udp.srcport", "udp.dstport"}));
}

TEST(PacketDecoder, OffsetsOfStackedVlanTagsAndIsl)
{
    PacketDecoder decoder(PacketParser::OPTION_LENIENT);
    auto const d = decode(decoder, ethernet(0x8100, vlanTag(0x8100).add(vlanTag(0x0806)).zeros(28)), 1, true);
    std::vector<std::pair<std::string, uint32_t>> got;
    for (auto const& o : d.offsets)
        got.emplace_back(o.name, o.offset);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, uint32_t>>{
                       {"eth.dst", 0}, {"eth.src", 6}, {"vlan.proto", 12}, {"vlan", 14}, {"vlan.proto", 16}, {"vlan", 18},
                       {"eth.type", 20}}));

    auto const islFrame = decode(decoder, isl(ethernet(0x0806, bytes(28))), 1, true);
    ASSERT_GE(islFrame.offsets.size(), 3u);
    EXPECT_EQ(islFrame.offsets[0].offset, 26u);
    EXPECT_EQ(islFrame.offsets[1].offset, 32u);
    EXPECT_EQ(islFrame.offsets[2].offset, 38u);
}

TEST(PacketDecoder, OffsetsOfAVxlanInnerFrameAreAtItsPosition)
{
    PacketDecoder decoder(PacketParser::OPTION_LENIENT);
    Bytes const inner = ethernet(0x0806, bytes(28));
    auto const d = decode(decoder, ethernet(0x0800, ipv4(17, udp(1, 4789, Bytes{0x08}.zeros(7).add(inner)))), 1, true);
    std::vector<std::pair<std::string, uint32_t>> tail;
    for (auto it = d.offsets.end() - 4; it != d.offsets.end(); ++it)
        tail.emplace_back(it->name, it->offset);
    EXPECT_EQ(tail, (std::vector<std::pair<std::string, uint32_t>>{{"vxlan", 46}, {"eth.dst", 50}, {"eth.src", 56}, {"eth.type", 62}}));
}

TEST(PacketDecoder, TokensAndAliasesAreRegistered)
{
    PacketDecoder decoder(PacketParser::OPTION_LENIENT);
    auto const language = decoder.getLanguage();
    for (char const* key : {"eth.src", "eth.dst", "eth.type", "eth.addr", "ip.src", "ip.dst", "ip.proto", "ip.addr", "ipv6.src",
                            "ipv6.dst", "ipv6.addr", "tcp.srcport", "tcp.dstport", "tcp.port", "udp.srcport", "udp.dstport",
                            "udp.port"})
        EXPECT_NE(language->getToken(LanguageKey(key)), nullptr) << key;
    auto const names = [&](char const* key) {
        std::vector<std::string> out;
        for (auto const& alias : language->getToken(LanguageKey(key))->aliases())
            out.push_back(alias->key().getName());
        return out;
    };
    EXPECT_EQ(names("eth.addr"), (std::vector<std::string>{"eth.src", "eth.dst"}));
    EXPECT_EQ(names("ip.addr"), (std::vector<std::string>{"ip.src", "ip.dst"}));
    EXPECT_EQ(names("ipv6.addr"), (std::vector<std::string>{"ipv6.src", "ipv6.dst"}));
    EXPECT_EQ(names("tcp.port"), (std::vector<std::string>{"tcp.srcport", "tcp.dstport"}));
    EXPECT_EQ(names("udp.port"), (std::vector<std::string>{"udp.srcport", "udp.dstport"}));
}

// Wireless frames are not decoded yet: they end the walk without a flag.
TEST(PacketDecoder, WirelessMediaEndTheWalk)
{
    PacketDecoder decoder(PacketParser::OPTION_LENIENT);
    for (uint8_t medium : {6, 7, 8, 9, 10}) {
        auto const d = decode(decoder, ipv4(17, udp(1, 2)), medium);
        EXPECT_EQ(d.flags(), COMPLETE) << int(medium);
        EXPECT_EQ(d.output.key.getMedium(), medium);
        EXPECT_EQ(d.token("ip.src"), "") << int(medium);
    }
}

// Strict decoding verifies the IPv4 header checksum and the TCP and UDP checksums over the IPv4
// pseudo-header, and takes a total length beyond the data as a short datagram.
struct StrictCase {
    char const* name;
    Bytes frame;
    uint16_t flags;
    std::string tcpSource;
    std::string udpSource;
};

void PrintTo(StrictCase const& c, std::ostream* os)
{
    *os << c.name;
}

class StrictDecode : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictDecode, ChecksAndLengths)
{
    PacketDecoder decoder(0);
    auto const d = decode(decoder, GetParam().frame);
    EXPECT_EQ(d.flags(), GetParam().flags);
    EXPECT_EQ(d.token("tcp.srcport"), GetParam().tcpSource);
    EXPECT_EQ(d.token("udp.srcport"), GetParam().udpSource);
}

std::vector<StrictCase> strictCases()
{
    Bytes const segment = withChecksum(tcp(1000, 80, 1, 0x18, Bytes().text("hello!!")), 6, 16);
    Bytes changed = segment;
    changed.back() ^= 0x01;
    Bytes const datagram = withChecksum(udp(1001, 53, Bytes().text("odd")), 17, 6);
    Bytes badHeader = ethernet(0x0800, ipv4(6, segment));
    badHeader[14 + 10] ^= 0xFF;
    return {
        {"TcpVerifies", ethernet(0x0800, ipv4(6, segment)), COMPLETE, "1000", ""},
        {"TcpPayloadChanged", ethernet(0x0800, ipv4(6, changed)), CORRUPT, "", ""},
        {"UdpVerifies", ethernet(0x0800, ipv4(17, datagram)), COMPLETE, "", "1001"},
        {"UdpChecksumZero", ethernet(0x0800, ipv4(17, udp(1001, 53, Bytes().text("odd")))), CORRUPT, "", ""},
        {"TcpOverIPv6NotDecoded", ethernet(0x86DD, ipv6(6, segment)), COMPLETE, "", ""},
        {"UdpOverIPv6NotDecoded", ethernet(0x86DD, ipv6(17, datagram)), COMPLETE, "", ""},
        {"IPv4HeaderChecksumWrong", badHeader, CORRUPT, "", ""},
        {"IPv4TotalBeyondData", ethernet(0x0800, ipv4(6, segment, IPv4Fields{5, 1500})), PARTIAL, "", ""},
        {"TcpTruncatedHeader", ethernet(0x0800, ipv4(6, withChecksum(tcp(5, 6, 9, 0x18, bytes(20), 15), 6, 16))),
         PARTIAL, "", ""},
    };
}

INSTANTIATE_TEST_SUITE_P(Frames, StrictDecode, ::testing::ValuesIn(strictCases()),
                         [](auto const& info) { return std::string(info.param.name); });

// Flags given before decoding are kept, and flag 1 comes only on a frame without any.
TEST(PacketParseOutput, ClearZeroesTheWordsAndTheKey)
{
    PacketParseOutput out;
    out.sequence = 1;
    out.word = 2;
    out.flags = 3;
    out.key.setMedium(5);
    out.key.setPort(1, 2);
    out.clear();
    EXPECT_EQ(out.sequence, 0u);
    EXPECT_EQ(out.word, 0u);
    EXPECT_EQ(out.flags, 0u);
    EXPECT_EQ(out.key.getMedium(), 0);
    EXPECT_EQ(out.key.getSize(), 4);
}

} // namespace
