#pragma once

#include <cstdint>

namespace zt {

// The 40 key bytes of a flow key as five words, so tuples hash and compare word by word.
struct StreamTuple {
    // The high four bits of key byte 0.
    enum StreamFlags : uint8_t {
        IPV4 = 1,
        IPV6 = 2,
        LOG = 4,
    };

    uint64_t words[5];
};

static_assert(sizeof(StreamTuple) == 40);

} // namespace zt
