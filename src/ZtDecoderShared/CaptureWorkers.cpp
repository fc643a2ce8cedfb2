#include "ZtDecoderShared/CaptureWorkers.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceImport.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceNull.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceSyslog.h"
#include "ZtDecoderShared/PacketCaptureWork.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <algorithm>
#include <limits>
#include <typeinfo>

namespace zt {

namespace {

// The input pipeline of the first assembler; assembler N reads pipeline N + 4.
constexpr std::uint32_t FIRST_ASSEMBLER_PIPELINE = PCS::PACKET_ASSEM_0;

// Splits at every separator, a run of separators counting as one; an empty text, a leading or a
// trailing run each give one empty part.
std::vector<std::string> splitMerged(std::string const& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t const end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = text.find_first_not_of(separator, end);
        if (start == std::string::npos) {
            parts.emplace_back();
            break;
        }
    }
    return parts;
}

void logDelivery(PacketCaptureWork const& stage)
{
    Log::log(LogLevel::Info, "Packet",
             stage.getName() + " will deliver packets to assembler worker " +
                 std::to_string(stage.getNextPipeline() - (FIRST_ASSEMBLER_PIPELINE - 1)));
}

} // namespace

std::string make_interface_folder_name(std::string const& interfaceName)
{
    std::string name = interfaceName;
    std::replace_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == '/'; }, '_');
    return name;
}

std::pair<std::string, std::string> splitInterfaceString(std::string const& text)
{
    std::vector<std::string> const parts = splitMerged(text, ',');
    if (parts.size() < 2)
        return {};
    std::string interfaceName = parts.size() == 2 ? parts[1] : parts[2];
    static std::string const bpf = " (bpf)";
    std::size_t const at = interfaceName.rfind(bpf);
    if (at != std::string::npos)
        interfaceName.erase(at, bpf.size());
    return {parts[0], interfaceName};
}

template <class Device, class... Args>
std::shared_ptr<Device> CaptureWorkers::instantiateCaptureDevice(Args&&... args)
{
    try {
        auto device = std::make_shared<Device>(std::forward<Args>(args)...);
        _devices.push_back(device);
        return device;
    } catch (Exception const& e) {
        Log::log(e);
    } catch (std::exception const&) {
        std::string const type = typeid(Device).name();
        Log::log(LogLevel::Warning, type, fi18n("Failed to load %1% because of general exception", type));
    }
    return {};
}

CaptureWorkers::CaptureWorkers(TlsContextPtr tlsContext)
{
    // Registry order fixes the adapter lists and the global interface ids; the devices that this
    // build lacks simply leave no gap.
    instantiateCaptureDevice<CaptureDeviceNull>();
    instantiateCaptureDevice<CaptureDeviceImport>();
    instantiateCaptureDevice<modules::CaptureDeviceSyslog>(std::move(tlsContext));
}

CaptureWorkers::CaptureWorkers(std::vector<CaptureDevicePtr> devices) : _devices(std::move(devices)) {}

CaptureWorkers::~CaptureWorkers() = default;

void CaptureWorkers::getDevices(std::vector<CaptureDeviceInfo*>& devices, bool visibleOnly) const
{
    for (auto const& device : _devices)
        if (!visibleOnly || device->visible())
            devices.push_back(device.get());
}

std::vector<std::string> CaptureWorkers::interfaces(bool visibleOnly) const
{
    std::vector<CaptureDeviceInfo*> devices;
    getDevices(devices, visibleOnly);
    std::vector<std::string> names;
    for (CaptureDeviceInfo const* device : devices)
        for (std::string const& interfaceName : device->interfaces())
            names.push_back(CaptureDeviceInfo::GenerateAdapterName(device->name().c_str(), interfaceName.c_str(),
                                                                   device->bpfSupported()));
    return names;
}

std::optional<InterfaceInfo> CaptureWorkers::findInterfaceByName(std::string const& deviceName,
                                                                 std::string const& interfaceName) const
{
    std::uint32_t globalId = 1;
    for (auto const& device : _devices) {
        std::vector<std::string> const& names = device->interfaces();
        for (std::size_t i = 0; i < names.size(); ++i, ++globalId)
            if (device->name() == deviceName && names[i] == interfaceName)
                return InterfaceInfo(globalId, static_cast<std::uint32_t>(i + 1), deviceName, interfaceName, device);
    }
    return std::nullopt;
}

