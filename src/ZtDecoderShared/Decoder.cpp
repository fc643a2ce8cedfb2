#include "ZtDecoderShared/Decoder.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Language/CorrLang.h"
#include "ZtData/Records/PacketData.h"
#include "ZtDecoderShared/AssembleWorkers.h"
#include "ZtDecoderShared/BPFProgram.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceImport.h"
#include "ZtDecoderShared/CollectionIDWork.h"
#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/DecoderPacketExportWork.h"
#include "ZtDecoderShared/DecoderSessionExportWork.h"
#include "ZtDecoderShared/PacketCorrelateWork.h"
#include "ZtDecoderShared/PacketWriteWork.h"
#include "ZtDecoderShared/SessionIdWork.h"
#include "ZtDecoderShared/SessionIndexWork.h"
#include "ZtDecoderShared/SessionWriteWork.h"
#include "ZtParse/GlobalParseStats.h"
#include "ZtStream/Archive.h"
#include "ZtStream/StringStream.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace zt {
namespace {

constexpr char const* DECODER_MODULE = "Decoder";
/// The 10-byte header of a control packet precedes its parameter list.
constexpr std::size_t CONTROL_HEADER_SIZE = 10;
constexpr auto IMPORT_RETRY_SLEEP = std::chrono::milliseconds(10);
constexpr auto IMPORT_DRAIN_SLEEP = std::chrono::milliseconds(100);
constexpr uint32_t IMPORT_DRAIN_TRIES = 18000;

void logDecoder(LogLevel level, std::string const& message)
{
    Log::log(level, DECODER_MODULE, message);
}

[[noreturn]] void throwDecoder(std::string const& message, char const* module, char const* function, int line)
{
    ThrowException(Exception(message, module, 1), function, line);
}

} // namespace

Decoder::Decoder(File workingDirectory, std::string const& fileName, DecoderOptions const& options,
                 std::shared_ptr<boost::asio::ssl::context> tls, std::string const& contentPath,
                 std::string moduleName)
    : Decoder(std::move(workingDirectory), fileName, options, std::make_unique<CaptureWorkers>(std::move(tls)),
              contentPath, std::move(moduleName))
{
}

Decoder::Decoder(File workingDirectory, std::string const& fileName, DecoderOptions const& options,
                 std::unique_ptr<CaptureWorkers> captureWorkers, std::string const& contentPath,
                 std::string moduleName)
    : DataApp(std::move(workingDirectory), fileName), _pcs(std::move(captureWorkers), options.captureMode, contentPath),
      _options(options), _moduleName(std::move(moduleName)), _stopPool(std::make_unique<StopPool>(1))
{
    takeShortcuts();
    _captureWorkers->setLogDecoder(options.captureMode == CaptureMode::LOGS);
}

void Decoder::takeShortcuts()
{
    _captureWorkers = &_pcs.getCaptureWorkers();
    _packetWriteWork = &_pcs.getPacketWriteWork();
    _packetExportWork = &_pcs.getPacketExportWork();
    _sessionExportWork = &_pcs.getSessionExportWork();
    _correlateWork = &_pcs.getSessionEvalWork();
    _sessionWriteWork = &_pcs.getSessionWriteWork();
    _sessionIndexWork = &_pcs.getSessionIndexWork();
    _streamWork = &_pcs.getSessionStreamWork();
    _collectionIdWork = &_pcs.getCollectionIdWork();
}

Decoder::~Decoder()
{
    logDecoder(LogLevel::Debug, "Decoder has destructed");
    // No error-driven stop may be queued once the pool goes, and no pipeline thread may report
    // to a decoder that is going: wait for the pool, then stop capture with errors ignored.
    try {
        waitForErrorStops();
        _status = stopping;
        _pcs.stop(true);
    } catch (std::exception const& e) {
        Log::log(DECODER_MODULE, e);
    } catch (...) {
    }
    _stopPool.reset();
}

// ---------------------------------------------------------------------------
// Life cycle

