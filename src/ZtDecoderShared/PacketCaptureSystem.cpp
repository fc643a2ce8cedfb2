#include "ZtDecoderShared/PacketCaptureSystem.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ProcessUtils.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketPageHeader.h"
#include "ZtData/Records/SessionHeader.h"
#include "ZtDecoderShared/AssembleWorkers.h"
#include "ZtDecoderShared/CaptureOptions.h"
#include "ZtDecoderShared/CaptureWorkers.h"
#include "ZtDecoderShared/CollectionIDWork.h"
#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/DecoderPacketExportWork.h"
#include "ZtDecoderShared/DecoderSessionExportWork.h"
#include "ZtDecoderShared/PacketCaptureWork.h"
#include "ZtDecoderShared/PacketCorrelateWork.h"
#include "ZtDecoderShared/PacketParseWorkers.h"
#include "ZtDecoderShared/PacketStreamWork.h"
#include "ZtDecoderShared/PacketWriteWork.h"
#include "ZtDecoderShared/ProcessHosting/ExternalProcessWork.h"
#include "ZtDecoderShared/SessionIdWork.h"
#include "ZtDecoderShared/SessionIndexWork.h"
#include "ZtDecoderShared/SessionWriteWork.h"
#include "ZtUtils/Threads/MemPages.h"
#include "ZtUtils/Threads/NUMA.h"
#include "ZtUtils/SystemUtils.h"
#include "ZtUtils/Threads/PipedBoostProcess.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace zt {
namespace {

[[noreturn]] void throwCapturePacket(std::string const& message, char const* function, int line)
{
    ThrowException(Exception(message, "Packet", 1), function, line);
}

/// Runs one step of a stop; the first failure is kept for the caller, later ones are logged.
template <class Step>
void stopStep(std::exception_ptr& failure, Step&& step) noexcept
{
    try {
        step();
    } catch (std::exception const& e) {
        if (failure == nullptr) {
            failure = std::current_exception();
        } else {
            Log::log("Packet", e);
        }
    } catch (...) {
        if (failure == nullptr) {
            failure = std::current_exception();
        }
    }
}

/// Logs the warning that names a pipeline when it holds more than `threshold` percent of its pool.
bool checkPacketDropReason(PipelinePoolManager const& manager, PCS::PoolTypes pool, uint32_t pipeline,
                           uint32_t capacity, std::vector<uint32_t> const& sizes, uint32_t threshold)
{
    if (pipeline >= sizes.size()) {
        return false;
    }
    uint32_t const pages = sizes[pipeline];
    // In 64 bits: pages times 100 must not wrap for a pool of more than 42 million pages.
    if (uint64_t(pages) * 100 / capacity <= threshold) {
        return false;
    }
    Log::log(LogLevel::Warning, "Packet",
             fi18n("Packet drops encountered, %1% %2% (%3%/%4%): %5%", std::string(manager.poolName(pool)),
                   std::string(manager.pipelineName(pool, pipeline)), pages, capacity,
                   std::string(manager.pipelineDiagnostic(pool, pipeline))));
    return true;
}

std::vector<uint32_t> pipelineSizes(PipelinePoolManager const& manager, uint32_t pool)
{
    std::vector<uint32_t> sizes(manager.pipelines(pool));
    for (uint32_t p = 0; p < sizes.size(); ++p) {
        sizes[p] = manager.size(pool, p);
    }
    return sizes;
}

std::string joinSizes(std::vector<uint32_t> const& sizes)
{
    std::string text;
    for (uint32_t size : sizes) {
        if (!text.empty()) {
            text += '/';
        }
        text += std::to_string(size);
    }
    return text;
}

} // namespace

std::string PrintPipelineSizes(std::vector<uint32_t> const& packetSizes, std::vector<uint32_t> const& sessionSizes,
                               LogLevel level)
{
    return std::string(level == LogLevel::Warning ? "Packet drops encountered" : "PCS status") + ": packet pools " +
           joinSizes(packetSizes) + "; session pools " + joinSizes(sessionSizes);
}

