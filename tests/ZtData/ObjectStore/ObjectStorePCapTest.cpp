#include "ZtData/ObjectStore/NullManifest.h"
#include "ZtData/ObjectStore/ObjectStoreIndex.h"
#include "ZtData/ObjectStore/ObjectStorePCap.h"
#include "ObjectStoreTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iomanip>
#include <sstream>
#include <vector>

namespace zt::test {
namespace {

using Flags = ObjectStoreFlags;
using PCapIndex = ObjectStoreIndex<ObjectStorePCap, data::NullManifest, NullObjectStoreIndexHeader<PacketData>>;

// An independent reader of the capture format: count, lengths and times of every packet block.
char const* PCAPNG_READER = R"(
import struct, sys
b = open(sys.argv[1], 'rb').read()
pos = 0
out = []
while pos < len(b):
    t, l = struct.unpack_from('<II', b, pos)
    assert l % 4 == 0 and struct.unpack_from('<I', b, pos + l - 4)[0] == l
    if t == 0x0A0D0D0A:
        assert struct.unpack_from('<IHHq', b, pos + 8) == (0x1A2B3C4D, 1, 0, -1)
    elif t == 1:
        assert struct.unpack_from('<HHI', b, pos + 8) == (1, 0, 65535)
    elif t == 6:
        iface, hi, lo, cap, orig = struct.unpack_from('<IIIII', b, pos + 8)
        us = (hi << 32) | lo
        out.append('%d:%d:%d.%06d' % (cap, orig, us // 1000000, us % 1000000))
    pos += l
print(len(out), ' '.join(out))
)";

PacketData makePcapPacket(std::uint16_t size, std::uint32_t seconds, std::uint32_t micros)
{
    PacketData packet;
    std::vector<std::uint8_t> data(size);
    for (std::uint16_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + size);
    packet.setData(data.data(), data.size(), true);
    packet.setTimestamp(seconds, micros);
    packet.setSessionPrevId(size + 100);
    packet.setSessionNextId(size + 200);
    packet.setMedium(1);
    packet.setFlags(static_cast<std::uint16_t>(size));
    return packet;
}

// Sizes 0 to 5 cover every padding; 1500 a full frame; the last time lies after 2038.
std::vector<std::uint16_t> const CAPTURE_SIZES{0, 1, 2, 3, 4, 5, 1500};

std::uint32_t captureSeconds(std::size_t i)
{
    return i + 1 == CAPTURE_SIZES.size() ? 4102444800u : 1700000000u + static_cast<std::uint32_t>(i);
}

std::uint32_t captureMicros(std::size_t i)
{
    return static_cast<std::uint32_t>(i * 1000 + 7);
}

// Writes CAPTURE_SIZES through the store and returns the packets written.
std::vector<PacketData> writeCapture(std::string const& path)
{
    std::vector<PacketData> packets;
    for (std::size_t i = 0; i < CAPTURE_SIZES.size(); ++i)
        packets.push_back(makePcapPacket(CAPTURE_SIZES[i], captureSeconds(i), captureMicros(i)));
    PCapIndex index;
    index.setWriteCacheSize(4096);
    std::uint32_t version = 8;
    ObjectStoreHeader header{500};
    EXPECT_FALSE(index.open(File(path), 0, version, header));
    index.write(packets.begin(), packets.end());
    index.close(0);
    return packets;
}

TEST(PCapStore, PacketsReadTheSameInAnIndependentReader)
{
    StoreTempDir dir;
    std::string const path = dir.file("p.pcapng");
    std::vector<std::uint16_t> const& sizes = CAPTURE_SIZES;
    std::vector<PacketData> const packets = writeCapture(path);
    std::ostringstream expected;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        expected << (i ? " " : "") << sizes[i] << ":" << sizes[i] << ":" << captureSeconds(i) << "." << std::setw(6)
                 << std::setfill('0') << captureMicros(i);
    EXPECT_EQ(runPython(dir, PCAPNG_READER, path), std::to_string(sizes.size()) + " " + expected.str() + "\n");
    // Section header of 64 bytes, interface block of 20: the first packet starts at 84.
    EXPECT_EQ(runPython(dir, "import struct,sys\nb=open(sys.argv[1],'rb').read()\nprint(struct.unpack_from('<I',b,4)[0], "
                             "struct.unpack_from('<I',b,84)[0], struct.unpack_from('<I',b,40)[0]>>31)",
                        path),
              "64 6 0\n");

    PCapIndex index;
    index.setFlags(Flags::OPEN_READ_ONLY);
    std::uint32_t version = 0;
    ObjectStoreHeader header;
    ASSERT_TRUE(index.open(File(path), 0, version, header));
    EXPECT_EQ(version, 8u);
    EXPECT_EQ(header.startingId, 500u);
    ASSERT_EQ(index.total(), sizes.size());
    for (std::uint32_t n = 0; n < sizes.size(); ++n) {
        PacketData back;
        ASSERT_EQ(index.read(n, back), 1u);
        ASSERT_EQ(back.getDataSize(), sizes[n]);
        EXPECT_TRUE(std::equal(back.getData(), back.getData() + sizes[n], packets[n].getData()));
        EXPECT_EQ(back.getTimestamp().tv_sec, packets[n].getTimestamp().tv_sec);
        EXPECT_EQ(back.getTimestamp().tv_usec, packets[n].getTimestamp().tv_usec);
        EXPECT_EQ(back.getSessionPrevId(), sizes[n] + 100u);
        EXPECT_EQ(back.getSessionNextId(), sizes[n] + 200u);
        EXPECT_EQ(back.getFlags(), sizes[n]);
    }
}

// The capture tools of the system read what the store writes: count, lengths and times.
TEST(PCapStore, PacketsReadTheSameInCaptureTools)
{
    if (!File("/usr/bin/tshark").exists() || !File("/usr/bin/capinfos").exists())
        GTEST_SKIP() << "tshark and capinfos are not installed";
    StoreTempDir dir;
    std::string const path = dir.file("t.pcapng");
    writeCapture(path);
    // The tools keep their settings under HOME: keep them inside the temporary folder.
    std::string const env = "HOME=" + dir.path() + " XDG_CONFIG_HOME=" + dir.path() + " ";
    std::ostringstream expected;
    for (std::size_t i = 0; i < CAPTURE_SIZES.size(); ++i)
        expected << CAPTURE_SIZES[i] << "\t" << CAPTURE_SIZES[i] << "\t" << captureSeconds(i) << "." << std::setw(6)
                 << std::setfill('0') << captureMicros(i) << "000\n";
    EXPECT_EQ(storeCommandOutput(env + "tshark -r " + path +
                         " -T fields -e frame.cap_len -e frame.len -e frame.time_epoch 2>/dev/null"),
              expected.str());
    // Times are checked per packet above: capinfos orders its start and end oddly once a packet
    // lies after 2038, also for files that this store did not write.
    EXPECT_EQ(storeCommandOutput(env + "capinfos -T -r -c -d -M " + path + " 2>/dev/null"), path + "\t7\t1515\n");
}

TEST(PCapStore, DamagedFilesAreRefusedNotReadAsGood)
{
    StoreTempDir dir;
    std::string const path = dir.file("d.pcapng");
    {
        ObjectStorePCap store(0);
        std::uint32_t version = 8;
        ObjectStoreHeader header;
        store.open(File(path), 0, version, header);
        store.write(makePcapPacket(10, 1, 2));
        store.write(makePcapPacket(3, 1, 2));
        store.close(0);
    }
    std::string const whole = readFileBytes(path);
    struct Row {
        std::string bytes;
        bool headerError;
        char const* what;
    } const rows[] = {
        {whole.substr(0, whole.size() - 2), false, "last block cut short"},
        {whole.substr(0, 84 + 2), false, "type of the first block cut short"},
        {std::string("\x4D\x3C\x2B\x1A", 4) + whole.substr(4), true, "not a section header"},
        {whole.substr(0, 8) + std::string("\x1A\x2B\x3C\x4D", 4) + whole.substr(12), true, "big-endian section"},
        {whole.substr(0, 150) + "\x09\x00\x09" + whole.substr(153), false, "payload 9 + 9 beyond 10 data bytes"},
    };
    for (auto const& row : rows) {
        std::string const bad = dir.file("bad.pcapng");
        writeFileBytes(bad, row.bytes);
        ObjectStorePCap store(Flags::OPEN_READ_ONLY);
        std::uint32_t version = 0;
        ObjectStoreHeader header;
        try {
            store.open(File(bad), 0, version, header);
            PacketData packet;
            while (store.read(packet)) {
            }
            FAIL() << row.what;
        } catch (ObjectStoreHeaderError const&) {
            EXPECT_TRUE(row.headerError) << row.what;
        } catch (ObjectStoreError const&) {
            EXPECT_FALSE(row.headerError) << row.what;
        }
    }
}

// Packet blocks are never rewritten: every rewrite is refused before the file is touched, wherever
// the number lies, and the packets read back as written.
TEST(PCapStore, RewriteInPlaceIsRefusedAndChangesNothing)
{
    StoreTempDir dir;
    std::string const path = dir.file("r.pcapng");
    std::vector<PacketData> const packets = writeCapture(path);
    std::string const storeBefore = readFileBytes(path);
    std::string const indexBefore = readFileBytes(path + "index");
    {
        PCapIndex index;
        std::uint32_t version = 0;
        ObjectStoreHeader header;
        ASSERT_TRUE(index.open(File(path), 0, version, header));
        ASSERT_EQ(index.total(), packets.size());
        std::uint32_t const last = index.total() - 1;
        for (std::uint32_t n : {0u, 3u, last, last + 1}) {
            try {
                index.write(n, packets[n % packets.size()]); // same length as the packet in place
                ADD_FAILURE() << "packet " << n << " was rewritten";
            } catch (ObjectStoreError const& e) {
                EXPECT_EQ(e.message(), "Cannot rewrite packet " + std::to_string(n) + " of a PCapNG store in place");
                EXPECT_EQ(e.module(), "PCapNG");
                EXPECT_EQ(e.code(), 115);
            }
        }
        EXPECT_EQ(index.total(), packets.size());
        for (std::uint32_t n = 0; n < index.total(); ++n) {
            PacketData back;
            ASSERT_EQ(index.read(n, back), 1u);
            ASSERT_EQ(back.getDataSize(), packets[n].getDataSize());
            EXPECT_TRUE(std::equal(back.getData(), back.getData() + back.getDataSize(), packets[n].getData()));
        }
        index.close(0);
    }
    EXPECT_EQ(readFileBytes(path), storeBefore);
    EXPECT_EQ(readFileBytes(path + "index"), indexBefore);

    PCapIndex closed;
    EXPECT_THROW(closed.write(0, packets[0]), ObjectStoreError);
}

TEST(PCapStore, CompressionFlagsAreDropped)
{
    ObjectStorePCap store(0);
    int warnings = 0;
    store.logSignal.connect([&](LogLevel level, std::string const&, std::string const&) { warnings += level == LogLevel::Warning; });
    store.setFlags(Flags::BLOCK_COMPRESS_ZLIB | Flags::NEW_FILE_GROUP);
    EXPECT_EQ(store.getFlags(), std::uint32_t(Flags::NEW_FILE_GROUP));
    EXPECT_EQ(warnings, 1);
}

} // namespace
} // namespace zt::test
