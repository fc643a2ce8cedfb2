#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtDecoderShared/BPFProgram.h"
#include "ZtDecoderShared/CaptureDevice.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceNull.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

// A device that implements only what every device must.
class MinimalDevice : public CaptureDevice {
public:
    MinimalDevice() : CaptureDevice("minimal", false) { setInterfaces({"a", "b"}); }
    using CaptureDevice::open;
    void open(std::size_t index, std::uint32_t bufferSize, StringParams const&) override
    {
        ++opens;
        openedIndex = index;
        openedBuffer = bufferSize;
    }
    bool peek(PacketData&, PacketParseOutput&) override { return false; }
    bool pop() override { return true; }
    std::shared_ptr<CaptureDevice> clone() const override { return std::make_shared<MinimalDevice>(); }

    int opens = 0;
    std::size_t openedIndex = 0;
    std::uint32_t openedBuffer = 0;
};

TEST(CaptureDeviceTest, AdapterNameJoinsDeviceAndInterface)
{
    EXPECT_EQ("null_device,Null Capture", CaptureDeviceInfo::GenerateAdapterName("null_device", "Null Capture", false));
    EXPECT_EQ("null_device,Null Capture (bpf)",
              CaptureDeviceInfo::GenerateAdapterName("null_device", "Null Capture", true));
}

TEST(CaptureDeviceTest, StripZCInterfacePrefixOnlyAtTheStart)
{
    struct Case {
        char const* text;
        char const* expected;
    } const cases[] = {
        {"zc:eth0", "eth0"},
        {"zc:", ""},
        {"eth0", "eth0"},
        {"eth0zc:", "eth0zc:"}, // "zc:" elsewhere
        {"zceth0", "zceth0"},   // "zc" without ":"
        {"zc", "zc"},
        {"ZC:eth0", "ZC:eth0"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.expected, CaptureDevice::StripZCInterfacePrefix(c.text)) << c.text;
}

TEST(CaptureDeviceTest, ParsePFRingDevicesKeepsOrderAndSkipsEmptyEntries)
{
    auto const devices = CaptureDevice::ParsePFRingDevices("  zc:eth1, ,eth0,, zc:eth2 ");
    ASSERT_EQ(3u, devices.size());
    EXPECT_EQ("eth1", devices[0].interfaceName);
    EXPECT_EQ("zc:eth1", devices[0].entry);
    EXPECT_EQ("eth0", devices[1].interfaceName);
    EXPECT_EQ("eth0", devices[1].entry);
    EXPECT_EQ("eth2", devices[2].interfaceName);
    EXPECT_EQ("zc:eth2", devices[2].entry);
}

TEST(CaptureDeviceTest, ParsePFRingDevicesErrors)
{
    struct Case {
        char const* value;
        char const* message;
    } const cases[] = {
        {"", "The device parameter must be set when using custom interface"},
        {" \t ", "The device parameter must be set when using custom interface"},
        {" , ,, ", "Invalid device parameter specified: , ,,"},
    };
    for (auto const& c : cases) {
        try {
            CaptureDevice::ParsePFRingDevices(c.value);
            ADD_FAILURE() << "no error for '" << c.value << "'";
        } catch (Exception const& e) {
            EXPECT_STREQ(c.message, e.what());
            EXPECT_EQ("PFRing", e.module());
            EXPECT_EQ(1, e.code());
        }
    }
}

TEST(CaptureDeviceTest, BaseBehaviourOfAMinimalDevice)
{
    MinimalDevice device;
    EXPECT_FALSE(device.bpfSupported());
    EXPECT_FALSE(device.rssSupported());
    EXPECT_TRUE(device.bufferEmpty());
    EXPECT_TRUE(device.getIndexNames().empty());
    EXPECT_FALSE(device.visible());
    EXPECT_FALSE(device.installed());
    EXPECT_TRUE(device.configurable());
    EXPECT_TRUE(device.version().empty());

    std::uint64_t received = 7, dropped = 9;
    device.stats(received, dropped);
    EXPECT_EQ(7u, received);
    EXPECT_EQ(9u, dropped);

    // A receive queue is ignored: the same open as without one.
    device.open(1, 64, StringParams(), CaptureDeviceInfo::RSSQueueDef{4, 2});
    EXPECT_EQ(1, device.opens);
    EXPECT_EQ(1u, device.openedIndex);
    EXPECT_EQ(64u, device.openedBuffer);
    device.setBpf(BPFProgram());
    device.interrupt();
    device.close();
}

TEST(CaptureDeviceTest, RSSQueueDefDefaults)
{
    CaptureDeviceInfo::RSSQueueDef const queue;
    EXPECT_EQ(1u, queue.queueCount);
    EXPECT_EQ(0u, queue.queueIndex);
}

TEST(CaptureDeviceTest, InterfaceInfoDefaultsAndCopies)
{
    InterfaceInfo const empty;
    EXPECT_EQ(0xFFFFFFFFu, empty.globalId());
    EXPECT_EQ(0xFFFFFFFFu, empty.deviceIndex());
    EXPECT_TRUE(empty.deviceName().empty());
    EXPECT_TRUE(empty.interfaceName().empty());
    EXPECT_EQ(nullptr, empty.device());

    auto device = std::make_shared<MinimalDevice>();
    InterfaceInfo info(3, 2, "minimal", "b", device);
    InterfaceInfo copy = info;
    EXPECT_EQ(3u, copy.globalId());
    EXPECT_EQ(2u, copy.deviceIndex());
    EXPECT_EQ("minimal, b", copy.interfaceComboName());
    EXPECT_EQ(device, copy.device());
    device.reset();
    EXPECT_EQ(nullptr, copy.device()); // the reference does not keep the device alive
}

TEST(CaptureDeviceNullTest, NeverDeliversAndIsNotConfigurable)
{
    CaptureDeviceNull device;
    EXPECT_EQ("null_device", device.name());
    EXPECT_EQ(std::vector<std::string>{"Null Capture"}, device.interfaces());
    EXPECT_TRUE(device.visible());
    EXPECT_FALSE(device.installed());
    EXPECT_FALSE(device.configurable());
    EXPECT_FALSE(device.bpfSupported());
    EXPECT_FALSE(device.rssSupported());

    device.open(0, 32, StringParams("a=1 b=2"));
    PacketData packet;
    PacketParseOutput output;
    EXPECT_FALSE(device.peek(packet, output));
    EXPECT_TRUE(device.pop());
    EXPECT_TRUE(device.bufferEmpty());
    device.close();

    auto clone = device.clone();
    ASSERT_NE(nullptr, std::dynamic_pointer_cast<CaptureDeviceNull>(clone));
    EXPECT_NE(clone.get(), &device);
}

} // namespace
} // namespace zt
