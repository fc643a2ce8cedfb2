// "/decoder/devices": device and interface folders, interface settings and statistics.

#include "ZtDecoderShared/CaptureDevicesFolder.h"

#include "ZtDecoderShared/CaptureDevice.h"
#include "ZtDecoderShared/Decoder.h"
#include "ZtDecoderShared/DecoderTree.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"
#include "ZtNetwork/TreeLock.h"
#include "ZtStream/MsgPack.h"
#include "ZtUtils/Xml/XmlAttribute.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace zt {

namespace {

constexpr char const* DEVICES_MODULE = "Decoder";
// The widest queue count the capture workers hold (16 bits) that is a power of two.
constexpr std::uint64_t DEVICES_MAX_QUEUES = 32768;

ConfigNode::Strings const interfaceConfigParams(
    "capture.params", "Capture Interface Parameters",
    "Capture interface specific paramters.  Takes effect on capture restart.", "", ServerNode::ROLE_EVERYONE,
    DecoderFolder::ROLE_DECODER, StatNode::FORMAT_STRING, 0, true);
ConfigNode::Strings const interfaceConfigRSS(
    "rss", "Number of RSS queues",
    "Number of Receive Side Scaling queues for this interface. Takes effect on capture restart.", "1",
    ServerNode::ROLE_EVERYONE, DecoderFolder::ROLE_DECODER, StatNode::FORMAT_BASE10, 0, true);

// Table order; each row names the figure of CaptureWorkerStats that feeds it.
struct InterfaceStatRow {
    StatNode::Strings record;
    std::uint64_t (*figure)(CaptureWorkerStats const&);
};

InterfaceStatRow const interface_stats[] = {
    {{"capture.received", "Capture Packets Received", "Number of packets that have been captured", "0",
      ServerNode::ROLE_EVERYONE, DecoderFolder::ROLE_DECODER, StatNode::FORMAT_BASE10},
     [](CaptureWorkerStats const& s) -> std::uint64_t { return s.received; }},
    {{"capture.dropped", "Capture Packets Dropped", "Number of packets that have been dropped", "0",
      ServerNode::ROLE_EVERYONE, DecoderFolder::ROLE_DECODER, StatNode::FORMAT_BASE10},
     [](CaptureWorkerStats const& s) -> std::uint64_t { return s.dropped; }},
    {{"capture.kept", "Capture Packets Kept", "Number of packets kept during capture", "0", ServerNode::ROLE_EVERYONE,
      DecoderFolder::ROLE_DECODER, StatNode::FORMAT_BASE10},
     [](CaptureWorkerStats const& s) -> std::uint64_t { return s.kept; }},
    {{"capture.filtered", "Capture Packets Filtered", "Number of packets filtered by rules during capture", "0",
      ServerNode::ROLE_EVERYONE, DecoderFolder::ROLE_DECODER, StatNode::FORMAT_BASE10},
     [](CaptureWorkerStats const& s) -> std::uint64_t { return s.filtered; }},
    {{"capture.avg.size", "Capture Packet Average Size", "Average packet size captured", "0",
      ServerNode::ROLE_EVERYONE, DecoderFolder::ROLE_DECODER, StatNode::FORMAT_BASE10},
     [](CaptureWorkerStats const& s) -> std::uint64_t { return s.avgSize; }},
    {{"capture.total.bytes", "Capture Total Bytes", "Number of packet bytes captured", "0", ServerNode::ROLE_EVERYONE,
      DecoderFolder::ROLE_DECODER, StatNode::FORMAT_SIZE},
     [](CaptureWorkerStats const& s) -> std::uint64_t { return s.totalBytes; }},
    {{"capture.header.bytes", "Capture Header Bytes", "Number of packet header bytes captured", "0",
      ServerNode::ROLE_EVERYONE, DecoderFolder::ROLE_DECODER, StatNode::FORMAT_SIZE},
     [](CaptureWorkerStats const& s) -> std::uint64_t { return s.headerBytes; }},
    {{"capture.payload.bytes", "Capture Payload Bytes", "Number of packet payload bytes captured", "0",
      ServerNode::ROLE_EVERYONE, DecoderFolder::ROLE_DECODER, StatNode::FORMAT_SIZE},
     [](CaptureWorkerStats const& s) -> std::uint64_t { return s.payloadBytes; }},
    {{"pool.packet.capture", "Packet Capture Queue", "Number of packet pages available for capture.", "0",
      ServerNode::ROLE_EVERYONE, DecoderFolder::ROLE_DECODER, StatNode::FORMAT_BASE10},
     [](CaptureWorkerStats const& s) -> std::uint64_t { return s.captureQueue; }},
};

// Folders the saved configuration or an earlier start already made are reused with their content.
FolderNodePtr devicesFolderOf(FolderNode& parent, std::string const& name)
{
    if (FolderNodePtr const existing = parent.getChildFolder(name, false))
        return existing;
    return parent.addChildFolder(name);
}

StatNodePtr devicesStat(FolderNode& parent, std::string const& name, std::string const& display,
                        std::string const& value)
{
    auto const node = std::make_shared<StatNode>(name, display, value, ServerNode::ROLE_EVERYONE, "");
    parent.addChild(node);
    return node;
}

// Children that are folders but no device folders.
bool devicesReservedFolder(std::string const& name)
{
    return name == StatsFolder::STATS || name == "flow_events" || name == "ztimport" ||
           name == CaptureDevicesFolder::INTERFACES;
}

CaptureDeviceInfo const* devicesFind(std::vector<CaptureDeviceInfo*> const& devices, std::string const& name)
{
    auto const found = std::find_if(devices.begin(), devices.end(),
                                    [&](CaptureDeviceInfo const* device) { return device->name() == name; });
    return found == devices.end() ? nullptr : *found;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Interface settings

CaptureDevicesFolder::InterfaceConfigFolder::InterfaceConfigFolder()
    : FolderNode(NAME), _params(std::make_shared<ConfigNode>(interfaceConfigParams)),
      _rss(std::make_shared<ConfigNode>(interfaceConfigRSS))
{
    _rss->addValidation(std::make_shared<NonZeroPowerOfTwoValidation>());
}

CaptureDevicesFolder::InterfaceConfigFolder::~InterfaceConfigFolder() = default;

void CaptureDevicesFolder::InterfaceConfigFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    FolderNode::onTreeAdd(manager);
    addChild(_params);
    addChild(_rss);
}

CaptureWorkers::InterfaceConfig CaptureDevicesFolder::InterfaceConfigFolder::getInterfaceConfig() const
{
    CaptureWorkers::InterfaceConfig config;
    config.parameters.parse(_params->getValue());
    // The validation keeps the count within 16 bits.
    config.queueCount = static_cast<std::uint16_t>(_rss->getUInt64());
    return config;
}

ServerNodePtr ConfigInterfaceFactory::create(XmlElement const& element, KestrovaneVersion const&)
{
    if (element.getAttributeValue(ServerNode::INSTANCE_ATTR, "", false) !=
        CaptureDevicesFolder::InterfaceConfigFolder::INSTANCE)
        return nullptr;
    return std::make_shared<CaptureDevicesFolder::InterfaceConfigFolder>();
}

std::string_view NonZeroPowerOfTwoValidation::name() const
{
    return "nonzero-power-of-two";
}

std::string NonZeroPowerOfTwoValidation::description() const
{
    return fi18n("A non-zero power of two, such a 1, 2, 4, 8, and so on");
}

MsgPack NonZeroPowerOfTwoValidation::describe() const
{
    MsgPack::array examples;
    for (char const* example : {"1", "2", "4", "8"})
        examples.emplace_back(std::string_view(example));
    MsgPack::object map;
    map.emplace(MsgPack(Validation::nameKeyword()), MsgPack(name()));
    map.emplace(MsgPack(Validation::descriptionKeyword()), MsgPack(description()));
    map.emplace(MsgPack(Validation::verifyKeyword()), MsgPack(std::move(examples)));
    return MsgPack(std::move(map));
}

void NonZeroPowerOfTwoValidation::validate(std::string const& value) const
{
    // Throws std::invalid_argument or std::out_of_range for a text with no number it can read.
    unsigned long const number = std::stoul(value, nullptr, 10);
    if (number == 0)
        ThrowException(ValidationError(fi18n("Value must be non-zero"), "Validation", 122), __PRETTY_FUNCTION__,
                       __LINE__);
    // Only digits: the setting is read back as digits only, so " 4" or "4x" would pass here and
    // then fail every capture start. Above 32768 the 16-bit queue count would wrap (65536 is 0).
    bool const digitsOnly =
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if ((number & (number - 1)) != 0 || !digitsOnly)
        ThrowException(ValidationError(fi18n("Value %1% is not a non-zero power of 2", value), "Validation", 122),
                       __PRETTY_FUNCTION__, __LINE__);
    if (number > DEVICES_MAX_QUEUES)
        ThrowException(ValidationError(fi18n("Value %1% is more than %2% queues", value, DEVICES_MAX_QUEUES),
                                       "Validation", 122),
                       __PRETTY_FUNCTION__, __LINE__);
}

// ---------------------------------------------------------------------------------------------------------------
// The devices folder

CaptureDevicesFolder::CaptureDevicesFolder() : StatsFolder(NAME)
{
    registerMessage(
        "prune", DecoderFolder::ROLE_DECODER, fi18n("Remove unused device configuration nodes"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onPrune(request, response, std::move(channel));
        },
        0);
    registerMessage(
        "dpStatus", DecoderFolder::ROLE_DECODER, fi18n("Returns DPDK ethernet inteface link status and stats."),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onDpStatus(request, response, std::move(channel));
        },
        0);
}

