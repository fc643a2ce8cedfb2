// Import and reparse on "/decoder": a client streams data into the decoder over one channel
// ("import"), or packets the packet database holds run through the pipeline again ("reparse").

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/Decoder.h"
#include "ZtDecoderShared/RangeMap.h"

#include "ZtCore/AuditParams.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/Records/PacketData.h"
#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/MessageUsage.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtUtils/Values/NumberValidation.h"

#include <boost/format.hpp>

#include <algorithm>
#include <deque>
#include <mutex>

namespace zt {

namespace {

constexpr char const* IMPORT_MODULE = "Decoder";
/// Packets read from the database at a time while reparsing: memory stays bounded however wide
/// the requested ranges are.
constexpr std::uint64_t REPARSE_CHUNK = 1024;

[[noreturn]] void importRefuse(std::string const& text, int code, char const* function, int line)
{
    ThrowException(LogicError(text, IMPORT_MODULE, code), function, line);
}

[[noreturn]] void importNoDecoder(char const* function, int line)
{
    importRefuse(fi18n("Decoder did not initialize correctly, please check the logs"), 103, function, line);
}

/// Ends an import that its handler opened, also when the handler fails part-way: an import left
/// open keeps the decoder importing, and capture could neither start nor stop again.
class ImportEndGuard {
public:
    explicit ImportEndGuard(Decoder& decoder) : _decoder(decoder) {}
    ~ImportEndGuard()
    {
        if (_done)
            return;
        try {
            std::uint64_t count = 0;
            _decoder.importEnd(count);
        } catch (std::exception const& e) {
            Log::log(IMPORT_MODULE, e);
        }
    }
    ImportEndGuard(ImportEndGuard const&) = delete;
    ImportEndGuard& operator=(ImportEndGuard const&) = delete;

