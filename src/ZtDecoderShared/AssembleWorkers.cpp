#include "ZtDecoderShared/AssembleWorkers.h"

#include "ZtUtils/Threads/ThreadPipeline.h"

namespace zt {

AssembleWorkers::AssembleWorkers(CaptureMode mode) : _mode(mode) {}

// The pool manager, which goes first, deletes whatever threads are still its own.
AssembleWorkers::~AssembleWorkers() = default;

void AssembleWorkers::allocate(PacketParseWorkers* parseWorkers, std::size_t count)
{
    ZtAssert(_threads.empty());
    _works.clear();
    for (std::size_t i = 0; i < count; ++i) {
        auto work = std::make_unique<PacketAssembleWork>(static_cast<uint32_t>(i), _mode);
        work->setFastShutdown(&_fastShutdown);
        if (i == 0) {
            work->setParseWorkers(parseWorkers);
        }
        _works.push_back(std::move(work));
    }
}

void AssembleWorkers::createThreads(PipelinePoolManager& manager, int assemblerNode, int sortNode)
{
    _manager = &manager;
    for (auto& work : _works) {
        WorkThread* thread = manager.createThread(*work, assemblerNode, false, false);
        thread->setSleepTime(1);
        _threads.push_back(thread);
    }
    for (WorkUnit* sort : {static_cast<WorkUnit*>(&_packetSort), static_cast<WorkUnit*>(&_sessionSort)}) {
        WorkThread* thread = manager.createThread(*sort, sortNode, false, false);
        thread->setSleepTime(1);
        _threads.push_back(thread);
    }
}

void AssembleWorkers::deleteThreads(PipelinePoolManager& manager)
{
    for (WorkThread* thread : _threads) {
        manager.removeThread(thread);
        delete thread;
    }
    _threads.clear();
}

void AssembleWorkers::stopAssemblerThreads(PipelinePoolManager& manager)
{
    if (!_works.empty()) {
        manager.stopWorkThread(*_works.front());
    }
}

void AssembleWorkers::stopPacketSortThread(PipelinePoolManager& manager)
{
    manager.stopWorkThread(_packetSort);
}

void AssembleWorkers::stopSessionSortThread(PipelinePoolManager& manager)
{
    manager.stopWorkThread(_sessionSort);
}

PacketAssembleWork::ParseQueueStats AssembleWorkers::getParseQueueStats() const
{
    PacketAssembleWork::ParseQueueStats total;
    for (auto const& work : _works) {
        total += work->getParseQueueStats();
    }
    if (_manager != nullptr) {
        total.assembledQueued = _manager->size(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED);
    }
    return total;
}

} // namespace zt