std::shared_ptr<CaptureDeviceImport> CaptureWorkers::importDevice() const
{
    // Under the lock: an importer may ask while an error-driven stop clears the stages.
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto const& stage : _workers) {
        auto const [deviceName, interfaceName] = stage->getSelected();
        auto device = stage->captureDevice();
        if ((deviceName == CaptureDeviceImport::IMPORT_NAME || interfaceName == CaptureDeviceImport::IMPORT_DESC) &&
            device)
            return std::dynamic_pointer_cast<CaptureDeviceImport>(device);
    }
    return {};
}

void CaptureWorkers::setLogDecoder(bool logDecoder)
{
    for (auto const& device : _devices)
        if (auto import = std::dynamic_pointer_cast<CaptureDeviceImport>(device))
            import->setLogDecoder(logDecoder);
}

void CaptureWorkers::setAdapters(std::string const& selection, PCS::AssemblerThreading threading,
                                 Configs const& configs)
{
    if (selection.empty())
        ThrowException(Exception(fi18n("At least one adapter must be selected"), "", 1), __PRETTY_FUNCTION__,
                       __LINE__);
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> usedDevices;
    select(CaptureDeviceImport::IMPORT_NAME, CaptureDeviceImport::IMPORT_DESC, usedDevices, true, threading, configs);
    for (std::string const& entry : SplitAdapterSelectionString(selection)) {
        auto const [deviceName, interfaceName] = splitInterfaceString(entry);
        select(deviceName, interfaceName, usedDevices, false, threading, configs);
        Log::log(LogLevel::Debug, "Decoder", fi18n("Added capture device '%1%'", entry));
    }
    std::vector<std::string> nameMap;
    for (auto const& device : _devices)
        nameMap.insert(nameMap.end(), device->interfaces().begin(), device->interfaces().end());
    for (auto const& stage : _workers)
        stage->setInterfaceNameMap(nameMap);
}

std::unique_ptr<PacketCaptureWork> CaptureWorkers::makeStage(InterfaceInfo const& info, CaptureDevicePtr device,
                                                             std::uint32_t pipeline, unsigned queueIndex) const
{
    auto stage = std::make_unique<PacketCaptureWork>(pipeline);
    stage->select(info, std::move(device));
    // Named after binding, which gives every stage of an interface the same name: the queue index
    // keeps the threads of one interface's receive queues apart in thread names and log lines.
    stage->setName("Capture worker for " + info.interfaceName() + " rx " + std::to_string(queueIndex));
    logDelivery(*stage);
    return stage;
}

