#include "ZtData/Packet/PacketGRE.h"

#include "ZtData/Packet/PacketHeaderView.h"
#include "ZtData/Records/PacketData.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency GRE_DEPENDENCIES[] = {{"ip", 47}, {"ipv6", 47}};

enum : std::uint8_t {
    FLAG_CHECKSUM = 0x80,
    FLAG_ROUTING = 0x40,
    FLAG_KEY = 0x20,
    FLAG_SEQUENCE = 0x10,
    FLAG_ACK = 0x80, // in the second byte
};

// Walks the source route entries behind the header; false when the frame ends inside them. Every
// entry moves on by at least 4 bytes, so the walk ends within the frame.
bool skipSourceRoute(PacketData& packet)
{
    for (;;) {
        PacketHeaderView<4> const entry(packet);
        if (!entry)
            return false;
        std::uint32_t const length = entry.byte<3>();
        if (packet.getPayloadSize() < length + 4)
            return false;
        packet.increasePayload(static_cast<std::uint16_t>(length + 4));
        if (length == 0)
            return true;
    }
}

} // namespace

PacketGRE::PacketGRE(LanguagePtr language, std::uint32_t options) : PacketParser(std::move(language), options) {}

bool PacketGRE::getDependency(std::uint32_t index, std::string& parent, std::uint32_t& protocol) const
{
    return dependencyAt(GRE_DEPENDENCIES, index, parent, protocol);
}

bool PacketGRE::parse(PacketData& packet, TokenValues&, PacketParseOutput&, std::vector<PacketOffset>* offsets,
                      PacketParser const*)
{
    PacketHeaderView<4> const header(packet);
    if (!header) {
        packet.addFlags(PacketData::FLAGS_PARTIAL);
        return false;
    }
    std::uint8_t const flags = header.byte<0>();
    std::uint8_t const second = header.byte<1>();
    _protocol = header.u16<2>();
    addOffset(offsets, "gre.proto", packet, 2, 2);

    std::uint32_t length = 4;
    if (flags & (FLAG_CHECKSUM | FLAG_ROUTING))
        length += 4;
    if (flags & FLAG_KEY)
        length += 4;
    if (flags & FLAG_SEQUENCE)
        length += 4;
    if ((second & 0x07) == 1 && (second & FLAG_ACK))
        length += 4;
    bool complete = packet.getPayloadSize() >= length;
    packet.increasePayload(static_cast<std::uint16_t>(length));
    if (complete && (flags & FLAG_ROUTING))
        complete = skipSourceRoute(packet);
    if (!complete) {
        packet.addFlags(PacketData::FLAGS_PARTIAL);
        return false;
    }
    return true;
}

} // namespace zt