std::shared_ptr<ExternalProcessList> createExternalProcessList(std::vector<StringParams> const& processes,
                                                               boost::asio::io_context& read,
                                                               boost::asio::io_context& write)
{
    auto list = std::make_shared<ExternalProcessList>();
    uint32_t position = 0;
    for (StringParams const& params : processes) {
        ++position;
        if (!params.exists("cmd")) {
            Log::log(LogLevel::Warning, "Packet", fi18n("Piped processed %1% not has no defined 'cmd'", position));
            continue;
        }
        list->push_back(std::make_unique<PipedBoostProcess>(position, params, read, write));
    }
    return list;
}

PacketCaptureSystem::PacketCaptureSystem(std::shared_ptr<boost::asio::ssl::context> tls, CaptureMode mode,
                                         std::string const& contentPath)
    : PacketCaptureSystem(std::make_unique<CaptureWorkers>(std::move(tls)), mode, contentPath)
{
}

PacketCaptureSystem::PacketCaptureSystem(std::unique_ptr<CaptureWorkers> captureWorkers, CaptureMode mode,
                                         std::string const& contentPath)
    : _captureWorkers(std::move(captureWorkers)), _assembleWorkers(std::make_unique<AssembleWorkers>(mode)),
      _parseWorkers(std::make_unique<PacketParseWorkers>(contentPath)),
      _sessionIdWork(std::make_unique<SessionIdWork>(mode)),
      _collectionIdWork(std::make_unique<CollectionIdWork>(mode)),
      _packetWriteWork(std::make_unique<PacketWriteWork>()),
      _packetExportWork(std::make_unique<DecoderPacketExportWork>()),
      _sessionCorrelateWork(std::make_unique<SessionCorrelateWork>()),
      _sessionWriteWork(std::make_unique<SessionWriteWork>()),
      _sessionIndexWork(std::make_unique<SessionIndexWork>()),
      _sessionStreamWork(std::make_unique<SessionStreamWork>()),
      _sessionExportWork(std::make_unique<DecoderSessionExportWork>(mode)),
      _processWriteWork(std::make_unique<ProcessWriteWork>()), _processReadWork(std::make_unique<ProcessReadWork>()),
      _manager(std::make_unique<PipelinePoolManager>()), _mode(mode)
{
    _packetWriteWork->setCaptureMode(mode);
}

PacketCaptureSystem::~PacketCaptureSystem()
{
    try {
        stop(true);
    } catch (std::exception const& e) {
        Log::log("Packet", e);
    } catch (...) {
    }
    try {
        deallocate();
    } catch (...) {
    }
}

bool PacketCaptureSystem::started() const
{
    return _manager->started();
}

int32_t PacketCaptureSystem::node(int32_t bound) const
{
    // Without NUMA there is nothing to bind to.
    return _numaBindings.numaAvailable ? bound : -1;
}

uint32_t PacketCaptureSystem::automaticParseThreads(uint32_t cpus, uint32_t irqCpus)
{
    int64_t const usable = std::max<int64_t>(int64_t(cpus) - int64_t(irqCpus), 6);
    return static_cast<uint32_t>(usable - 5);
}

void PacketCaptureSystem::init(unsigned int parseThreads, unsigned int packetPages, unsigned int packetPageSizeKiB,
                               unsigned int sessionPages, unsigned int sessionPageSizeKiB)
{
    if (_threadsCreated) {
        throwCapturePacket(fi18n("The capture system is already set up"), __PRETTY_FUNCTION__, __LINE__);
    }
    // A page size is held in 32 bits of bytes: a KiB figure that does not fit must not wrap.
    constexpr uint64_t MAX_PAGE_KIB = uint64_t(UINT32_MAX) / 1024;
    for (unsigned int kib : {packetPageSizeKiB, sessionPageSizeKiB}) {
        if (kib > MAX_PAGE_KIB) {
            throwCapturePacket(fi18n("A page size of %1% KiB is too large; the largest is %2% KiB", kib, MAX_PAGE_KIB),
                        __PRETTY_FUNCTION__, __LINE__);
        }
    }
    _allocated = false;
    _parseThreads = parseThreads;
    _packetPages = packetPages;
    _packetPageSize = packetPageSizeKiB * 1024u;
    _sessionPages = sessionPages;
    _sessionPageSize = sessionPageSizeKiB * 1024u;
    createThreads();
}