void CaptureWorkers::select(std::string const& deviceName, std::string const& interfaceName,
                            std::vector<std::string>& usedDevices, bool import, PCS::AssemblerThreading threading,
                            Configs const& configs)
{
    if (_devices.empty())
        ThrowException(Exception(fi18n("No devices loaded"), "", 1), __PRETTY_FUNCTION__, __LINE__);
    std::optional<InterfaceInfo> const info = findInterfaceByName(deviceName, interfaceName);
    if (!info) {
        _workers.clear();
        ThrowException(LogicError(fi18n("The interface %1% was not found", interfaceName), "Packet", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    for (auto const& stage : _workers)
        if (stage->deviceName() == deviceName && stage->interfaceName() == interfaceName)
            return;

    bool const perThread = threading == PCS::ASSEMBLER_PER_CAPTURE_THREAD;
    std::uint32_t const pipeline = FIRST_ASSEMBLER_PIPELINE +
                                   (perThread && !import ? static_cast<std::uint32_t>(sizeExcludingImport()) : 0);
    CaptureDevicePtr const registered = info->device();
    bool const firstOfDevice = std::find(usedDevices.begin(), usedDevices.end(), deviceName) == usedDevices.end();
    if (firstOfDevice)
        usedDevices.push_back(deviceName);
    auto stage = makeStage(*info, firstOfDevice ? registered : cloneSharingSecrets(*registered), pipeline, 0);
    stage->setImport(import);
    PacketCaptureWork& first = *stage;
    _workers.push_back(std::move(stage));

    auto const config = configs.find({deviceName, make_interface_folder_name(interfaceName)});
    if (config == configs.end() || config->second.queueCount <= 1)
        return;
    std::uint16_t const queues = config->second.queueCount;
    if (!registered->rssSupported()) {
        Log::log(LogLevel::Warning, "Packet", "Capture Device " + deviceName + " does not support RSS");
        return;
    }
    first.setRSSQueue({queues, 0});
    for (std::uint16_t i = 1; i < queues; ++i) {
        auto queueStage =
            makeStage(*info, cloneSharingSecrets(*registered), first.getNextPipeline() + (perThread ? i : 0), i);
        queueStage->setRSSQueue({queues, i});
        _workers.push_back(std::move(queueStage));
    }
}

std::set<std::string> CaptureWorkers::SplitAdapterSelectionString(std::string const& selection)
{
    std::vector<std::string> const parts = splitMerged(selection, ';');
    return std::set<std::string>(parts.begin(), parts.end());
}

std::vector<std::pair<std::string, std::string>> CaptureWorkers::getActiveAdapters() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::pair<std::string, std::string>> adapters;
    for (auto const& stage : _workers) {
        auto const device = stage->captureDevice();
        ZtAssert(device != nullptr);
        if (device->visible())
            adapters.push_back(stage->getSelected());
    }
    return adapters;
}

std::uint32_t CaptureWorkers::getAssemblerCount() const
{
    if (_workers.empty())
        return 1;
    std::uint32_t highest = 0;
    for (auto const& stage : _workers)
        highest = std::max(highest, stage->getNextPipeline());
    return highest - (FIRST_ASSEMBLER_PIPELINE - 1);
}

std::size_t CaptureWorkers::sizeExcludingImport() const
{
    return static_cast<std::size_t>(
        std::count_if(_workers.begin(), _workers.end(), [](auto const& stage) { return !stage->isImport(); }));
}

void CaptureWorkers::flushPipeline(bool flush)
{
    for (auto const& stage : _workers)
        stage->flushPipeline(flush);
}

void CaptureWorkers::setBufferSize(std::uint32_t megabytes)
{
    for (auto const& stage : _workers)
        stage->setBufferSize(megabytes);
}

void CaptureWorkers::setParameters(std::string const& parameters)
{
    for (auto const& stage : _workers)
        stage->setParameters(parameters);
}

void CaptureWorkers::setNetRules(std::vector<std::string> const& rules)
{
    for (auto const& stage : _workers)
        stage->setNetRules(rules);
}

void CaptureWorkers::setLibpcapFilter(std::string const& filter)
{
    for (auto const& stage : _workers)
        stage->setLibpcapFilter(filter);
}

void CaptureWorkers::setCorruptPackets(bool corrupt)
{
    for (auto const& stage : _workers)
        stage->setCorruptPackets(corrupt);
}

void CaptureWorkers::setSuppressWarningLogs(bool suppress)
{
    for (auto const& stage : _workers)
        stage->setSuppressWarningLogs(suppress);
}

void CaptureWorkers::setConfigItems(Configs const& configs)
{
    if (configs.empty())
        return;
    for (auto const& stage : _workers) {
        auto const config = configs.find({stage->deviceName(), make_interface_folder_name(stage->interfaceName())});
        if (config != configs.end() && !config->second.parameters.empty())
            stage->setParameters(config->second.parameters.encode(' '));
    }
}

void CaptureWorkers::resetStats()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _totals = Totals{};
    _interfaceStats.clear();
}

void CaptureWorkers::resetMaxStats()
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto const& stage : _workers)
        stage->resetMaxStats();
}

namespace {

CaptureWorkerStats stageStats(PacketCaptureWork& stage)
{
    CaptureWorkerStats s;
    stage.stats(s.received, s.dropped, s.kept, s.filtered, s.filteredBytes, s.avgSize, s.totalBytes, s.headerBytes,
                s.payloadBytes, s.protobufBytes, s.captureQueue);
    return s;
}

} // namespace

