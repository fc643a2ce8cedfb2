#include "ZtDecoderShared/AssembleWorkers.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <boost/format.hpp>

#include <algorithm>
#include <type_traits>

namespace zt {

namespace {

char const* const ASSEMBLE_WORKERS_MODULE = "Packet";

[[noreturn]] void throwAssemblePacket(std::string const& message, char const* function, int line)
{
    ThrowException(Exception(message, ASSEMBLE_WORKERS_MODULE, 1), function, line);
}

/// The sort stages take the shared state once they hold the assemblers back.
template <class Sort>
std::unique_ptr<Sort> makeSortWork(AssemblerSharedState& shared)
{
    if constexpr (std::is_constructible_v<Sort, AssemblerSharedState&>) {
        return std::make_unique<Sort>(shared);
    } else {
        (void)shared;
        return std::make_unique<Sort>();
    }
}

template <class Sort>
void setNextId(Sort& sort, uint64_t id)
{
    if constexpr (requires { sort.setNextPacketId(id); }) {
        sort.setNextPacketId(id);
    } else if constexpr (requires { sort.setNextSessionId(id); }) {
        sort.setNextSessionId(id);
    } else {
        (void)sort;
        (void)id;
    }
}

WorkThread* createPullThread(PipelinePoolManager& manager, WorkUnit& unit, int node)
{
    WorkThread* thread = manager.createThread(unit, node, false, false);
    thread->setSleepTime(1);
    return thread;
}

void deleteThread(PipelinePoolManager& manager, WorkThread*& thread)
{
    if (thread != nullptr) {
        manager.removeThread(thread);
        delete thread;
        thread = nullptr;
    }
}

} // namespace

AssembleWorkers::AssembleWorkers(CaptureMode mode)
    : _packetSort(makeSortWork<PacketSortWork>(_shared)), _sessionSort(makeSortWork<SessionSortWork>(_shared)),
      _workers(std::make_shared<WorkList const>())
{
    _shared._captureMode = mode;
}

// The pool manager, which goes first, deletes whatever threads are still its own.
AssembleWorkers::~AssembleWorkers() = default;

void AssembleWorkers::allocate(PacketParseWorkers* parseWorkers, std::size_t count)
{
    if (count == 0) {
        throwAssemblePacket(fi18n("At least one assembler is required"), __PRETTY_FUNCTION__, __LINE__);
    }
    std::atomic_store(&_workers, std::make_shared<WorkList const>());
    _shared._assemblerCount = 0;
    auto list = std::make_shared<WorkList>();
    list->reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        list->push_back(std::make_unique<PacketAssembleWork>(_shared, static_cast<uint32_t>(i)));
    }
    list->front()->linkParseWorkers(parseWorkers);
    _shared._assemblerCount = static_cast<uint16_t>(count);
    std::atomic_store(&_workers, std::shared_ptr<WorkList const>(std::move(list)));
}

void AssembleWorkers::setPoolSizes(AssemblerPoolSizes const& sizes)
{
    if (_shared._poolSizes.packetPoolRatio > 0) {
        throwAssemblePacket(fi18n("The packet pool ratio can only be set once"), __PRETTY_FUNCTION__, __LINE__);
    }
    if (!(sizes.packetPoolRatio >= AssemblerPoolSizes::MIN_RATIO && sizes.packetPoolRatio <= AssemblerPoolSizes::MAX_RATIO)) {
        throwAssemblePacket(fi18n("The packet pool ratio must be between 10-95%%"), __PRETTY_FUNCTION__, __LINE__);
    }
    if (_shared._poolSizes.sessionPoolSize != 0) {
        throwAssemblePacket(fi18n("Session Pool size can only be set once"), __PRETTY_FUNCTION__, __LINE__);
    }
    _shared._poolSizes = sizes;
}

