// The statistics update of "/decoder": capture counters, drop percentages, rates, status and the
// capture health check, once per statistics interval on the statistics thread.

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtDecoderShared/Decoder.h"
#include "ZtDecoderShared/PacketAssembleWork.h"
#include "ZtDecoderShared/ServiceFolders.h"

#include "ZtCore/ByteSize.h"
#include "ZtCore/DurationText.h"
#include "ZtCore/Log.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtStream/File.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace zt {

namespace {

constexpr char const* STATS_MODULE = "Decoder";
constexpr std::size_t DROP_HISTORY = 10;
constexpr std::uint32_t HEALTH_CHECK_INTERVAL_MS = 60000;

char const* decoderStatusText(Decoder::PcsStatus status)
{
    switch (status) {
    case Decoder::stopping:
        return "stopping";
    case Decoder::started:
        return "started";
    case Decoder::starting:
        return "starting";
    case Decoder::importing:
        return "importing";
    default:
        return "stopped";
    }
}

} // namespace

void DecoderFolder::updateStats(ServerManagerPtr const&, std::uint32_t tick, boost::posix_time::ptime const& now)
{
    auto set = [this](char const* name, auto value) {
        if (StatNodePtr const node = stat(name))
            node->setValue(value);
    };
    auto setText = [this](char const* name, std::string const& value) {
        if (StatNodePtr const node = stat(name))
            node->setValue(value, StringParams(), nullptr);
    };
    StatNodePtr const device = stat("capture.device");
    StatNodePtr const interface = stat("capture.interface");
    bool const haveAdapterNodes = device && interface;
    bool const anyEmpty = haveAdapterNodes && (device->getValue().empty() || interface->getValue().empty());
    bool const anySet = haveAdapterNodes && (!device->getValue().empty() || !interface->getValue().empty());

    Decoder::PcsStatus status = Decoder::stopped;
    std::vector<std::pair<std::string, std::string>> adapters;
    std::uint64_t received = 0, dropped = 0, kept = 0, filtered = 0, filteredBytes = 0, totalBytes = 0,
                  headerBytes = 0, payloadBytes = 0, protobufBytes = 0;
    std::uint32_t avgSize = 0;
    std::uint32_t rate = 0, rateMax = 0, packetRate = 0, packetRateMax = 0;
    AssembleStats assem;
    AssembleRateStats assemRate;
    std::uint64_t metaWriteBytes = 0, packetWriteBytes = 0;
    std::uint64_t appFilterBytes = 0, truncatedBytes = 0, processedBytes = 0;
    std::uint64_t created = 0, correlationDropped = 0;
    SessionAlertsStream::Stats alerts;
    std::int64_t firstTime = 0, lastTime = 0, start = 0;
    std::uint32_t limiterEngaged = 0, limiterRate = 0, limiterRateMax = 0;
    DecoderPoolStats::PacketDepths packetDepths{};
    DecoderPoolStats::SessionDepths sessionDepths{};
    std::uint64_t deltaReceived = 0, deltaDropped = 0;
    {
        // A start, stop or reconfiguration in progress: skip this interval. The figures are read
        // while the mutex is held: a start or stop adds and removes the stages whose state these
        // reads walk. The nodes are set after it is let go (they take the tree lock, which a "set"
        // holds when it reaches the decoder).
        std::unique_lock<std::recursive_mutex> lock(*_decoderMutex, std::try_to_lock);
        if (!lock.owns_lock() || !_decoder)
            return;
        std::shared_ptr<Decoder> const decoder = getDecoder();
        status = decoder->pcsStatus();
        if (status == Decoder::started && anyEmpty)
            adapters = decoder->getActiveAdapters();
        decoder->captureStats(received, dropped, kept, filtered, filteredBytes, avgSize, totalBytes, headerBytes,
                              payloadBytes, protobufBytes, packetDepths[DecoderPoolStats::PACKET_CAPTURE_SLOT]);
        if (_lastPacketsCaptured > received)
            _lastPacketsCaptured = 0;
        if (_lastPacketsDropped > dropped)
            _lastPacketsDropped = 0;
        deltaReceived = received - _lastPacketsCaptured;
        deltaDropped = dropped - _lastPacketsDropped;
        if (deltaDropped != 0)
            decoder->whyAmIDropping();
        decoder->captureStatsRate(rate, rateMax, packetRate, packetRateMax);
        assem = decoder->statsAssem();
        assemRate = decoder->statsAssemRate();
        packetDepths[DecoderPoolStats::PACKET_ASSEMBLER_SLOT] = assem.pipelinePages + assem.packetPages;
        decoder->statsWritePages(sessionDepths[DecoderPoolStats::SESSION_WRITE_SLOT],
                                 packetDepths[DecoderPoolStats::PACKET_WRITE_SLOT], metaWriteBytes,
                                 packetWriteBytes);
        decoder->statsAppFilter(appFilterBytes);
        decoder->statsAppTruncated(truncatedBytes);
        decoder->statsAppProcessed(processedBytes);
        // The export stages do not report cache files, remote status or usage yet: those stay as
        // they started (zeros, empty status); their queues are real.
        packetDepths[DecoderPoolStats::PACKET_EXPORT_SLOT] = decoder->getPacketExportStats();
        sessionDepths[DecoderPoolStats::SESSION_EXPORT_SLOT] = decoder->getSessionExportStats();
        decoder->statsCorrelation(sessionDepths[DecoderPoolStats::SESSION_CORRELATE_SLOT], created,
                                  correlationDropped);
        alerts = decoder->getStreamAlertStats();
        DecoderPoolStats::completePacketDepths(*decoder, packetDepths);
        DecoderPoolStats::completeSessionDepths(*decoder, sessionDepths);
        decoder->statsTime(firstTime, lastTime);
        start = decoder->getStartTime();
        decoder->statsPacketThroughput(limiterEngaged, limiterRate, limiterRateMax);
    }

    if (haveAdapterNodes) {
        if (status == Decoder::started && anyEmpty) {
            if (adapters.size() > 1) {
                setText("capture.device", "multi");
                setText("capture.interface", "multi");
            } else if (adapters.size() == 1) {
                setText("capture.device", adapters[0].first);
                setText("capture.interface", adapters[0].second);
            }
        } else if (status == Decoder::stopped && anySet) {
            setText("capture.device", "");
            setText("capture.interface", "");
        }
    }

    std::uint64_t const seen = deltaDropped + deltaReceived;
    auto const intervalPercent = static_cast<std::uint32_t>(seen == 0 ? 0 : deltaDropped * 100 / seen);
    std::uint32_t currentPercent = 0;
    {
        std::lock_guard<std::mutex> const lock(_dropMutex);
        if (_dropPercentHistory.size() == DROP_HISTORY)
            _dropPercentHistory.pop_front();
        _dropPercentHistory.push_back(intervalPercent);
        currentPercent = std::accumulate(_dropPercentHistory.begin(), _dropPercentHistory.end(), 0u) /
                         static_cast<std::uint32_t>(_dropPercentHistory.size());
    }
    std::uint32_t held = _dropPercentMax.load();
    while (intervalPercent > held && !_dropPercentMax.compare_exchange_weak(held, intervalPercent)) {
    }
    _lastPacketsCaptured = received;
    _lastPacketsDropped = dropped;
    set("capture.received", received);
    set("capture.dropped", dropped);
    set("capture.dropped.percent.max", _dropPercentMax.load());
    set("capture.dropped.percent", currentPercent);
    set("capture.kept", kept);
    set("capture.filtered", filtered);
    set("capture.avg.size", avgSize);
    set("capture.total.bytes", totalBytes);
    set("capture.header.bytes", headerBytes);
    set("capture.payload.bytes", payloadBytes);

    std::string const statusText = decoderStatusText(status);
    setText("capture.status", statusText);

    set("capture.rate.max", rateMax);
    if (_lastCaptureCount != 0 && _lastCaptureCount == totalBytes && status == Decoder::started && rate != 0) {
        set("capture.rate", 0);
        set("capture.packet.rate", 0);
    } else {
        set("capture.rate", rate);
        set("capture.packet.rate", packetRate);
    }
    _lastCaptureCount = totalBytes;
    set("capture.packet.rate.max", packetRateMax);

    set("assembler.sessions", assem.sessions);
    set("assembler.packet.pages", assem.packetPages);
    set("assembler.packets", assem.packets);
    set("assembler.sessions.split", assem.sessionsSplit);
    set("assembler.sessions.forced", assem.sessionsForced);
    set("assembler.sessions.timed.out", assem.sessionsTimedOut);
    set("assembler.packet.bytes", assem.packetBytes);
    set("assembler.client.bytes", assem.clientBytes);
    set("assembler.server.bytes", assem.serverBytes);
    set("assembler.client.retrans", assem.clientRetrans);
    set("assembler.server.retrans", assem.serverRetrans);
    set("assembler.timespan", assem.timespan);
    set("assembler.tcp.packets.after.close", assem.tcpPacketsAfterClose);
    set("assembler.tcp.sessions.closed", assem.tcpSessionsClosed);
    set("assembler.packet.rate.max", assemRate.ppsMaximum);
    set("assembler.packet.rate", assemRate.ppsCurrent);
    set("assembler.meta.rate.max", assemRate.mpsMaximum);
    set("assembler.meta.rate", assemRate.mpsCurrent);
    set("assembler.client.goodput.rate.max", assemRate.clientGoodputMaximum);
    set("assembler.client.goodput.rate", assemRate.clientGoodputCurrent);
    set("assembler.server.goodput.rate.max", assemRate.serverGoodputMaximum);
    set("assembler.server.goodput.rate", assemRate.serverGoodputCurrent);

    set("meta.write.bytes", metaWriteBytes);
    set("packet.write.bytes", packetWriteBytes);
    set("capture.processed.bytes", processedBytes);
    set("capture.netfilter.bytes", filteredBytes);
    set("capture.appfilter.bytes", appFilterBytes);
    set("capture.truncated.bytes", truncatedBytes);

    _poolStats.setPacketDepths(packetDepths);
    set("correlation.results.created", created);
    set("correlation.results.dropped", correlationDropped);
    set("stream.alerts.pending", static_cast<std::uint32_t>(alerts.pending));
    set("stream.alerts.dropped", alerts.dropped);
    set("stream.alerts.sent", alerts.sent);
    _poolStats.setSessionDepths(sessionDepths);
    if (_mode == CaptureMode::LOGS) {
        // No log forwarder runs yet: nothing forwarded, nothing dropped.
        set("logs.forward.count", std::uint64_t{0});
        set("logs.forward.dropped", std::uint64_t{0});
        set("capture.protobuf.bytes", protobufBytes);
    }

    setPacketTimes(firstTime, lastTime, start, now);

    set("limiter.engaged", limiterEngaged);
    set("limiter.rate.max", limiterRateMax);
    set("limiter.rate", limiterRate);
    if (limiterEngaged != 0)
        if (StatNodePtr const limited = stat("limiter.packets.dropped"))
            limited->setValue(static_cast<std::uint32_t>(limited->getUInt32() + deltaDropped));

    if (std::shared_ptr<Decoder> const decoder = getDecoder()) {
        // A failed write is retried at the next interval; the health check must still run.
        try {
            decoder->setRecovery();
        } catch (std::exception const& e) {
            Log::log(STATS_MODULE, e);
        }
    }
    captureHealthCheck(tick);
    publishRuleAlerts();
    // Saved outside the decoder mutex: the file write must not hold up a start or stop.
    if (std::shared_ptr<Decoder> const decoder = getDecoder()) {
        try {
            saveLogStats(*decoder, true);
        } catch (std::exception const& e) {
            Log::log(STATS_MODULE, e);
        }
    }
}