void PacketCaptureSystem::createThreads()
{
    if (_parseThreads == 0 || _parseThreads == 0xFFFFFFFF) {
        _parseThreads = automaticParseThreads(std::thread::hardware_concurrency(), getNumberOfIRQProcessors());
    }
    _parseWorkers->createParseWorkers(*_manager, _parseThreads);
    _threadsCreated = true;

    NUMABindings const& b = _numaBindings;
    std::pair<WorkUnit*, int32_t> const stages[] = {
        {_packetExportWork.get(), b.packetExportWork},   {_collectionIdWork.get(), b.collectionIdWork},
        {_packetWriteWork.get(), b.packetWriteWork},     {_sessionWriteWork.get(), b.sessionWriteWork},
        {_sessionIdWork.get(), b.sessionIdWork},         {_sessionCorrelateWork.get(), b.sessionCorrelateWork},
        {_sessionIndexWork.get(), b.sessionIndexWork},   {_sessionStreamWork.get(), b.sessionStreamWork},
        {_sessionExportWork.get(), b.sessionExportWork}, {_processWriteWork.get(), b.processWriteWork},
        {_processReadWork.get(), b.processReadWork},
    };
    for (auto const& [work, bound] : stages) {
        _manager->createThread(*work, node(bound), false, false)->setSleepTime(1);
    }
    for (uint32_t i = 0; i < _parseWorkers->size(); ++i) {
        _manager->createThread(_parseWorkers->getInstance(i), node(b.parseWorks), false, false)->setSleepTime(1);
    }
}

void PacketCaptureSystem::checkPageSizes() const
{
    // A page that cannot hold its header and one record would make the sizing below wrap.
    if (uint64_t(_packetPageSize) < sizeof(PacketPageHeader) + sizeof(PacketParseOutput)) {
        throwCapturePacket(fi18n("The packet page size of %1% bytes cannot hold a single packet", _packetPageSize),
                    __PRETTY_FUNCTION__, __LINE__);
    }
    if (uint64_t(_sessionPageSize) < sizeof(SessionHeader) + 4) {
        throwCapturePacket(fi18n("The session page size of %1% bytes cannot hold a session", _sessionPageSize),
                    __PRETTY_FUNCTION__, __LINE__);
    }
}

uint64_t PacketCaptureSystem::getPoolsMemoryRequirement() const
{
    return uint64_t(_packetPages) * _packetPageSize + uint64_t(_sessionPages) * _sessionPageSize;
}

