#pragma once

// The assemblers with their works, and the packet and session sort works that they own.
// Least form: the settings of the full assemblers are kept and not yet used.

#include "ZtDecoderShared/Assembler.h"
#include "ZtDecoderShared/PacketSortWork.h"
#include "ZtDecoderShared/SessionSortWork.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zt {

class AssemblerDatabase;
class PacketParseWorkers;
class PipelinePoolManager;
class WorkThread;

class AssembleWorkers {
public:
    explicit AssembleWorkers(CaptureMode mode);
    ~AssembleWorkers();
    AssembleWorkers(AssembleWorkers const&) = delete;
    AssembleWorkers& operator=(AssembleWorkers const&) = delete;

    std::size_t size() const { return _works.size(); }
    PacketAssembleWork& getWork(std::size_t index) { return *_works.at(index); }
    /// Replaces the assemblers by `count` new ones; only the first is linked to the parse workers.
    void allocate(PacketParseWorkers* parseWorkers, std::size_t count);
    void createThreads(PipelinePoolManager& manager, int assemblerNode, int sortNode);
    /// Takes the threads of the assemblers and sort works out of the manager and destroys them.
    void deleteThreads(PipelinePoolManager& manager);
    void stopAssemblerThreads(PipelinePoolManager& manager);
    void stopPacketSortThread(PipelinePoolManager& manager);
    void stopSessionSortThread(PipelinePoolManager& manager);

    PacketSortWork& getPacketSortWork() { return _packetSort; }
    SessionSortWork& getSessionSortWork() { return _sessionSort; }

    void setMaxPacketsPerPage(uint32_t packets) { _maxPacketsPerPage = packets; }
    uint32_t getMaxPacketsPerPage() const { return _maxPacketsPerPage; }
    void setSessionSize(uint32_t minimum, uint32_t maximum)
    {
        _sessionSizeMin = minimum;
        _sessionSizeMax = maximum;
    }
    void setTimeout(uint32_t packet, uint32_t session)
    {
        _packetTimeout = packet;
        _sessionTimeout = session;
    }
    void setParseAfterTcpClose(bool on) { _parseAfterTcpClose = on; }
    void setParseBlowOffValve(bool on) { _parseBlowOffValve = on; }
    void setSessionFlush(uint32_t flush) { _sessionFlush = flush; }
    void setDatabase(AssemblerDatabase* database) { _database = database; }
    AssemblerDatabase* getDatabase() const { return _database; }
    void setFastShutdown(bool fast) { _fastShutdown = fast; }

    /// The sum over all assemblers.
    PacketAssembleWork::ParseQueueStats getParseQueueStats() const;

private:
    CaptureMode _mode;
    std::vector<std::unique_ptr<PacketAssembleWork>> _works;
    PacketSortWork _packetSort;
    SessionSortWork _sessionSort;
    std::vector<WorkThread*> _threads;
    PipelinePoolManager* _manager = nullptr;
    std::atomic<bool> _fastShutdown{false};
    uint32_t _maxPacketsPerPage = 0;
    uint32_t _sessionSizeMin = 0;
    uint32_t _sessionSizeMax = 0;
    uint32_t _packetTimeout = 0;
    uint32_t _sessionTimeout = 0;
    uint32_t _sessionFlush = 0;
    bool _parseAfterTcpClose = false;
    bool _parseBlowOffValve = false;
    AssemblerDatabase* _database = nullptr;
};

} // namespace zt