void DecoderFolder::setPacketTimes(std::int64_t first, std::int64_t last, std::int64_t start,
                                   boost::posix_time::ptime const& now)
{
    std::string begin;
    std::string end;
    if (first > 0 && last > 0) {
        if (first > 1)
            begin = ptimeToSimpleString(first);
        if (last > 1)
            end = ptimeToSimpleString(last);
    }
    std::int64_t const nowSeconds = ptimeToTimet(now).value_or(0);
    // A clock that went back gives no negative age.
    auto const since = [nowSeconds](std::int64_t from) {
        return from != 0 && nowSeconds > from ? static_cast<std::uint64_t>(nowSeconds - from) : 0;
    };
    for (auto const& [name, value] : {std::pair{"time.begin", begin}, {"time.end", end},
                                      {"time.capture", convertSecsToText(since(start)) + "," +
                                                           convertSecsToText(since(first))}})
        if (StatNodePtr const node = stat(name))
            node->setValue(value, StringParams(), nullptr);
}

void DecoderFolder::captureHealthCheck(std::uint32_t tick)
{
    auto const decoder = getDecoder();
    if (!decoder || decoder->pcsStatus() == Decoder::stopped)
        return;
    if (tick - _lastHealthCheck <= _healthCheckInterval && _healthCheckInterval != 0)
        return;
    _lastHealthCheck = tick;
    _healthCheckInterval = HEALTH_CHECK_INTERVAL_MS;
    bool stop = !databaseFreeSpaceGood();
    if (_haltCapture.exchange(false)) {
        Log::log(LogLevel::Debug, STATS_MODULE, "Capture is being forced to stop");
        stop = true;
    }
    if (!stop)
        return;
    try {
        std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
        decoder->stopPcs(true, false);
        clearDropHistory();
    } catch (std::exception const& e) {
        Log::log(STATS_MODULE, e);
    }
}

