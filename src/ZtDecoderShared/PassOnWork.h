#pragma once

// A stage that hands every page of its input pipeline on to its next pipeline unchanged: the
// least form of the packet export stage until the export writers take part.

#include "ZtDecoderShared/PcsTypes.h"

#include <string>

namespace zt {

class PassOnWork : public PcsWork {
public:
    PassOnWork(uint32_t pool, std::string const& name) : PcsWork(pool, NO_PIPELINE, false, name) {}

    uint32_t work(MemPage* /*page*/) override { return getNextPipeline(); }
    void doInit(StateManager* /*state*/) override {}
};

} // namespace zt
