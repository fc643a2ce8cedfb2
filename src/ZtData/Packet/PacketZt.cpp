#include "ZtData/Packet/PacketZt.h"

#include "ZtData/Packet/PacketHeaderView.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/LogEvent.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/StreamTuple.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

namespace zt {

namespace {

constexpr PacketParser::Dependency ZT_DEPENDENCIES[] = {{"root", PacketData::MEDIUM_LOG}};

// The header is little-endian: "ZT", version; version 1 adds "ZTCP", the kind and, for a log
// event, the log event header (type at 12, application size at 22).
constexpr std::size_t BARE_SIZE = 4;
constexpr std::size_t TAGGED_SIZE = 8;
constexpr std::size_t EXTENDED_SIZE = 10;
constexpr std::size_t TYPED_SIZE = 16;
constexpr std::size_t LOG_EVENT_SIZE = 24;

constexpr std::uint16_t KIND_CONTROL = 1;
constexpr std::uint16_t KIND_LOG_EVENT = 32;

template <std::size_t I, std::size_t N>
std::uint16_t little16(PacketHeaderView<N> const& view)
{
    return static_cast<std::uint16_t>(view.template byte<I>() | (view.template byte<I + 1>() << 8));
}

template <std::size_t I, std::size_t N>
std::uint32_t little32(PacketHeaderView<N> const& view)
{
    return std::uint32_t(little16<I>(view)) | (std::uint32_t(little16<I + 2>(view)) << 16);
}

bool shortHeader(PacketData& packet)
{
    packet.addFlags(PacketData::FLAGS_PARTIAL);
    return false;
}

// Moves the payload to `offset` bytes past the header's start. The offset comes from the frame
// (capture files carry these frames too): one beyond the data ends the payload at the data's end
// and marks the frame malformed.
void moveToMessage(PacketData& packet, std::size_t offset)
{
    std::size_t const start = packet.getPayloadPos();
    std::size_t const room = packet.getDataSize() - start;
    if (offset > room) {
        packet.addFlags(PacketData::FLAGS_CORRUPT);
        offset = room;
    }
    packet.setPayloadOffsetAndSize(static_cast<std::uint16_t>(start + offset));
}

void skipLeadingSpace(PacketData& packet)
{
    std::uint16_t blanks = 0;
    while (blanks < packet.getPayloadSize() && std::isspace(packet.getPayloadByte(blanks)))
        ++blanks;
    packet.increasePayload(blanks);
}

} // namespace

PacketZt::PacketZt(LanguagePtr language, std::uint32_t options) : PacketParser(std::move(language), options) {}

bool PacketZt::getDependency(std::uint32_t index, std::string& parent, std::uint32_t& protocol) const
{
    return dependencyAt(ZT_DEPENDENCIES, index, parent, protocol);
}

bool PacketZt::parse(PacketData& packet, TokenValues&, PacketParseOutput& output, std::vector<PacketOffset>*,
                     PacketParser const*)
{
    PacketHeaderView<BARE_SIZE> const bare(packet);
    if (!bare)
        return shortHeader(packet);
    if (bare.byte<0>() != 'Z' || bare.byte<1>() != 'T') {
        packet.addFlags(PacketData::FLAGS_CORRUPT);
        return false;
    }
    std::uint16_t const version = little16<2>(bare);
    if (version == 0)
        return true;
    if (version != 1) {
        packet.addFlags(PacketData::FLAGS_CORRUPT);
        return false;
    }

    PacketHeaderView<TAGGED_SIZE> const tagged(packet);
    if (!tagged)
        return shortHeader(packet);
    if (tagged.byte<4>() != 'Z' || tagged.byte<5>() != 'T' || tagged.byte<6>() != 'C' || tagged.byte<7>() != 'P') {
        packet.addFlags(PacketData::FLAGS_CORRUPT);
        return false;
    }
    packet.addFlags(PacketData::FLAGS_CONTROL);
    PacketHeaderView<EXTENDED_SIZE> const extended(packet);
    if (!extended)
        return shortHeader(packet);

    switch (little16<8>(extended)) {
    case KIND_CONTROL:
        output.flags |= PacketParseOutput::FLAG_CONTROL;
        moveToMessage(packet, EXTENDED_SIZE);
        return true;
    case KIND_LOG_EVENT:
        break;
    default:
        return true;
    }

    PacketHeaderView<TYPED_SIZE> const typed(packet);
    if (!typed)
        return shortHeader(packet);
    // The fields at 22 and 23 that some types use, read as 0 where the frame ends before them; the
    // message offset they give then lies beyond the data and is clamped below.
    std::uint8_t padded[LOG_EVENT_SIZE] = {};
    std::memcpy(padded, packet.getPayload(), std::min<std::size_t>(packet.getPayloadSize(), LOG_EVENT_SIZE));
    output.flags |= PacketParseOutput::FLAG_LOG;
    output.key.addFlag(StreamTuple::LOG);
    output.key.setMedium(PacketData::MEDIUM_LOG);
    std::uint32_t const type = little32<12>(typed);
    if (type == MetaToUint32<SourceForwarderLcAddressMeta>::value ||
        type == MetaToUint32<HostForwarderLcAddressMeta>::value) {
        // Events relayed by a collector: the stream keeps their capture second, the packet the
        // time of arrival here.
        output.key.setTime(static_cast<std::uint32_t>(packet.getTimestamp().tv_sec));
        packet.setTimestamp(static_cast<std::uint32_t>(std::time(nullptr)), 0);
    }
    packet.addFlags(PacketData::FLAGS_LOG);
    std::uint16_t const appSize = static_cast<std::uint16_t>(padded[22] | (padded[23] << 8));
    moveToMessage(packet, LogEventHeader::messageOffsetOf(padded));
    if (type == MetaToUint32<ForwardedDeviceMeta>::value) {
        packet.addFlags(FLAG_APP_HEADER);
        packet.setAppSize(appSize);
    }
    if ((packet.getFlags() & PacketData::FLAGS_PROTOBUF) == 0)
        skipLeadingSpace(packet);
    return true;
}

} // namespace zt
