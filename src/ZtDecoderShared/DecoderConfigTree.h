#pragma once

// "/decoder/config": the decoder's settings (capture, pools, assembler, export, mounts) with typed
// readers for the decoder node. The node adds its mode-dependent keys and sub-folders beside them.

#include "ZtDecoderShared/ExportRealTimeConfig.h"

#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/FolderNode.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zt {

class DecoderConfigFolder : public FolderNode {
public:
    static constexpr char const* NAME = "config";

    DecoderConfigFolder();
    ~DecoderConfigFolder() override;

    void onTreeAdd(ServerManagerPtr const& manager) override;

    bool aggregatePrecache() const;
    bool captureAutostart() const;
    std::uint32_t parseThreads() const;
    std::string captureDeviceParameters() const;
    std::string captureSelected() const;
    std::uint32_t assemblerSessionPool() const;
    std::uint32_t assemblerSessionFlush() const;
    std::uint32_t assemblerTimeoutSession() const;
    std::uint32_t assemblerTimeoutPacket() const;
    std::uint64_t assemblerSizeMax() const;
    std::uint64_t assemblerSizeMin() const;
    std::uint32_t assemblerPoolRatio() const;
    std::string assemblerVotingWeights() const;
    bool assemblerTcpClose() const;
    bool parseBlowOffValve() const;
    std::uint32_t poolPacketPages() const;
    std::uint64_t poolPacketPageSize() const;
    std::uint32_t poolSessionPages() const;
    std::uint64_t poolSessionPageSize() const;
    std::string numaBindings() const;
    bool packetWritesDisabled() const;
    bool adapterMeta() const;
    bool assemblerThreading() const;
    bool exportTimeOrdered() const;
    std::string exportSessionFormat() const;
    bool exportSessionEnabled() const;
    /// "capture.buffer.size" in bytes (a bare number in MB).
    std::uint64_t captureBufferSize() const;
    PacketExportRealTimeConfig getPacketExportConfig() const;
    SessionExportRealTimeConfig getSessionExportConfig() const;

    /// Throws the node's error (and keeps the old value) for a text over 2048 characters.
    void setCaptureSelected(std::string const& selection);
    void setAdapterMeta(bool on);

    FolderNode& processes() { return *_processes; }
    FolderNodePtr processesNode() const { return _processes; }
    ConfigNodePtr captureBufferSizeNode() const { return _common.captureBufferSize; }
    ConfigNodePtr captureSelectedNode() const { return _common.captureSelected; }

    struct DecoderCommonConfig {
        DecoderCommonConfig();
        ConfigNodePtr aggregatePrecache, captureAutostart, parseThreads, captureBufferSize, captureDeviceParams,
            captureSelected, assemblerSessionPool, assemblerSessionFlush, assemblerTimeoutSession,
            assemblerTimeoutPacket, assemblerSizeMax, assemblerSizeMin, assemblerPoolRatio, assemblerVotingWeights,
            assemblerTcpClose, parseBlowOffValve, poolPacketPages, poolPacketPageSize, poolSessionPages,
            poolSessionPageSize, numaBindings, packetWriteDisabled, adapterMeta, assemblerThreading;
    };
    struct ExportConfig {
        ExportConfig();
        ConfigNodePtr cacheExpire, usageMax, packetMax, packetSizeMax, packetEnabled, sessionMax, sessionSizeMax,
            sessionFormat, sessionRemotePath, sessionMetaFields, sessionEnabled, timeOrdered;
    };
    struct MountConfig {
        MountConfig();
        ConfigNodePtr mountsDir, mountsDirWarm, mountDirCold;
    };

private:
    FolderNodePtr _processes;
    DecoderCommonConfig _common;
    ExportConfig _export;
    MountConfig _mount;
};

using DecoderConfigFolderPtr = std::shared_ptr<DecoderConfigFolder>;

/// The shared validator of the two page-size keys (4 KB to 64 KB, a bare number in KB).
ValidationPtr PageSizeValidation();
/// The shared validator of "export.packet.max" and "export.session.max".
ValidationPtr ExportThresholdValidation();

} // namespace zt