void Decoder::init(DataCollection* collection)
{
    DataApp::init(collection);
    _corrLang = collection != nullptr ? collection->getCorrLang() : nullptr;
    if (_corrLang != nullptr) {
        _correlateWork->setLanguage(_corrLang->language());
    }
}

void Decoder::ready()
{
    try {
        _packetWriteWork->open();
    } catch (std::exception const& e) {
        logDecoder(LogLevel::Failure, e.what());
    } catch (...) {
        logDecoder(LogLevel::Failure, fi18n("Unknown exception opening system databases"));
    }
    DataApp::ready();
}

void Decoder::deinit()
{
    waitForErrorStops();
    PcsStatus const status = pcsStatus();
    if (status == importing) {
        stopImportPcs();
        stopPcs(true, false);
    } else if (status == started) {
        stopPcs(true, captureMode() == CaptureMode::NETWORK || _fastShutdown);
    }
    DataApp::deinit();
    _packetWriteWork->close();
}

void Decoder::setupFirstTime(uint32_t parseThreads, uint32_t packetPages, uint32_t packetPageSizeKiB,
                             uint32_t sessionPages, uint32_t sessionPageSizeKiB, uint32_t assemblerSessionPool,
                             uint32_t assemblerPoolRatio, uint32_t assemblerSessionFlush,
                             std::string const& numaBindings, std::string const& captureInterface,
                             DataCollectionMap const& collections)
{
    _pcs.setErrorCallback([this](std::string const& message) { onPcsError(message); });
    double const ratio = assemblerPoolRatio * 0.01;
    _pcs.setNumaBindings(numaBindings, captureInterface);
    _pcs.init(parseThreads, packetPages, packetPageSizeKiB, sessionPages, sessionPageSizeKiB);
    logDecoder(LogLevel::Info, fi18n("Created %1% decoder work threads", _pcs.threads()));
    DataCollection const* collection = getDataCollection();
    _pcs.getSessionIdWork().setDatabase(databaseOf(collection));
    _pcs.getAssembleWorkers().setPoolSizes({ratio, assemblerSessionPool});
    _packetWriteWork->setCloseOnStop(false);
    _pcs.getAssembleWorkers().setSessionFlush(assemblerSessionFlush);
    uint32_t const queue = static_cast<uint32_t>(sessionPages * 0.1);
    _streamWork->allocateStreamQueue(queue);
    _streamWork->allocateAlertQueue(queue);
    updateWorkersCollectionMap(collections);
}

void Decoder::setupRealTime(uint32_t statInterval, uint32_t packetTimeout, uint32_t sessionTimeout,
                            uint32_t sessionSizeMin, uint32_t sessionSizeMax, std::string const& votingWeights,
                            bool parseAfterTcpClose, bool parseBlowOffValve, std::string const& deviceParameters)
{
    AssembleWorkers& assemblers = _pcs.getAssembleWorkers();
    _pcs.setSyncInterval(statInterval);
    assemblers.setTimeout(packetTimeout, sessionTimeout);
    assemblers.setSessionSize(sessionSizeMin, sessionSizeMax);
    parse().setVotingWeights(votingWeights);
    assemblers.setParseAfterTcpClose(parseAfterTcpClose);
    assemblers.setParseBlowOffValve(parseBlowOffValve);
    _captureWorkers->setParameters(deviceParameters);
}

void Decoder::updateWorkersCollectionMap(DataCollectionMap const& collections)
{
    _pcs.updateWorkersCollectionMap(collections);
}

// ---------------------------------------------------------------------------
// Capture

bool Decoder::declineStart(LogLevel level, std::string const& reason)
{
    logDecoder(level, reason);
    std::lock_guard<std::mutex> lock(_startErrorMutex);
    _startRefusal = reason;
    return false;
}

std::string Decoder::startRefusal() const
{
    std::lock_guard<std::mutex> lock(_startErrorMutex);
    return _startRefusal;
}