void AssembleWorkers::setDatabase(AssemblerDatabase* database)
{
    uint64_t const lastPacket = database != nullptr ? database->lastPacketNumber() : 0;
    uint64_t const lastSession = database != nullptr ? database->lastSessionNumber() : 0;
    _shared._packetIdCounter = std::max<uint64_t>(1, lastPacket);
    setNextId(*_packetSort, _shared._packetIdCounter.load());
    setNextId(*_sessionSort, std::max<uint64_t>(1, lastSession));
    Log::log(LogLevel::Info, ASSEMBLE_WORKERS_MODULE,
             boost::format("Setting assembler's first packet ID (%llu)") %
                 static_cast<unsigned long long>(_shared._packetIdCounter.load()));
    _shared._database = database;
}

void AssembleWorkers::createThreads(PipelinePoolManager& manager, int assemblerNode, int sortNode)
{
    _shared.resetForThreads();
    // The sort stage reads the ratio too: both see the same sizes, also when none were set.
    if (manager.getPool(PCS::SESSION_POOL) != nullptr) {
        _shared._poolSizes = _shared._poolSizes.withDefaults(manager.capacity(PCS::SESSION_POOL));
    }
    forEach([&](PacketAssembleWork& work) { work.setWorkThread(createPullThread(manager, work, assemblerNode)); });
    _packetSortThread = createPullThread(manager, *_packetSort, sortNode);
    _sessionSortThread = createPullThread(manager, *_sessionSort, sortNode);
}

void AssembleWorkers::stopAssemblerThreads(PipelinePoolManager& manager)
{
    auto const list = workers();
    if (!list->empty()) {
        manager.stopWorkThread(*list->front());
    }
}

void AssembleWorkers::stopPacketSortThread(PipelinePoolManager& manager)
{
    manager.stopWorkThread(*_packetSort);
}

void AssembleWorkers::stopSessionSortThread(PipelinePoolManager& manager)
{
    manager.stopWorkThread(*_sessionSort);
}

void AssembleWorkers::deleteThreads(PipelinePoolManager& manager)
{
    forEach([&](PacketAssembleWork& work) {
        WorkThread* thread = work.workThread();
        work.setWorkThread(nullptr);
        deleteThread(manager, thread);
    });
    deleteThread(manager, _packetSortThread);
    deleteThread(manager, _sessionSortThread);
}

void AssembleWorkers::setTimeout(uint32_t packetTimeout, uint32_t sessionTimeout)
{
    forEach([&](PacketAssembleWork& work) { work.setTimeout(packetTimeout, sessionTimeout); });
}

void AssembleWorkers::setSessionSize(uint32_t minimum, uint32_t maximum)
{
    forEach([&](PacketAssembleWork& work) { work.setSessionSize(minimum, maximum); });
}

void AssembleWorkers::setSessionFlush(uint32_t mode)
{
    forEach([&](PacketAssembleWork& work) { work.setSessionFlush(mode); });
}

void AssembleWorkers::setParseAfterTcpClose(bool on)
{
    forEach([&](PacketAssembleWork& work) { work.setParseAfterTcpClose(on); });
}

void AssembleWorkers::setParseBlowOffValve(bool on)
{
    forEach([&](PacketAssembleWork& work) { work.setParseBlowOffValve(on); });
}

void AssembleWorkers::setFastShutdown(bool fast)
{
    forEach([&](PacketAssembleWork& work) { work.setFastShutdown(fast); });
}

void AssembleWorkers::setNetFlowCollector(std::string const& host, uint16_t port)
{
    forEach([&](PacketAssembleWork& work) { work.setNetFlowCollector(host, port); });
}

void AssembleWorkers::resetMaxStats()
{
    forEach([](PacketAssembleWork& work) { work.resetMaxStats(); });
}

AssembleStats AssembleWorkers::getStatsAssem() const
{
    AssembleStats total;
    forEach([&](PacketAssembleWork const& work) { total = total + work.statsAssem(); });
    return total;
}

AssembleRateStats AssembleWorkers::getStatsRate() const
{
    AssembleRateStats total;
    forEach([&](PacketAssembleWork const& work) { total = total + work.statsRate(); });
    return total;
}

PacketAssembleWork::ParseQueueStats AssembleWorkers::getParseQueueStats() const
{
    PacketAssembleWork::ParseQueueStats total;
    forEach([&](PacketAssembleWork const& work) { total = total + work.getParseQueueStats(); });
    return total;
}

} // namespace zt