    std::uint64_t end()
    {
        _done = true;
        std::uint64_t count = 0;
        _decoder.importEnd(count);
        return count;
    }

private:
    Decoder& _decoder;
    bool _done = false;
};

} // namespace

void DecoderFolder::registerImportMessages()
{
    auto bind = [this](MemberHandler handler) { return bindHandler(handler); };
    MessageUsage& usage = getUsage();
    registerMessage("import", ROLE_DECODER, fi18n("Import new data into the decoder"), bind(&DecoderFolder::onImport),
                    0);
    usage.addParameter("import", "version", fi18n("The version of the packet"), MessageUsage::TypeUInt32, 0);
    usage.addValidation("import", "version", std::make_shared<UnsignedRangeValidation>(6, 8, false));
    usage.addParameter("import", "format", fi18n("The format for import"), MessageUsage::TypeUInt32, 0);
    usage.addValidation("import", "format", std::make_shared<UnsignedRangeValidation>(0, 1, true));
    if (_isReprocessingService)
        return;
    registerMessage("reparse", ROLE_DECODER, "Reparse a specified set of packet IDs", bind(&DecoderFolder::onReparse),
                    0);
    usage.addParameter("reparse", "packets", fi18n("A comma separated list of packet ids or packet id ranges to reparse"),
                       MessageUsage::TypeString, 0);
    usage.addParameter("reparse", "collection",
                       fi18n("The target collection into which to write the newly created sessions. If this is left "
                             "blank then the new sessions will be written to the collections determined by the "
                             "collections rules."),
                       MessageUsage::TypeString, MessageUsage::Optional | MessageUsage::CanBeEmpty);
    usage.addParameter("reparse", "source",
                       fi18n("The source collection from which to read packets. If left blank then packets will be "
                             "read from the default collection"),
                       MessageUsage::TypeString, MessageUsage::Optional | MessageUsage::CanBeEmpty);
}

void DecoderFolder::onImport(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    std::shared_ptr<Decoder> const decoder = getDecoder();
    if (!decoder)
        importNoDecoder(__PRETTY_FUNCTION__, __LINE__);
    request.reply(response);
    std::uint32_t const channelHandle = channel ? channel->getHandle() : 0;
    net::Flags::DataType const type = request.getDataType();
    CaptureOptions options;
    DataCollectionMap collections;
    if (type == net::Flags::FLAG_PARAMS && _importChannel == 0) {
        options = getCaptureOptions();
        collections = getCollectionItems();
    }
    std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
    if (type == net::Flags::FLAG_PARAMS) {
        if (_importChannel != 0)
            importRefuse(fi18n("Import has already started, parameters are only valid at import start"), 111,
                         __PRETTY_FUNCTION__, __LINE__);
        Decoder::PcsStatus const status = decoder->pcsStatus();
        if (status != Decoder::stopped && status != Decoder::started)
            importRefuse("Import cannot be run when Decoder is starting or stopping", 135, __PRETTY_FUNCTION__,
                         __LINE__);
        // A channel-less request has no channel to end the import by closing: refused.
        if (!channel)
            importRefuse(fi18n("Import needs a client channel"), 111, __PRETTY_FUNCTION__, __LINE__);
        try {
            StringParams params;
            getUsage().validate(request, params, MessageUsage::Converter());
            _importParams = params;
            _importChannel = channelHandle;
            if (channel->isOrphaned())
                ThrowException(Exception(fi18n("Channel %1% has died, import canceled", channelHandle), "", 1),
                               __PRETTY_FUNCTION__, __LINE__);
            response.setResponse("Success", net::Flags::FLAG_STRING);
            response.setResponseMode(net::Flags::FLAG_PARTIAL);
            std::uint32_t version = 0;
            std::uint32_t format = 0;
            _importParams.get("version", version);
            _importParams.get("format", format);
            if (status == Decoder::started && format == Decoder::IMPORT_COLLECTION_FILES)
                importRefuse("ZTD files cannot be imported while Decoder is capturing", 135, __PRETTY_FUNCTION__,
                             __LINE__);
            AuditParams const base = channel->getAuditParams();
            AuditParams record(base, AuditLogType::DataAccess, "export", AuditOutcome::Pending);
            std::string const text = (boost::format("%1% has started importing data with version %2% and format %3%") %
                                      channel->getAuditUserLog() % version % format)
                                         .str();
            record.add(AuditField::Text, text);
            Log::log(IMPORT_MODULE, text, record);
            decoder->importStart(version, format, options, collections, std::nullopt);
        } catch (...) {
            _importChannel = 0;
            _importParams = StringParams();
            throw;
        }
        sendResponse(channel, response);
        return;
    }
    if (type == net::Flags::FLAG_BINARY) {
        if (_importChannel == 0)
            importRefuse(fi18n("Import has not been started, cannot receive data yet"), 111, __PRETTY_FUNCTION__,
                         __LINE__);
        if (_importChannel != channelHandle)
            importRefuse(fi18n("Import has already started, cannot receive data from another channel"), 111,
                         __PRETTY_FUNCTION__, __LINE__);
        response.setResponse("Success", net::Flags::FLAG_STRING);
        response.setResponseMode(net::Flags::FLAG_PARTIAL);
        sendResponse(channel, response);
        std::uint32_t version = 0;
        std::uint32_t format = 0;
        _importParams.get("version", version);
        _importParams.get("format", format);
        std::string data;
        request.getMsgData(data);
        decoder->importProcess(version, format, data);
        return;
    }
    importRefuse(fi18n("Unsupported data type for import"), 111, __PRETTY_FUNCTION__, __LINE__);
}

void DecoderFolder::endImport(std::uint32_t channelHandle)
{
    std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
    if (channelHandle != _importChannel)
        return;
    try {
        if (std::shared_ptr<Decoder> const decoder = getDecoder()) {
            std::string const file = decoder->getImportedFilename();
            if (!file.empty()) {
                AuditParams record(AuditParams(), AuditLogType::System, "export", AuditOutcome::None);
                Log::log(IMPORT_MODULE, fi18n("The file %1% has been successfully imported", file), record);
            }
            std::uint64_t count = 0;
            decoder->importEnd(count);
        }
    } catch (std::exception const& e) {
        Log::log(IMPORT_MODULE, e);
    }
    _importChannel = 0;
    _importParams = StringParams();
}

void DecoderFolder::onReparse(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    if (_mode != CaptureMode::LOGS)
        importRefuse(fi18n("Reparsing packets is not supported in Packet Decoder"), 135, __PRETTY_FUNCTION__,
                     __LINE__);
    std::shared_ptr<Decoder> const decoder = getDecoder();
    if (!decoder)
        importNoDecoder(__PRETTY_FUNCTION__, __LINE__);
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    request.reply(response);
    std::string packets;
    params.get("packets", packets);
    RangeMap ranges;
    RangeMap::parseRanges(packets, ranges, ',');
    // Packet ids start at 1: an id 0 names no packet, and the database reads need both bounds from 1.
    if (ranges.contains(0))
        ThrowException(Exception(fi18n("Packet ids start at 1: '%1%' names packet id 0", packets), "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    CaptureOptions const options = getCaptureOptions();
    DataCollectionMap const collections = getCollectionItems();
    std::string target;
    params.get("collection", target);
    if (!collections.exists(target))
        importRefuse(fi18n("The destination collection ('%1%') does not exist", target), 111, __PRETTY_FUNCTION__,
                     __LINE__);
    std::string source;
    params.get("source", source);
    if (!collections.exists(source))
        importRefuse(fi18n("The source collection ('%1%') does not exist", source), 111, __PRETTY_FUNCTION__,
                     __LINE__);

    std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
    AssemblerDatabase* const database = collections.at(collections[source])->getDatabase();
    if (database == nullptr)
        importRefuse(fi18n("The source collection ('%1%') has no packet database", source), 111, __PRETTY_FUNCTION__,
                     __LINE__);
    decoder->importStart(8, Decoder::IMPORT_PACKETS, options, collections, std::nullopt);
    ImportEndGuard guard(*decoder);
    std::uint64_t const stored = database->lastStoredPacketNumber();
    std::uint64_t const oldest = std::max<std::uint64_t>(1, database->firstPacketNumber());
    std::deque<PacketData> read;
    for (auto const& [first, last] : ranges) {
        // Only what the database can hold is asked for, a chunk at a time.
        std::uint64_t from = std::max(first, oldest);
        std::uint64_t const to = std::min(last, stored);
        while (from <= to && stored != 0) {
            std::uint64_t const chunkEnd = to - from < REPARSE_CHUNK ? to : from + REPARSE_CHUNK - 1;
            read.clear();
            database->readPacket(from, chunkEnd, read);
            for (PacketData const& packet : read)
                decoder->importProcess(packet);
            if (chunkEnd == to)
                break;
            from = chunkEnd + 1;
        }
    }
    std::uint64_t const count = guard.end();
    std::string const text = fi18n("Successfully reparsed %1% packets", count);
    Log::log(LogLevel::Info, IMPORT_MODULE, text);
    response.setResponse(text, net::Flags::FLAG_STRING);
    sendResponse(channel, response);
}

} // namespace zt
