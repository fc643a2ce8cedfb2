#include "ZtDecoderShared/DpdkMigration.h"

#include "ZtDecoderShared/CaptureDevice.h"
#include "ZtDecoderShared/CaptureWorkers.h"
#include "ZtDecoderShared/Decoder.h"
#include "ZtDecoderShared/DecoderTree.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/MessageUsage.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtUtils/Values/Validation.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

namespace zt {

namespace {

constexpr char const* DPDK_MODULE = "DPDK";

/// A name that stays one entry of the sysfs folder: no separators, no "." or "..".
bool dpdkPlainInterfaceName(std::string const& interface)
{
    return !interface.empty() && interface != "." && interface != ".." &&
           interface.find_first_of("/\\") == std::string::npos && interface.find('\0') == std::string::npos;
}

/// The last part of what a sysfs link points at; empty when it is no link.
std::string dpdkLinkTarget(std::filesystem::path const& link)
{
    std::error_code error;
    std::filesystem::path const target = std::filesystem::read_symlink(link, error);
    return error ? std::string() : target.filename().string();
}

/// Commits load, change and rewrite the device list one at a time.
std::mutex dpdkCommitMutex;

} // namespace

DPDKDevs DPDKDevs::load(std::filesystem::path const& file)
{
    DPDKDevs devices;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.empty() || line[0] != '#')
            devices._devices.insert(line);
    return devices;
}

void DPDKDevs::write(std::filesystem::path const& file) const
{
    std::ofstream out(file, std::ios::trunc);
    for (std::string const& device : _devices)
        out << device << '\n';
    out.flush();
    if (!out)
        ThrowException(Exception(fi18n("Unable to write the DPDK device list %1%", file.string()), DPDK_MODULE, 1),
                       __PRETTY_FUNCTION__, __LINE__);
}

std::string NICtoPCIAddr(DpdkHost const& host, std::string const& interface)
{
    if (!dpdkPlainInterfaceName(interface))
        return {};
    std::filesystem::path const device = host.netClass / interface / "device";
    if (dpdkLinkTarget(device / "subsystem") != "pci")
        return {};
    std::string const address = dpdkLinkTarget(device);
    std::size_t const colon = address.find(':');
    return colon == std::string::npos ? address : address.substr(colon + 1);
}

std::string GetInterfaceDriverName(DpdkHost const& host, std::string const& interface)
{
    std::string const driver =
        dpdkPlainInterfaceName(interface) ? dpdkLinkTarget(host.netClass / interface / "device" / "driver") : "";
    if (driver.empty())
        ThrowException(Exception(fi18n("Unable to get driver name from interface %1%", interface), DPDK_MODULE, 1),
                       __PRETTY_FUNCTION__, __LINE__);
    return driver;
}

std::string ValidateMovingInterface(DpdkHost const& host, std::ostream& report, std::string const& interface)
{
    std::string const address = NICtoPCIAddr(host, interface);
    if (address.empty()) {
        report << "Interface " << interface << " is not a PCI NIC\n";
        return {};
    }
    std::string const driver = GetInterfaceDriverName(host, interface);
    if (driver == "igb" || driver == "ixgbe" || driver == "i40e")
        return address;
    report << "Interfaces controlled by driver " << driver << " cannot be migrated.\n";
    return {};
}

void NewAdaptersDescription::validateAndAddtoDPDK(DpdkHost const& host, std::ostream& report,
                                                  std::string const& interface)
{
    std::string address = ValidateMovingInterface(host, report, interface);
    if (address.empty()) {
        report << "PF_RING capture interface " << interface << " does not appear to be a PCI NIC\n";
        return;
    }
    address = "0000:" + address;
    if (std::any_of(adapters.begin(), adapters.end(),
                    [&](CaptureAdapterDefinition const& adapter) { return adapter.interfaceName == address; })) {
        report << "PCI device " << address << " appears more than once in the current capture configuration\n";
        return;
    }
    adapters.push_back({"DPDK", address, StringParams()});
    report << "Interface " << interface << " at PCI address " << address << " will move to DPDK control.\n";
}

NewAdaptersDescription MigratePFRINGCapture(DpdkHost const& host, std::ostream& report, std::string const& interface,
                                            StringParams const& parameters, InterfaceParamsLookup const& customParams)
{
    NewAdaptersDescription plan;
    plan.params = parameters;
    StringParams const custom = customParams ? customParams("PFRINGZC", interface) : StringParams();
    if (!custom.empty()) {
        report << "Device-specific custom parameters for interface PFRINGZC:" << interface
               << " cannot be automaticaly migrated\n"
               << "These parameters are currently set to " << custom.encode(' ') << "\n";
        return {};
    }
    std::string devices;
    parameters.get(CaptureDevice::PFRING_DEVICE_PARAM, devices);
    if (devices.empty()) {
        plan.validateAndAddtoDPDK(host, report, interface);
        return plan;
    }
    for (PFRingDevice const& device : CaptureDevice::ParsePFRingDevices(devices))
        plan.validateAndAddtoDPDK(host, report, device.interfaceName);
    plan.params.erase(CaptureDevice::PFRING_DEVICE_PARAM);
    return plan;
}

