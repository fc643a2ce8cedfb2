#pragma once

// Orders parsed sessions (least form: passes sessions on).

#include "ZtDecoderShared/PassOnWork.h"

namespace zt {

class SessionSortWork : public PassOnWork {
public:
    SessionSortWork() : PassOnWork(PCS::SESSION_POOL, "Session Sort Work") {}
};

} // namespace zt
