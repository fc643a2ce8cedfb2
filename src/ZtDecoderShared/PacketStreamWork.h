#pragma once

// The session stream stage (least form until the stream slots exist: passes sessions on from
// "stream" to "procwrite").

#include "ZtDecoderShared/PassOnWork.h"

namespace zt {

class SessionStreamWork : public PassOnWork {
public:
    SessionStreamWork() : PassOnWork(PCS::SESSION_POOL, "Session Stream Work") {}
};

} // namespace zt
