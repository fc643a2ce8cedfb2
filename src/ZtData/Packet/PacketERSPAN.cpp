#include "ZtData/Packet/PacketERSPAN.h"

#include "ZtData/Packet/PacketHeaderView.h"
#include "ZtData/Records/PacketData.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency ERSPAN_DEPENDENCIES[] = {{"gre", 0x88BE}, {"gre", 0x22EB}};

// Type III: the fixed header, and the platform-specific subheader that its O bit announces.
constexpr std::uint32_t TYPE3_SIZE = 12;
constexpr std::uint32_t TYPE3_PLATFORM_SIZE = 8;

} // namespace

PacketERSPAN::PacketERSPAN(LanguagePtr language, std::uint32_t options) : PacketParser(std::move(language), options) {}

bool PacketERSPAN::getDependency(std::uint32_t index, std::string& parent, std::uint32_t& protocol) const
{
    return dependencyAt(ERSPAN_DEPENDENCIES, index, parent, protocol);
}

bool PacketERSPAN::parse(PacketData& packet, TokenValues&, PacketParseOutput&, std::vector<PacketOffset>*,
                         PacketParser const*)
{
    PacketHeaderView<8> const header(packet);
    if (!header) {
        packet.addFlags(PacketData::FLAGS_PARTIAL);
        return false;
    }
    std::uint32_t length = 0;
    switch (header.byte<0>() >> 4) {
    case 1: // type II
        length = 8;
        break;
    case 2: // type III
        length = TYPE3_SIZE;
        if (PacketHeaderView<TYPE3_SIZE> const type3(packet); type3 && (type3.byte<11>() & 0x01) != 0)
            length += TYPE3_PLATFORM_SIZE;
        break;
    default:
        packet.addFlags(PacketData::FLAGS_CORRUPT);
        return false;
    }
    bool const complete = packet.getPayloadSize() >= length;
    packet.increasePayload(static_cast<std::uint16_t>(length));
    if (!complete) {
        packet.addFlags(PacketData::FLAGS_PARTIAL);
        return false;
    }
    return true;
}

} // namespace zt
