// Moving a PF_RING ZC capture configuration to DPDK, over a network interface folder and a device
// list of the test's own: the report, and what a commit changes.

#include "ZtDecoderShared/DpdkMigration.h"

#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/ServerManager.h"

#include "support/DecoderTreeHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zt::test {
namespace {

namespace fs = std::filesystem;

class DpdkMigrationHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        _host.netClass = _dir.path() / "net";
        _host.deviceList = _dir.path() / "dpdk-devs.conf";
        // Two ports of an ixgbe card, an e1000e port and a virtual interface.
        nic("eth2", "0000:03:00.0", "ixgbe");
        nic("eth3", "0000:03:00.1", "ixgbe");
        nic("eno1", "0000:00:19.0", "e1000e");
        fs::create_directories(_host.netClass / "veth0");
        _selected = _root->addChildConfig("capture.selected", "", "", "", nullptr);
        _params = _root->addChildConfig("capture.device.params", "", "", "", nullptr);
    }

    void nic(std::string const& name, std::string const& address, std::string const& driver)
    {
        fs::path const device = _dir.path() / "devices" / address;
        fs::create_directories(device);
        fs::create_directories(_host.netClass / name);
        fs::create_directory_symlink(device, _host.netClass / name / "device");
        fs::create_directory_symlink(_dir.path() / "bus" / "pci", device / "subsystem");
        fs::create_directory_symlink(_dir.path() / "drivers" / driver, device / "driver");
    }

    std::string migrate(std::string const& selected, std::string const& params, bool commit,
                        InterfaceParamsLookup const& custom = nullptr)
    {
        _selected->setValue(selected, StringParams(), nullptr);
        _params->setValue(params, StringParams(), nullptr);
        return DoDPDKMigrate(_host, _selected, _params, custom, commit);
    }

    std::string deviceList() const
    {
        std::ifstream in(_host.deviceList);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempDir _dir;
    DpdkHost _host;
    ServerManagerPtr _root = ServerManager::create("decoder");
    ConfigNodePtr _selected;
    ConfigNodePtr _params;
};

constexpr char const* NO_COMMIT =
    "No changes have been performed. Add the parameter commit=1 to change the configuration.\n"
    "A host reboot will be required for the changes to take effect after they are committed.\n";
constexpr char const* NOTHING = "No interfaces were suitable for migration.\n";

// The report of each selection; nothing is changed without "commit".
TEST_F(DpdkMigrationHost, ReportsWithoutCommit)
{
    struct Case {
        char const* selected;
        char const* params;
        std::string report;
    };
    Case const cases[] = {
        {"PFRINGZC,eth2", "",
         std::string("Interface eth2 at PCI address 0000:03:00.0 will move to DPDK control.\n"
                     "New value of capture.selected:\nDPDK,0000:03:00.0 (bpf)\n\n") +
             NO_COMMIT},
        {"PFRINGZC,zc:custom", "device=zc:eth3,zc:eth2 snaplen=1500",
         std::string("Interface eth3 at PCI address 0000:03:00.1 will move to DPDK control.\n"
                     "Interface eth2 at PCI address 0000:03:00.0 will move to DPDK control.\n"
                     "New value of capture.selected:\nDPDK,0000:03:00.1 (bpf);DPDK,0000:03:00.0 (bpf)\n\n") +
             NO_COMMIT},
        {"PFRINGZC,zc:custom", "device=zc:eth2,eth2",
         std::string("Interface eth2 at PCI address 0000:03:00.0 will move to DPDK control.\n"
                     "PCI device 0000:03:00.0 appears more than once in the current capture configuration\n"
                     "New value of capture.selected:\nDPDK,0000:03:00.0 (bpf)\n\n") +
             NO_COMMIT},
        {"PFRINGZC,eno1", "",
         std::string("Interfaces controlled by driver e1000e cannot be migrated.\n"
                     "PF_RING capture interface eno1 does not appear to be a PCI NIC\n") +
             NOTHING},
        {"PFRINGZC,veth0", "",
         std::string("Interface veth0 is not a PCI NIC\nPF_RING capture interface veth0 does not appear to be a "
                     "PCI NIC\n") +
             NOTHING},
        // A name that would leave the interface folder is no interface.
        {"PFRINGZC,zc:x", "device=../net/eth2",
         std::string("Interface ../net/eth2 is not a PCI NIC\nPF_RING capture interface ../net/eth2 does not "
                     "appear to be a PCI NIC\n") +
             NOTHING},
        {"packet,eth2", "", std::string("Capture device packet is not supported for migration.") + NOTHING},
        {"", "", std::string("No capture devices are currently configured.  No migration to perform.\n") + NOTHING},
        {"PFRINGZC,eth2;PFRINGZC,eth3", "",
         std::string("This Decoder is already set up to use multi-interface capture.  These interfaces must be "
                     "migrated manually.\n") +
             NOTHING},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(migrate(c.selected, c.params, false), c.report) << c.selected << " " << c.params;
        EXPECT_EQ(_selected->getValue(), c.selected);
        EXPECT_EQ(_params->getValue(), c.params);
        EXPECT_FALSE(fs::exists(_host.deviceList));
    }
}

