// Aggregation control of "/decoder": the "agg" rounds and "whoAgg" for upstream services, the
// write-rate cap, the corruption test aid, what a closing channel ends, and host:port splitting.

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtDecoderShared/Decoder.h"
#include "ZtDecoderShared/DecoderTreeNodes.h"
#include "ZtDecoderShared/NetworkAggregation.h"
#include "ZtDecoderShared/PacketReadThrottle.h"

#include "ZtCore/AuditParams.h"
#include "ZtCore/ByteSize.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/MessageUsage.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SessionNode.h"
#include "ZtNetwork/StatNode.h"
#include "ZtUtils/Values/NumberValidation.h"
#include "ZtUtils/Values/Validation.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <list>
#include <string>

namespace zt {

namespace {

constexpr char const* AGG_MODULE = "Decoder";
/// A channel over TLS always aggregates through a buffer of this size.
constexpr std::uint32_t AGG_TLS_BUFFER_SIZE = 33554432;

std::atomic<bool> aggTestingAidsAllowed{false};

bool aggChannelIsTls(ChannelNodePtr const& channel)
{
    auto const session = channel ? channel->getSession() : nullptr;
    auto const connection = session ? session->getConnection() : nullptr;
    return connection && connection->isSsl();
}

bool aggTestingAidsEnabled()
{
    if (aggTestingAidsAllowed)
        return true;
    char const* const value = std::getenv("ZT_TESTING_AIDS");
    return value != nullptr && std::string(value) == "1";
}

void aggReplyText(net::Message const& request, net::Message& response, std::string const& text)
{
    request.reply(response);
    response.setResponse(text, net::Flags::FLAG_STRING);
}

} // namespace

void DecoderFolder::allowTestingAids(bool allow)
{
    aggTestingAidsAllowed = allow;
}

std::shared_ptr<Throttle> DecoderFolder::getThrottler(std::uint32_t level)
{
    if (level == 0)
        return nullptr;
    try {
        std::uint32_t const pages = _config->poolPacketPages();
        FolderNodePtr const stats = getStatsFolder();
        if (!stats)
            ThrowException(LogicError(fi18n("The decoder has no statistics"), "Decoder", 103), __PRETTY_FUNCTION__,
                           __LINE__);
        return NewPacketReadThrottle(pages / 10, pages, stats->getChild<StatNode>("pool.packet.write", true), level);
    } catch (std::exception const& e) {
        Log::log("DecoderFolder::getThrottler", e);
        return nullptr;
    }
}

FolderNodePtr DecoderFolder::getParsersFolder() const
{
    return getChildFolder("parsers", true);
}

void DecoderFolder::setAggregation(std::shared_ptr<NetworkAggregation> aggregation)
{
    std::atomic_store(&_aggregation, std::move(aggregation));
}

void DecoderFolder::registerAggregationMessages()
{
    auto bind = [this](MemberHandler handler) { return bindHandler(handler); };
    MessageUsage& usage = getUsage();
    registerMessage("whoAgg", ROLE_DECODER, fi18n("Returns information on who is aggregating from this service"),
                    bind(&DecoderFolder::onWhoAgg), 0);
    usage.addParameter("whoAgg", "clean",
                       fi18n("If true, will delete any aggregation trackers that no longer have a valid channel"),
                       MessageUsage::TypeBool, MessageUsage::Optional);

    registerMessage("agg", std::string(ROLE_DECODER) + ",aggregate", fi18n("Stream session and meta to the client"),
                    bind(&DecoderFolder::onAgg), 0);
    struct AggParameter {
        char const* name;
        std::uint32_t type;
        std::uint32_t flags;
        char const* description;
    };
    AggParameter const parameters[] = {
        {"op", MessageUsage::TypeString, 0, "The aggregation operation to perform"},
        {"crc", MessageUsage::TypeBool, MessageUsage::Optional,
         "If set to true, the stream returned will be CRC validated"},
        {"options", MessageUsage::TypeString, MessageUsage::Optional,
         "Determines if meta (default) or packets or both will be streamed back (only choice is 'meta' for a "
         "Concentrator)"},
        {"nice", MessageUsage::TypeBool, MessageUsage::Optional,
         "If set to true, aggregation will minimize its impact on the capture (write) subsystem"},
        {"startsession", MessageUsage::TypeUInt64, MessageUsage::Optional, "The starting session ID"},
        {"startmeta", MessageUsage::TypeUInt64, MessageUsage::Optional, "The starting meta ID"},
        {"maxsessions", MessageUsage::TypeUInt32, MessageUsage::Optional,
         "The maximum number of sessions to return per round"},
        {"query", MessageUsage::TypeString, MessageUsage::Optional | MessageUsage::CanBeEmpty,
         "The query used to select meta and sessions"},
        {"netVersion", MessageUsage::TypeUInt32, MessageUsage::Optional, "The network version to support"},
        {"niceAggMaxWaitSecs", MessageUsage::TypeUInt32, MessageUsage::Optional,
         "The number of seconds in 'nice' mode before catchup logic is invoked"},
        {"summary", MessageUsage::TypeBool, MessageUsage::Optional, "Only return summary information"},
        {"protobuf", MessageUsage::TypeBool, MessageUsage::Optional, "Return as protobuf"},
        {"gang", MessageUsage::TypeString, MessageUsage::Optional, "The name of the gang or cluster"},
        {"gangMember", MessageUsage::TypeUInt64, MessageUsage::Optional, "The ID of the gang member"},
        {"gangSize", MessageUsage::TypeUInt64, MessageUsage::Optional,
         "The total number of devices in the gang or cluster"},
        {"metaInclude", MessageUsage::TypeString, MessageUsage::Optional,
         "The meta to include in the aggregation stream (white list)"},
        {"metaExclude", MessageUsage::TypeString, MessageUsage::Optional,
         "The meta to exclude in the aggregation stream (black list)"},
        {"collectionName", MessageUsage::TypeString, MessageUsage::Optional,
         "The name of the collection to aggregate from"},
    };
    for (AggParameter const& parameter : parameters)
        usage.addParameter("agg", parameter.name, fi18n(parameter.description), parameter.type, parameter.flags);
    usage.addValidation("agg", "op", std::make_shared<StringEnumValidation>("start,next,cancel", ','));
    usage.addValidation("agg", "options", std::make_shared<StringEnumBitmaskValidation>("meta,packets", ','));
}

void DecoderFolder::registerRateAndCorruptMessages()
{
    auto bind = [this](MemberHandler handler) { return bindHandler(handler); };
    MessageUsage& usage = getUsage();
    // Random bytes in packets are for test set-ups only, never a switch of a production service.
    if (aggTestingAidsEnabled()) {
        registerMessage("corrupt", ROLE_DECODER,
                        "Allows corruption of aggregation stream or packets for TESTING purposes only",
                        bind(&DecoderFolder::onCorrupt), 0);
        usage.addParameter("corrupt", "aggregation",
                           fi18n("If true (default is false), will inject random bytes in the aggregation stream"),
                           MessageUsage::TypeBool, MessageUsage::Optional);
        usage.addParameter("corrupt", "packets",
                           fi18n("If true (default is false), will inject random bytes in packets"),
                           MessageUsage::TypeBool, MessageUsage::Optional);
    }
    registerMessage("rateCap", ROLE_DECODER, fi18n("Set a maximum write throughput."),
                    bind(&DecoderFolder::onRateLimit), MessageUsage::HiddenMessage);
    usage.addParameter("rateCap", "rate", fi18n("The maximum write rate to support in packets/sec."),
                       MessageUsage::TypeUInt64, 0);
    usage.addValidation("rateCap", "rate",
                        std::make_shared<UnsignedRangeValidation>(1000, std::numeric_limits<std::uint64_t>::max(),
                                                                  true));
}

void DecoderFolder::onAgg(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    // Declared as a boolean: "true" asks for the CRC as much as "1" does.
    bool crc = false;
    if (params.exists("crc"))
        params.get("crc", crc);
    params.set("netVersion", std::to_string(request.getNetworkVersion()));
    std::string op;
    params.get("op", op);
    params.set("collectionName", std::string());
    request.reply(response);
    if (crc)
        response.modifyFlags(net::Flags::FLAG_CRC, 0);
    std::shared_ptr<NetworkAggregation> const aggregation = getAggregation();
    if (!aggregation)
        ThrowException(LogicError("Cannot send meta, aggregation streamer is NULL", "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    if (!channel)
        ThrowException(LogicError(fi18n("Aggregation needs a client channel"), AGG_MODULE, 111), __PRETTY_FUNCTION__,
                       __LINE__);
    if (op == "cancel") {
        aggregation->cancel(channel);
        // Every request is answered once: the client waiting on its cancel hears it went through.
        sendResponse(channel, response);
        return;
    }
    ServerManagerPtr const root = getRoot(false);
    if (root && root->isShuttingDown())
        ThrowException(ServerError("Cannot start aggregation, process is shutting down", "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    if (op == "start") {
        std::uint32_t bufferSize = AGG_TLS_BUFFER_SIZE;
        if (!aggChannelIsTls(channel)) {
            ConfigNodePtr const node = _config->getChildConfig(DecoderNodes::configAggregateBufferSize, false);
            std::uint64_t const bytes =
                node ? static_cast<std::uint64_t>(ByteSize(node->getValue(), "MB")) : AGG_TLS_BUFFER_SIZE;
            // The setting allows at most 32 MB; a value beyond 32 bits is not cut to its low bits.
            bufferSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, AGG_TLS_BUFFER_SIZE));
        }
        aggregation->start(channel, params, bufferSize);
    }
    aggregation->next(channel, response);
    sendResponse(channel, response);
    if (_aggregatePrecache)
        aggregation->preloadNext(channel, request);
}

void DecoderFolder::onWhoAgg(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    bool clean = false;
    if (params.exists("clean"))
        params.get("clean", clean);
    request.reply(response);
    if (std::shared_ptr<NetworkAggregation> const aggregation = getAggregation()) {
        ServerManagerPtr const root = getRoot(false);
        std::list<StringParams> clients;
        aggregation->info(root, clients);
        if (clean) {
            std::vector<std::uint32_t> const freed = aggregation->freeOrphaned(root);
            if (!freed.empty()) {
                StringParams cleaned;
                for (std::uint32_t const handle : freed)
                    cleaned.add("clean", std::to_string(handle));
                clients.push_back(std::move(cleaned));
            }
        }
        response.setResponse(clients);
    }
    sendResponse(channel, response);
}

void DecoderFolder::onRateLimit(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    std::uint64_t rate = 0;
    params.get("rate", rate);
    if (auto const decoder = getDecoder())
        decoder->setMaxThroughput(rate == 0 ? std::numeric_limits<std::uint64_t>::max() : rate);
    // The limiter counts bytes in network mode and packets in log mode: the reply names that unit.
    std::string const unit = _mode == CaptureMode::NETWORK ? "bytes" : "packets";
    aggReplyText(request, response,
                 rate != 0 ? fi18n("Rate limit set to %1% %2%/second.", rate, unit) : fi18n("Rate limit disabled."));
    sendResponse(channel, response);
}

void DecoderFolder::onCorrupt(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    bool value = false;
    if (params.exists("aggregation") && params.get("aggregation", value))
        _corruptAggregation = value;
    if (params.exists("packets") && params.get("packets", value))
        _corruptPackets = value;
    if (auto const decoder = getDecoder())
        decoder->setCorruptPackets(_corruptPackets);
    aggReplyText(request, response,
                 fi18n("Aggregation corruption is %1%, packet corruption is %2%", _corruptAggregation ? "ON" : "off",
                       _corruptPackets ? "ON" : "off"));
    sendResponse(channel, response);
}

void DecoderFolder::onChannelClosed(std::uint32_t channelHandle)
{
    StatsFolder::onChannelClosed(channelHandle);
    if (std::shared_ptr<NetworkAggregation> const aggregation = getAggregation())
        aggregation->onChannelClose(channelHandle);
    if (channelHandle != 0 && channelHandle == _importChannel)
        endImport(channelHandle);
}

std::pair<std::string, std::uint16_t> extractHostIp(std::string const& text)
{
    std::size_t const colon = text.rfind(':');
    if (colon == std::string::npos)
        return {std::string(), 0};
    std::string const port = text.substr(colon + 1);
    bool const digits = !port.empty() && port.size() <= 5 &&
                        port.find_first_not_of("0123456789") == std::string::npos;
    unsigned long const number = digits ? std::stoul(port) : 0;
    if (!digits || number > 65535)
        ThrowException(LogicError(fi18n("Unable to find port number in %1%", text), "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    return {text.substr(0, colon), static_cast<std::uint16_t>(number)};
}

} // namespace zt
