#pragma once

// "/decoder/devices": the capture devices of the decoder and their interfaces as folders, one
// "config" folder per interface ("capture.params" and "rss"), the interfaces' capture statistics
// and the numbered list of capture interfaces. The decoder node reads the interface settings from
// here when it builds the capture options.

#include "ZtDecoderShared/CaptureWorkers.h"

#include "ZtNetwork/ServerNodeFactory.h"
#include "ZtNetwork/StatsFolder.h"
#include "ZtUtils/Values/Validation.h"

#include <memory>
#include <mutex>
#include <string>

namespace zt {

class CaptureDeviceInfo;
class ConfigNode;
class Decoder;

class CaptureDevicesFolder : public StatsFolder {
public:
    static constexpr char const* NAME = "devices";
    static constexpr char const* INTERFACES = "interfaces";

    /// The settings of one capture interface, read when capture starts.
    class InterfaceConfigFolder : public FolderNode {
    public:
        static constexpr char const* NAME = "config";
        static constexpr char const* INSTANCE = "interface_config";

        InterfaceConfigFolder();
        ~InterfaceConfigFolder() override;

        std::string getInstance() const override { return INSTANCE; }
        void onTreeAdd(ServerManagerPtr const& manager) override;

        /// The parameters of "capture.params" and the queue count of "rss".
        CaptureWorkers::InterfaceConfig getInterfaceConfig() const;

    private:
        std::shared_ptr<ConfigNode> _params;
        std::shared_ptr<ConfigNode> _rss;
    };

    CaptureDevicesFolder();
    ~CaptureDevicesFolder() override;

    /// Held weakly: the folder never keeps the decoder alive.
    void setDecoder(std::weak_ptr<Decoder> decoder);
    /// Every interface configuration of the tree, keyed by (device folder, interface folder) name,
    /// whether or not a current device still has that interface.
    CaptureWorkers::Configs getInterfaceConfigs() const;

    /// Stored interface configurations written as plain folders load as interface configurations.
    void loadXml(XmlElement const& element, KestrovaneVersion const& version) override;
    void onTreeAdd(ServerManagerPtr const& manager) override;
    /// Builds the device and interface folders, their statistics and the interface list from the
    /// decoder; throws when no decoder was given.
    void finalInit() override;
    /// Removes the interface folders a device no longer has; device folders stay.
    void pruneDevices();

protected:
    void updateStats(ServerManagerPtr const& manager, std::uint32_t tick,
                     boost::posix_time::ptime const& now) override;

private:
    void onPrune(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onDpStatus(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void addDevices(Decoder const& decoder);
    void addDeviceFolder(CaptureDeviceInfo const& device);
    std::shared_ptr<Decoder> lockDecoder() const;

    // Set on the init thread, read by the statistics thread and requests.
    mutable std::mutex _decoderMutex;
    std::weak_ptr<Decoder> _decoder;
};

using CaptureDevicesFolderPtr = std::shared_ptr<CaptureDevicesFolder>;

/// Makes the stored interface configuration folders ("instance" = "interface_config").
class ConfigInterfaceFactory : public ServerNodeFactory {
public:
    ServerNodePtr create(XmlElement const& element, KestrovaneVersion const& version) override;
};

/// A count of receive queues: a power of two from 1 to 32768, written in decimal digits only.
class NonZeroPowerOfTwoValidation : public Validation {
public:
    std::string_view name() const override;
    std::string description() const override;
    MsgPack describe() const override;
    using Validation::describe;
    void validate(std::string const& value) const override;
    using Validation::validate;
};

} // namespace zt