void CaptureWorkers::updateStats()
{
    if (_workers.empty())
        return;
    CaptureWorkerStats sum;
    std::uint64_t averageSum = 0;
    std::uint32_t averaged = 0;
    std::uint32_t queue = std::numeric_limits<std::uint32_t>::max();
    for (auto const& stage : _workers) {
        CaptureWorkerStats const s = stageStats(*stage);
        sum.received += s.received;
        sum.dropped += s.dropped;
        sum.kept += s.kept;
        sum.filtered += s.filtered;
        sum.filteredBytes += s.filteredBytes;
        sum.totalBytes += s.totalBytes;
        sum.headerBytes += s.headerBytes;
        sum.payloadBytes += s.payloadBytes;
        sum.protobufBytes += s.protobufBytes;
        if (s.avgSize != 0) {
            averageSum += s.avgSize;
            ++averaged;
        }
        queue = std::min(queue, s.captureQueue);
    }
    sum.avgSize = averaged ? static_cast<std::uint32_t>(averageSum / averaged) : 0;
    sum.captureQueue = queue;
    _totals.counters = sum;
}

void CaptureWorkers::updateRateStats()
{
    _totals.captureRate = _totals.captureRateMax = _totals.packetRate = _totals.packetRateMax = 0;
    for (auto const& stage : _workers) {
        std::uint32_t rate = 0, rateMax = 0, packets = 0, packetsMax = 0;
        stage->statsRate(rate, rateMax, packets, packetsMax);
        _totals.captureRate += rate;
        _totals.captureRateMax += rateMax;
        _totals.packetRate += packets;
        _totals.packetRateMax += packetsMax;
    }
}

void CaptureWorkers::updateInterfaceStats()
{
    if (_workers.empty())
        return;
    _interfaceStats.clear();
    for (auto const& stage : _workers) {
        auto const device = stage->captureDevice();
        if (!device || !device->configurable())
            continue;
        // The first stage of an interface (receive queue 0) provides its figures.
        _interfaceStats.try_emplace(stage->getSelected(), stageStats(*stage));
    }
}

void CaptureWorkers::stats(std::uint64_t& received, std::uint64_t& dropped, std::uint64_t& kept,
                           std::uint64_t& filtered, std::uint64_t& filteredBytes, std::uint32_t& avgSize,
                           std::uint64_t& totalBytes, std::uint64_t& headerBytes, std::uint64_t& payloadBytes,
                           std::uint64_t& protobufBytes, std::uint32_t& captureQueue)
{
    std::lock_guard<std::mutex> lock(_mutex);
    updateStats();
    CaptureWorkerStats const& t = _totals.counters;
    received = t.received;
    dropped = t.dropped;
    kept = t.kept;
    filtered = t.filtered;
    filteredBytes = t.filteredBytes;
    avgSize = t.avgSize;
    totalBytes = t.totalBytes;
    headerBytes = t.headerBytes;
    payloadBytes = t.payloadBytes;
    protobufBytes = t.protobufBytes;
    captureQueue = t.captureQueue;
}

void CaptureWorkers::statsRate(std::uint32_t& captureRate, std::uint32_t& captureRateMax, std::uint32_t& packetRate,
                               std::uint32_t& packetRateMax)
{
    std::lock_guard<std::mutex> lock(_mutex);
    updateRateStats();
    captureRate = _totals.captureRate;
    captureRateMax = _totals.captureRateMax;
    packetRate = _totals.packetRate;
    packetRateMax = _totals.packetRateMax;
}

CaptureWorkers::InterfaceStats CaptureWorkers::stats()
{
    std::lock_guard<std::mutex> lock(_mutex);
    updateInterfaceStats();
    return _interfaceStats;
}

void CaptureWorkers::stopThreads(PipelinePoolManager& manager)
{
    if (!_workers.empty())
        manager.stopWorkThread(*_workers.front());
}

void CaptureWorkers::clearWorkers()
{
    Workers stages;
    {
        // The last figures stay readable after capture; taken under the lock like every other
        // statistics update, since the statistics thread may read meanwhile.
        std::lock_guard<std::mutex> lock(_mutex);
        updateStats();
        updateRateStats();
        updateInterfaceStats();
        stages = std::move(_workers);
        _workers.clear();
    }
    stages.clear();
}

} // namespace zt
