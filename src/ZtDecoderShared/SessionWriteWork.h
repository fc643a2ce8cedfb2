#pragma once

// Writes sessions and meta to their databases (least form: passes sessions on).

#include "ZtDecoderShared/PassOnWork.h"

namespace zt {

class SessionWriteWork : public CollectionsPassOnWork {
public:
    SessionWriteWork() : CollectionsPassOnWork(PCS::SESSION_POOL, "Session Write Work") {}
};

} // namespace zt
