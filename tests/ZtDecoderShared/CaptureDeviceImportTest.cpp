#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceImport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <string>
#include <thread>

namespace zt {
namespace {

using namespace std::chrono_literals;

PacketData makePacket(std::string const& bytes, std::uint16_t flags = 0, std::uint32_t seconds = 1000,
                      std::uint8_t medium = PacketData::MEDIUM_ETHERNET)
{
    PacketData packet;
    packet.setData(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size(), true);
    packet.setMedium(medium);
    packet.setTimestamp(seconds, 5);
    packet.setFlags(flags);
    return packet;
}

std::string bytesOf(PacketData const& packet)
{
    return std::string(reinterpret_cast<char const*>(packet.getData()), packet.getDataSize());
}

class CaptureDeviceImportTest : public ::testing::Test {
protected:
    void open(std::uint32_t megabytes = 1) { _device.open(0, megabytes, StringParams()); }
    bool add(PacketData packet) { return _device.addPacket(&packet); }
    bool peek(PacketData& packet) { return _device.peek(packet, _output); }

    CaptureDeviceImport _device;
    PacketParseOutput _output;
};

TEST_F(CaptureDeviceImportTest, Description)
{
    EXPECT_EQ("ztimport", _device.name());
    EXPECT_EQ(std::vector<std::string>{"Kestrovane Import Capture"}, _device.interfaces());
    EXPECT_TRUE(_device.installed());
    EXPECT_TRUE(_device.configurable());
    EXPECT_FALSE(_device.visible());
    EXPECT_FALSE(_device.bpfSupported());
    EXPECT_FALSE(_device.rssSupported());
    EXPECT_TRUE(_device.getIndexNames().empty());
}

TEST_F(CaptureDeviceImportTest, AddBeforeOpenIsRefused)
{
    EXPECT_FALSE(add(makePacket("abc")));
    std::uint64_t received = 9, dropped = 9;
    _device.stats(received, dropped);
    EXPECT_EQ(0u, received);
    EXPECT_EQ(0u, dropped);
    EXPECT_EQ(0u, _device.cachedPackets());
}

TEST_F(CaptureDeviceImportTest, PacketsComeOutInOrderWithTheirFlags)
{
    open();
    // A protocol-buffer log event, a plain frame and a control packet: each keeps its flags, so the
    // later stages know what the bytes are.
    ASSERT_TRUE(add(makePacket("\x0a\x03" "abc", PacketData::FLAGS_LOG | PacketData::FLAGS_PROTOBUF, 11,
                               PacketData::MEDIUM_LOG)));
    ASSERT_TRUE(add(makePacket("frame", 0, 12)));
    ASSERT_TRUE(add(makePacket("sourcefile=x", PacketData::FLAGS_CONTROL, 0)));
    EXPECT_EQ(3u, _device.cachedPackets());
    EXPECT_FALSE(_device.bufferEmpty());

    struct Expected {
        std::string bytes;
        std::uint16_t flags;
        std::uint32_t seconds;
        std::uint8_t medium;
    } const expected[] = {
        {std::string("\x0a\x03" "abc"), PacketData::FLAGS_LOG | PacketData::FLAGS_PROTOBUF, 11, PacketData::MEDIUM_LOG},
        {"frame", 0, 12, PacketData::MEDIUM_ETHERNET},
        {"sourcefile=x", PacketData::FLAGS_CONTROL, 0, PacketData::MEDIUM_ETHERNET},
    };
    for (auto const& e : expected) {
        PacketData first, again;
        ASSERT_TRUE(peek(first));
        ASSERT_TRUE(peek(again)); // pending until pop
        for (PacketData const* p : {&first, &again}) {
            EXPECT_EQ(e.bytes, bytesOf(*p));
            EXPECT_EQ(e.flags, p->getFlags());
            EXPECT_EQ(e.seconds, p->getTimestamp().tv_sec);
            EXPECT_EQ(e.medium, p->getMedium());
        }
        EXPECT_EQ(first.getData(), again.getData());
        EXPECT_TRUE(_device.pop());
    }
    EXPECT_TRUE(_device.bufferEmpty());
    EXPECT_FALSE(_device.pop());

    std::uint64_t received = 0, dropped = 9;
    _device.stats(received, dropped);
    EXPECT_EQ(2u, received); // the control packet is not counted
    EXPECT_EQ(0u, dropped);
}

TEST_F(CaptureDeviceImportTest, LogDecoderTimesEventsWithoutTime)
{
    _device.setLogDecoder(true);
    open();
    PacketData untimed = makePacket("event", PacketData::FLAGS_LOG, 0);
    PacketData timed = makePacket("event", PacketData::FLAGS_LOG, 1234);
    PacketData control = makePacket("sourcefile=x", PacketData::FLAGS_CONTROL, 0);
    std::uint32_t const before = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_TRUE(_device.addPacket(&untimed));
    std::uint32_t const after = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_TRUE(_device.addPacket(&timed));
    ASSERT_TRUE(_device.addPacket(&control));

    PacketData out;
    ASSERT_TRUE(peek(out));
    EXPECT_GE(out.getTimestamp().tv_sec, before);
    EXPECT_LE(out.getTimestamp().tv_sec, after);
    EXPECT_EQ(0u, out.getTimestamp().tv_usec);
    _device.pop();
    ASSERT_TRUE(peek(out));
    EXPECT_EQ(1234u, out.getTimestamp().tv_sec);
    _device.pop();
    ASSERT_TRUE(peek(out));
    EXPECT_EQ(0u, out.getTimestamp().tv_sec);
}

TEST_F(CaptureDeviceImportTest, SlotCountFollowsTheBufferSetting)
{
    open(1);
    std::uint32_t const slots = static_cast<std::uint32_t>((1u << 20) / sizeof(PacketData));
    for (std::uint32_t i = 0; i < slots; ++i)
        ASSERT_TRUE(add(makePacket(std::to_string(i)))) << i;
    EXPECT_FALSE(add(makePacket("one too many")));
    EXPECT_EQ(slots, _device.cachedPackets());
    for (std::uint32_t i = 0; i < 3; ++i) {
        PacketData out;
        ASSERT_TRUE(peek(out));
        EXPECT_EQ(std::to_string(i), bytesOf(out));
        _device.pop();
    }
}

TEST_F(CaptureDeviceImportTest, QueueIsBoundedByBytes)
{
    // 1 MiB of setting holds thousands of slots, but only 1 MiB of packet bytes.
    open(1);
    EXPECT_EQ(1u << 20, _device.byteLimit());
    std::string const big(60000, 'x');
    std::uint32_t fitted = 0;
    while (add(makePacket(big)))
        ++fitted;
    EXPECT_EQ((1u << 20) / 60000, fitted);
    std::size_t const room = (1u << 20) - fitted * big.size();
    EXPECT_FALSE(add(makePacket(std::string(room + 1, 'y'))));
    EXPECT_TRUE(add(makePacket(std::string(room, 'y'))));
    EXPECT_FALSE(add(makePacket("z")));

    // Taking a packet out makes room for as many bytes again.
    PacketData out;
    ASSERT_TRUE(peek(out));
    ASSERT_TRUE(_device.pop());
    EXPECT_TRUE(add(makePacket(big)));
    EXPECT_FALSE(add(makePacket("z")));
}

TEST_F(CaptureDeviceImportTest, InterruptWakesAWaitingPeek)
{
    open();
    auto waiting = std::async(std::launch::async, [this] {
        PacketData packet;
        return peek(packet);
    });
    std::this_thread::sleep_for(50ms);
    _device.interrupt();
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(10s));
    EXPECT_FALSE(waiting.get());

