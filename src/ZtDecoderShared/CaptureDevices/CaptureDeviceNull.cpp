#include "ZtDecoderShared/CaptureDevices/CaptureDeviceNull.h"

#include "ZtCore/Log.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/ZtI18n.h"

namespace zt {

CaptureDeviceNull::CaptureDeviceNull() : CaptureDevice(NULL_NAME, true)
{
    setInterfaces({NULL_DESC});
    setConfigurable(false);
    setInstalled(false);
}

void CaptureDeviceNull::open(std::size_t interfaceIndex, std::uint32_t bufferSize, StringParams const& params)
{
    Log::log(LogLevel::Debug, "Capture",
             fi18n("Null Capture Device opened on adapter %1% with buffer size %2% and parameters '%3%'",
                   interfaceIndex, bufferSize, params.encode()));
}

bool CaptureDeviceNull::peek(PacketData&, PacketParseOutput&)
{
    return false;
}

bool CaptureDeviceNull::pop()
{
    return true;
}

std::shared_ptr<CaptureDevice> CaptureDeviceNull::clone() const
{
    return std::make_shared<CaptureDeviceNull>();
}

} // namespace zt
