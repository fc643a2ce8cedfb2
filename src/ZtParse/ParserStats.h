#pragma once

// The counters a parser manager keeps per parser, indexed by the parser's handle.

#include <cstdint>

namespace zt {

struct ParserStats {
    uint32_t metaKeys = 0;
    uint32_t metaCallbacks = 0;
    uint32_t portCallbacks = 0;
    uint32_t tokenCallbacks = 0;
    uint32_t metaCallbacksCount = 0;
    uint32_t portCallbacksCount = 0;
    uint32_t tokenCallbacksCount = 0;
    int64_t time = 0;
};

} // namespace zt