void PacketCaptureSystem::allocate(std::size_t assemblers)
{
    if (assemblers == 0) {
        throwCapturePacket(fi18n("At least one assembler is required"), __PRETTY_FUNCTION__, __LINE__);
    }
    if (_captureWorkers->size() == 0) {
        throwCapturePacket(fi18n("Capture thread setup must occur before allocation"), __PRETTY_FUNCTION__, __LINE__);
    }
    checkPageSizes();
    uint64_t const maxPacketsPerPage = (_packetPageSize - sizeof(PacketPageHeader)) / sizeof(PacketParseOutput);
    uint64_t const minSessionPages = (maxPacketsPerPage / 100 + 1) * 1000;

    if (_assembleWorkers->size() != assemblers) {
        _assembleWorkers->deleteThreads(*_manager);
        _assembleWorkers->allocate(_parseWorkers.get(), assemblers);
        _assembleWorkers->setMaxPacketsPerPage(static_cast<uint32_t>(maxPacketsPerPage));
    }

    if (!_allocated) {
        uint64_t const required = getPoolsMemoryRequirement();
        uint64_t used = 0;
        uint64_t physical = 0;
        getSystemMemory(used, physical);
        if (required > physical) {
            throwCapturePacket("PCS pool allocation would exceed physical memory: " + std::to_string(physical) +
                            " bytes system memory, " + std::to_string(required) + " configured pool size (bytes)",
                        __PRETTY_FUNCTION__, __LINE__);
        }
        // The host's page cache is left alone: dropping it would slow every other program on the
        // host, and the huge page allocation compacts memory itself when it needs to.
        if (_sessionPages < minSessionPages) {
            ThrowException(
                Exception(fi18n("Session pool size too small in relation packet page size, increase to at least "
                                "%1% and try again.",
                                minSessionPages),
                          "", 1),
                __PRETTY_FUNCTION__, __LINE__);
        }
        // A first allocation that failed part-way is resumed: a pool that exists is not added again.
        struct Unbind {
            ~Unbind()
            {
                if (bound) {
                    NUMAUnbindThreadMemory();
                }
            }
            bool bound = false;
        } unbind;
        unbind.bound = node(_numaBindings.packetPool) >= 0 || node(_numaBindings.sessionPool) >= 0;
        if (_manager->getPool(PCS::PACKET_POOL) == nullptr) {
            addPacketPool();
        }
        if (_manager->getPool(PCS::SESSION_POOL) == nullptr) {
            addSessionPool();
        }
        _allocated = true;
    }

    // Counted per pool: the two pools may have seen different numbers of assemblers if an earlier
    // allocation failed between them.
    for (uint32_t i = _manager->pipelines(PCS::PACKET_POOL) - PCS::PACKET_ASSEM_0; i < assemblers; ++i) {
        uint32_t const assem = _manager->addPipeline(PCS::PACKET_POOL, PCS::assemblerPipelineName(i),
                                                     PCS::ASSEMBLER_PIPELINE_HINT, 0);
        uint32_t const assemIdx = i;
        ZtAssert(assem == PCS::PACKET_ASSEM_0 + assemIdx);
    }
    for (uint32_t j = _manager->pipelines(PCS::SESSION_POOL) - PCS::SESSION_EXPORT_0; j < assemblers; ++j) {
        uint32_t const assem = _manager->addPipeline(PCS::SESSION_POOL, PCS::sessionExportPipelineName(j),
                                                     PCS::SESSION_EXPORT_PIPELINE_HINT, 0);
        uint32_t const assemIdx = j;
        ZtAssert(assem == PCS::SESSION_EXPORT_0 + assemIdx);
    }

    _manager->reset(PCS::PACKET_POOL);
    _manager->reset(PCS::SESSION_POOL);
}

void PacketCaptureSystem::addPacketPool()
{
    int32_t const bound = node(_numaBindings.packetPool);
    if (bound >= 0) {
        NUMABindThreadMemory(bound);
    }
    uint32_t const packet =
        _manager->addVarSizedPool(_packetPages, _packetPageSize, MemPages::Config::Flags{8, true}, MemPages::OneBlock,
                                  PCS::PACKET_POOL_NAME, sizeof(PacketPageHeader), false, false);
    ZtAssert(packet == PCS::PACKET_POOL);
    _manager->NUMABindPool(packet, bound);
    for (PCS::PipelineDef const& def : PCS::PACKET_PIPELINES) {
        uint32_t const number = _manager->addPipeline(packet, def.name, def.hint, 0);
        if (number != def.number) {
            (ZtAssert)(def.invariant, __FILE__, __LINE__);
        }
    }
    _assembleWorkers->getPacketSortWork().setPipelines(PCS::PACKET_SORT, PCS::PACKET_ID);
    _collectionIdWork->setPipelines(PCS::PACKET_ID, PCS::PACKET_WRITE);
    _packetWriteWork->setPipelines(PCS::PACKET_WRITE, PCS::PACKET_EXPORT);
    _packetExportWork->setPipelines(PCS::PACKET_EXPORT, PCS::PACKET_CAPTURE);
}

