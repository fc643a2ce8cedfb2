#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceImport.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceNull.h"
#include "ZtDecoderShared/CaptureWorkers.h"
#include "ZtDecoderShared/PacketCaptureWork.h"

#include <gtest/gtest.h>

#include <tuple>

namespace zt {
namespace {

class FakeDevice : public CaptureDevice {
public:
    FakeDevice(std::string name, std::vector<std::string> interfaces, bool rss = false, bool visible = true)
        : CaptureDevice(std::move(name), visible), _rss(rss)
    {
        setInterfaces(std::move(interfaces));
        setInstalled(true);
    }
    bool rssSupported() const override { return _rss; }
    using CaptureDevice::open;
    void open(std::size_t, std::uint32_t, StringParams const&) override {}
    bool peek(PacketData&, PacketParseOutput&) override { return false; }
    bool pop() override { return true; }
    std::shared_ptr<CaptureDevice> clone() const override
    {
        return std::make_shared<FakeDevice>(name(), interfaces(), _rss, visible());
    }

private:
    bool _rss;
};

// (device name, interface name, stage name, next pipeline, queue count, queue index, import)
using StageRow = std::tuple<std::string, std::string, std::string, std::uint32_t, std::uint16_t, std::uint16_t, bool>;

std::vector<StageRow> stageRows(CaptureWorkers const& workers)
{
    std::vector<StageRow> rows;
    for (auto const& stage : workers)
        rows.emplace_back(stage->deviceName(), stage->interfaceName(), stage->getName(), stage->getNextPipeline(),
                          stage->rssQueue().queueCount, stage->rssQueue().queueIndex, stage->isImport());
    return rows;
}

std::string const IMPORT = CaptureDeviceImport::IMPORT_NAME;
std::string const IMPORT_IF = CaptureDeviceImport::IMPORT_DESC;
std::string const IMPORT_STAGE = "Capture worker for Kestrovane Import Capture rx 0";

// The import device, an RSS-capable device with two interfaces and a plain one.
std::vector<CaptureDevicePtr> testRegistry()
{
    return {
        std::make_shared<FakeDevice>("nic", std::vector<std::string>{"eth1", "eth0"}, true),
        std::make_shared<FakeDevice>("plain", std::vector<std::string>{"Port 1/2", "p0"}),
        std::make_shared<CaptureDeviceImport>(),
    };
}

template <class Error>
void expectError(std::function<void()> const& call, std::string const& message, std::string const& module, int code)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (Error const& e) {
        EXPECT_EQ(message, e.what());
        EXPECT_EQ(module, e.module());
        EXPECT_EQ(code, e.code());
    }
}

TEST(CaptureWorkersTest, InterfaceFolderName)
{
    struct Case {
        char const* name;
        char const* folder;
    } const cases[] = {
        {"eth0", "eth0"},
        {"Null Capture", "Null_Capture"},
        {"Port 1/2", "Port_1_2"},
        {"//  ", "____"},
        {"tab\there", "tab\there"}, // only blanks and "/" change
        {"", ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.folder, make_interface_folder_name(c.name)) << c.name;
}

TEST(CaptureWorkersTest, SplitInterfaceString)
{
    struct Case {
        char const* text;
        char const* device;
        char const* interfaceName;
    } const cases[] = {
        {"nic,eth0", "nic", "eth0"},
        {"nic,eth0 (bpf)", "nic", "eth0"},
        {"nic,eth0 (bpf) (bpf)", "nic", "eth0 (bpf)"}, // only the last suffix goes
        {"nic,,eth0", "nic", "eth0"},                  // adjacent commas merge
        {"nic,x,eth0", "nic", "eth0"},                 // three parts: the third names the interface
        {"nic,x,eth0,y", "nic", "eth0"},
        {",eth0", "", "eth0"},
        {"nic,", "nic", ""},
        {"no comma", "", ""},
        {"", "", ""},
    };
    for (auto const& c : cases) {
        auto const [device, interfaceName] = splitInterfaceString(c.text);
        EXPECT_EQ(c.device, device) << c.text;
        EXPECT_EQ(c.interfaceName, interfaceName) << c.text;
    }
}

TEST(CaptureWorkersTest, SplitAdapterSelectionString)
{
    using Set = std::set<std::string>;
    EXPECT_EQ((Set{"a,1", "b,1"}), CaptureWorkers::SplitAdapterSelectionString("b,1;a,1"));
    EXPECT_EQ((Set{"a", "b"}), CaptureWorkers::SplitAdapterSelectionString("a;;;b"));
    EXPECT_EQ((Set{"a"}), CaptureWorkers::SplitAdapterSelectionString("a;a"));
    EXPECT_EQ((Set{"", "a"}), CaptureWorkers::SplitAdapterSelectionString("a;"));
    EXPECT_EQ((Set{"", "a"}), CaptureWorkers::SplitAdapterSelectionString(";a"));
}

TEST(CaptureWorkersTest, DefaultRegistry)
{
    CaptureWorkers workers(nullptr);
    ASSERT_EQ(3u, workers.getDeviceList().size());
    EXPECT_EQ((std::vector<std::string>{"null_device,Null Capture", "log_events,Log Events"}),
              workers.interfaces(true));
    EXPECT_EQ((std::vector<std::string>{"null_device,Null Capture", "ztimport,Kestrovane Import Capture",
                                        "log_events,Log Events"}),
              workers.interfaces(false));

    auto const null = workers.findInterfaceByName("null_device", "Null Capture");
    ASSERT_TRUE(null);
    EXPECT_EQ(1u, null->globalId());
    EXPECT_EQ(1u, null->deviceIndex());
    EXPECT_EQ(workers.getDeviceList()[0], null->device());
    auto const import = workers.findInterfaceByName(IMPORT, IMPORT_IF);
    ASSERT_TRUE(import);
    EXPECT_EQ(2u, import->globalId());
    EXPECT_FALSE(workers.findInterfaceByName("null_device", "null capture")); // exact comparison
    EXPECT_EQ(nullptr, workers.importDevice());
    EXPECT_EQ(1u, workers.getAssemblerCount());
}

TEST(CaptureWorkersTest, GlobalIdsFollowTheRegistry)
{
    CaptureWorkers workers(testRegistry());
    EXPECT_EQ((std::vector<std::string>{"nic,eth1", "nic,eth0", "plain,Port 1/2", "plain,p0"}),
              workers.interfaces(true));
    struct Case {
        char const* device;
        char const* interfaceName;
        std::uint32_t globalId;
        std::uint32_t deviceIndex;
    } const cases[] = {
        {"nic", "eth1", 1, 1},
        {"nic", "eth0", 2, 2},
        {"plain", "Port 1/2", 3, 1},
        {"plain", "p0", 4, 2},
        {"ztimport", "Kestrovane Import Capture", 5, 1},
    };
    for (auto const& c : cases) {
        auto const info = workers.findInterfaceByName(c.device, c.interfaceName);
        ASSERT_TRUE(info) << c.interfaceName;
        EXPECT_EQ(c.globalId, info->globalId()) << c.interfaceName;
        EXPECT_EQ(c.deviceIndex, info->deviceIndex()) << c.interfaceName;
    }

    // A device missing from the registry moves the later ids down.
    auto registry = testRegistry();
    registry.erase(registry.begin());
    CaptureWorkers fewer(registry);
    EXPECT_EQ(1u, fewer.findInterfaceByName("plain", "Port 1/2")->globalId());
}

TEST(CaptureWorkersTest, SelectionErrors)
{
    CaptureWorkers workers(testRegistry());
    workers.setAdapters("plain,p0", PCS::SINGLE_ASSEMBLER, {});
    ASSERT_EQ(2u, workers.size());

    // An empty selection changes nothing.
    expectError<Exception>([&] { workers.setAdapters("", PCS::SINGLE_ASSEMBLER, {}); },
                           "At least one adapter must be selected", "", 1);
    EXPECT_EQ(2u, workers.size());

    struct Case {
        char const* selection;
        char const* message;
    } const cases[] = {
        {"nic,eth9", "The interface eth9 was not found"},
        {"nodevice,eth0", "The interface eth0 was not found"},
        {"NIC,eth0", "The interface eth0 was not found"},
        {"eth0", "The interface  was not found"},          // no comma
        {"nic,eth0;", "The interface  was not found"},     // trailing ";": an empty entry, sorted first
        {"plain,p0;nic,eth0 ;", "The interface  was not found"},
    };
    for (auto const& c : cases) {
        workers.clearWorkers();
        expectError<LogicError>([&] { workers.setAdapters(c.selection, PCS::SINGLE_ASSEMBLER, {}); }, c.message,
                                "Packet", 0);
        EXPECT_EQ(0u, workers.size()) << c.selection; // every stage removed
    }

    CaptureWorkers none(std::vector<CaptureDevicePtr>{});
    expectError<Exception>([&] { none.setAdapters("nic,eth0", PCS::SINGLE_ASSEMBLER, {}); }, "No devices loaded", "",
                           1);
}

TEST(CaptureWorkersTest, ImportStageComesFirstAndOnlyOnce)
{
    CaptureWorkers workers(nullptr);
    workers.setAdapters("null_device,Null Capture (bpf);ztimport,Kestrovane Import Capture;null_device,Null Capture",
                        PCS::ASSEMBLER_PER_CAPTURE_THREAD, {});
    EXPECT_EQ((std::vector<StageRow>{
                  {IMPORT, IMPORT_IF, IMPORT_STAGE, 5, 1, 0, true},
                  {"null_device", "Null Capture", "Capture worker for Null Capture rx 0", 5, 1, 0, false},
              }),
              stageRows(workers));
    EXPECT_EQ(1u, workers.sizeExcludingImport());
    // The import device is not visible.
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"null_device", "Null Capture"}}),
              workers.getActiveAdapters());
    // The registered instances serve the first stage of each device.
    EXPECT_EQ(workers.getDeviceList()[1], workers.importDevice());
    EXPECT_EQ(workers.getDeviceList()[0], (*std::next(workers.begin()))->captureDevice());

    // Not configurable: the null device has no per-interface statistics.
    auto const perInterface = workers.stats();
    EXPECT_EQ(1u, perInterface.size());
    EXPECT_EQ(1u, perInterface.count({IMPORT, IMPORT_IF}));
}

