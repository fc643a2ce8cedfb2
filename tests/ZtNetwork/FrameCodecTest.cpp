// The native frame: header rules, what a batch becomes, what a received frame must be to deliver
// anything, and both directions against an independent Python reader and writer.

#include "ZtNetwork/FrameCodec.h"

#include "ZtCore/Exception.h"
#include "support/ReferenceMessages.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>

namespace {

using zt::StringParams;
using zt::net::Flags;
using zt::net::FrameCodec;
using zt::net::Message;
using zt::net::MessageHeader;

std::string le32(std::uint32_t v)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(v >> (8 * i));
    return out;
}

std::string header(std::uint8_t flags, std::uint16_t count, std::uint32_t length, std::uint8_t magic = 0xA9)
{
    std::string out;
    out += static_cast<char>(magic);
    out += static_cast<char>(flags);
    out += static_cast<char>(count);
    out += static_cast<char>(count >> 8);
    return out + le32(length);
}

std::string frameOf(std::string const& body, std::uint16_t count, std::uint8_t flags = 0)
{
    return header(flags, count, static_cast<std::uint32_t>(body.size())) + body;
}

std::string deflated(std::string const& bytes, int windowBits = 15)
{
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, bytes.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// One record as the wire has it.
std::string record(std::uint32_t flags, std::vector<std::uint32_t> const& route, std::string const& data)
{
    std::string out = le32(98) + le32(flags) + std::string(1, '\0') + le32(static_cast<std::uint32_t>(route.size()));
    for (auto handle : route)
        out += le32(handle);
    return out + le32(static_cast<std::uint32_t>(data.size())) + data;
}

std::string lsRecord()
{
    return record(Flags::FLAG_COMPLETE, {1, 2}, std::string("ls\0\0\0\0\0\0", 8));
}

std::vector<Message> decodeAll(FrameCodec& codec, std::string const& bytes)
{
    std::vector<Message> messages;
    std::size_t count = 0;
    std::size_t const used = codec.decodeFrame(bytes, messages, count);
    EXPECT_EQ(used, bytes.size());
    messages.resize(count);
    return messages;
}

Message request(char const* name, std::string const& value)
{
    Message message;
    message.setRoute({1, 2});
    StringParams params;
    params.add("v", value);
    message.setMsg(name, params);
    return message;
}

// A request whose record is exactly `size` bytes, its value drawn from `fill`.
Message requestOfSize(std::size_t size, std::string const& fill)
{
    std::size_t const overhead = 4 + 4 + 1 + 4 + 8 + 4 + 8 + 4 + 4 + 1 + 4;
    return request("ls", fill.substr(0, size - overhead));
}

void expectSame(Message const& a, Message const& b)
{
    EXPECT_EQ(a.getFlags(), b.getFlags());
    EXPECT_EQ(a.getRoute(), b.getRoute());
    EXPECT_EQ(a.getRouteOffset(), b.getRouteOffset());
    EXPECT_EQ(a.getNetworkVersion(), b.getNetworkVersion());
    EXPECT_EQ(a.getBuffer(), b.getBuffer());
}

TEST(MessageHeader, Validity)
{
    struct Case {
        char const* what;
        std::string bytes;
        bool valid;
    } const cases[] = {
        {"largest length", header(0, 1, 0x3FFFFFFF), true},
        {"length 0x40000000", header(0, 1, 0x40000000), false},
        {"CRC with length 4", header(MessageHeader::FRAME_CRC, 1, 4), false},
        {"CRC with length 5", header(MessageHeader::FRAME_CRC, 1, 5), true},
        {"flags 0x04", header(0x04, 1, 10), false},
        {"count 0", header(0, 0, 10), false},
        {"magic", header(0, 1, 10, 0xA8), false},
    };
    for (auto const& c : cases) {
        MessageHeader const read(reinterpret_cast<unsigned char const*>(c.bytes.data()));
        EXPECT_EQ(read.validate(), c.valid) << c.what;
        unsigned char written[8];
        read.serialize(written);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(written), 8), c.bytes) << c.what;
    }
}

TEST(FrameCodec, WritesTheNameAndRecordBytesAsTheWireHasThem)
{
    FrameCodec codec;
    Message ls;
    ls.setRoute({1, 2});
    ls.setMsg("ls");
    std::string const frame = codec.encodeFrame(&ls, 1);
    EXPECT_EQ(frame, frameOf(lsRecord(), 1));
}