bool Decoder::startPcs(CaptureOptions options, DataCollectionMap const& collections)
{
    PcsStatus const status = pcsStatus();
    if (status == importing) {
        return declineStart(LogLevel::Warning, fi18n("Capture cannot start, import is already running"));
    }
    if (_pcs.started() && status == started) {
        return declineStart(LogLevel::Warning, fi18n("Capture is already running"));
    }
    if (!isDataOpen() || isDataFailure()) {
        return declineStart(LogLevel::Failure,
                            fi18n("Capture cannot start, the database has not been properly initialized."));
    }
    // A stop still under way (queued by an error, or announced by preStop) refuses the start
    // rather than racing it.
    uint32_t expected = stopped;
    if (_errorStopQueued || !_status.compare_exchange_strong(expected, starting)) {
        return declineStart(LogLevel::Warning,
                            fi18n("Capture cannot start while a stop is pending, please try again."));
    }
    {
        std::lock_guard<std::mutex> lock(_startErrorMutex);
        _startError.reset();
    }
    try {
        if (collections.size() == 0) {
            throwDecoder(fi18n("No Default collection defined"), "Packet", __PRETTY_FUNCTION__, __LINE__);
        }
        updateWorkersCollectionMap(collections);
        _captureBufferMb = options.bufferSizeMb;
        _pcs.start(options);
    } catch (...) {
        _status = stopped;
        throw;
    }
    _status = started;
    logDecoder(LogLevel::Info, fi18n("Capture has started using adapters '%1%'", options.adapters));
    // A capture thread that failed while the start was still under way: act on it now, or the
    // capture would run on without that thread.
    std::optional<std::string> failure;
    {
        std::lock_guard<std::mutex> lock(_startErrorMutex);
        failure.swap(_startError);
    }
    if (failure) {
        onPcsError(*failure);
    }
    return true;
}

void Decoder::stopPcs(bool force, bool fast)
{
    std::lock_guard<std::mutex> lock(_stopMutex);
    if (!_pcs.started() && !force) {
        return;
    }
    _status = stopping;
    logDecoder(LogLevel::Info, fi18n("Capture is stopping"));
    try {
        if (captureStopHook) {
            // The stop goes on whatever the hook does: capture must not run behind a stopped status.
            try {
                captureStopHook();
            } catch (std::exception const& e) {
                Log::log(DECODER_MODULE, e);
            }
        }
        _pcs.stop(fast);
    } catch (...) {
        _status = stopped;
        logDecoder(LogLevel::Info, fi18n("Capture has stopped"));
        throw;
    }
    _status = stopped;
    logDecoder(LogLevel::Info, fi18n("Capture has stopped"));
}

void Decoder::preStop()
{
    _status = stopping;
}

void Decoder::onPcsError(std::string const& message)
{
    // Checked first: once the queued stop runs, the status no longer tells that errors are its cause.
    if (_errorStopQueued) {
        logDecoder(LogLevel::Debug, fi18n("Multiple device errors detected. Capture is already shutting down."));
        return;
    }
    PcsStatus const status = pcsStatus();
    if (status == starting) {
        std::lock_guard<std::mutex> lock(_startErrorMutex);
        _startError = message;
        return;
    }
    if (status != started && status != importing) {
        return;
    }
    if (status == importing) {
        // Only the report: waiting here for the import buffer would wait on the very pipeline
        // that failed. The stop below discards what is left.
        logDecoder(LogLevel::Failure, fi18n("Packet import failed with error: %1%", message));
    }
    // Never on this thread: the stop joins every pipeline thread, this one among them.
    if (_errorStopQueued.exchange(true)) {
        logDecoder(LogLevel::Debug, fi18n("Multiple device errors detected. Capture is already shutting down."));
        return;
    }
    _stopPool->schedule([this] {
        try {
            stopPcs(true, false);
        } catch (std::exception const& e) {
            Log::log(DECODER_MODULE, e);
        } catch (...) {
        }
        _errorStopQueued = false;
    });
}

void Decoder::waitForErrorStops() const
{
    _stopPool->wait();
}

// ---------------------------------------------------------------------------
// Import

std::shared_ptr<CaptureDeviceImport> Decoder::importDevice() const
{
    return _captureWorkers->importDevice();
}