CaptureDevicesFolder::~CaptureDevicesFolder() = default;

void CaptureDevicesFolder::setDecoder(std::weak_ptr<Decoder> decoder)
{
    std::lock_guard<std::mutex> const lock(_decoderMutex);
    _decoder = std::move(decoder);
}

std::shared_ptr<Decoder> CaptureDevicesFolder::lockDecoder() const
{
    std::lock_guard<std::mutex> const lock(_decoderMutex);
    return _decoder.lock();
}

CaptureWorkers::Configs CaptureDevicesFolder::getInterfaceConfigs() const
{
    CaptureWorkers::Configs configs;
    for (auto const& [deviceName, deviceNode] : getChildren()) {
        auto const device = std::dynamic_pointer_cast<FolderNode>(deviceNode);
        if (!device)
            continue;
        for (auto const& [interfaceName, interfaceNode] : device->getChildren()) {
            auto const interfaceFolder = std::dynamic_pointer_cast<FolderNode>(interfaceNode);
            if (!interfaceFolder)
                continue;
            auto const config = interfaceFolder->getChild<InterfaceConfigFolder>(InterfaceConfigFolder::NAME, false);
            if (config)
                configs[{deviceName, interfaceName}] = config->getInterfaceConfig();
        }
    }
    return configs;
}

