#include "ZtUtils/Threads/NUMA.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/StringUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/SystemUtils.h"

#include <boost/exception/errinfo_api_function.hpp>
#include <boost/exception/errinfo_errno.hpp>
#include <boost/filesystem.hpp>
#include <boost/thread/mutex.hpp>

#include <numa.h>
#include <numaif.h>
#include <pthread.h>
#include <sched.h>

#include <bitset>
#include <cerrno>
#include <fstream>
#include <limits>
#include <new>
#include <string>
#include <thread>

namespace zt {
namespace {

class NUMAError {
public:
    static void setThrowOnError(bool value) { _throwOnError = value; }
    static bool getThrowOnError() { return _throwOnError; }

    /// Throws the failure of a NUMA call with its error number and call name,
    /// or with the switch off logs it and returns.
    static void error(std::string const& message, int errorNumber, char const* call, char const* function,
                      int line)
    {
        Exception e(message, "Utils", 1);
        e << boost::errinfo_errno(errorNumber) << boost::errinfo_api_function(call);
        if (_throwOnError) {
            ThrowException(e, function, line);
        }
        Log::log(LogLevel::Debug, "Engine", e.what());
    }

    /// The failure path of the sysfs file reads.
    static void textError(std::string const& message, char const* function, int line)
    {
        if (_throwOnError) {
            ThrowException(OsError(message, "Engine", 0), function, line);
        }
        Log::log(LogLevel::Debug, "Engine", message);
    }

private:
    static inline bool _throwOnError = true;
};

/// Sole owner of a libnuma bitmask.
class Bitmask {
public:
    explicit Bitmask(struct bitmask* mask) : _mask(mask)
    {
        if (_mask == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~Bitmask() { numa_bitmask_free(_mask); }
    Bitmask(Bitmask const&) = delete;
    Bitmask& operator=(Bitmask const&) = delete;

    static Bitmask allocateCPUMask() { return Bitmask(numa_allocate_cpumask()); }
    static Bitmask parseCPUString(std::string const& text)
    {
        return Bitmask(numa_parse_cpustring_all(text.c_str()));
    }

    size_t size() const { return _mask->size; }
    bool test(size_t bit) const { return numa_bitmask_isbitset(_mask, static_cast<unsigned>(bit)) != 0; }
    bool operator==(Bitmask const& other) const { return numa_bitmask_equal(_mask, other._mask) != 0; }
    struct bitmask* get() const { return _mask; }

    Bitmask(Bitmask&& other) noexcept : _mask(other._mask) { other._mask = nullptr; }

private:
    struct bitmask* _mask;
};

// libnuma fills its per-node CPU cache lazily and without a lock; calls that
// may fill it are made one at a time.
boost::mutex gLibnumaMutex;

Bitmask NUMANodeToCPUBitmask(int node)
{
    Bitmask mask = Bitmask::allocateCPUMask();
    int result;
    {
        boost::mutex::scoped_lock lock(gLibnumaMutex);
        result = numa_node_to_cpus(node, mask.get());
    }
    if (result == -1) {
        NUMAError::error("Failed to determine set of CPUs in NUMA node " + std::to_string(node), errno,
                         "numa_node_to_cpus", __PRETTY_FUNCTION__, __LINE__);
    }
    return mask;
}

std::string threadIdText()
{
    return std::to_string(CurrentThreadId());
}

unsigned long nodeMask(int node)
{
    std::bitset<64> mask;
    mask.set(static_cast<size_t>(node)); // a node of 64 or more is a range error
    return mask.to_ulong();
}

unsigned hardwareThreads()
{
    return std::thread::hardware_concurrency();
}

unsigned gIrqProcCount = defaultIrqProcCount();

int64_t lastCoreReturned = -1;
boost::mutex funcMutex;

} // namespace

bool NUMAAvailable()
{
    return numa_available() != -1;
}

int NUMAMaxNode()
{
    return numa_max_node();
}

void setThrowOnNUMAError(bool throwOnError)
{
    NUMAError::setThrowOnError(throwOnError);
}

bool getThrowOnNUMAError()
{
    return NUMAError::getThrowOnError();
}

void NUMARunOnNode(int node)
{
    std::string text = "Thread " + threadIdText() + " will run on NUMA node " + std::to_string(node);
    if (node == -1) {
        text += " (any)";
    }
    Log::log(LogLevel::Debug, "Utils", text);

    int result;
    int error;
    {
        boost::mutex::scoped_lock lock(gLibnumaMutex);
        result = node == -1 ? numa_run_on_node_mask(numa_all_nodes_ptr) : numa_run_on_node(node);
        error = errno;
    }
    if (result == -1) {
        NUMAError::error("Failed to set NUMA node affinity", error,
                         node == -1 ? "numa_run_on_node_mask" : "numa_run_on_node", __PRETTY_FUNCTION__, __LINE__);
    }
}

void NUMARunOnNode(unsigned long thread, int node)
{
    if (node == -1) {
        return;
    }
    Bitmask cpus = NUMANodeToCPUBitmask(node);
    detail::CPUSet set(cpus.size());
    for (size_t i = 0; i < cpus.size(); ++i) {
        set.set(i, cpus.test(i));
    }
    int result = pthread_setaffinity_np(thread, set.bytes(), static_cast<cpu_set_t*>(set.data()));
    if (result != 0) {
        NUMAError::error("Failed to assign thread to NUMA node " + std::to_string(node), result,
                         "pthread_setaffinity_np", __PRETTY_FUNCTION__, __LINE__);
    }
}

void SetCurrentThreadAffinity(std::vector<bool> const& cpus)
{
    detail::CPUSet set(cpus.size());
    for (size_t i = 0; i < cpus.size(); ++i) {
        set.set(i, cpus[i]);
    }
    int result = pthread_setaffinity_np(pthread_self(), set.bytes(), static_cast<cpu_set_t*>(set.data()));
    if (result != 0) {
        NUMAError::error("Failed to assign affinity of thread", result, "pthread_setaffinity_np",
                         __PRETTY_FUNCTION__, __LINE__);
    }
}

void NUMAMemoryBind(void* address, unsigned long length, int node)
{
    if (node < 0) {
        return;
    }
    unsigned long mask = nodeMask(node);
    if (mbind(address, length, MPOL_BIND, &mask, 64, MPOL_MF_MOVE_ALL) != 0) {
        NUMAError::error("Failed to bind memory region of size " + commafy(length) + " to node " +
                             std::to_string(node),
                         errno, "mbind", __PRETTY_FUNCTION__, __LINE__);
    }
}

void NUMABindThreadMemory(int node)
{
    if (node < 0) {
        return;
    }
    unsigned long mask = nodeMask(node);
    if (set_mempolicy(MPOL_BIND, &mask, 64) != 0) {
        NUMAError::error("Failed to set memory policy for thread  " + threadIdText() + " to node " +
                             std::to_string(node),
                         errno, "set_mempolicy", __PRETTY_FUNCTION__, __LINE__);
    }
}

void NUMAUnbindThreadMemory()
{
    unsigned long mask = ~0UL;
    if (set_mempolicy(MPOL_BIND, &mask, 64) != 0) {
        NUMAError::error("Failed to set memory policy for thread  " + threadIdText() + " to all nodes", errno,
                         "set_mempolicy", __PRETTY_FUNCTION__, __LINE__);
    }
}

int NUMAInterfaceNode(char const* name)
{
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    fs::path file;
    fs::path net = fs::path("/sys/class/net") / name;
    fs::path pci = fs::path("/sys/bus/pci/devices") / name;
    if (fs::exists(net, ec)) {
        file = net / "device" / "local_cpulist";
    } else if (fs::exists(pci, ec)) {
        file = pci / "local_cpulist";
    } else {
        return -1;
    }

    std::ifstream in(file.string());
    if (!in) {
        NUMAError::textError("Unable to open node affinity special file \"" + file.string() + "\"",
                             __PRETTY_FUNCTION__, __LINE__);
        return -1;
    }
    std::string line;
    if (!std::getline(in, line)) {
        NUMAError::textError("Unable to read node affinity for " + std::string(name) + " from file \"" +
                                 file.string() + "\"",
                             __PRETTY_FUNCTION__, __LINE__);
        return -1;
    }

    Bitmask wanted = Bitmask::parseCPUString(line);
    int maxNode = numa_max_node();
    for (int node = 0; node <= maxNode; ++node) {
        if (NUMANodeToCPUBitmask(node) == wanted) {
            Log::log(LogLevel::Debug, "Utils", fi18n("Found %1% on NUMA node %2%", name, node));
            return node;
        }
    }
    Log::log(LogLevel::Debug, "Utils", fi18n("Found no NUMA affinity for %1%, using node 0", name));
    return 0;
}

int NUMANodeToAnyCore(int node)
{
    Bitmask mask = NUMANodeToCPUBitmask(node);
    std::vector<bool> cpus(mask.size());
    for (size_t i = 0; i < cpus.size(); ++i) {
        cpus[i] = mask.test(i);
    }
    boost::mutex::scoped_lock lock(funcMutex);
    int core = detail::nextCoreInRotation(cpus, lastCoreReturned);
    return core < 0 ? 0 : core;
}

int defaultIrqProcCount()
{
    Log::log(LogLevel::Debug, "Decoder",
             fi18n("Found %1% logical processors, default is %2% irq processors", hardwareThreads(), 0));
    return 0;
}

void setNumberOfIRQProcessors(unsigned count)
{
    gIrqProcCount = count;
}

unsigned getNumberOfIRQProcessors()
{
    return gIrqProcCount;
}

std::vector<bool> getDefaultUnusedAffinity()
{
    return detail::defaultUnusedAffinity(hardwareThreads());
}

namespace detail {

CPUSet::CPUSet(size_t cpus) : _set(CPU_ALLOC(cpus == 0 ? 1 : cpus)), _bytes(((cpus + 63) / 64) * 8)
{
    if (_set == nullptr) {
        throw std::bad_alloc();
    }
    // The system library rounds its allocation up to whole words, which is at
    // least the size kept here.
    CPU_ZERO_S(CPU_ALLOC_SIZE(cpus == 0 ? 1 : cpus), static_cast<cpu_set_t*>(_set));
}

CPUSet::~CPUSet()
{
    CPU_FREE(static_cast<cpu_set_t*>(_set));
}

void CPUSet::set(size_t cpu, bool flag)
{
    if (cpu / 8 >= _bytes) {
        return;
    }
    if (flag) {
        CPU_SET_S(cpu, _bytes, static_cast<cpu_set_t*>(_set));
    } else {
        CPU_CLR_S(cpu, _bytes, static_cast<cpu_set_t*>(_set));
    }
}

bool CPUSet::test(size_t cpu) const
{
    return cpu / 8 < _bytes && CPU_ISSET_S(cpu, _bytes, static_cast<cpu_set_t*>(_set));
}

std::vector<bool> defaultUnusedAffinity(unsigned hardwareThreads)
{
    std::vector<bool> cpus(hardwareThreads, false);
    if (hardwareThreads >= 4) {
        unsigned count = std::max(1u, hardwareThreads / 6);
        for (unsigned i = 0; i < count; ++i) {
            cpus[i] = true;
        }
    } else {
        cpus.assign(hardwareThreads, true);
    }
    return cpus;
}

int nextCoreInRotation(std::vector<bool> const& cpus, int64_t& cursor)
{
    size_t n = cpus.size();
    if (n == 0) {
        return -1;
    }
    size_t start = cursor == -1 ? 0 : static_cast<size_t>(cursor + 1);
    for (size_t i = 0; i < n; ++i) {
        size_t c = (start + i) % n;
        if (cpus[c]) {
            cursor = static_cast<int64_t>(c);
            return static_cast<int>(c);
        }
    }
    return -1;
}

} // namespace detail
} // namespace zt
