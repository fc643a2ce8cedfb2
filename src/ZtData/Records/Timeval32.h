#pragma once

#include <cstdint>

namespace zt {

// A capture time as stored with packets: seconds since 1970 and microseconds, 32 bits each.
struct timeval32 {
    uint32_t tv_sec = 0;
    uint32_t tv_usec = 0;
};

// Seconds first, then microseconds, both compared as signed 32-bit numbers.
inline bool operator<(timeval32 const& a, timeval32 const& b)
{
    auto const as = static_cast<int32_t>(a.tv_sec);
    auto const bs = static_cast<int32_t>(b.tv_sec);
    return as < bs || (as == bs && static_cast<int32_t>(a.tv_usec) < static_cast<int32_t>(b.tv_usec));
}

inline bool operator==(timeval32 const& a, timeval32 const& b)
{
    return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec;
}

} // namespace zt
