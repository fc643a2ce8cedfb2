#pragma once

// The decoder's processing machine: the packet and session page pools with their numbered
// pipelines, every stage work that moves pages between them, and the threads that run them.
// The decoder object sets it up once and starts and stops it with each capture run.

#include "ZtCore/LogLevel.h"
#include "ZtDecoderShared/DataCollectionMap.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace boost::asio {
class io_context;
namespace ssl {
class context;
}
} // namespace boost::asio

namespace zt {

class AssembleWorkers;
class CaptureWorkers;
class CollectionIdWork;
class DecoderPacketExportWork;
class DecoderSessionExportWork;
class PacketParseWorkers;
class PacketWriteWork;
class PipedBoostProcess;
class ProcessReadWork;
class ProcessWriteWork;
class SessionCorrelateWork;
class SessionIdWork;
class SessionIndexWork;
class SessionStreamWork;
class SessionWriteWork;
class StringParams;
struct CaptureOptions;

using ExternalProcessList = std::vector<std::unique_ptr<PipedBoostProcess>>;

/// The status line of the drop diagnosis: every pipeline's waiting pages, packet pool first.
/// Begins "Packet drops encountered" at warning level and "PCS status" otherwise.
std::string PrintPipelineSizes(std::vector<uint32_t> const& packetSizes, std::vector<uint32_t> const& sessionSizes,
                               LogLevel level);

/// One hosted process per entry that names its "cmd", built with its 1-based position in the list.
std::shared_ptr<ExternalProcessList> createExternalProcessList(std::vector<StringParams> const& processes,
                                                               boost::asio::io_context& read,
                                                               boost::asio::io_context& write);

class PacketCaptureSystem {
public:
    /// The NUMA node of each pool and of each kind of pipeline thread; -1 binds nothing.
    struct NUMABindings {
        /// What the host tells about NUMA.
        struct Host {
            bool available = false;
            int32_t highestNode = 0;
            /// The node of a network interface; may throw zt::Exception.
            std::function<int(std::string const&)> interfaceNode;

            static Host current();
        };

        /// The host's facts and -1 everywhere else.
        NUMABindings();
        /// Built from a "numa.bindings" text such as "pp=0 sp=0 cw=0 pw=1" and the name of the
        /// selected capture interface, whose node "default" takes.
        NUMABindings(std::string const& interfaceName, CaptureMode mode, std::string const& params);
        NUMABindings(Host const& host, std::string const& interfaceName, CaptureMode mode,
                     std::string const& params);

        bool numaAvailable = false;
        int32_t highestNode = 0;
        int32_t packetPool = -1;
        int32_t sessionPool = -1;
        int32_t captureWorks = -1;
        int32_t assemblerWorks = -1;
        int32_t packetExportWork = -1;
        int32_t packetWriteWork = -1;
        int32_t sessionWriteWork = -1;
        int32_t sessionIdWork = -1;
        int32_t sessionCorrelateWork = -1;
        int32_t sessionIndexWork = -1;
        int32_t sessionStreamWork = -1;
        int32_t sessionExportWork = -1;
        int32_t parseWorks = -1;
        int32_t collectionIdWork = -1;
        int32_t sortWorks = -1;
        int32_t processWriteWork = -1;
        int32_t processReadWork = -1;

    private:
        void build(Host const& host, std::string const& interfaceName, CaptureMode mode, std::string const& params);
    };

    PacketCaptureSystem(std::shared_ptr<boost::asio::ssl::context> tls, CaptureMode mode,
                        std::string const& contentPath);
    /// With the given capture workers in place of those of every device of the system.
    PacketCaptureSystem(std::unique_ptr<CaptureWorkers> captureWorkers, CaptureMode mode,
                        std::string const& contentPath);
    virtual ~PacketCaptureSystem();
    PacketCaptureSystem(PacketCaptureSystem const&) = delete;
    PacketCaptureSystem& operator=(PacketCaptureSystem const&) = delete;

    /// Stores the sizes (page sizes given in KiB) and creates the stage threads; no pool yet.
    virtual void init(unsigned int parseThreads, unsigned int packetPages, unsigned int packetPageSizeKiB,
                      unsigned int sessionPages, unsigned int sessionPageSizeKiB);
    /// Sizes, checks and builds the pools and pipelines for `assemblers` assemblers; later calls
    /// keep the pools, add pipelines for new assemblers and reset both pools.
    void allocate(std::size_t assemblers);
    /// Every page back into pipeline 0 of its pool.
    void deallocate();
    /// Both pools in bytes.
    uint64_t getPoolsMemoryRequirement() const;
    /// Pages waiting in "procwrite" and in "procread".
    std::pair<uint32_t, uint32_t> getProcStats() const;

    void setNumaBindings(std::string const& params, std::string const& interfaceName);
    NUMABindings const& getNumaBindings() const { return _numaBindings; }

    void setErrorCallback(std::function<void(std::string const&)> callback);
    void setSyncInterval(unsigned int ms);
    void setSuppressWarningLogs(bool suppress);
    void updateWorkersCollectionMap(DataCollectionMap const& collections);