void Decoder::importStart(uint32_t /*version*/, uint32_t format, CaptureOptions const& options,
                          DataCollectionMap const& collections, std::optional<unsigned char> targetCollection)
{
    if (format == IMPORT_COLLECTION_FILES) {
        // The collection-file transfer arrives with the connection layer.
        throwDecoder(fi18n("The import format %1% is not supported by this decoder", format), DECODER_MODULE,
                     __PRETTY_FUNCTION__, __LINE__);
    }
    if (format != IMPORT_PACKETS) {
        throwDecoder(fi18n("The import format %1% was not recognized", format), DECODER_MODULE, __PRETTY_FUNCTION__,
                     __LINE__);
    }
    PcsStatus const status = pcsStatus();
    if (status == started) {
        std::shared_ptr<CaptureDeviceImport> device = importDevice();
        if (device == nullptr) {
            throwDecoder(fi18n("Packet import cannot start, capture does not run on the import device"), DECODER_MODULE,
                         __PRETTY_FUNCTION__, __LINE__);
        }
        // A capture buffer below 1 MiB gives the import device no queue: every packet would be
        // refused for as long as capture runs.
        if (_captureBufferMb == 0) {
            throwDecoder(fi18n("Packet import cannot start, the capture buffer of the running capture is below 1 MB"),
                         DECODER_MODULE, __PRETTY_FUNCTION__, __LINE__);
        }
        // Capture may have started a moment ago: its import stage opens the device on its thread.
        device->waitOnOpen();
        device->reset();
        setSuppressWarningLogs(true);
    } else if (status == importing) {
        throwDecoder(fi18n("Packet import is already executing"), "", __PRETTY_FUNCTION__, __LINE__);
    } else if (status != stopped) {
        throwDecoder(fi18n("Packet import cannot initialized, Decoder is an unsupported state. Please try again."), "",
                     __PRETTY_FUNCTION__, __LINE__);
    } else {
        parse().setTargetCollectionHandle(targetCollection);
        CaptureOptions copy = options;
        copy.adapters = std::string(CaptureDeviceImport::IMPORT_NAME) + "," + CaptureDeviceImport::IMPORT_DESC;
        copy.importing = true;
        // The buffer is given in whole MiB; a smaller setting must still give the device a queue.
        copy.bufferSizeMb = std::max<uint32_t>(copy.bufferSizeMb, 1);
        if (!startPcs(copy, collections)) {
            parse().setTargetCollectionHandle(std::nullopt);
            throwDecoder(fi18n("Packet import cannot start, capture did not start on the import device"), DECODER_MODULE,
                         __PRETTY_FUNCTION__, __LINE__);
        }
        std::shared_ptr<CaptureDeviceImport> device = importDevice();
        if (device == nullptr) {
            stopPcs(true, false);
            throwDecoder(fi18n("Packet import cannot start, capture does not run on the import device"), DECODER_MODULE,
                         __PRETTY_FUNCTION__, __LINE__);
        }
        device->waitOnOpen();
        uint32_t expected = started;
        if (!_status.compare_exchange_strong(expected, importing)) {
            // An error stopped the capture meanwhile.
            throwDecoder(fi18n("Packet import cannot start, capture stopped while it opened"), DECODER_MODULE,
                         __PRETTY_FUNCTION__, __LINE__);
        }
    }
    _importCount = 0;
    _importing = true;
}

bool Decoder::addImportPacket(CaptureDeviceImport* device, PacketData& packet)
{
    while (device != nullptr && _pcs.started()) {
        if (device->addPacket(&packet)) {
            return true;
        }
        std::this_thread::sleep_for(IMPORT_RETRY_SLEEP);
    }
    return false;
}

