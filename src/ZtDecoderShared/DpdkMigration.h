#pragma once

// Moving a PF_RING ZC capture configuration over to DPDK: which network cards qualify, the new
// capture selection and device parameters, and the DPDK device list the cards are handed over
// through at the next host start. Nothing in the running capture changes.

#include "ZtCore/StringParams.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace zt {

class ConfigNode;
class DecoderFolder;

/// Where the host is read and written: the network interfaces' sysfs folder and the DPDK device
/// list. Tests point both elsewhere.
struct DpdkHost {
    std::filesystem::path netClass = "/sys/class/net";
    std::filesystem::path deviceList = "/etc/dpdk-devs.conf";
};

/// The DPDK device list: one entry a line; lines starting with '#' are comments.
class DPDKDevs {
public:
    /// A missing file is an empty list.
    static DPDKDevs load(std::filesystem::path const& file);
    /// Replaces the file with the list; throws zt::Exception when it cannot be written.
    void write(std::filesystem::path const& file) const;
    std::set<std::string>& get() { return _devices; }

private:
    std::set<std::string> _devices;
};

/// The PCI address of a network interface without its domain ("03:00.0"); empty when the
/// interface is not a PCI card, or its name is not a plain interface name.
std::string NICtoPCIAddr(DpdkHost const& host, std::string const& interface);
/// The kernel driver of a network interface; throws zt::Exception when there is none to read.
std::string GetInterfaceDriverName(DpdkHost const& host, std::string const& interface);
/// The PCI address without domain when the interface may move to DPDK, else empty, with the
/// reason written to `report`.
std::string ValidateMovingInterface(DpdkHost const& host, std::ostream& report, std::string const& interface);

struct CaptureAdapterDefinition {
    std::string deviceName;
    std::string interfaceName;
    StringParams params;
};

struct NewAdaptersDescription {
    std::vector<CaptureAdapterDefinition> adapters;
    StringParams params;

    void validateAndAddtoDPDK(DpdkHost const& host, std::ostream& report, std::string const& interface);
};

/// The custom parameters of an interface of a device; empty for none.
using InterfaceParamsLookup = std::function<StringParams(std::string const& device, std::string const& interface)>;

NewAdaptersDescription MigratePFRINGCapture(DpdkHost const& host, std::ostream& report, std::string const& interface,
                                            StringParams const& parameters, InterfaceParamsLookup const& customParams);

/// The report of a migration; with `commit` the two settings are changed and the device list
/// rewritten.
std::string DoDPDKMigrate(DpdkHost const& host, std::shared_ptr<ConfigNode> const& selected,
                          std::shared_ptr<ConfigNode> const& deviceParams, InterfaceParamsLookup const& customParams,
                          bool commit);

/// Registers "dpdk" on the decoder node.
void RegisterDPDKMessage(DecoderFolder& folder);

} // namespace zt
