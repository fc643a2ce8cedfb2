#pragma once

// Every assembler of the capture system, their shared state, and the packet and session sort
// stages that follow them. The capture system creates the assemblers, starts and stops their
// threads, pushes settings into them and sums their statistics through this class.

#include "ZtDecoderShared/AssemblerSharedState.h"
#include "ZtDecoderShared/PacketAssembleWork.h"
#include "ZtDecoderShared/PacketSortWork.h"
#include "ZtDecoderShared/SessionSortWork.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zt {

class AssemblerDatabase;
class PacketParseWorkers;
class PipelinePoolManager;
class WorkThread;

class AssembleWorkers {
public:
    using WorkList = std::vector<std::unique_ptr<PacketAssembleWork>>;

    explicit AssembleWorkers(CaptureMode mode = CaptureMode::NETWORK);
    ~AssembleWorkers();
    AssembleWorkers(AssembleWorkers const&) = delete;
    AssembleWorkers& operator=(AssembleWorkers const&) = delete;

    /// Replaces the assemblers by `count` new ones; only the first is linked to the parse workers.
    /// The caller deletes the old threads first and creates new ones afterwards.
    void allocate(PacketParseWorkers* parseWorkers, std::size_t count);
    std::size_t size() const { return workers()->size(); }
    PacketAssembleWork& getWork(std::size_t index) { return *workers()->at(index); }

    void setMaxPacketsPerPage(uint32_t packets) { _shared._maxPacketsPerPage = packets; }
    uint32_t getMaxPacketsPerPage() const { return _shared._maxPacketsPerPage; }
    void setDisablePacketWrites(bool disable) { _shared._disablePacketWrites = disable; }
    /// Once per process.
    void setPoolSizes(AssemblerPoolSizes const& sizes);
    /// The first packet id follows the newest stored packet; may be repeated.
    void setDatabase(AssemblerDatabase* database);
    AssemblerDatabase* getDatabase() const { return _shared._database; }
    AssemblerSharedState& getSharedState() { return _shared; }

    PacketSortWork& getPacketSortWork() { return *_packetSort; }
    SessionSortWork& getSessionSortWork() { return *_sessionSort; }

    void createThreads(PipelinePoolManager& manager, int assemblerNode, int sortNode);
    /// All assembler threads, one after another in index order, each flushed before the next.
    void stopAssemblerThreads(PipelinePoolManager& manager);
    void stopPacketSortThread(PipelinePoolManager& manager);
    void stopSessionSortThread(PipelinePoolManager& manager);
    /// Takes the threads of the assemblers and sort stages out of the manager and destroys them.
    void deleteThreads(PipelinePoolManager& manager);

    void setTimeout(uint32_t packetTimeout, uint32_t sessionTimeout);
    void setSessionSize(uint32_t minimum, uint32_t maximum);
    void setSessionFlush(uint32_t mode);
    void setParseAfterTcpClose(bool on);
    void setParseBlowOffValve(bool on);
    void setFastShutdown(bool fast);
    void setNetFlowCollector(std::string const& host, uint16_t port);
    void resetMaxStats();

    /// Sums over the assemblers (the packet time span is the largest); any thread.
    AssembleStats getStatsAssem() const;
    AssembleRateStats getStatsRate() const;
    PacketAssembleWork::ParseQueueStats getParseQueueStats() const;

private:
    std::shared_ptr<WorkList const> workers() const { return std::atomic_load(&_workers); }
    template <class Call>
    void forEach(Call const& call) const
    {
        for (auto const& work : *workers()) {
            call(*work);
        }
    }

    AssemblerSharedState _shared;
    std::unique_ptr<PacketSortWork> _packetSort;
    std::unique_ptr<SessionSortWork> _sessionSort;
    WorkThread* _packetSortThread = nullptr;
    WorkThread* _sessionSortThread = nullptr;
    std::shared_ptr<WorkList const> _workers;
};

} // namespace zt
