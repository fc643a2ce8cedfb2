#include "ZtDecoderShared/CaptureDevice.h"

#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/StringUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtDecoderShared/BPFProgram.h"

#include <string_view>

namespace zt {

namespace {

std::string trimmed(std::string_view text)
{
    TrimWhitespace(text);
    return std::string(text);
}

[[noreturn]] void throwPFRing(std::string message)
{
    ThrowException(Exception(std::move(message), "PFRing", 1), __PRETTY_FUNCTION__, __LINE__);
}

} // namespace

CaptureDeviceInfo::CaptureDeviceInfo(std::string name) : _name(std::move(name)) {}

CaptureDeviceInfo::~CaptureDeviceInfo() = default;

bool CaptureDeviceInfo::bpfSupported() const
{
    return false;
}

bool CaptureDeviceInfo::rssSupported() const
{
    return false;
}

std::string CaptureDeviceInfo::GenerateAdapterName(char const* deviceName, char const* interfaceName, bool bpf)
{
    std::string name(deviceName ? deviceName : "");
    name += ',';
    name += interfaceName ? interfaceName : "";
    if (bpf)
        name += " (bpf)";
    return name;
}

CaptureDevice::CaptureDevice(std::string name, bool visible) : CaptureDeviceInfo(std::move(name))
{
    setVisible(visible);
}

CaptureDevice::~CaptureDevice() = default;

void CaptureDevice::open(std::size_t interfaceIndex, std::uint32_t bufferSize, StringParams const& params,
                         RSSQueueDef const&)
{
    open(interfaceIndex, bufferSize, params);
}

void CaptureDevice::stats(std::uint64_t&, std::uint64_t&) const {}

bool CaptureDevice::bufferEmpty() const
{
    return true;
}

void CaptureDevice::close() {}

void CaptureDevice::interrupt() {}

void CaptureDevice::setSecretsCallback(SecretsCallback callback)
{
    std::lock_guard<std::mutex> const lock(_secrets->mutex);
    _secrets->callback = std::move(callback);
}

CaptureDevicePtr cloneSharingSecrets(CaptureDevice const& device)
{
    CaptureDevicePtr clone = device.clone();
    if (clone)
        clone->shareSecrets(device);
    return clone;
}

void CaptureDevice::deliverSecrets(std::string_view text) const
{
    SecretsCallback callback;
    {
        std::lock_guard<std::mutex> const lock(_secrets->mutex);
        callback = _secrets->callback;
    }
    // Called outside the lock: the callback takes the node's locks.
    if (callback)
        callback(text);
}

void CaptureDevice::setBpf(BPFProgram) {}

std::vector<std::string> CaptureDevice::getIndexNames() const
{
    return {};
}

std::string CaptureDevice::StripZCInterfacePrefix(std::string const& text)
{
    if (text.compare(0, 3, "zc:") == 0)
        return text.substr(3);
    return text;
}

std::vector<PFRingDevice> CaptureDevice::ParsePFRingDevices(std::string const& value)
{
    std::string const whole = trimmed(value);
    if (whole.empty())
        throwPFRing(fi18n("The device parameter must be set when using custom interface"));

    std::vector<PFRingDevice> devices;
    std::string_view rest(whole);
    while (true) {
        std::size_t const comma = rest.find(',');
        std::string entry = trimmed(rest.substr(0, comma));
        if (!entry.empty())
            devices.push_back(PFRingDevice{StripZCInterfacePrefix(entry), entry});
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    if (devices.empty())
        throwPFRing(fi18n("Invalid device parameter specified: ") + whole);
    return devices;
}

InterfaceInfo::InterfaceInfo(std::uint32_t globalId, std::uint32_t deviceIndex, std::string deviceName,
                             std::string interfaceName, std::weak_ptr<CaptureDevice> device)
    : _globalId(globalId), _deviceIndex(deviceIndex), _deviceName(std::move(deviceName)),
      _interfaceName(std::move(interfaceName)), _device(std::move(device))
{
}

std::string InterfaceInfo::interfaceComboName() const
{
    return _deviceName + ", " + _interfaceName;
}

} // namespace zt