void Decoder::importPackets(uint32_t version, std::string const& data)
{
    std::shared_ptr<CaptureDeviceImport> device = importDevice();
    if (device == nullptr) {
        logDecoder(LogLevel::Debug, fi18n("PCS has been stopped, import is cancelling"));
        return;
    }
    StringViewStream stream(data);
    InputArchive archive(stream, version);
    PacketData packet;
    while (stream.getPos() < data.size() && _pcs.started()) {
        packet.setFlags(0);
        packet.serialize(archive);
        bool const control = (packet.getFlags() & PacketData::FLAGS_CONTROL) != 0;
        if (control) {
            if (packet.getDataSize() > CONTROL_HEADER_SIZE) {
                std::string const text(reinterpret_cast<char const*>(packet.getData()) + CONTROL_HEADER_SIZE,
                                       packet.getDataSize() - CONTROL_HEADER_SIZE);
                StringParams const params(text);
                params.get("sourcefile", _importedFilename);
            }
            // A capture that runs for itself has no use for the import's control packets.
            if (pcsStatus() == started) {
                continue;
            }
        }
        if (addImportPacket(device.get(), packet) && !control) {
            ++_importCount;
        }
    }
}

void Decoder::importProcess(uint32_t version, uint32_t format, std::string const& data)
{
    if (data.empty()) {
        return;
    }
    failingImport([&] {
        if (format == IMPORT_COLLECTION_FILES) {
            throwDecoder(fi18n("The import format %1% is not supported by this decoder", format), DECODER_MODULE,
                         __PRETTY_FUNCTION__, __LINE__);
        }
        if (format != IMPORT_PACKETS) {
            throwDecoder(fi18n("The import format %1% was not recognized", format), DECODER_MODULE, __PRETTY_FUNCTION__,
                         __LINE__);
        }
        importPackets(version, data);
    });
}

void Decoder::importProcess(PacketData const& packet)
{
    failingImport([&] {
        PacketData copy(packet);
        copy.setFlags(0);
        std::shared_ptr<CaptureDeviceImport> device = importDevice();
        if (addImportPacket(device.get(), copy)) {
            ++_importCount;
        }
    });
}

template <class Step>
void Decoder::failingImport(Step&& step)
{
    try {
        step();
    } catch (Exception const& e) {
        failImport(e.message());
    } catch (std::exception const& e) {
        failImport(e.what());
    } catch (...) {
        failImport(fi18n("Packet import failed with unknown exception"));
    }
}

void Decoder::failImport(std::string const& message)
{
    logDecoder(LogLevel::Failure, fi18n("Packet import failed with error: %1%", message));
    stopImportPcs();
}

void Decoder::stopImportPcs()
{
    uint32_t tries = 0;
    for (;;) {
        std::shared_ptr<CaptureDeviceImport> device = _pcs.started() ? importDevice() : nullptr;
        if (device == nullptr || device->cachedPackets() == 0) {
            return;
        }
        if (++tries > IMPORT_DRAIN_TRIES) {
            logDecoder(LogLevel::Warning,
                       fi18n("Import timed out with %1% packets remaining in import buffer.", device->cachedPackets()));
            return;
        }
        std::this_thread::sleep_for(IMPORT_DRAIN_SLEEP);
    }
}

void Decoder::importEnd(uint64_t& count)
{
    count = _importCount;
    _importedFilename.clear();
    stopImportPcs();
    if (std::shared_ptr<CaptureDeviceImport> device = importDevice()) {
        if (pcsStatus() == importing) {
            stopPcs(true, false);
        } else {
            device->interrupt();
            setSuppressWarningLogs(false);
        }
    }
    _importCount = 0;
    _importing = false;
    parse().setTargetCollectionHandle(std::nullopt);
}

// ---------------------------------------------------------------------------
// Settings and statistics

GlobalParseStats Decoder::getParseStats(bool withDefaults)
{
    return parse().getParseStats(withDefaults);
}

void Decoder::allocateParsers()
{
    parse().allocateParsers();
    parse().setFeedLoaderWaitTime(0);
}

void Decoder::reloadFeeds(std::string& message)
{
    parse().dropFeeds();
    message = fi18n("All feeds flagged to be reloaded.");
}

void Decoder::getParsingStats(uint64_t& bytesSeen, uint64_t& bytesParsed, uint32_t& assembledQueued,
                              uint32_t& parsedQueued, uint32_t& inParse, uint32_t& pagesOnParse)
{
    parse().getParsingStats(bytesSeen, bytesParsed);
    std::vector<uint32_t> const queue = _pcs.getParseQueueStats();
    assembledQueued = queue.at(0);
    parsedQueued = queue.at(1);
    inParse = queue.at(2);
    pagesOnParse = queue.at(3);
}

