#pragma once

// Hands meta to the index (least form: passes sessions on).

#include "ZtDecoderShared/PassOnWork.h"

namespace zt {

class SessionIndexWork : public CollectionsPassOnWork {
public:
    SessionIndexWork() : CollectionsPassOnWork(PCS::SESSION_POOL, "Session Index Work") {}
};

} // namespace zt