bool DecoderFolder::databaseFreeSpaceGood() const
{
    ServerManagerPtr const root = getRoot(false);
    // A tree without "/database" (a decoder on databases of its own) has nothing to check here.
    auto const database = root ? root->getTypedPath<DatabaseFolder>("/database", false, nullptr) : nullptr;
    if (!database)
        return true;
    using Check = bool (DatabaseFolder::*)(std::uint64_t&, std::uint64_t&, File&) const;
    struct FreeSpaceCheck {
        Check check;
        char const* text;
    } const checks[] = {
        {&DatabaseFolder::isPacketFreeSpaceGood,
         "Packet database free space threshold exceeded (%2%, %1% free), capture is stopping.  Please check drive "
         "and configuration."},
        {&DatabaseFolder::isMetaFreeSpaceGood,
         "Meta database free space threshold exceeded (%2%, %1% free), capture is stopping.  Please check drive and "
         "configuration."},
        {&DatabaseFolder::isSessionFreeSpaceGood,
         "Session database free space threshold exceeded (%2%, %1% free), capture is stopping.  Please check drive "
         "and configuration."},
    };
    std::uint64_t minimum = 0;
    std::uint64_t freeSpace = 0;
    File volume{std::string()};
    bool good = true;
    for (FreeSpaceCheck const& item : checks) {
        try {
            if (((*database).*item.check)(minimum, freeSpace, volume))
                continue;
        } catch (std::exception const& e) {
            // A check that cannot run (databases closed, a volume that cannot be read) stops
            // nothing: it is reported and the next check comes a minute later.
            Log::log(STATS_MODULE, e);
            continue;
        }
        good = false;
        Log::log(LogLevel::Warning, STATS_MODULE,
                 fi18n(item.text, ByteSize(freeSpace).toString(2, true), volume.getPathname().string()));
    }
    return good;
}

} // namespace zt