    // Interrupted and empty: no wait at all; reset makes peek wait again for the next packet.
    PacketData packet;
    EXPECT_FALSE(peek(packet));
    _device.reset();
    auto next = std::async(std::launch::async, [this] {
        PacketData p;
        return peek(p) && bytesOf(p) == "late";
    });
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(add(makePacket("late")));
    ASSERT_EQ(std::future_status::ready, next.wait_for(10s));
    EXPECT_TRUE(next.get());
}

TEST_F(CaptureDeviceImportTest, InterruptBeforeOpenIsNotLost)
{
    // A stop that interrupts while the capture thread is still opening must not leave that thread
    // waiting a whole peek.
    _device.interrupt();
    open();
    auto waiting = std::async(std::launch::async, [this] {
        PacketData packet;
        return peek(packet);
    });
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(10s));
    EXPECT_FALSE(waiting.get());

    // close ends that capture: the next one waits again.
    _device.close();
    open();
    auto next = std::async(std::launch::async, [this] {
        PacketData p;
        return peek(p);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(std::future_status::timeout, next.wait_for(0ms));
    ASSERT_TRUE(add(makePacket("x")));
    ASSERT_EQ(std::future_status::ready, next.wait_for(10s));
    EXPECT_TRUE(next.get());
}

TEST_F(CaptureDeviceImportTest, OpenCloseCycles)
{
    open();
    try {
        open();
        ADD_FAILURE() << "a second open must fail";
    } catch (Exception const& e) {
        EXPECT_STREQ("Queue cannot be reinitalized", e.what());
        EXPECT_EQ("", e.module());
        EXPECT_EQ(1, e.code());
    }
    ASSERT_TRUE(add(makePacket("a")));
    _device.close();
    EXPECT_EQ(0u, _device.cachedPackets());
    EXPECT_FALSE(add(makePacket("b")));
    std::uint64_t received = 9, dropped = 9;
    _device.stats(received, dropped);
    EXPECT_EQ(0u, received);

    open();
    EXPECT_TRUE(add(makePacket("c")));
    PacketData out;
    ASSERT_TRUE(peek(out));
    EXPECT_EQ("c", bytesOf(out));
}

TEST_F(CaptureDeviceImportTest, WaitOnOpen)
{
    open();
    _device.waitOnOpen(); // at once

    CaptureDeviceImport other;
    auto waiting = std::async(std::launch::async, [&other] { other.waitOnOpen(); });
    std::this_thread::sleep_for(50ms);
    other.open(0, 1, StringParams());
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(10s));
    EXPECT_NO_THROW(waiting.get());
}

TEST_F(CaptureDeviceImportTest, WaitOnOpenTimesOutOnAnEmptyBuffer)
{
    // 0 MiB gives a queue without slots: the device never counts as open.
    open(0);
    EXPECT_FALSE(add(makePacket("a")));
    try {
        _device.waitOnOpen();
        ADD_FAILURE() << "waitOnOpen must time out";
    } catch (Exception const& e) {
        EXPECT_STREQ("The import device timed out waiting for open.", e.what());
        EXPECT_EQ(1, e.code());
    }
}

TEST_F(CaptureDeviceImportTest, CloneCarriesTheFlagsButNoQueue)
{
    open();
    ASSERT_TRUE(add(makePacket("a")));
    _device.setLogDecoder(true);
    _device.interrupt();
    auto clone = std::dynamic_pointer_cast<CaptureDeviceImport>(_device.clone());
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(0u, clone->cachedPackets());
    clone->open(0, 1, StringParams());
    PacketData packet;
    EXPECT_FALSE(clone->peek(packet, _output)); // interrupted: no wait
    PacketData untimed = makePacket("e", 0, 0);
    ASSERT_TRUE(clone->addPacket(&untimed));
    EXPECT_NE(0u, untimed.getTimestamp().tv_sec); // log decoder
}

} // namespace
} // namespace zt