// A commit writes the selection and the parameters less "device", and adds the cards' addresses
// without domain to the device list.
TEST_F(DpdkMigrationHost, CommitChangesSettingsAndDeviceList)
{
    std::ofstream(_host.deviceList) << "# kept devices\n01:00.0\n";
    std::string const report = migrate("PFRINGZC,zc:custom", "device=zc:eth2,zc:eth3 snaplen=1500", true);
    EXPECT_NE(report.find("This host must be rebooted to unload the current drivers and replace them with DPDK.\n"
                          "After restarting, the Decoder will start using the new capture configuration.\n"),
              std::string::npos);
    EXPECT_EQ(_selected->getValue(), "DPDK,0000:03:00.0 (bpf);DPDK,0000:03:00.1 (bpf)");
    EXPECT_EQ(_params->getValue(), "snaplen=1500");
    EXPECT_EQ(deviceList(), "01:00.0\n03:00.0\n03:00.1\n");
}

// A device list that cannot be written fails the commit instead of passing as done.
TEST_F(DpdkMigrationHost, AListThatCannotBeWrittenFailsTheCommit)
{
    _host.deviceList = _dir.path() / "missing" / "dpdk-devs.conf";
    EXPECT_THROW(migrate("PFRINGZC,eth2", "", true), Exception);
}

// Custom parameters of the interface cannot be carried over: nothing is planned.
TEST_F(DpdkMigrationHost, CustomInterfaceParametersStopTheMigration)
{
    auto const custom = [](std::string const& device, std::string const& interface) {
        return device == "PFRINGZC" && interface == "eth2" ? StringParams("queues=4") : StringParams();
    };
    EXPECT_EQ(migrate("PFRINGZC,eth2", "", true, custom),
              std::string("Device-specific custom parameters for interface PFRINGZC:eth2 cannot be automaticaly "
                          "migrated\nThese parameters are currently set to queues=4\n") +
                  NOTHING);
    EXPECT_EQ(_selected->getValue(), "PFRINGZC,eth2");
    EXPECT_FALSE(fs::exists(_host.deviceList));
}

// "dpdk" on "/decoder": "migrate" must be given; before init there is nothing to migrate; the
// collections reprocessing service has no such message.
TEST(DecoderDpdkMessage, AnswersBeforeInitAndOnlyWhereCaptureIsOwn)
{
    DecoderTree tree(CaptureMode::NETWORK, "decoder");
    EXPECT_EQ(DecoderTree::text(tree.send("dpdk", StringParams("migrate=1"))), "Decoder not yet initalized");
    net::Message const missing = tree.send("dpdk");
    EXPECT_TRUE(missing.isError());
    EXPECT_NE(missing.getErrorString().find("migrate"), std::string::npos) << missing.getErrorString();
    DecoderTree reprocessing(CaptureMode::LOGS, "reprocessor");
    EXPECT_FALSE(reprocessing.node->supportsMessage("dpdk"));
    EXPECT_TRUE(tree.node->supportsMessage("dpdk"));
}

} // namespace
} // namespace zt::test