TEST(CaptureWorkersTest, EntriesAreTakenInSortedOrder)
{
    CaptureWorkers workers(testRegistry());
    workers.setAdapters("nic,eth1;plain,p0;nic,eth0", PCS::ASSEMBLER_PER_CAPTURE_THREAD, {});
    EXPECT_EQ((std::vector<StageRow>{
                  {IMPORT, IMPORT_IF, IMPORT_STAGE, 5, 1, 0, true},
                  {"nic", "eth0", "Capture worker for eth0 rx 0", 5, 1, 0, false},
                  {"nic", "eth1", "Capture worker for eth1 rx 0", 6, 1, 0, false},
                  {"plain", "p0", "Capture worker for p0 rx 0", 7, 1, 0, false},
              }),
              stageRows(workers));
    EXPECT_EQ(3u, workers.getAssemblerCount());
    // The second stage of a device reads a clone, not the registered instance.
    auto const& devices = workers.getDeviceList();
    std::vector<CaptureDevicePtr> bound;
    for (auto const& stage : workers)
        bound.push_back(stage->captureDevice());
    EXPECT_EQ(devices[0], bound[1]);
    EXPECT_NE(devices[0], bound[2]);
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<FakeDevice>(bound[2]));
    EXPECT_EQ(devices[1], bound[3]);
}

