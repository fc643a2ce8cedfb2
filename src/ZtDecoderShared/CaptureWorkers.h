#pragma once

// The registry of capture devices and the owner of the capture stages. Devices are registered once,
// in a fixed order that fixes the adapter lists and the interfaces' global ids; each capture start
// turns the adapter selection into one capture stage per interface and receive queue.

#include "ZtCore/StringParams.h"
#include "ZtDecoderShared/CaptureDevice.h"
#include "ZtDecoderShared/PcsTypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace zt {

class CaptureDeviceImport;
class PacketCaptureWork;
class PipelinePoolManager;

using TlsContextPtr = std::shared_ptr<boost::asio::ssl::context>;

// The statistics of one capture stage.
struct CaptureWorkerStats {
    std::uint64_t received = 0;
    std::uint64_t dropped = 0;
    std::uint64_t kept = 0;
    std::uint64_t filtered = 0;
    std::uint64_t filteredBytes = 0;
    std::uint32_t avgSize = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t headerBytes = 0;
    std::uint64_t payloadBytes = 0;
    std::uint64_t protobufBytes = 0;
    std::uint32_t captureQueue = 0;

    friend bool operator==(CaptureWorkerStats const&, CaptureWorkerStats const&) = default;
};

// An interface's configuration and statistics folder name: blanks and "/" become "_".
std::string make_interface_folder_name(std::string const& interfaceName);

// (device name, interface name) of an adapter name: "device,interface[ (bpf)]", or
// "device,x,interface"; both empty when the text has no comma.
std::pair<std::string, std::string> splitInterfaceString(std::string const& text);

class CaptureWorkers {
public:
    struct InterfaceConfig {
        StringParams parameters;
        std::uint16_t queueCount = 1;
    };
    // Keyed by (device name, interface folder name).
    using Configs = std::map<std::pair<std::string, std::string>, InterfaceConfig>;
    using InterfaceStats = std::map<std::pair<std::string, std::string>, CaptureWorkerStats>;
    using Workers = std::vector<std::unique_ptr<PacketCaptureWork>>;

    // Registers every device of the system.
    explicit CaptureWorkers(TlsContextPtr tlsContext);
    // Registers exactly these devices, in this order.
    explicit CaptureWorkers(std::vector<CaptureDevicePtr> devices);
    ~CaptureWorkers();
    CaptureWorkers(CaptureWorkers const&) = delete;
    CaptureWorkers& operator=(CaptureWorkers const&) = delete;

    // Registry.
    std::vector<CaptureDevicePtr> const& getDeviceList() const { return _devices; }
    void getDevices(std::vector<CaptureDeviceInfo*>& devices, bool visibleOnly) const;
    // Adapter names of every interface of the devices getDevices yields.
    std::vector<std::string> interfaces(bool visibleOnly) const;
    std::optional<InterfaceInfo> findInterfaceByName(std::string const& deviceName,
                                                     std::string const& interfaceName) const;
    std::weak_ptr<CaptureDevice> pcapStreamerDevice() const { return _pcapStreamer; }
    // The device of the import stage; empty when capture does not run on it.
    std::shared_ptr<CaptureDeviceImport> importDevice() const;
    // Sets the registered import device's log-decoder flag (the service runs as a log decoder).
    void setLogDecoder(bool logDecoder);

    // Selection and binding. The import stage always exists and comes first.
    void setAdapters(std::string const& selection, PCS::AssemblerThreading threading, Configs const& configs);
    static std::set<std::string> SplitAdapterSelectionString(std::string const& selection);
    std::vector<std::pair<std::string, std::string>> getActiveAdapters() const;
    // 1 without stages, else the highest input pipeline among the stages minus 4.
    std::uint32_t getAssemblerCount() const;
    std::size_t sizeExcludingImport() const;
    Workers::const_iterator begin() const { return _workers.begin(); }
    Workers::const_iterator end() const { return _workers.end(); }
    std::size_t size() const { return _workers.size(); }

    // Settings forwarded to every stage; called while capture starts, before the stage threads run.
    void flushPipeline(bool flush);
    void setBufferSize(std::uint32_t megabytes);
    void setParameters(std::string const& parameters);
    void setNetRules(std::vector<std::string> const& rules);
    void setLibpcapFilter(std::string const& filter);
    void setCorruptPackets(bool corrupt);
    void setSuppressWarningLogs(bool suppress);
    // Each stage whose interface has parameters of its own gets them in place of the general ones.
    void setConfigItems(Configs const& configs);

    // Statistics; the totals and the per-interface map keep the last capture's figures until resetStats.
    void resetStats();
    void resetMaxStats();
    void stats(std::uint64_t& received, std::uint64_t& dropped, std::uint64_t& kept, std::uint64_t& filtered,
               std::uint64_t& filteredBytes, std::uint32_t& avgSize, std::uint64_t& totalBytes,
               std::uint64_t& headerBytes, std::uint64_t& payloadBytes, std::uint64_t& protobufBytes,
               std::uint32_t& captureQueue);
    void statsRate(std::uint32_t& captureRate, std::uint32_t& captureRateMax, std::uint32_t& packetRate,
                   std::uint32_t& packetRateMax);
    InterfaceStats stats();

    // Stopping: the capture threads first, the stages last.
    void stopThreads(PipelinePoolManager& manager);
    void clearWorkers();

private:
    struct Totals {
        CaptureWorkerStats counters;
        std::uint32_t captureRate = 0;
        std::uint32_t captureRateMax = 0;
        std::uint32_t packetRate = 0;
        std::uint32_t packetRateMax = 0;
    };

    void select(std::string const& deviceName, std::string const& interfaceName,
                std::vector<std::string>& usedDevices, bool import, PCS::AssemblerThreading threading,
                Configs const& configs);
    std::unique_ptr<PacketCaptureWork> makeStage(InterfaceInfo const& info, CaptureDevicePtr device,
                                                 std::uint32_t pipeline, unsigned queueIndex) const;
    // Callers hold _mutex.
    void updateStats();
    void updateRateStats();
    void updateInterfaceStats();
    template <class Device, class... Args>
    std::shared_ptr<Device> instantiateCaptureDevice(Args&&... args);

    Workers _workers;
    mutable std::mutex _mutex;
    std::vector<CaptureDevicePtr> _devices;
    std::weak_ptr<CaptureDevice> _pcapStreamer;
    Totals _totals;
    InterfaceStats _interfaceStats;
};

} // namespace zt