std::vector<CaptureDeviceInfo*> Decoder::getDevices(bool visibleOnly) const
{
    std::vector<CaptureDeviceInfo*> devices;
    _captureWorkers->getDevices(devices, visibleOnly);
    return devices;
}

void Decoder::setupCaptureDeviceSecretsCallbacks(CaptureDevice::SecretsCallback const& callback)
{
    if (CaptureDevicePtr const streamer = _captureWorkers->pcapStreamerDevice().lock()) {
        streamer->setSecretsCallback(callback);
        return;
    }
    for (CaptureDevicePtr const& device : _captureWorkers->getDeviceList()) {
        device->setSecretsCallback(callback);
    }
}

bool Decoder::getDeviceStatus(std::string const& deviceName) const
{
    for (CaptureDeviceInfo const* device : getDevices(false)) {
        if (device->name() == deviceName) {
            return device->installed();
        }
    }
    return false;
}

void Decoder::setNetworkRules(std::vector<std::string> const& rules)
{
    {
        std::lock_guard<std::mutex> lock(_settingsMutex);
        _networkRules = rules;
    }
    _captureWorkers->setNetRules(rules);
    parse().setNetRules(rules);
}

std::vector<std::string> Decoder::getNetworkRules() const
{
    std::lock_guard<std::mutex> lock(_settingsMutex);
    return _networkRules;
}

void Decoder::setNetFlowCollector(std::string const& host, uint16_t port)
{
    _pcs.getAssembleWorkers().setNetFlowCollector(host, port);
}

void Decoder::setWriteNetFlowPackets(bool write)
{
    _packetWriteWork->setWriteNetFlowPackets(write);
}

void Decoder::setConfig(PacketExportRealTimeConfig const& config)
{
    std::lock_guard<std::mutex> lock(_settingsMutex);
    _packetExportConfig = config;
}

void Decoder::setConfig(SessionExportRealTimeConfig const& config)
{
    std::lock_guard<std::mutex> lock(_settingsMutex);
    _sessionExportConfig = config;
}

PacketExportRealTimeConfig Decoder::getPacketExportConfig() const
{
    std::lock_guard<std::mutex> lock(_settingsMutex);
    return _packetExportConfig;
}

SessionExportRealTimeConfig Decoder::getSessionExportConfig() const
{
    std::lock_guard<std::mutex> lock(_settingsMutex);
    return _sessionExportConfig;
}

void Decoder::setCorrelationRules(std::vector<std::string> const& rules)
{
    std::lock_guard<std::mutex> const lock(_correlationRulesMutex);
    if (!rules.empty() && rules != _correlationRules)
        logDecoder(LogLevel::Warning,
                   fi18n("%1% correlation rule(s) are kept but not applied: correlation rule texts are not read yet",
                         rules.size()));
    _correlationRules = rules;
}

std::vector<std::string> Decoder::getCorrelationRules() const
{
    std::lock_guard<std::mutex> const lock(_correlationRulesMutex);
    return _correlationRules;
}

void Decoder::setDisablePacketWrites(bool disable)
{
    _collectionIdWork->setDisablePacketWrites(disable);
    _pcs.getAssembleWorkers().setDisablePacketWrites(disable);
}

void Decoder::resetMaxStats()
{
    _captureWorkers->resetMaxStats();
    _pcs.getAssembleWorkers().resetMaxStats();
    _packetWriteWork->resetMaxStats();
}

void Decoder::setMaxThroughput(uint64_t limit)
{
    if (_packetWriteWork != nullptr)
        _packetWriteWork->setPacketBytesPerSecLimit(limit);
}

void Decoder::setConfig(SessionStreamWork::UpdateConfig const& config)
{
    _streamWork->setConfig(config);
}

void Decoder::setConfig(SessionStreamWork::InitialConfig const& config)
{
    _streamWork->setConfig(config);
}

void Decoder::setConfig(PacketExportOneTimeConfig const& config)
{
    _packetExportWork->setConfig(config);
}