void CaptureDevicesFolder::loadXml(XmlElement const& element, KestrovaneVersion const& version)
{
    // Device, interface, configuration: three levels below this node.
    for (XmlNode* const node : element.getElementsByTagName("folder", 3)) {
        auto const* const folder = static_cast<XmlElement const*>(node);
        if (folder->getAttributeValue(NAME_ATTR, "", false) == InterfaceConfigFolder::NAME &&
            folder->getAttributeValue(INSTANCE_ATTR, "", false) == "folder")
            folder->getAttribute(INSTANCE_ATTR)->setValue(InterfaceConfigFolder::INSTANCE);
    }
    StatsFolder::loadXml(element, version);
}

void CaptureDevicesFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    StatsFolder::onTreeAdd(manager);
    manager->addFactory(std::make_unique<ConfigInterfaceFactory>());
    FolderNodePtr const interfaces = addChildFolder(INTERFACES);
    interfaces->getUsage().setDescription(fi18n("List of network adapters that can capture packets"));
    getStatsFolder()->addType(TYPE_HIDDEN);
}

void CaptureDevicesFolder::finalInit()
{
    std::shared_ptr<Decoder> const decoder = lockDecoder();
    if (decoder)
        addDevices(*decoder);
    // After the nodes are built: the walk gives each its messages ("setLimit" of the interface
    // statistics among them), which a node added behind the walk would not get.
    StatsFolder::finalInit();
    if (!decoder)
        ThrowException(Exception(fi18n("Capture devices could not find a valid decoder"), DEVICES_MODULE, 1),
                       __PRETTY_FUNCTION__, __LINE__);
}

void CaptureDevicesFolder::addDevices(Decoder const& decoder)
{
    for (CaptureDeviceInfo const* device : decoder.getDevices(false)) {
        if (!device->configurable())
            continue;
        addDeviceFolder(*device);
        if (!device->visible())
            continue;
        std::string const& name = device->name();
        if (!device->version().empty())
            devicesStat(*this, name + ".suffix", fi18n("%1% Version", name), device->version())
                ->getUsage()
                .setDescription(fi18n("Version information for the capture device."));
        devicesStat(*this, name + ".status", fi18n("%1% Status", name),
                    decoder.getDeviceStatus(name) ? "online" : "offline")
            ->getUsage()
            .setDescription(fi18n("The capture device status (%1%/%2%).", "online", "offline"));
    }
    FolderNodePtr const interfaces = getChildFolder(INTERFACES, true);
    std::uint32_t number = 0;
    for (std::string const& name : decoder.getInterfaces())
        devicesStat(*interfaces, std::to_string(++number), "", name);
}

