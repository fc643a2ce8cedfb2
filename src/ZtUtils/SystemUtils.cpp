#include "ZtUtils/SystemUtils.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

namespace zt {

int sleep(std::uint32_t ms)
{
    timespec const duration{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    return ::nanosleep(&duration, nullptr);
}

std::int64_t CurrentThreadId()
{
    return static_cast<std::int64_t>(::syscall(SYS_gettid));
}

std::uint32_t getTickCount()
{
    using Clock = std::chrono::steady_clock;
    static Clock::time_point const first = Clock::now();
    auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first).count();
    return static_cast<std::uint32_t>(elapsed);
}

} // namespace zt
