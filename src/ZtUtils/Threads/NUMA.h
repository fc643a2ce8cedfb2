#pragma once

// Placement of threads and memory on NUMA nodes and CPUs. Every NUMA call goes
// through libnuma; failures are thrown or, with the failure switch off, only
// logged at debug level (the operation then returns as if it had succeeded).
// The functions do not test for NUMA support: ask NUMAAvailable() first.

#include <cstddef>
#include <cstdint>
#include <vector>


namespace zt {

bool NUMAAvailable();
int NUMAMaxNode();

void setThrowOnNUMAError(bool throwOnError);
bool getThrowOnNUMAError();

/// Restricts the calling thread to the CPUs of `node`, or of every node for -1.
void NUMARunOnNode(int node);
/// Sets the affinity of a POSIX thread to the CPUs of `node`; -1 does nothing.
void NUMARunOnNode(unsigned long thread, int node);
/// Sets the calling thread's affinity to exactly the flagged CPUs.
void SetCurrentThreadAffinity(std::vector<bool> const& cpus);

/// Binds the pages of a region to `node`; a negative node does nothing and a
/// node of 64 or more is a std::out_of_range.
void NUMAMemoryBind(void* address, unsigned long length, int node);
/// Makes the calling thread allocate only on `node`; a negative node does nothing.
void NUMABindThreadMemory(int node);
/// Lets the calling thread allocate on every node again.
void NUMAUnbindThreadMemory();

/// The node a network interface or PCI device is attached to; -1 when neither
/// sysfs entry exists, 0 when its CPUs match no node.
int NUMAInterfaceNode(char const* name);
/// The next CPU of `node` in a rotation shared by all nodes; 0 when the node has none.
int NUMANodeToAnyCore(int node);

int defaultIrqProcCount();
void setNumberOfIRQProcessors(unsigned count);
unsigned getNumberOfIRQProcessors();

/// The CPUs that take interface interrupts by default.
std::vector<bool> getDefaultUnusedAffinity();

namespace detail {

/// A CPU mask for n CPUs from the system library's dynamically sized sets.
class CPUSet {
public:
    explicit CPUSet(size_t cpus);
    ~CPUSet();
    CPUSet(CPUSet const&) = delete;
    CPUSet& operator=(CPUSet const&) = delete;

    /// Ignores a CPU beyond the mask.
    void set(size_t cpu, bool flag);
    bool test(size_t cpu) const;
    size_t bytes() const { return _bytes; }
    void* data() const { return _set; }

private:
    void* _set;
    size_t _bytes;
};

/// The default interrupt CPUs for `hardwareThreads` CPUs.
std::vector<bool> defaultUnusedAffinity(unsigned hardwareThreads);

/// One step of the core rotation: the first set CPU at or after the cursor's
/// successor, wrapping; the cursor moves to it. -1 when none is set.
int nextCoreInRotation(std::vector<bool> const& cpus, int64_t& cursor);

} // namespace detail
} // namespace zt