void PacketCaptureSystem::addSessionPool()
{
    int32_t const bound = node(_numaBindings.sessionPool);
    if (bound >= 0) {
        NUMABindThreadMemory(bound);
    }
    uint32_t const session =
        _manager->addVarSizedPool(_sessionPages, _sessionPageSize, MemPages::Config::Flags{8, true},
                                  MemPages::OneBlock, PCS::sessionPoolName(_mode), sizeof(SessionHeader), false, true);
    ZtAssert(session == PCS::SESSION_POOL);
    for (PCS::PipelineDef const& def : PCS::SESSION_PIPELINES) {
        uint32_t const number = _manager->addPipeline(session, def.name, def.hint, 0);
        if (number != def.number) {
            (ZtAssert)(def.invariant, __FILE__, __LINE__);
        }
    }
    _manager->NUMABindPool(session, bound);
    _sessionIdWork->setPipelines(PCS::SESSION_PARSED, PCS::SESSION_ID);
    _sessionExportWork->setPipelines(PCS::SESSION_ID, PCS::SESSION_EXPORT_0);
    _assembleWorkers->getSessionSortWork().setPipelines(PCS::SESSION_SORT, PCS::SESSION_CORRELATE);
    _sessionCorrelateWork->setPipelines(PCS::SESSION_CORRELATE, PCS::SESSION_WRITE);
    _sessionWriteWork->setPipelines(PCS::SESSION_WRITE, PCS::SESSION_INDEX);
    _sessionIndexWork->setPipelines(PCS::SESSION_INDEX, PCS::SESSION_STREAM);
    _sessionStreamWork->setPipelines(PCS::SESSION_STREAM, PCS::SESSION_PROCWRITE);
    _processWriteWork->setPipelines(PCS::SESSION_PROCWRITE, PCS::SESSION_PROCREAD);
    _processReadWork->setPipelines(PCS::SESSION_PROCREAD, PCS::SESSION_EMPTY);
}

void PacketCaptureSystem::deallocate()
{
    _manager->reset(PCS::PACKET_POOL);
    _manager->reset(PCS::SESSION_POOL);
}

std::pair<uint32_t, uint32_t> PacketCaptureSystem::getProcStats() const
{
    return {_manager->size(PCS::SESSION_POOL, PCS::SESSION_PROCWRITE),
            _manager->size(PCS::SESSION_POOL, PCS::SESSION_PROCREAD)};
}

void PacketCaptureSystem::setNumaBindings(std::string const& params, std::string const& interfaceName)
{
    if (_allocated) {
        Log::log(LogLevel::Info, "Packet", fi18n("Change in numa bindings requires restart, ignoring any changes..."));
        return;
    }
    _numaBindings = NUMABindings(interfaceName, _mode, params);
}

void PacketCaptureSystem::setErrorCallback(std::function<void(std::string const&)> callback)
{
    _manager->setErrorCallback(std::move(callback));
}

void PacketCaptureSystem::setSyncInterval(unsigned int ms)
{
    _manager->setSyncInterval(ms);
}

void PacketCaptureSystem::setSuppressWarningLogs(bool suppress)
{
    _captureWorkers->setSuppressWarningLogs(suppress);
    _parseWorkers->setSuppressOutOfOrderLogs(suppress);
}

void PacketCaptureSystem::updateWorkersCollectionMap(DataCollectionMap const& collections)
{
    if (collections.size() == 0) {
        throwCapturePacket(fi18n("No Default collection defined"), __PRETTY_FUNCTION__, __LINE__);
    }
    _sessionWriteWork->setDataCollectionMap(collections);
    _sessionIndexWork->setDataCollectionMap(collections);
    _packetWriteWork->setDataCollectionMap(collections);
    DataCollection const* defaultCollection = collections.at(0);
    _assembleWorkers->setDatabase(databaseOf(defaultCollection));
    _sessionIdWork->setDatabase(databaseOf(defaultCollection));
    _sessionIdWork->setDataCollectionMap(collections);
    // The default collection's sequence is set with the database above; every other collection
    // numbers, and so is sorted, in a sequence of its own.
    for (std::size_t i = 1; i < collections.size(); ++i) {
        DataCollection const* collection = collections.at(static_cast<unsigned char>(i));
        AssemblerDatabase const* database = databaseOf(collection);
        _assembleWorkers->getSessionSortWork().setNextSessionId(
            static_cast<uint8_t>(i), std::max<uint64_t>(1, database != nullptr ? database->lastSessionNumber() : 0));
    }
    _parseWorkers->setDataCollectionMap(collections);
    _collectionIdWork->setObjectIds(collections);
}

void PacketCaptureSystem::whyAmIDropping() const
{
    whyAmIDropping(getTickCount());
}

