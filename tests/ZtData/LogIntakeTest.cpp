#include "ZtData/Records/LogEvent.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketDataSink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

using zt::PacketData;
using zt::modules::PacketDataSink;

template <class T>
T intakeField(PacketData const& p, std::size_t offset)
{
    T v;
    std::memcpy(&v, p.getData() + offset, sizeof(T));
    return v;
}

struct Intake {
    PacketDataSink sink;
    PacketData packet;
    bool take(std::string const& line) { return PacketData::createZtLog(sink, packet, line, 1700000000); }
    std::string message() const
    {
        return std::string(reinterpret_cast<char const*>(packet.getPayload()), intakeField<uint16_t>(packet, 10));
    }
};

// Runs util-linux logger without sending and returns the line it prints.
std::string loggerLine(std::string const& args)
{
    std::string const cmd = "logger --no-act --stderr --socket-errors=off " + args + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    if (!pipe)
        return {};
    std::string out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe.get()))
        out += buf;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

TEST(LogIntake, Rfc3164LineFromLoggerIsKindOne)
{
    std::string const line = loggerLine("-p local0.err -t app hello");
    ASSERT_EQ(line.rfind("<131>", 0), 0u) << line;
    Intake in;
    ASSERT_TRUE(in.take(line));
    EXPECT_EQ(intakeField<uint32_t>(in.packet, 12), 1u);
    EXPECT_EQ(intakeField<uint32_t>(in.packet, 16), 16u);
    EXPECT_EQ(in.packet.getData()[20], 3);
    EXPECT_EQ(in.message(), line.substr(5));
    EXPECT_EQ(in.packet.getMedium(), 5);
    EXPECT_EQ(in.packet.getFlags(), 0x180);
}

TEST(LogIntake, ProductRfc5424LineFromLoggerIsKindSeven)
{
    std::string const line = loggerLine("--rfc5424 -p user.warning --sd-id lc@48722 --sd-param 'lc.cid=\"col1\"' "
                                         "--sd-param 'lc.srcid=\"10.1.2.3\"' --sd-param 'lc.ctime=\"1500000000123\"' "
                                         "-t app forwarded text");
    ASSERT_EQ(line.rfind("<12>1 ", 0), 0u) << line;
    Intake in;
    ASSERT_TRUE(in.take(line));
    EXPECT_EQ(intakeField<uint32_t>(in.packet, 12), 7u);
    EXPECT_EQ(in.packet.getFlags() & 0x800, 0x800);
    uint16_t const hdrLen = intakeField<uint16_t>(in.packet, 22);
    EXPECT_EQ(line.substr(hdrLen), "forwarded text");
    EXPECT_EQ(in.packet.getAppSize(), hdrLen);

    zt::LogEventMetaVisitor visitor;
    ASSERT_TRUE(visitor.read(in.packet.getData(), in.packet.getDataSize()));
    EXPECT_EQ(visitor.getPriority(), 12u);
    EXPECT_EQ(visitor.getLcCid(), "col1");
    EXPECT_EQ(visitor.getSource(), "10.1.2.3");
}

TEST(LogIntake, PlainRfc5424LineFallsBackToPriority13)
{
    std::string const line = loggerLine("--rfc5424 -t app plain");
    ASSERT_EQ(line.rfind("<13>1 ", 0), 0u) << line;
    Intake in;
    ASSERT_TRUE(in.take(line));
    EXPECT_EQ(intakeField<uint32_t>(in.packet, 12), 1u);
    EXPECT_EQ(intakeField<uint32_t>(in.packet, 16) * 8 + in.packet.getData()[20], 13u);
}

struct BadLine {
    char const* what;
    std::string line;
    bool accepted;
    uint32_t kind;
    std::size_t messageLength;
};

class LogIntakeBadLines : public ::testing::TestWithParam<BadLine> {};

