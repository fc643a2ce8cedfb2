#pragma once

// Thread helpers used by the pipeline and thread layers.

#include <cstdint>

namespace zt {

// Suspends the calling thread for ms milliseconds; returns nanosleep's result.
int sleep(std::uint32_t ms);

// The kernel's id of the calling thread (gettid).
std::int64_t CurrentThreadId();

// Milliseconds on the monotonic clock since the first call in the process; wraps after 49 days,
// so callers compare two ticks by unsigned difference.
std::uint32_t getTickCount();

} // namespace zt
