#include "ZtDecoderShared/LogSessionRewrite.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Records/LogEvent.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketDataSink.h"
#include "ZtData/Records/SessionData.h"
#include "ZtLogParse/ParseEngine.h"
#include "ZtProtoBuf/StructuredIPv6.h"
#include "ZtProtoBuf/structs.pb.h"
#include "ZtProtoBuf/virello.pb.h"
#include "ZtUtils/Grammar/Rfc5424Grammar.h"

#include <boost/spirit/include/qi_parse.hpp>

#include <charconv>
#include <cstring>

namespace zt::logrewrite {

namespace {

namespace pb = com::ybn::kestrovane::tobren;

char const* const LOG_PARSE = "LogParse";

constexpr std::uint16_t FLAG_PROTOBUF = 0x200;
constexpr std::uint16_t FLAG_APP_HEADER = 0x800;
constexpr std::uint16_t FLAG_KEEP_SESSION_BIT = 0x400;
constexpr std::uint32_t SESSION_FLAG_CLEARED = 0x8000;

// The kind of the log event at the start of a packet's data; none when the data cannot hold a header.
bool eventKind(PacketData const& packet, std::uint32_t& kind)
{
    if (packet.getData() == nullptr || packet.getDataSize() < sizeof(LogEventHeader))
        return false;
    std::memcpy(&kind, packet.getData() + 12, 4);
    return true;
}

bool debugLogging()
{
    Log const* log = Log::get();
    return log != nullptr && log->isLogging(LOG_PARSE, LogLevel::Debug, false);
}

// The forwarder of a kind-6 event: IPv6 (network order) when byte 21 is 1, else IPv4 (u32).
boost::asio::ip::address forwarderOf(PacketData const& packet)
{
    std::uint8_t const* data = packet.getData();
    if (packet.getDataSize() < logevent::ADDRESS40)
        return boost::asio::ip::address_v4::any();
    if (data[logevent::BYTE21] == 1) {
        boost::asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), data + logevent::ADDRESS24, 16);
        return boost::asio::ip::address_v6(bytes);
    }
    std::uint32_t v4 = 0;
    std::memcpy(&v4, data + logevent::ADDRESS24, 4);
    return boost::asio::ip::address_v4(v4);
}

bool textOf(pb::structs::Variant const* value, std::string_view& out)
{
    if (!value || value->format() != pb::structs::Variant_Format_Text || !value->has_sval())
        return false;
    out = value->sval();
    return true;
}

} // namespace

bool checkNoMetaIs5424(SessionData& session)
{
    static rfc5424::Zt5424LiteParse<char const*> const parse5424;
    PacketData* const packet = session.first;
    std::uint32_t kind = 0;
    if (!packet || !eventKind(*packet, kind) || kind != MetaToUint32<NoMeta>::value)
        return false;
    std::uint16_t const size = packet->getPayloadSize();
    if (size == 0 || packet->getPayloadPos() > packet->getDataSize() ||
        std::size_t(packet->getPayloadPos()) + size > packet->getDataSize())
        return false;
    char const* const begin = reinterpret_cast<char const*>(packet->getPayload());
    if (*begin != '<')
        return false;
    rfc5424::LiteType<char const*> lite;
    char const* it = begin;
    if (!boost::spirit::qi::parse(it, begin + size, parse5424, lite) || !lite.hasZtData())
        return false;
    std::size_t const headerLength = lite.getHeaderLen(boost::make_iterator_range(begin, begin + size));
    packet->addFlags(FLAG_APP_HEADER);
    packet->setAppSize(static_cast<std::uint16_t>(std::min<std::size_t>(headerLength, size)));
    return true;
}

pb::structs::Variant const* findEntry(std::string_view key, pb::structs::Dictionary const& dictionary)
{
    for (auto const& entry : dictionary.entry()) {
        if (entry.key() == key)
            return entry.has_value() ? &entry.value() : nullptr;
    }
    return nullptr;
}

