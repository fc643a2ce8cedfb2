#pragma once

// Orders packet pages by capture time (least form: passes pages on).

#include "ZtDecoderShared/PassOnWork.h"

namespace zt {

class PacketSortWork : public PassOnWork {
public:
    PacketSortWork() : PassOnWork(PCS::PACKET_POOL, "Packet Sort Work") {}
};

} // namespace zt