    void createThreads();
    /// Starts a capture run. A start that fails undoes what it did and leaves the system stopped.
    void start(CaptureOptions const& options);
    /// Stops the running capture; returns when every capture, assembler and stage thread has
    /// ended. Stops never overlap, and a stop of a stopped system does nothing.
    void stop(bool fast);

    bool started() const;
    uint32_t threads() const { return _manager->threads(); }
    time_t getStartTime() const { return _startTime; }
    CaptureMode getCaptureMode() const { return _mode; }
    bool allocated() const { return _allocated; }
    unsigned int parseThreads() const { return _parseThreads; }

    CaptureWorkers& getCaptureWorkers() { return *_captureWorkers; }
    AssembleWorkers& getAssembleWorkers() { return *_assembleWorkers; }
    PacketParseWorkers& getParseWorkers() { return *_parseWorkers; }
    SessionIdWork& getSessionIdWork() { return *_sessionIdWork; }
    CollectionIdWork& getCollectionIdWork() { return *_collectionIdWork; }
    PacketWriteWork& getPacketWriteWork() { return *_packetWriteWork; }
    DecoderPacketExportWork& getPacketExportWork() { return *_packetExportWork; }
    SessionCorrelateWork& getSessionEvalWork() { return *_sessionCorrelateWork; }
    SessionWriteWork& getSessionWriteWork() { return *_sessionWriteWork; }
    SessionIndexWork& getSessionIndexWork() { return *_sessionIndexWork; }
    SessionStreamWork& getSessionStreamWork() { return *_sessionStreamWork; }
    DecoderSessionExportWork& getSessionExportWork() { return *_sessionExportWork; }
    ProcessWriteWork& getProcessWriteWork() { return *_processWriteWork; }
    ProcessReadWork& getProcessReadWork() { return *_processReadWork; }
    PipelinePoolManager& getPoolManager() { return *_manager; }

    /// When capture drops packets: names the first pipeline that holds more than its share of its
    /// pool and logs every pipeline's fill, at most once a minute.
    void whyAmIDropping() const;
    /// The same with the tick count (milliseconds) given.
    void whyAmIDropping(uint32_t tick) const;
    /// One diagnosis, unconditionally; nothing while the pools do not exist.
    void logDropDiagnostics() const;

    /// Assembled sessions queued for parse, parsed sessions queued for the assembler, sessions in
    /// parse, packet pages waiting on parse, sessions in the assemblers' return pipelines.
    std::vector<uint32_t> getParseQueueStats();

    /// The automatic parse thread count for a host with `cpus` processors of which `irqCpus`
    /// are reserved for interrupts: at least 1.
    static uint32_t automaticParseThreads(uint32_t cpus, uint32_t irqCpus);

private:
    void createCaptureThreads();
    void deleteCaptureThreads();
    void initAdapterTable(bool empty);
    void initNetFlowCapture();
    void addPacketPool();
    void addSessionPool();
    void checkPageSizes() const;
    /// The node of a binding, or -1 on a host without NUMA.
    int32_t node(int32_t bound) const;
    /// The steps of a stop, each run even when an earlier one failed; rethrows the first failure.
    void stopAll(bool fast);

    std::unique_ptr<CaptureWorkers> _captureWorkers;
    std::unique_ptr<AssembleWorkers> _assembleWorkers;
    std::unique_ptr<PacketParseWorkers> _parseWorkers;
    std::unique_ptr<SessionIdWork> _sessionIdWork;
    std::unique_ptr<CollectionIdWork> _collectionIdWork;
    std::unique_ptr<PacketWriteWork> _packetWriteWork;
    std::unique_ptr<DecoderPacketExportWork> _packetExportWork;
    std::unique_ptr<SessionCorrelateWork> _sessionCorrelateWork;
    std::unique_ptr<SessionWriteWork> _sessionWriteWork;
    std::unique_ptr<SessionIndexWork> _sessionIndexWork;
    std::unique_ptr<SessionStreamWork> _sessionStreamWork;
    std::unique_ptr<DecoderSessionExportWork> _sessionExportWork;
    std::unique_ptr<ProcessWriteWork> _processWriteWork;
    std::unique_ptr<ProcessReadWork> _processReadWork;
    std::unique_ptr<PipelinePoolManager> _manager;
    bool _allocated = false;
    bool _threadsCreated = false;
    unsigned int _parseThreads = 0;
    uint32_t _packetPages = 0;
    uint32_t _packetPageSize = 0;
    uint32_t _sessionPages = 0;
    uint32_t _sessionPageSize = 0;
    time_t _startTime = 0;
    CaptureMode _mode;
    NUMABindings _numaBindings;
    /// Serialises start and stop: an error-driven stop and a stop from the node may come at once.
    std::mutex _runMutex;
    /// Set from the first step of a start until its stop completed.
    bool _running = false;
    std::vector<std::string> _adapterTable;
    mutable std::mutex _dropMutex;
    /// Tick of the last drop diagnosis; 0 before the first.
    mutable uint32_t _lastDropDiagnosis = 0;
};

} // namespace zt
