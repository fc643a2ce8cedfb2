#include "ZtUtils/Crypto/Random.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <random>
#include <thread>

#include <unistd.h>

namespace zt::detail {

namespace {

template <typename T>
std::uint32_t hashTo32(T const& value)
{
    return crushto32(std::hash<T>{}(value));
}

// Drawn once per process from the system's random device; stepped at every collection so that seed
// sources made at the same moment still differ.
std::atomic<std::uint32_t>& randomInt()
{
    static std::atomic<std::uint32_t> random_int{std::random_device{}()};
    return random_int;
}

} // namespace

std::array<std::uint32_t, 11> localEntropy(std::uintptr_t self)
{
    constexpr std::uint32_t STEP = 0x120E6EAA;
    std::uint32_t const counter = randomInt().fetch_sub(STEP) - STEP;

    auto const now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    int stackVariable = 0;
    void* heap = ::operator new(4);
    std::uint32_t const heapWord = hashTo32(heap);
    ::operator delete(heap);

    return {counter,
            crushto32(now),
            hashTo32(static_cast<void const*>(&stackVariable)),
            heapWord,
            hashTo32(reinterpret_cast<void const*>(self)),
            hashTo32(&crushto32<std::uint64_t>),
            hashTo32(&std::chrono::system_clock::now),
            hashTo32(std::this_thread::get_id()),
            crushto32(self),
            crushto32(::getpid()),
            0};
}

} // namespace zt::detail