void PacketCaptureSystem::whyAmIDropping(uint32_t tick) const
{
    {
        std::lock_guard<std::mutex> lock(_dropMutex);
        // Unsigned difference: right across the tick count's wrap-around.
        if (uint32_t(tick - _lastDropDiagnosis) <= 59999) {
            return;
        }
        _lastDropDiagnosis = tick;
    }
    logDropDiagnostics();
}

void PacketCaptureSystem::logDropDiagnostics() const
{
    PipelinePoolManager const& m = *_manager;
    std::vector<uint32_t> const packet = pipelineSizes(m, PCS::PACKET_POOL);
    std::vector<uint32_t> const session = pipelineSizes(m, PCS::SESSION_POOL);
    uint32_t const packetCapacity = m.capacity(PCS::PACKET_POOL);
    uint32_t const sessionCapacity = m.capacity(PCS::SESSION_POOL);
    if (packetCapacity == 0 || sessionCapacity == 0) {
        return;
    }
    auto const packetFires = [&](uint32_t pipeline, uint32_t threshold) {
        return checkPacketDropReason(m, PCS::PACKET_POOL, pipeline, packetCapacity, packet, threshold);
    };
    auto const sessionFires = [&](uint32_t pipeline, uint32_t threshold) {
        return checkPacketDropReason(m, PCS::SESSION_POOL, pipeline, sessionCapacity, session, threshold);
    };
    LogLevel level = LogLevel::Debug;
    bool const named = packetFires(PCS::PACKET_CAPTURE, 5) || packetFires(PCS::PACKET_WRITE, 90) ||
                       packetFires(PCS::PACKET_EXPORT, 90) || sessionFires(PCS::SESSION_ASSEMBLED, 45);
    if (!named) {
        level = LogLevel::Warning;
        bool sessionNamed = false;
        for (uint32_t p = PCS::SESSION_PARSED; p < session.size() && !sessionNamed; ++p) {
            sessionNamed = sessionFires(p, 90);
        }
        if (sessionNamed) {
            level = LogLevel::Debug;
        } else {
            for (uint32_t p = PCS::PACKET_ASSEM_0; p < packet.size(); ++p) {
                if (packetFires(p, 90)) {
                    break;
                }
            }
        }
    }
    Log::log(level, "Packet", PrintPipelineSizes(packet, session, level));
}

std::vector<uint32_t> PacketCaptureSystem::getParseQueueStats()
{
    auto const s = _assembleWorkers->getParseQueueStats();
    return {s.assembledQueue, s.parsedQueue, s.totalQueue, s.packetQueue, s.exportQueue};
}

void PacketCaptureSystem::createCaptureThreads()
{
    for (auto const& work : *_captureWorkers) {
        work->setCaptureMode(_mode);
        WorkThread* thread = _manager->createThread(*work, node(_numaBindings.captureWorks), true, true);
        thread->setSleepTime(1);
        work->setWorkThread(thread);
    }
}

void PacketCaptureSystem::deleteCaptureThreads()
{
    for (auto const& work : *_captureWorkers) {
        if (WorkThread* thread = work->workThread()) {
            work->setWorkThread(nullptr);
            _manager->removeThread(thread);
            delete thread;
        }
    }
}

void PacketCaptureSystem::initAdapterTable(bool empty)
{
    _adapterTable.clear();
    if (!empty) {
        for (CaptureDevicePtr const& device : _captureWorkers->getDeviceList()) {
            for (std::string const& name : device->interfaces()) {
                _adapterTable.push_back(name);
            }
        }
    }
    _parseWorkers->setAdapterTable(_adapterTable);
}

void PacketCaptureSystem::initNetFlowCapture()
{
    if (_captureWorkers->findInterfaceByName("flow_events", "Flow Events")) {
        // The NetFlow device and its template map come with that device; until then the parsers
        // decode flow records without learned templates.
        Log::log(LogLevel::Debug, "Packet", fi18n("No NetFlow template map to hand to the parsers"));
    }
}

