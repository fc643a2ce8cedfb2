#pragma once

// A stage that hands every page of its input pipeline on to its next pipeline unchanged: the
// least form of the packet export stage until the export writers take part. A pass moves the
// waiting pages on in one step, in order.

#include "ZtDecoderShared/PcsTypes.h"

#include <string>

namespace zt {

class PassOnWork : public PcsWork {
public:
    PassOnWork(uint32_t pool, std::string const& name) : PcsWork(pool, NO_PIPELINE, true, name) {}

    /// NOTHING_DONE when no page was waiting.
    uint32_t work(MemPage* /*page*/) override
    {
        return _manager->passOn(_pool, _pipeline, _nextPipeline) != 0 ? KEEP_PAGE : NOTHING_DONE;
    }
    bool waitsOnlyForInput() const override { return true; }
    void doInit(StateManager* /*state*/) override {}
};

} // namespace zt