TEST(CaptureWorkersTest, ReceiveQueueExpansion)
{
    CaptureWorkers::Configs configs;
    configs[{"nic", "eth0"}].queueCount = 4;
    configs[{"plain", "Port_1_2"}].queueCount = 2; // a device without RSS keeps one stage
    configs[{"nic", "eth1"}].queueCount = 1;

    struct Case {
        PCS::AssemblerThreading threading;
        std::vector<StageRow> stages;
        std::uint32_t assemblers;
    } const cases[] = {
        {PCS::ASSEMBLER_PER_CAPTURE_THREAD,
         {
             {IMPORT, IMPORT_IF, IMPORT_STAGE, 5, 1, 0, true},
             {"nic", "eth0", "Capture worker for eth0 rx 0", 5, 4, 0, false},
             {"nic", "eth0", "Capture worker for eth0 rx 1", 6, 4, 1, false},
             {"nic", "eth0", "Capture worker for eth0 rx 2", 7, 4, 2, false},
             {"nic", "eth0", "Capture worker for eth0 rx 3", 8, 4, 3, false},
             {"nic", "eth1", "Capture worker for eth1 rx 0", 9, 1, 0, false},
             {"plain", "Port 1/2", "Capture worker for Port 1/2 rx 0", 10, 1, 0, false},
         },
         6},
        {PCS::SINGLE_ASSEMBLER,
         {
             {IMPORT, IMPORT_IF, IMPORT_STAGE, 5, 1, 0, true},
             {"nic", "eth0", "Capture worker for eth0 rx 0", 5, 4, 0, false},
             {"nic", "eth0", "Capture worker for eth0 rx 1", 5, 4, 1, false},
             {"nic", "eth0", "Capture worker for eth0 rx 2", 5, 4, 2, false},
             {"nic", "eth0", "Capture worker for eth0 rx 3", 5, 4, 3, false},
             {"nic", "eth1", "Capture worker for eth1 rx 0", 5, 1, 0, false},
             {"plain", "Port 1/2", "Capture worker for Port 1/2 rx 0", 5, 1, 0, false},
         },
         1},
    };
    for (auto const& c : cases) {
        CaptureWorkers workers(testRegistry());
        workers.setAdapters("nic,eth1;plain,Port 1/2;nic,eth0", c.threading, configs);
        EXPECT_EQ(c.stages, stageRows(workers));
        EXPECT_EQ(c.assemblers, workers.getAssemblerCount());
        EXPECT_EQ(6u, workers.sizeExcludingImport());

        // Each receive queue reads its own device instance.
        std::set<CaptureDevice*> devices;
        for (auto const& stage : workers)
            devices.insert(stage->captureDevice().get());
        EXPECT_EQ(workers.size(), devices.size());

        // The first stage of an interface gives its per-interface figures: one entry per interface.
        auto const perInterface = workers.stats();
        EXPECT_EQ(4u, perInterface.size());
    }
}

TEST(CaptureWorkersTest, FiguresOutliveTheStagesUntilReset)
{
    CaptureWorkers workers(testRegistry());
    workers.setAdapters("plain,p0", PCS::SINGLE_ASSEMBLER, {});
    workers.clearWorkers();
    EXPECT_EQ(0u, workers.size());
    EXPECT_EQ(nullptr, workers.importDevice());
    EXPECT_EQ(2u, workers.stats().size()); // the last capture's interfaces
    workers.resetStats();
    EXPECT_TRUE(workers.stats().empty());
}

TEST(CaptureWorkersTest, LogDecoderFlagReachesTheImportDevice)
{
    CaptureWorkers workers(nullptr);
    workers.setLogDecoder(true);
    workers.setAdapters("null_device,Null Capture", PCS::SINGLE_ASSEMBLER, {});
    auto const import = workers.importDevice();
    ASSERT_NE(nullptr, import);
    import->open(0, 1, StringParams());
    PacketData untimed;
    untimed.setData(reinterpret_cast<std::uint8_t const*>("e"), 1, true);
    ASSERT_TRUE(import->addPacket(&untimed));
    EXPECT_NE(0u, untimed.getTimestamp().tv_sec);
}

} // namespace
} // namespace zt