void PacketCaptureSystem::start(CaptureOptions const& options)
{
    std::lock_guard<std::mutex> lock(_runMutex);
    if (_running) {
        throwCapturePacket(fi18n("Capture is already running"), __PRETTY_FUNCTION__, __LINE__);
    }
    _running = true;
    try {
        _captureWorkers->setAdapters(options.adapters, static_cast<PCS::AssemblerThreading>(options.assemblerThreading),
                                     options.interfaceConfigs);
        _captureWorkers->resetStats();
        createCaptureThreads();
        _captureWorkers->flushPipeline(options.importing);
        _captureWorkers->setBufferSize(options.bufferSizeMb);
        _captureWorkers->setParameters(options.deviceParameters);
        _captureWorkers->setNetRules(options.networkRules);
        _captureWorkers->setLibpcapFilter(options.packetFilter);
        _captureWorkers->setConfigItems(options.interfaceConfigs);

        allocate(_captureWorkers->getAssemblerCount());

        _assembleWorkers->setFastShutdown(false);
        _assembleWorkers->createThreads(*_manager, node(_numaBindings.assemblerWorks), node(_numaBindings.sortWorks));
        _assembleWorkers->setSessionSize(options.sessionSizeMin, options.sessionSizeMax);
        _assembleWorkers->setTimeout(options.packetTimeout, options.sessionTimeout);
        _assembleWorkers->setParseAfterTcpClose(options.parseAfterTcpClose);
        _assembleWorkers->setParseBlowOffValve(options.parseBlowOffValve);
        _assembleWorkers->setSessionFlush(options.sessionFlush);

        initAdapterTable(!options.adapterMeta);
        initNetFlowCapture();

        auto processes =
            createExternalProcessList(options.processParams, _processReadWork->io(), _processWriteWork->io());
        _processWriteWork->setProcessList(processes);
        _processReadWork->setProcessList(processes);

        _manager->start();
        _startTime = time(nullptr);
    } catch (...) {
        // A failed start undoes itself: no capture work or thread stays behind a stopped status.
        std::exception_ptr failure;
        stopStep(failure, [this] { stopAll(true); });
        if (failure != nullptr) {
            try {
                std::rethrow_exception(failure);
            } catch (std::exception const& e) {
                Log::log("Packet", e);
            } catch (...) {
            }
        }
        throw;
    }
}

void PacketCaptureSystem::stop(bool fast)
{
    std::lock_guard<std::mutex> lock(_runMutex);
    if (!_running) {
        return;
    }
    stopAll(fast);
}

void PacketCaptureSystem::stopAll(bool fast)
{
    std::exception_ptr failure;
    PipelinePoolManager& manager = *_manager;
    stopStep(failure, [&] { _assembleWorkers->setFastShutdown(fast); });
    _startTime = 0;
    stopStep(failure, [&] { _captureWorkers->stopThreads(manager); });
    stopStep(failure, [&] { _assembleWorkers->stopAssemblerThreads(manager); });
    stopStep(failure, [&] { _assembleWorkers->stopPacketSortThread(manager); });
    stopStep(failure, [&] { _assembleWorkers->stopSessionSortThread(manager); });
    if (_parseWorkers->size() > 0) {
        stopStep(failure, [&] { manager.stopWorkThread(_parseWorkers->getInstance(0)); });
    }
    // Upstream first, in the order pages travel: a stage's flush hands what it held to a stage
    // that still runs and flushes it in turn. A stage stopped before its feeder would leave the
    // feeder's last pages in its queue, where the stop puts them home unworked.
    WorkUnit* const stages[] = {_collectionIdWork.get(),     _packetWriteWork.get(),    _packetExportWork.get(),
                                _sessionIdWork.get(),        _sessionExportWork.get(),  _sessionCorrelateWork.get(),
                                _sessionWriteWork.get(),     _sessionIndexWork.get(),   _sessionStreamWork.get(),
                                _processWriteWork.get(),     _processReadWork.get()};
    for (WorkUnit* work : stages) {
        stopStep(failure, [&] { manager.stopWorkThread(*work); });
    }
    // Checks that every page came back and puts each into pipeline 0 of its pool.
    stopStep(failure, [&] { manager.stop(); });
    stopStep(failure, [&] { _assembleWorkers->deleteThreads(manager); });
    stopStep(failure, [&] { deleteCaptureThreads(); });
    stopStep(failure, [&] { _captureWorkers->clearWorkers(); });
    _running = false;
    if (failure != nullptr) {
        std::rethrow_exception(failure);
    }
}

} // namespace zt
