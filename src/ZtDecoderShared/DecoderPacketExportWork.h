#pragma once

// Exports packets (least form: passes pages on).

#include "ZtDecoderShared/PassOnWork.h"

namespace zt {

class DecoderPacketExportWork : public PassOnWork {
public:
    DecoderPacketExportWork() : PassOnWork(PCS::PACKET_POOL, "Packet Export Work") {}
};

} // namespace zt