TEST(FrameCodec, CompressionIsKeptOnlyWhenItShrinksTheBodyAndTheTrailerCoversWhatIsSent)
{
    FrameCodec codec;
    codec.setCompression(100);
    codec.setCrc(100);

    // 99 bytes: below the threshold.
    Message small = requestOfSize(99, std::string(99, 'a'));
    std::string frame = codec.encodeFrame(&small, 1);
    ASSERT_EQ(frame.size(), 8u + 99);
    EXPECT_EQ(frame[1], 0);

    // 100 bytes of noise that deflate cannot shrink (a binary response: 21 bytes around its data).
    std::string noise;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 100 - 21; ++i) {
        seed = seed * 1103515245 + 12345;
        noise += static_cast<char>(seed >> 24);
    }
    Message incompressible;
    incompressible.setRoute({0x12345678});
    incompressible.setResponse(noise, Flags::FLAG_BINARY);
    frame = codec.encodeFrame(&incompressible, 1);
    EXPECT_EQ(frame[1], MessageHeader::FRAME_CRC) << "no FRAME_COMPRESSED";
    EXPECT_EQ(frame.size(), 8u + 100 + 4);

    // A body that shrinks: compressed, and the trailer is the CRC of the compressed bytes.
    codec.setCrc(10);
    Message repetitive = request("ls", std::string(500, 'a'));
    frame = codec.encodeFrame(&repetitive, 1);
    EXPECT_EQ(frame[1], MessageHeader::FRAME_COMPRESSED | MessageHeader::FRAME_CRC);
    std::string const sent = frame.substr(8, frame.size() - 12);
    EXPECT_EQ(frame.substr(frame.size() - 4), le32(FrameCodec::crc32(sent)));
    auto const back = decodeAll(codec, frame);
    ASSERT_EQ(back.size(), 1u);
    expectSame(back[0], repetitive);
}

TEST(FrameCodec, BatchesSplitAfter65534Messages)
{
    FrameCodec codec;
    std::vector<Message> batch(70000);
    for (auto& message : batch) {
        message.setRoute({1});
        message.setMsg("ls");
    }
    std::vector<std::string> frames;
    codec.encode(batch, frames);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(MessageHeader(reinterpret_cast<unsigned char const*>(frames[0].data())).messageCount, 65534);
    EXPECT_EQ(MessageHeader(reinterpret_cast<unsigned char const*>(frames[1].data())).messageCount, 4466);
}

TEST(FrameCodec, DataCrcTravelsWhenBitSixIsSetAndTheDataIsNotEmpty)
{
    FrameCodec codec;
    std::vector<Message> batch(3);
    for (auto& message : batch)
        message.setRoute({1, 2});
    batch[0].modifyFlags(Flags::FLAG_CRC | Flags::FLAG_RESPONSE, 0); // empty data: no CRC field
    batch[1].modifyFlags(Flags::FLAG_RESPONSE, 0);
    batch[1].setError(121, "damaged"); // bit 6 is part of the code
    batch[2].setMsg("ls", StringParams("a=1"));
    batch[2].modifyFlags(Flags::FLAG_CRC, 0);
    std::string const frame = codec.encodeFrame(batch.data(), batch.size());
    std::size_t expected = 8;
    for (auto const& message : batch)
        expected += 4 + 4 + 1 + 4 + 8 + 4 + message.getBuffer().size();
    EXPECT_EQ(frame.size(), expected + 4 + 4);
    auto const back = decodeAll(codec, frame);
    ASSERT_EQ(back.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        expectSame(back[i], batch[i]);
}

TEST(FrameCodec, PerMessageCrcMismatchTurnsOnlyThatMessageIntoError121)
{
    FrameCodec codec;
    std::vector<Message> batch{request("ls", "one"), request("ls", "two")};
    batch[0].setMsg("login", StringParams("v=one password=hunter2"));
    batch[0].modifyFlags(Flags::FLAG_CRC, 0);
    std::string frame = codec.encodeFrame(batch.data(), 2);
    auto const at = frame.find("one");
    frame[at] = 'O';
    auto const back = decodeAll(codec, frame);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[0].isError());
    EXPECT_EQ(back[0].getErrorCode(), 121);
    EXPECT_EQ(back[0].getErrorString().rfind("Message CRC Failure: Route: [1]-2  Flags: 196673", 0), 0u)
        << back[0].getErrorString();
    EXPECT_EQ(back[0].getErrorString().find("hunter2"), std::string::npos) << "the damaged request's password";
    EXPECT_NE(back[0].getErrorString().find("password=****"), std::string::npos) << back[0].getErrorString();
    expectSame(back[1], batch[1]);
}

