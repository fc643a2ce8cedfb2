#pragma once

// A visible device that never delivers a packet: selecting it runs the pipeline without traffic.

#include "ZtDecoderShared/CaptureDevice.h"

namespace zt {

class CaptureDeviceNull : public CaptureDevice {
public:
    static constexpr char const* NULL_NAME = "null_device";
    static constexpr char const* NULL_DESC = "Null Capture";

    CaptureDeviceNull();

    using CaptureDevice::open;
    void open(std::size_t interfaceIndex, std::uint32_t bufferSize, StringParams const& params) override;
    bool peek(PacketData& packet, PacketParseOutput& output) override;
    bool pop() override;
    std::shared_ptr<CaptureDevice> clone() const override;
};

} // namespace zt
