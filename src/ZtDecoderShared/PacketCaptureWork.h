#pragma once

// The capture stage: one per capture device or receive queue. It pulls frames and log events
// out of its device into packet pages, decodes each one into a parse-output record on a
// companion page, applies the network rules and hands the page pair to its assembler.

#include "ZtDecoderShared/CaptureDevice.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtUtils/Performance.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zt {

class PacketData;
class PacketDecoder;
struct PacketParseOutput;
class RulesEngine;
class TokenValues;
class WorkThread;

class PacketCaptureWork : public PcsWork {
public:
    /// Capture modes of the decoder (the values of `zt::CaptureMode`).
    static constexpr std::uint32_t MODE_NETWORK = 1;
    static constexpr std::uint32_t MODE_LOGS = 2;
    /// Packet actions every packet carries unless a rule decides otherwise: keep, assemble,
    /// application meta, network meta.
    static constexpr std::uint32_t DEFAULT_ACTIONS = 0x65;

    /// `nextPipeline`: the input pipeline of the assembler that receives the pages.
    explicit PacketCaptureWork(std::uint32_t nextPipeline);
    ~PacketCaptureWork() override;

    // Set by the capture workers before the stage thread starts (not locked).
    void select(InterfaceInfo const& info, std::shared_ptr<CaptureDevice> device);
    std::pair<std::string, std::string> getSelected() const;
    std::string const& deviceName() const;
    std::string const& interfaceName() const;
    std::shared_ptr<CaptureDevice> captureDevice() const { return _device; }
    InterfaceInfo const& interfaceInfo() const { return _interface; }
    /// Also while the stage runs: a setting change hands the running decoder new parameters.
    void setParameters(std::string const& parameters)
    {
        std::lock_guard<std::mutex> const lock(_parametersMutex);
        _deviceParameters = parameters;
    }
    /// The names of all interfaces of all devices, in registry order.
    void setInterfaceNameMap(std::vector<std::string> const& names) { _interfaceNameMap = names; }
    void setImport(bool import) { _import = import; }
    bool isImport() const { return _import; }
    /// Drain on stop: the flush steps complete only once the device buffer is empty.
    void flushPipeline(bool flush) { _flushPipeline = flush; }
    void setRSSQueue(CaptureDeviceInfo::RSSQueueDef const& queue) { _rssQueue = queue; }
    CaptureDeviceInfo::RSSQueueDef const& rssQueue() const { return _rssQueue; }
    /// MODE_NETWORK or MODE_LOGS.
    void setCaptureMode(std::uint32_t mode) { _captureMode = mode; }
    void setCaptureMode(CaptureMode mode) { _captureMode = std::uint32_t(mode); }
    std::uint32_t captureMode() const { return _captureMode; }

    // Settings through state entries: any thread, after init; applied at the next sync.
    void setBufferSize(std::uint32_t megabytes);
    void setLibpcapFilter(std::string const& filter);
    void setCorruptPackets(bool corrupt);
    void setSuppressWarningLogs(bool suppress);
    void setNetRules(std::vector<std::string> const& rules);
    void getNetRules(std::vector<std::string>& rules) const;

    // Statistics of the last sync (the live counters before init); any thread.
    void stats(std::uint64_t& received, std::uint64_t& dropped, std::uint64_t& kept, std::uint64_t& filtered,
               std::uint64_t& filteredBytes, std::uint32_t& averageSize, std::uint64_t& totalBytes,
               std::uint64_t& headerBytes, std::uint64_t& payloadBytes, std::uint64_t& protobufBytes,
               std::uint32_t& freePages);
    /// Megabits per second and packets per second, current and maximum.
    void statsRate(std::uint32_t& mbs, std::uint32_t& mbsMaximum, std::uint32_t& packets,
                   std::uint32_t& packetsMaximum);
    void resetMaxStats();

    /// The thread that runs the stage; kept for the capture system.
    void setWorkThread(WorkThread* thread) { _workThread = thread; }
    WorkThread* workThread() const { return _workThread; }

    /// True when the rule list is a single plain keep rule: pages go straight to the packet write pipeline.
    bool directWrite() const { return _directWrite; }
    bool rulesEnabled() const { return _rulesEnabled; }