std::string DoDPDKMigrate(DpdkHost const& host, std::shared_ptr<ConfigNode> const& selected,
                          std::shared_ptr<ConfigNode> const& deviceParams, InterfaceParamsLookup const& customParams,
                          bool commit)
{
    std::ostringstream report;
    std::set<std::string> entries = CaptureWorkers::SplitAdapterSelectionString(selected->getValue());
    entries.erase("");
    NewAdaptersDescription plan;
    if (entries.empty()) {
        report << "No capture devices are currently configured.  No migration to perform.\n";
    } else if (entries.size() > 1) {
        report << "This Decoder is already set up to use multi-interface capture.  These interfaces must be "
                  "migrated manually.\n";
    } else {
        auto const [device, interface] = splitInterfaceString(*entries.begin());
        if (device == "PFRINGZC")
            plan = MigratePFRINGCapture(host, report, interface, StringParams(deviceParams->getValue()), customParams);
        else
            report << "Capture device " << device << " is not supported for migration.";
    }
    if (plan.adapters.empty()) {
        report << "No interfaces were suitable for migration.\n";
        return report.str();
    }
    std::string selection;
    for (CaptureAdapterDefinition const& adapter : plan.adapters)
        selection += (selection.empty() ? "" : ";") + adapter.deviceName + "," + adapter.interfaceName + " (bpf)";
    std::unique_lock<std::mutex> commitLock(dpdkCommitMutex, std::defer_lock);
    if (commit)
        commitLock.lock();
    DPDKDevs devices = DPDKDevs::load(host.deviceList);
    for (CaptureAdapterDefinition const& adapter : plan.adapters) {
        std::size_t const colon = adapter.interfaceName.find(':');
        devices.get().insert(colon == std::string::npos ? adapter.interfaceName
                                                        : adapter.interfaceName.substr(colon + 1));
    }
    report << "New value of capture.selected:\n" << selection << "\n\n";
    if (!commit) {
        report << "No changes have been performed. Add the parameter commit=1 to change the configuration.\n"
               << "A host reboot will be required for the changes to take effect after they are committed.\n";
        return report.str();
    }
    report << "This host must be rebooted to unload the current drivers and replace them with DPDK.\n"
           << "After restarting, the Decoder will start using the new capture configuration.\n";
    selected->setValue(selection, StringParams(), nullptr);
    deviceParams->setValue(plan.params.encode(' '), StringParams(), nullptr);
    devices.write(host.deviceList);
    return report.str();
}

void RegisterDPDKMessage(DecoderFolder& folder)
{
    std::string const selected = folder.config()->captureSelected();
    folder.registerMessage(
        "dpdk", DecoderFolder::ROLE_DECODER, "perform DPDK administration",
        [&folder](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            StringParams params;
            folder.getUsage().validate(request, params, MessageUsage::Converter());
            std::string migrate;
            params.get("migrate", migrate);
            bool const commit = params.exists("commit") && params.getBool("commit");
            std::string text;
            if (migrate.empty()) {
                text = "Currently the only supported sub-command is 'migrate'";
            } else if (!folder.config() || !folder.getDecoder() || !folder.getChildFolder("devices", false)) {
                text = "Decoder not yet initalized";
            } else {
                CaptureWorkers::Configs const configs = folder.getCaptureOptions().interfaceConfigs;
                InterfaceParamsLookup const custom = [&configs](std::string const& device,
                                                                std::string const& interface) {
                    auto const found = configs.find({device, make_interface_folder_name(interface)});
                    return found == configs.end() ? StringParams() : found->second.parameters;
                };
                text = DoDPDKMigrate(DpdkHost(), folder.config()->getChildConfig("capture.selected", true),
                                     folder.config()->getChildConfig("capture.device.params", true), custom, commit);
            }
            request.reply(response);
            response.setResponse(text, net::Flags::FLAG_STRING);
            folder.sendResponse(channel, response);
        },
        MessageUsage::StrictParameterValidation);
    MessageUsage& usage = folder.getUsage();
    usage.addParameter("dpdk", "migrate",
                       "perform migration of existing capture configuration to DPDK: " + selected,
                       MessageUsage::TypeString, 0);
    usage.addValidation("dpdk", "migrate", Validation::NotEmpty());
    usage.addParameter("dpdk", "commit", "commit changes", MessageUsage::TypeBool, MessageUsage::Optional);
}

} // namespace zt