// Every row: a clear error from the codec and not one message delivered.
TEST(FrameCodec, BadFramesFailWholeAndDeliverNothing)
{
    std::string const two = lsRecord() + lsRecord();
    std::string const body = lsRecord();
    std::string const compressed = deflated(body);
    std::string bomb = deflated(std::string(4 << 20, '\0'));
    std::string withCrc = body + le32(FrameCodec::crc32(body) ^ 1);
    // A route claiming 0xFFFFFFFF handles in a 40-byte record.
    std::string hugeRoute = le32(98) + le32(1) + std::string(1, '\0') + le32(0xFFFFFFFF);
    hugeRoute += std::string(40 - hugeRoute.size(), '\0');
    std::string hugeString = le32(98) + le32(1) + std::string(1, '\0') + le32(1) + le32(2) + le32(0x40000001) + "ls";

    struct Case {
        char const* what;
        std::string frame;
        char const* module;
        int code;
        char const* text;
    } const cases[] = {
        {"flags 0x04", header(0x04, 1, body.size()) + body, "Network", EINVAL, "Invalid message header received for peer"},
        {"count 0", header(0, 0, body.size()) + body, "Network", EINVAL, "Invalid message header received for peer"},
        {"length 0x40000000", header(0, 1, 0x40000000), "Network", EINVAL, "Invalid message header received for peer"},
        {"CRC flag with length 4", header(MessageHeader::FRAME_CRC, 1, 4) + "abcd", "Network", EINVAL,
         "Invalid message header received for peer"},
        {"frame CRC mismatch", frameOf(withCrc, 1, MessageHeader::FRAME_CRC), "Network", 121,
         "Message stream CRC failure ("},
        {"count 3 with 2 records", frameOf(two, 3), "Connection", EIO,
         "Reached end of network buffer before all messages were decoded"},
        {"string over 1 GiB", frameOf(hugeString, 1), "Network", 107, "A string of 1073741825 bytes is larger than 1 GB"},
        {"route count beyond the record", frameOf(hugeRoute, 1), "Network", 107, "The route handle count 4294967295"},
        {"truncated deflate", frameOf(compressed.substr(0, compressed.size() - 6), 1, MessageHeader::FRAME_COMPRESSED),
         "Network", EINVAL, "Unable to decompress the message stream for peer"},
        {"garbage deflate", frameOf("x\x9C garbage that is no deflate", 1, MessageHeader::FRAME_COMPRESSED), "Network",
         EINVAL, "Unable to decompress the message stream for peer"},
        {"bytes after the deflate stream", frameOf(compressed + "junk", 1, MessageHeader::FRAME_COMPRESSED), "Network",
         EINVAL, "Unable to decompress the message stream for peer"},
        {"deflate bomb", frameOf(bomb, 1, MessageHeader::FRAME_COMPRESSED), "Network", EINVAL,
         "The decompressed message stream from peer is larger than the limit of 1048576 bytes"},
        {"body above the limit", frameOf(std::string(2 << 20, 'a'), 1), "Network", EINVAL,
         "A message body of 2097152 bytes from peer is larger than the limit of 1048576 bytes"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        FrameCodec codec;
        codec.setPeerName("peer");
        codec.setMaxBodySize(1 << 20);
        codec.setMaxInflatedSize(1 << 20);
        std::vector<Message> messages;
        std::size_t count = 99;
        try {
            codec.decodeFrame(c.frame, messages, count);
            ADD_FAILURE() << "decoded";
        } catch (zt::Exception const& e) {
            EXPECT_EQ(e.module(), c.module);
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.message().rfind(c.text, 0), 0u) << e.message();
        }
        EXPECT_EQ(count, 0u);
    }
}