    void start() override;
    void interrupt() override;
    void flush() override;
    bool flushStep() override;
    void stop() override;
    std::uint32_t work(MemPage* page) override;
    void sync() override;
    void doInit(StateManager* state) override;

private:
    /// The state manager once initialised; setters before init throw.
    StateManager& state() const;
    void openAdaptor();
    void loadRules();
    void loadLibpcapFilter();
    void publishStats();
    void setRules(std::uint64_t handle, std::vector<std::string> const& rules);
    void getRules(std::uint64_t handle, std::vector<std::string>& rules) const;
    void readRules(std::uint64_t handle, std::vector<std::string>& rules, bool clear) const;
    std::uint32_t runPass(MemPage* packetPage, MemPage* outputPage);
    /// Decodes one packet, runs the mode check and the network rules.
    void decodeAndDecide(PacketData& packet, PacketParseOutput& output, bool& keep, std::uint32_t& actions,
                         bool& control);
    void applyRules(PacketData& packet, TokenValues const& values, bool& keep, std::uint32_t& actions);
    void handOn(MemPage* packetPage, MemPage* outputPage);
    /// Gives the pair back to the capture pipeline after a pass failed; never throws.
    void returnPages(MemPage* packetPage, MemPage* outputPage) noexcept;
    void checkInvariant(MemPage const& packetPage, MemPage const& outputPage) const;
    void flushOwnPipeline();
    static void raiseMaximum(std::atomic<std::int64_t>& maximum, std::int64_t value);

    // State entry handles.
    std::uint64_t _hBuffer = 0;
    std::uint64_t _hAdapter = 0;
    std::uint64_t _hDropped = 0;
    std::uint64_t _hReceived = 0;
    std::uint64_t _hTotalBytes = 0;
    std::uint64_t _hHeaderBytes = 0;
    std::uint64_t _hPayloadBytes = 0;
    std::uint64_t _hAverageSize = 0;
    std::uint64_t _hMbsCurrent = 0;
    std::uint64_t _hMbsMaximum = 0;
    std::uint64_t _hPacketsCurrent = 0;
    std::uint64_t _hPacketsMaximum = 0;
    std::uint64_t _hFreePages = 0;
    std::uint64_t _hLibpcapFilter = 0;
    std::uint64_t _hCorruptPackets = 0;
    std::uint64_t _hSuppressWarnings = 0;

    std::atomic<std::int64_t> _maxMbs{0};
    std::atomic<std::int64_t> _maxPackets{0};

    // Since start.
    std::uint64_t _packets = 0;
    std::uint64_t _bytes = 0;
    std::uint64_t _headerBytes = 0;
    std::uint64_t _payloadBytes = 0;
    // Since the last sync; 64 bits so that a long interval at line rate cannot wrap the average.
    std::uint64_t _intervalBytes = 0;
    std::uint64_t _intervalPackets = 0;

    AmountPerSec _averageSize{10};
    AmountPerSec _mbs{10};
    AmountPerSec _packetRate{10};

    InterfaceInfo _interface;
    std::shared_ptr<CaptureDevice> _device;
    bool _import = false;
    std::vector<std::int32_t> _adapterMap;
    std::vector<std::string> _interfaceNameMap;

    std::unique_ptr<PacketDecoder> _decoder;
    std::unique_ptr<RulesEngine> _rules;

    std::uint64_t _hKeep = 0;
    std::uint64_t _hFilter = 0;
    std::uint64_t _hFilterBytes = 0;
    std::uint64_t _hProtobufBytes = 0;
    std::uint64_t _hNetRules = 0;
    std::uint64_t _hPacketsPerPage = 0;

    std::uint64_t _kept = 0;
    std::uint64_t _filtered = 0;
    std::uint64_t _filteredBytes = 0;
    std::uint64_t _protobufBytes = 0;

    bool _rulesEnabled = false;
    std::uint64_t _pagesSent = 0;
    std::uint32_t _captureMode = MODE_NETWORK;
    bool _corruptPackets = false;
    bool _suppressWarnings = false;
    WorkThread* _workThread = nullptr;
    CaptureDeviceInfo::RSSQueueDef _rssQueue;
    bool _flushPipeline = false;
    bool _directWrite = false;
    mutable std::mutex _parametersMutex;
    std::string _deviceParameters;
    bool _adapterOpen = false;
    std::atomic<bool> _initialised{false};
};

} // namespace zt
