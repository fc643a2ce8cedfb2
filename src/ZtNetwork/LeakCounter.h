#pragma once

// A process-wide count of live objects of one class that warns on the debug output, at most every
// 5 s, while 100 or more are alive at once.

#include <atomic>
#include <cstdint>

namespace zt::net {

class LeakCounter {
public:
    // `added` and `removed` prefix the count in their warnings.
    LeakCounter(char const* added, char const* removed) : _addedText(added), _removedText(removed) {}

    void add() { warn(_addedText, ++_count); }
    void remove() { warn(_removedText, --_count); }
    std::uint32_t count() const { return _count.load(); }

private:
    void warn(char const* text, std::uint32_t count);

    char const* _addedText;
    char const* _removedText;
    std::atomic<std::uint32_t> _count{0};
    std::atomic<std::uint32_t> _lastTick{0};
    std::atomic<bool> _warned{false};
};

} // namespace zt::net