// Counts inside the data are checked when the data is read, before anything is allocated for them.
TEST(FrameCodec, CountsInsideTheDataAreCheckedAgainstTheBytesLeft)
{
    std::string const hugeParams = record(Flags::FLAG_COMPLETE | Flags::FLAG_PARAMS, {1, 2},
                                          std::string("ls\0\0\0\0\0\0", 8) + le32(0xFFFFFFFF) + std::string(8, 'x'));
    std::string const hugeList = record(Flags::FLAG_RESPONSE | Flags::FLAG_NODE_LIST, {1, 2}, le32(0x10000000));
    FrameCodec codec;
    auto const back = decodeAll(codec, frameOf(hugeParams + hugeList, 2));
    ASSERT_EQ(back.size(), 2u);
    zt::net::MsgName name;
    StringParams params;
    EXPECT_THROW(back[0].getMsg(name, params), zt::SerializationError);
    std::list<zt::net::NodeInfo> nodes;
    EXPECT_THROW(back[1].getResponse(nodes), zt::SerializationError);
    // The text forms show such data as bytes.
    EXPECT_NE(back[0].toString(0).find("00000000 6C 73"), std::string::npos);
}

TEST(FrameCodec, EveryBodyFormDecodes)
{
    std::string const body = lsRecord();
    struct Case {
        char const* what;
        std::string frame;
    } const cases[] = {
        {"zlib", frameOf(deflated(body), 1, MessageHeader::FRAME_COMPRESSED)},
        {"gzip", frameOf(deflated(body, 15 + 16), 1, MessageHeader::FRAME_COMPRESSED)},
        {"raw deflate", frameOf(deflated(body, -15), 1, MessageHeader::FRAME_COMPRESSED)},
    };
    for (auto const& c : cases) {
        FrameCodec codec;
        auto const back = decodeAll(codec, c.frame);
        ASSERT_EQ(back.size(), 1u) << c.what;
        EXPECT_EQ(back[0].getMsg().name(), "ls") << c.what;
    }
}

// ---- against the independent Python reader and writer

std::string const script = std::string(ZT_TEST_SOURCE_DIR) + "/support/native_frames.py";

bool havePython()
{
    return std::filesystem::exists("/usr/bin/python3");
}

TEST(FrameInterop, PythonFramesDecodeToTheReferenceMessages)
{
    if (!havePython())
        GTEST_SKIP() << "/usr/bin/python3 is missing";
    zt::test::TempDir dir;
    zt::test::runCommand("timeout 60 /usr/bin/python3 " + script + " write " + dir.path().string());
    auto const expected = zt::test::referenceMessages();
    int frames = 0;
    for (char const* form : {"plain", "zlib", "gzip", "raw"}) {
        for (char const* trailer : {"", "-crc"}) {
            std::string const name = std::string(form) + trailer + ".frame";
            SCOPED_TRACE(name);
            FrameCodec codec;
            auto const back = decodeAll(codec, zt::test::readFile(dir.file(name)));
            ASSERT_EQ(back.size(), expected.size());
            for (std::size_t i = 0; i < back.size(); ++i) {
                SCOPED_TRACE(i);
                expectSame(back[i], expected[i]);
                EXPECT_EQ(back[i].toString(true, 0), expected[i].toString(true, 0));
            }
            ++frames;
        }
    }
    EXPECT_EQ(frames, 8);
    // Typed reads of what Python wrote.
    FrameCodec codec;
    auto const back = decodeAll(codec, zt::test::readFile(dir.file("gzip-crc.frame")));
    zt::net::NodeInfo cpu;
    back[8].getResponse(cpu);
    EXPECT_EQ(cpu.name, "cpu");
    EXPECT_EQ(cpu.high, "100");
    std::uint64_t first = 0, second = 0;
    std::vector<zt::Field> fields;
    StringParams more;
    back[10].getResponse(first, second, fields, more);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].getType(), "user");
    EXPECT_EQ(fields[0].getId2(), 11u);
    EXPECT_EQ(more["more"], "x");
}

TEST(FrameInterop, PythonReadsOurFrames)
{
    if (!havePython())
        GTEST_SKIP() << "/usr/bin/python3 is missing";
    FrameCodec codec;
    codec.setCompression(100);
    codec.setCrc(100);
    auto const messages = zt::test::referenceMessages();
    zt::test::TempDir dir;
    zt::test::writeFile(dir.file("ours.frame"), codec.encodeFrame(messages.data(), messages.size()));
    std::string const out =
        zt::test::runCommand("timeout 60 /usr/bin/python3 " + script + " read " + dir.file("ours.frame"));
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 2u) << out;
    EXPECT_EQ(lines[0].rfind("header magic=0xa9 flags=3 count=14 length=", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "trailer ok");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), zt::test::referenceLines());
}

} // namespace
