#pragma once

// What every source of packets or log events that feeds the capture stage is and offers: the
// device's description, the abstract device read by one capture thread, and the description of
// one selected interface. Devices live in CaptureDevices/; the capture workers register them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

class BPFProgram;
class PacketData;
struct PacketParseOutput;
class StringParams;

// The descriptive base of every device. Devices set these fields from their constructors only.
class CaptureDeviceInfo {
public:
    // One receive queue of an interface split by Receive Side Scaling.
    struct RSSQueueDef {
        std::uint16_t queueCount = 1;
        std::uint16_t queueIndex = 0;
    };

    explicit CaptureDeviceInfo(std::string name);
    virtual ~CaptureDeviceInfo();
    CaptureDeviceInfo(CaptureDeviceInfo const&) = default;
    CaptureDeviceInfo& operator=(CaptureDeviceInfo const&) = default;

    virtual bool bpfSupported() const;
    virtual bool rssSupported() const;

    std::string const& name() const { return _name; }
    bool installed() const { return _installed; }
    bool visible() const { return _visible; }
    bool configurable() const { return _configurable; }
    std::string const& version() const { return _version; }
    // A position in this list is the interface index passed to `open`.
    std::vector<std::string> const& interfaces() const { return _interfaces; }

    // "device,interface", with " (bpf)" appended when the device filters in the kernel.
    static std::string GenerateAdapterName(char const* deviceName, char const* interfaceName, bool bpf);

protected:
    void setInstalled(bool installed) { _installed = installed; }
    void setVisible(bool visible) { _visible = visible; }
    void setConfigurable(bool configurable) { _configurable = configurable; }
    void setVersion(std::string version) { _version = std::move(version); }
    void setInterfaces(std::vector<std::string> interfaces) { _interfaces = std::move(interfaces); }

private:
    std::string _name;
    bool _installed = false;
    bool _visible = false;
    bool _configurable = true;
    std::string _version;
    std::vector<std::string> _interfaces;
};

// One entry of the PF_RING device's "device" parameter.
struct PFRingDevice {
    std::string interfaceName; // the entry without a leading "zc:"
    std::string entry;         // the entry as written
};

// A device instance, owned by one capture thread. Only `interrupt` may be called from another
// thread; `clone`, `visible`, the capability queries and the accessors read construction-time data.
class CaptureDevice : public CaptureDeviceInfo {
public:
    static constexpr char const* PFRING_DEVICE_PARAM = "device";

    CaptureDevice(std::string name, bool visible);
    ~CaptureDevice() override;

    // Prepares delivery of the interface at that 0-based position of `interfaces()`; the buffer
    // size is in whole MiB. Failures throw zt::Exception subclasses.
    virtual void open(std::size_t interfaceIndex, std::uint32_t bufferSize, StringParams const& params) = 0;
    // One receive queue of the interface; the base ignores the queue.
    virtual void open(std::size_t interfaceIndex, std::uint32_t bufferSize, StringParams const& params,
                      RSSQueueDef const& queue);
    // The device's own received and dropped counters; the base leaves both unchanged.
    virtual void stats(std::uint64_t& received, std::uint64_t& dropped) const;
    // True when nothing received is waiting to be delivered.
    virtual bool bufferEmpty() const;
    // True when, after `interrupt`, `peek` goes on delivering what was received before the stop
    // until `bufferEmpty`; the base stops at once.
    virtual bool drainsOnStop() const { return false; }
    // Fills the packet with the pending packet (data, size, time, medium, flags); false when none is
    // available now. The packet stays pending, and a repeated `peek` yields it again, until `pop`.
    virtual bool peek(PacketData& packet, PacketParseOutput& output) = 0;
    // Releases the pending packet.
    virtual bool pop() = 0;
    // Ends capture; the device may be opened again.
    virtual void close();
    // Makes a waiting `peek` return false promptly; safe against a concurrent `peek`.
    virtual void interrupt();
    // An empty program removes the filter; the base drops the program (no kernel filtering).
    virtual void setBpf(BPFProgram program);
    // Interface names by the adapter index the device writes into each packet's stream key.
    virtual std::vector<std::string> getIndexNames() const;
    // A new, unopened device of the same kind for a further capture thread.
    virtual std::shared_ptr<CaptureDevice> clone() const = 0;

    using SecretsCallback = std::function<void(std::string_view)>;
    // Where key-log text that the device finds in its input goes (TLS secrets a capture stream
    // carries). From any thread; the device and its clones share it; an empty one removes it.
    void setSecretsCallback(SecretsCallback callback);
    // Hands key-log text to the callback, when one is set; from the device's capture thread.
    void deliverSecrets(std::string_view text) const;
    // Makes this device hand its key-log text to the callback of `other` (a clone to its original).
    void shareSecrets(CaptureDevice const& other) { _secrets = other._secrets; }

    // The text without its first three characters when it starts with "zc:".
    static std::string StripZCInterfacePrefix(std::string const& text);
    // Throws zt::Exception (module "PFRing", code 1) for a value without any entry.
    static std::vector<PFRingDevice> ParsePFRingDevices(std::string const& value);

private:
    struct SecretsSlot {
        std::mutex mutex;
        SecretsCallback callback;
    };
    std::shared_ptr<SecretsSlot> _secrets = std::make_shared<SecretsSlot>();
};

using CaptureDevicePtr = std::shared_ptr<CaptureDevice>;

// A clone of `device` that hands its key-log text where `device` does.
CaptureDevicePtr cloneSharingSecrets(CaptureDevice const& device);

// One interface as the capture workers found it.
class InterfaceInfo {
public:
    static constexpr std::uint32_t NO_ID = 0xFFFFFFFFu;

    InterfaceInfo() = default;
    InterfaceInfo(std::uint32_t globalId, std::uint32_t deviceIndex, std::string deviceName,
                  std::string interfaceName, std::weak_ptr<CaptureDevice> device);

    // 1-based position among all interfaces of all registered devices, in registry order.
    std::uint32_t globalId() const { return _globalId; }
    // 1-based position in its device's interface list.
    std::uint32_t deviceIndex() const { return _deviceIndex; }
    std::string const& deviceName() const { return _deviceName; }
    std::string const& interfaceName() const { return _interfaceName; }
    // Empty once the device is gone.
    std::shared_ptr<CaptureDevice> device() const { return _device.lock(); }
    // "device, interface", for log lines.
    std::string interfaceComboName() const;

private:
    std::uint32_t _globalId = NO_ID;
    std::uint32_t _deviceIndex = NO_ID;
    std::string _deviceName;
    std::string _interfaceName;
    std::weak_ptr<CaptureDevice> _device;
};

} // namespace zt
