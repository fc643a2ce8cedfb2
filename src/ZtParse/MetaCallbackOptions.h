#pragma once

// The optional companion of a meta value: flags OR-ed into the new item and the value's offsets
// in the stream payload.

#include <cstdint>

namespace zt {

struct MetaCallbackOptions {
    static constexpr uint32_t TRANSIENT = 0x800000;
    static constexpr uint32_t NOTIFY = 0x1000000;
    static constexpr uint32_t FORWARD = 0x2000000;
    static constexpr uint32_t REALTIME = 0x4000000;

    explicit MetaCallbackOptions(uint32_t f = 0) : flags(f) {}
    MetaCallbackOptions(uint32_t f, uint32_t s, uint32_t e) : flags(f), start(s), end(e) {}

    uint32_t flags = 0;
    uint32_t start = 0;
    uint32_t end = 0;
};

} // namespace zt
