#pragma once

// The header area at the start of every page of a session's page collection: the session
// itself (meaningful on the first page) and the bookkeeping by which the pipeline stages take
// exactly the pages of one session and send it back to its assembler.

#include "ZtData/Records/SessionData.h"

#include <cstdint>

namespace zt {

struct SessionHeader {
    SessionData session;
    void* link = nullptr;    // the assembler's record of the session, when it has one
    uint8_t handle = 0;      // the data collection the session belongs to
    uint32_t numMetas = 0;   // meta items of the session's whole collection; 0 when the pages hold no session
    uint16_t pageNumber = 0; // 1-based position of this page among the session's pages
    uint16_t _pageCount = 0; // pages of the session
    uint16_t instance = 0;   // the assembler the session returns to (its "export_" pipeline)

    void reset()
    {
        session.reset(true);
        link = nullptr;
        handle = 0;
        numMetas = 0;
        pageNumber = 0;
        _pageCount = 0;
        instance = 0;
    }
    SessionHeader& operator=(SessionData const& s)
    {
        session = s;
        return *this;
    }
};

} // namespace zt