void Decoder::setConfig(DecoderSessionExportWork::InitialConfig const& config)
{
    _sessionExportWork->setConfig(config);
}

SessionStreamWork::Stats Decoder::getStreamStats() const
{
    SessionStreamWork::Stats stats;
    _streamWork->getStats(stats);
    return stats;
}

SessionAlertsStream::Stats Decoder::getStreamAlertStats() const
{
    SessionAlertsStream::Stats stats{};
    _streamWork->getStats(stats);
    return stats;
}

void Decoder::statsCorrelation(uint32_t& queueSize, uint64_t& created, uint64_t& dropped) const
{
    _correlateWork->stats(queueSize, created, dropped);
}

AssembleStats Decoder::statsAssem()
{
    return _pcs.getAssembleWorkers().getStatsAssem();
}

AssembleRateStats Decoder::statsAssemRate()
{
    return _pcs.getAssembleWorkers().getStatsRate();
}

void Decoder::statsWritePages(uint32_t& sessionPages, uint32_t& packetPages, uint64_t& metaBytes,
                              uint64_t& packetBytes) const
{
    unsigned int sessions = 0;
    unsigned int metaPages = 0;
    unsigned long meta = 0;
    _sessionWriteWork->stats(sessions, metaPages, meta);
    sessionPages = sessions;
    metaBytes = meta;
    uint64_t packets = 0;
    _packetWriteWork->stats(packets, packetBytes, packetPages);
}

void Decoder::statsAppFilter(uint64_t& bytes) const
{
    _packetWriteWork->statsAppFilter(bytes);
}

void Decoder::statsAppTruncated(uint64_t& bytes) const
{
    _packetWriteWork->statsAppTruncated(bytes);
}

void Decoder::statsAppProcessed(uint64_t& bytes) const
{
    _packetWriteWork->statsAppProcessed(bytes);
}

void Decoder::statsTime(int64_t& first, int64_t& last) const
{
    _packetWriteWork->statsTime(first, last);
}

void Decoder::statsPacketThroughput(uint32_t& engaged, uint32_t& current, uint32_t& maximum) const
{
    _packetWriteWork->statsPerSec(engaged, current, maximum);
}

uint32_t Decoder::getPacketSortStats()
{
    return _pcs.getAssembleWorkers().getPacketSortWork().getStats();
}

uint32_t Decoder::getSessionSortStats()
{
    return _pcs.getAssembleWorkers().getSessionSortWork().getStats();
}

uint32_t Decoder::getPacketExportStats() const
{
    return _packetExportWork->getWaitingPages();
}

uint32_t Decoder::getSessionExportStats() const
{
    return _sessionExportWork->getWaitingPages();
}

uint32_t Decoder::getSessionIndexStats() const
{
    return _sessionIndexWork->getWaitingPages();
}

uint32_t Decoder::getPacketCollectionIdStats() const
{
    return _collectionIdWork->getWaitingPages();
}

uint32_t Decoder::getSessionCollectionIdStats() const
{
    return _collectionIdWork->getSessionStats();
}

void Decoder::dumpCorrelationStats(std::shared_ptr<std::function<void(std::string const&)>> callback)
{
    if (pcsStatus() == stopped) {
        (*callback)(fi18n("No correlation stats are available because the decoder is not active."));
        return;
    }
    _correlateWork->setStatDump(std::move(callback));
}

bool Decoder::isValidLibpcapFilter(std::string const& filter) const
{
    if (!libpcapFilterSupported()) {
        throwDecoder(fi18n("libpcap filters not supported on this decoder."), "", __PRETTY_FUNCTION__, __LINE__);
    }
    return static_cast<bool>(compileLibpcapFilter(filter));
}

bool Decoder::setLibpcapFilter(std::string const& filter)
{
    if (!libpcapFilterSupported()) {
        throwDecoder(fi18n("libpcap filters not supported on this decoder."), "", __PRETTY_FUNCTION__, __LINE__);
    }
    _captureWorkers->setLibpcapFilter(filter);
    return true;
}

} // namespace zt
