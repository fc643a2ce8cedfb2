#include "ZtUtils/SystemUtils.h"

#include <sys/syscall.h>
#include <unistd.h>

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

} // namespace zt