bool getHostOrAddress(pb::structs::Variant const& value, std::string_view& host, boost::asio::ip::address& address)
{
    host = std::string_view();
    switch (value.format()) {
    case pb::structs::Variant_Format_IPv4:
        if (!value.has_uint32())
            return false;
        address = boost::asio::ip::address_v4(value.uint32());
        return true;
    case pb::structs::Variant_Format_IPv6: {
        if (!value.has_uint128())
            return false;
        address = boost::asio::ip::address_v6(structuredIPv6Bytes(value.uint128().lo(), value.uint128().hi()));
        return true;
    }
    case pb::structs::Variant_Format_Text: {
        if (!value.has_sval())
            return false;
        boost::system::error_code ec;
        boost::asio::ip::address const parsed = boost::asio::ip::make_address(value.sval(), ec);
        if (ec)
            host = value.sval();
        else
            address = parsed;
        return true;
    }
    default:
        return false;
    }
}

bool rewriteProtobufLog(SessionData& session, pb::virello::Event& event, modules::PacketDataSink& sink)
{
    PacketData* const packet = session.first;
    if (!packet)
        return false;
    std::uint32_t kind = 0;
    bool const isForwardAddressHeader = eventKind(*packet, kind) && kind == MetaToUint32<ForwardAddressMeta>::value;
    bool const isProtobuf = (packet->getFlags() & FLAG_PROTOBUF) != 0;
    if (!isProtobuf || !isForwardAddressHeader) {
        // The capture side pairs the flag with the kind; a packet that does not (an imported
        // record of any bytes) is parsed as it is.
        return false;
    }
    // The rewritten record replaces these bytes in the page; what follows them belongs to the next
    // packet, so this is all the room there is.
    std::uint16_t const room = packet->getDataSize();
    std::uint16_t const flagsBefore = packet->getFlags();

    event.Clear();
    if (packet->getPayloadPos() > packet->getDataSize() ||
        !event.ParseFromArray(packet->getPayload(), int(packet->getDataSize() - packet->getPayloadPos()))) {
        event.Clear();
        return false;
    }
    if (!event.has_raw_message() || event.raw_message().empty())
        return true;

    auto const& collection = event.collection_meta();
    pb::structs::Variant const* const msgType = findEntry("lc.msgtype", collection);
    if (!msgType || !msgType->has_uint32() || msgType->uint32() != pb::virello::Event_MessageType_Unstructured)
        return true;

    std::uint32_t priority = 0;
    std::string_view host;
    boost::asio::ip::address source;
    bool sourceIsAddress = false;
    if (pb::structs::Variant const* srcid = findEntry("lc.srcid", collection)) {
        if (getHostOrAddress(*srcid, host, source)) {
            sourceIsAddress = host.empty();
        } else if (debugLogging()) {
            Log::log(LogLevel::Debug, LOG_PARSE,
                     fi18n("Ignoring lc.srcid, failed to retrieve host or address from variant with type %1%",
                           int(srcid->format())));
        }
    }
    std::string_view collectorId;
    std::string_view deviceType;
    textOf(findEntry("lc.cid", collection), collectorId);
    textOf(findEntry("lc.devicetype", collection), deviceType);
    priority = lumivane::ParseEngine::protobufPriority(findEntry("syslog.pri", event.content_meta()));

    std::string const& message = event.raw_message();
    boost::asio::ip::address const forwarder = forwarderOf(*packet);
    std::uint32_t const flags = flagsBefore & ~std::uint32_t(FLAG_PROTOBUF);
    time_t const time = packet->getTime();
    sink.clearCurrentPacketData();
    sink.setCurrentPacketData(packet);
    if (sourceIsAddress) {
        sink.handleLog_ForwarderAddr(priority, message, time, source, collectorId, deviceType, forwarder, flags);
    } else {
        sink.handleLog_ForwarderHost(priority, message, time, host, collectorId, deviceType, forwarder, flags);
    }
    packet->setData(room);
    sink.clearCurrentPacketData();

    session.dataSize = packet->getDataSize();
    session.payloadSize = packet->getPayloadSize();
    session.streams[0].bytes = packet->getDataSize();
    session.streams[0].payloadBytes = packet->getPayloadSize();
    if ((flagsBefore & FLAG_KEEP_SESSION_BIT) == 0)
        session.flags &= ~SESSION_FLAG_CLEARED;
    return true;
}

} // namespace zt::logrewrite
