#pragma once

// Exports packets (least form: passes pages on, keeping the one-time settings for the writer).

#include "ZtDecoderShared/ExportConfig.h"
#include "ZtDecoderShared/PassOnWork.h"

#include <mutex>

namespace zt {

class DecoderPacketExportWork : public PassOnWork {
public:
    DecoderPacketExportWork() : PassOnWork(PCS::PACKET_POOL, "Packet Export Work") {}

    void setConfig(PacketExportOneTimeConfig const& config)
    {
        std::lock_guard<std::mutex> const lock(_configMutex);
        _config = config;
    }
    PacketExportOneTimeConfig config() const
    {
        std::lock_guard<std::mutex> const lock(_configMutex);
        return _config;
    }

private:
    mutable std::mutex _configMutex;
    PacketExportOneTimeConfig _config;
};

} // namespace zt
