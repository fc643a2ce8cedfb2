#pragma once

// Writes packets to the packet database (least form: passes pages on).

#include "ZtDecoderShared/PassOnWork.h"

namespace zt {

class PacketWriteWork : public CollectionsPassOnWork {
public:
    PacketWriteWork() : CollectionsPassOnWork(PCS::PACKET_POOL, "Packet Write Work") {}

    /// Opens the stage's databases (none in the least form).
    void open() {}
    void close() {}
    /// Whether a stop of the stage closes its databases.
    void setCloseOnStop(bool close) { _closeOnStop = close; }
    bool closeOnStop() const { return _closeOnStop; }

private:
    bool _closeOnStop = true;
};

} // namespace zt
