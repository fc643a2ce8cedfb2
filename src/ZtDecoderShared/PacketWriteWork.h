#pragma once

// Writes packets to the packet database (least form: passes pages on).

#include "ZtDecoderShared/PassOnWork.h"

namespace zt {

class PacketWriteWork : public CollectionsPassOnWork {
public:
    PacketWriteWork() : CollectionsPassOnWork(PCS::PACKET_POOL, "Packet Write Work") {}
};

} // namespace zt