TEST_P(LogIntakeBadLines, NeitherCrashesNorLoses)
{
    BadLine const& c = GetParam();
    Intake in;
    EXPECT_EQ(in.take(c.line), c.accepted) << c.what;
    if (!c.accepted)
        return;
    EXPECT_EQ(intakeField<uint32_t>(in.packet, 12), c.kind) << c.what;
    EXPECT_EQ(intakeField<uint16_t>(in.packet, 10), c.messageLength) << c.what;
    EXPECT_LE(in.packet.getDataSize(), 65535u);
    zt::LogEventMetaVisitor visitor;
    EXPECT_TRUE(visitor.read(in.packet.getData(), in.packet.getDataSize())) << c.what;
}

std::string const longProduct = "<14>1 - host app - - [lc@48722 lc.cid=\"c\"]" + std::string(70000 - 44, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, LogIntakeBadLines,
    ::testing::Values(
        // An empty line is not given to the intake at all.
        BadLine{"empty", "", false, 0, 0},
        // Four digits are no priority: the whole line is the message.
        BadLine{"four digits", "<1234>x", true, 1, 7},
        // A forwarded header whose address field runs into text fails and is kept as plain text.
        BadLine{"bad header address", "[t] [c] [10.0.0.1abc] [0] [x] msg", true, 1, 33},
        // 70,000 bytes are cut to the largest message of kind 1.
        BadLine{"70000 bytes", std::string(70000, 'a'), true, 1, 65495},
        // A long product line without MSG: kind 7, cut, header length within the message.
        BadLine{"long product line", longProduct, true, 7, 65495}));

TEST(LogIntake, LongProductLineHeaderLengthStaysInsideMessage)
{
    Intake in;
    ASSERT_TRUE(in.take("<14>1 - host app - - [lc@48722 lc.cid=\"c\"]" + std::string(70000, ']')));
    EXPECT_LE(intakeField<uint16_t>(in.packet, 22), intakeField<uint16_t>(in.packet, 10));
}

TEST(LogIntake, ForwardedHeaderWritesKindFourWithTrailingMeta)
{
    Intake in;
    ASSERT_TRUE(in.take("[fw] [cid1] [10.1.2.3] [1500000000999] [10.0.0.9] the text"));
    EXPECT_EQ(intakeField<uint32_t>(in.packet, 12), 4u);
    EXPECT_EQ(in.packet.getTime(), 1500000000);
    EXPECT_EQ(in.message(), "the text");
    // Device type item, resolved IPv4 item, end byte.
    uint8_t const* tail = in.packet.getPayload() + intakeField<uint16_t>(in.packet, 10);
    uint8_t const expected[] = {3, 2, 'f', 'w', 0, 4, 9, 0, 0, 10, 255};
    EXPECT_EQ(0, std::memcmp(tail, expected, sizeof expected));
    zt::LogEventMetaVisitor visitor;
    ASSERT_TRUE(visitor.read(in.packet.getData(), in.packet.getDataSize()));
    EXPECT_EQ(visitor.getSource(), "10.1.2.3");
    EXPECT_EQ(visitor.getLcCid(), "cid1");
}

TEST(LogIntake, SinkStateErrors)
{
    PacketDataSink sink;
    PacketData a, b;
    sink.setCurrentPacketData(&a);
    EXPECT_THROW(sink.setCurrentPacketData(&b), zt::Exception);
    sink.clearCurrentPacketData();
    EXPECT_THROW(sink.claimPacketData(0, 0), zt::Exception);
}

TEST(LogEventReader, RefusesLengthsBeyondTheData)
{
    Intake in;
    ASSERT_TRUE(in.take("<34>hello"));
    std::vector<uint8_t> bytes(in.packet.getData(), in.packet.getData() + in.packet.getDataSize());
    uint16_t const tooLong = 1000;
    std::memcpy(bytes.data() + 10, &tooLong, 2);
    zt::LogEventMetaVisitor visitor;
    EXPECT_FALSE(visitor.read(bytes.data(), bytes.size()));
    EXPECT_FALSE(visitor.read(bytes.data(), 8));
}

} // namespace