void CaptureDevicesFolder::addDeviceFolder(CaptureDeviceInfo const& device)
{
    FolderNodePtr const deviceFolder = devicesFolderOf(*this, device.name());
    for (std::string const& interfaceName : device.interfaces()) {
        FolderNodePtr const interfaceFolder = devicesFolderOf(*deviceFolder, make_interface_folder_name(interfaceName));
        FolderNodePtr const stats = devicesFolderOf(*interfaceFolder, STATS);
        for (InterfaceStatRow const& row : interface_stats)
            if (!stats->getChild(row.record.name, false))
                stats->addChildStat(row.record);
        if (!interfaceFolder->getChildFolder(InterfaceConfigFolder::NAME, false))
            interfaceFolder->addChild(std::make_shared<InterfaceConfigFolder>());
    }
}

void CaptureDevicesFolder::updateStats(ServerManagerPtr const&, std::uint32_t, boost::posix_time::ptime const&)
{
    std::shared_ptr<Decoder> const decoder = lockDecoder();
    if (!decoder)
        return;
    std::vector<CaptureDeviceInfo*> const devices = decoder->getDevices(false);
    CaptureWorkers::InterfaceStats const figures = decoder->captureWorkersStats();
    for (auto const& [childName, child] : getChildren()) {
        auto const deviceFolder = std::dynamic_pointer_cast<FolderNode>(child);
        CaptureDeviceInfo const* const device = deviceFolder ? devicesFind(devices, childName) : nullptr;
        if (!device)
            continue;
        for (std::string const& interfaceName : device->interfaces()) {
            // An interface that appeared after the start has no folder: the node tree's error.
            FolderNodePtr const interfaceFolder =
                deviceFolder->getChildFolder(make_interface_folder_name(interfaceName), true);
            FolderNodePtr const stats = interfaceFolder->getChildFolder(STATS, false);
            auto const found = figures.find({device->name(), interfaceName});
            if (!stats || found == figures.end())
                continue;
            for (InterfaceStatRow const& row : interface_stats)
                if (auto const stat = std::dynamic_pointer_cast<StatNode>(stats->getChild(row.record.name, false)))
                    stat->setValue(static_cast<unsigned long>(row.figure(found->second)));
        }
    }
}

void CaptureDevicesFolder::pruneDevices()
{
    std::shared_ptr<Decoder> const decoder = lockDecoder();
    if (!decoder)
        return;
    TreeLock const lock(getTreeMutex());
    std::vector<CaptureDeviceInfo*> const devices = decoder->getDevices(false);
    for (auto const& [childName, child] : getChildren()) {
        auto const deviceFolder = std::dynamic_pointer_cast<FolderNode>(child);
        if (!deviceFolder || devicesReservedFolder(childName))
            continue;
        CaptureDeviceInfo const* const device = devicesFind(devices, childName);
        if (!device)
            continue;
        for (auto const& [interfaceName, interfaceNode] : deviceFolder->getChildren()) {
            bool const current = std::any_of(
                device->interfaces().begin(), device->interfaces().end(),
                [&](std::string const& name) { return make_interface_folder_name(name) == interfaceName; });
            if (current)
                continue;
            deviceFolder->removeChild(interfaceNode);
            Log::log(LogLevel::Info, DEVICES_MODULE, fi18n("Removed interface folder '%1%'", interfaceName));
        }
    }
}

void CaptureDevicesFolder::onPrune(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    std::shared_ptr<Decoder> const decoder = lockDecoder();
    if (!decoder)
        ThrowException(Exception(fi18n("Prune command could not find a valid decoder"), DEVICES_MODULE, 1),
                       __PRETTY_FUNCTION__, __LINE__);
    if (decoder->pcsStatus() != Decoder::stopped)
        ThrowException(Exception(fi18n("Capture must be stopped before prune commaned can run"), DEVICES_MODULE, 1),
                       __PRETTY_FUNCTION__, __LINE__);
    pruneDevices();
    request.reply(response);
    response.setResponseSuccess();
    sendResponse(channel, response);
}

void CaptureDevicesFolder::onDpStatus(net::Message const&, net::Message&, ChannelNodePtr)
{
    // The DPDK link report comes with the DPDK capture device.
    ThrowException(LogicError(fi18n("The DPDK link status is not available yet"), DEVICES_MODULE, 111),
                   __PRETTY_FUNCTION__, __LINE__);
}

} // namespace zt
