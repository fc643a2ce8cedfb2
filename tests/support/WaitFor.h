#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zt::test {

/// Polls until the condition holds; false when it did not within the bound
/// (which only keeps a broken build from hanging).
inline bool waitFor(std::function<bool()> const& condition,
                    std::chrono::steady_clock::duration bound = std::chrono::seconds(60))
{
    auto const end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace zt::test
