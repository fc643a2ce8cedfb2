// Stored packet and session forms checked against an independent decoder: Python's struct module
// builds the bytes the C++ readers load and unpacks the bytes the C++ writers produce.

#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/SessionData.h"
#include "ZtStream/Archive.h"
#include "ZtStream/File.h"
#include "ZtStream/FileStream.h"
#include "ZtStream/StringStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include <unistd.h>

namespace {

using zt::PacketData;
using zt::Session;

class ScratchDir {
public:
    ScratchDir()
    {
        char const* root = std::getenv("ZT_TEST_TMP");
        std::filesystem::path const base = root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
        _path = base / ("ztdata-forms-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(_path);
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    std::string file(std::string const& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

std::string toHex(std::string const& bytes)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string fromHex(std::string const& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Runs a Python program (struct and sys imported) with arguments; returns its standard output.
std::string storedFormsPython(std::string const& body, std::string const& args)
{
    ScratchDir dir;
    std::string const script = dir.file("s.py");
    std::ofstream(script) << "import struct, sys\n" << body << "\n";
    std::string const cmd = "/usr/bin/python3 " + script + " " + args + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    std::string out;
    char buf[4096];
    while (pipe && std::fgets(buf, sizeof buf, pipe.get()))
        out += buf;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The packet whose fields the Python programs below build or expect.
constexpr char PACKET_BYTES[] = "HEADERpayload";

PacketData samplePacket()
{
    PacketData p;
    p.setData(reinterpret_cast<uint8_t const*>(PACKET_BYTES), 13, true);
    p.setSessionPrevId(11);
    p.setSessionNextId(0x1122334455667788ULL);
    p.setMedium(1);
    p.setId(99, 0xDEADBEEF, 0x18);
    p.increasePayload(6);
    p.setTimestamp(1500000000u, 123456u);
    p.setFlags(0x21);
    p.setAppSize(3);
    return p;
}

// Packs the sample packet's header: argv[1] "new" (38 bytes) or "old" (22 bytes); argv[2] the
// data size, argv[3] the payload position, argv[4] the payload size; argv[5], when given, "len"
// for the length prefix or "zerolen" for a zero prefix.
char const PACK_PACKET_HEADER[] = R"(
size, pos, psize = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
body = struct.pack('<BBHIHHIIH', 1, 0x18, size, 0xDEADBEEF, pos, psize, 1500000000, 123456, 0x21)
if sys.argv[1] == 'new':
    body = struct.pack('<QQ', 11, 0x1122334455667788) + body
mode = sys.argv[5] if len(sys.argv) > 5 else ''
prefix = struct.pack('<I', size + 38 if mode == 'len' else 0) if mode else b''
sys.stdout.write((prefix + body + b'HEADERpayload'[:size]).hex()))";

// Reads p from ar in the stored form named: "serialize", "header", else the length-prefixed form.
void readPacket(PacketData& p, zt::InputArchive& ar, std::string const& form)
{
    if (form == "serialize")
        p.serialize(ar);
    else if (form == "header")
        p.serializeHeader(ar);
    else
        p.serializeWithLength(ar);
}

struct PacketReadCase {
    char const* form;  // serialize, header or length
    unsigned version;
    char const* layout;  // header layout the version reads
    uint64_t prevId, nextId;  // expected session ids
};

class StoredPacketRead : public ::testing::TestWithParam<PacketReadCase> {};

TEST_P(StoredPacketRead, PythonBytesLoadIntoTheSameFields)
{
    PacketReadCase const& c = GetParam();
    std::string const form = c.form;
    std::string const bytes = fromHex(storedFormsPython(PACK_PACKET_HEADER, std::string(c.layout) + " 13 6 7" +
                                                                       (form == "length" ? " len" : "")));
    zt::StringStream stream(form == "header" ? bytes.substr(0, bytes.size() - 13) : bytes);
    zt::InputArchive ar(stream, c.version);
    PacketData p;
    readPacket(p, ar, form);
    EXPECT_EQ(p.getSessionPrevId(), c.prevId);
    EXPECT_EQ(p.getSessionNextId(), c.nextId);
    EXPECT_EQ(p.getMedium(), 1);
    EXPECT_EQ(p.getTcpFlags(), 0x18);
    EXPECT_EQ(p.getDataSize(), 13);
    EXPECT_EQ(p.getSequenceNum(), 0xDEADBEEFu);
    EXPECT_EQ(p.getPayloadPos(), 6);
    EXPECT_EQ(p.getPayloadSize(), 7);
    EXPECT_EQ(p.getTimestamp().tv_sec, 1500000000u);
    EXPECT_EQ(p.getTimestamp().tv_usec, 123456u);
    EXPECT_EQ(p.getFlags(), 0x21);
    EXPECT_EQ(p.getAppSize(), 0);
    if (form == "header") {
        EXPECT_EQ(p.getData(), nullptr);
    } else {
        ASSERT_NE(p.getData(), nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(p.getData()), 13), PACKET_BYTES);
    }
    EXPECT_EQ(stream.getPos(), stream.size()) << "every stored byte consumed";
}

INSTANTIATE_TEST_SUITE_P(
    Versions, StoredPacketRead,
    ::testing::Values(
        // The current 38-byte header carries the session ids.
        PacketReadCase{"serialize", 8, "new", 11, 0x1122334455667788ULL},
        PacketReadCase{"header", 8, "new", 11, 0x1122334455667788ULL},
        PacketReadCase{"length", 8, "new", 11, 0x1122334455667788ULL},
        // Versions 5 to 7 read the 22-byte header; the session ids become 0.
        PacketReadCase{"serialize", 5, "old", 0, 0}, PacketReadCase{"serialize", 6, "old", 0, 0},
        PacketReadCase{"serialize", 7, "old", 0, 0}, PacketReadCase{"header", 5, "old", 0, 0},
        PacketReadCase{"header", 7, "old", 0, 0}, PacketReadCase{"length", 5, "old", 0, 0},
        PacketReadCase{"length", 7, "old", 0, 0}));

// Unpacks a written packet: argv[1] the hex bytes, argv[2] "len" when a length prefix leads.
char const UNPACK_PACKET[] = R"(
b = bytes.fromhex(sys.argv[1])
if sys.argv[2] == 'len':
    (n,) = struct.unpack_from('<I', b)
    b = b[4:]
    assert n == len(b), (n, len(b))
f = struct.unpack_from('<QQBBHIHHIIH', b)
print(' '.join(hex(v) for v in f), b[38:].decode(), len(b)))";

TEST(StoredPacketWrite, EveryVersionWritesTheCurrentHeader)
{
    for (unsigned version = 5; version <= 8; ++version) {
        for (bool withLength : {false, true}) {
            PacketData p = samplePacket();
            zt::StringStream out;
            zt::OutputArchive ar(out, version);
            if (withLength)
                p.serializeWithLength(ar);
            else
                p.serialize(ar);
            EXPECT_EQ(storedFormsPython(UNPACK_PACKET, toHex(out.getBuffer()) + (withLength ? " len" : " plain")),
                      "0xb 0x1122334455667788 0x1 0x18 0xd 0xdeadbeef 0x6 0x7 0x59682f00 0x1e240 0x21 HEADERpayload 51")
                << "version " << version << (withLength ? " with length" : "");
        }
    }
}

TEST(StoredPacketWrite, HeaderAloneAndTheFileStoreHeader)
{
    PacketData p = samplePacket();
    zt::StringStream header;
    zt::OutputArchive har(header, 8);
    p.serializeHeader(har);
    EXPECT_EQ(storedFormsPython("print(struct.unpack('<QQBBHIHHIIH', bytes.fromhex(sys.argv[1])))", toHex(header.getBuffer())),
              "(11, 1234605616436508552, 1, 24, 13, 3735928559, 6, 7, 1500000000, 123456, 33)");

    zt::StringStream pcap;
    zt::OutputArchive par(pcap, 8);
    p.serializePCapHeader(par);
    EXPECT_EQ(storedFormsPython("print(struct.unpack('<QQBBIHHH', bytes.fromhex(sys.argv[1])))", toHex(pcap.getBuffer())),
              "(11, 1234605616436508552, 1, 24, 3735928559, 6, 7, 33)");

    // Read back through the same form: time and sizes are not part of it.
    zt::StringStream in(pcap.getBuffer());
    zt::InputArchive iar(in, 8);
    PacketData q;
    q.serializePCapHeader(iar);
    EXPECT_EQ(q.getSessionNextId(), 0x1122334455667788ULL);
    EXPECT_EQ(q.getSequenceNum(), 0xDEADBEEFu);
    EXPECT_EQ(q.getPayloadSize(), 7);
    EXPECT_EQ(q.getFlags(), 0x21);
    EXPECT_EQ(q.getDataSize(), 0);
}

TEST(StoredPacketRead, WrittenAndReadBackKeepsEverythingButTheAppSize)
{
    PacketData p = samplePacket();
    zt::StringStream buffer;
    zt::OutputArchive out(buffer, 8);
    p.serializeWithLength(out);
    zt::StringStream in(buffer.getBuffer());
    zt::InputArchive ar(in, 8);
    PacketData q;
    q.serializeWithLength(ar);
    EXPECT_EQ(0, std::memcmp(q.castZtPacket(), p.castZtPacket(), offsetof(zt::ZtPacket, _appSize)));
    EXPECT_EQ(q.getAppSize(), 0);
    EXPECT_EQ(q.getSessionPrevId(), 11u);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(q.getData()), q.getDataSize()), PACKET_BYTES);
}

TEST(StoredPacketRead, PayloadBeyondTheDataIsCutAtItsEnd)
{
    // Payload position 6 with 40 payload bytes over 13 data bytes.
    zt::StringStream stream(fromHex(storedFormsPython(PACK_PACKET_HEADER, "new 13 6 40")));
    zt::InputArchive ar(stream, 8);
    PacketData p;
    p.serialize(ar);
    EXPECT_EQ(p.getPayloadPos(), 6);
    EXPECT_EQ(p.getPayloadSize(), 7);
}

// Each case: the Python header arguments, the form read, the archive version, then the exact
// error: its type, message, module and code.
struct PacketErrorCase {
    char const* pythonArgs;
    char const* form;
    unsigned version;
    char const* type;
    char const* message;
    char const* module;
    int code;
};

class StoredPacketError : public ::testing::TestWithParam<PacketErrorCase> {};

TEST_P(StoredPacketError, IsRefusedWithItsExactError)
{
    PacketErrorCase const& c = GetParam();
    zt::StringStream stream(fromHex(storedFormsPython(PACK_PACKET_HEADER, c.pythonArgs)));
    zt::InputArchive ar(stream, c.version);
    PacketData p;
    std::string const form = c.form;
    try {
        readPacket(p, ar, form);
        FAIL() << "no error";
    } catch (zt::Exception const& e) {
        std::string const type = c.type;
        if (type == "version")
            EXPECT_NE(dynamic_cast<zt::ObjectStoreVersionError const*>(&e), nullptr);
        else if (type == "logic")
            EXPECT_NE(dynamic_cast<zt::LogicError const*>(&e), nullptr);
        else if (type == "io")
            EXPECT_NE(dynamic_cast<zt::IoError const*>(&e), nullptr);
        else
            EXPECT_NE(dynamic_cast<zt::ObjectStoreError const*>(&e), nullptr);
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.module(), c.module);
        EXPECT_EQ(e.code(), c.code);
    }
    EXPECT_EQ(p.getData(), nullptr) << "a refused record holds no bytes";
}

INSTANTIATE_TEST_SUITE_P(
    VersionsAndLengths, StoredPacketError,
    ::testing::Values(
        // Versions outside 5 to 8, for each form.
        PacketErrorCase{"new 13 6 7", "serialize", 4, "version", "Packet database version 4 is incorrect.", "Packet", 0},
        PacketErrorCase{"new 13 6 7", "serialize", 9, "version", "Packet database version 9 is incorrect.", "Packet", 0},
        PacketErrorCase{"new 13 6 7 len", "length", 9, "version", "Packet database version 9 is incorrect.", "Packet",
                        0},
        PacketErrorCase{"new 13 6 7", "header", 4, "logic", "Packet database version is incorrect.", "Packet", 0},
        PacketErrorCase{"new 13 6 7", "header", 9, "logic", "Packet database version is incorrect.", "Packet", 0},
        // A zero length prefix.
        PacketErrorCase{"new 13 6 7 zerolen", "length", 8, "io",
                        "Invalid packet size of zero read during serialization", "Packet", 122},
        // A payload position beyond the data cannot be cut to fit.
        PacketErrorCase{"new 13 14 0", "serialize", 8, "store",
                        "Stored packet payload position 14 exceeds its data size 13.", "Packet", 0},
        PacketErrorCase{"old 13 200 0", "header", 6, "store",
                        "Stored packet payload position 200 exceeds its data size 13.", "Packet", 0}));

TEST(StoredPacketRead, TruncatedFileGivesTheArchiveShortRead)
{
    ScratchDir dir;
    std::string const bytes = fromHex(storedFormsPython(PACK_PACKET_HEADER, "new 13 6 7"));
    struct Cut {
        std::size_t keep;
        char const* message;
    };
    Cut const cuts[] = {
        // Inside the data bytes.
        {38 + 5, "Failed to read complete object of size 13.  Received 5 bytes."},
        // Inside the header.
        {20, "Failed to read complete object of size 38.  Received 20 bytes."},
    };
    for (Cut const& cut : cuts) {
        std::string const path = dir.file("packet" + std::to_string(cut.keep));
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(cut.keep));
        zt::FileStream file(zt::File(path), zt::NativeFileBase::Read, zt::NativeFileBase::OpenExisting,
                            zt::NativeFileBase::Shared);
        zt::InputArchive ar(file, 8);
        PacketData p;
        try {
            p.serialize(ar);
            ADD_FAILURE() << "no error after " << cut.keep << " bytes";
        } catch (zt::IoError const& e) {
            EXPECT_EQ(e.message(), cut.message);
            EXPECT_EQ(e.module(), "InputArchive");
            EXPECT_EQ(e.code(), 0);
        }
    }
}

// --- sessions ---

Session sampleSession()
{
    Session s;
    s.zeroize();
    s.metaId1 = 0x0102030405060708ULL;
    s.metaId2 = s.metaId1 + 0xFFFF;
    s.firstPacketId = 77;
    s.payloadSize = 1000;
    s.dataSize = 1500;
    s.packetCount = 12;
    s.flags = 0x820002;
    s.id = 555;
    return s;
}

// Packs a session: argv[1] "new" (versions 9 and 10) or "old" (5 to 8).
char const PACK_SESSION[] = R"(
m1 = 0x0102030405060708
tail = struct.pack('<IIII', 1000, 1500, 12, 0x820002)
if sys.argv[1] == 'new':
    b = struct.pack('<H', 0xFFFF) + struct.pack('<QQ', m1, 77) + tail
else:
    b = struct.pack('<QQQQ', m1, m1 + 0xFFFF, 77, 4242) + tail
sys.stdout.write(b.hex()))";

TEST(StoredSession, PythonBytesOfEveryVersionLoad)
{
    std::string const newForm = fromHex(storedFormsPython(PACK_SESSION, "new"));
    std::string const oldForm = fromHex(storedFormsPython(PACK_SESSION, "old"));
    for (unsigned version = 5; version <= 10; ++version) {
        zt::StringStream stream(version >= 9 ? newForm : oldForm);
        zt::InputArchive ar(stream, version);
        Session s;
        s.zeroize();
        s.id = 555;
        s.serialize(ar);
        Session const e = sampleSession();
        EXPECT_EQ(s.metaId1, e.metaId1) << version;
        EXPECT_EQ(s.metaId2, e.metaId2) << version;
        EXPECT_EQ(s.firstPacketId, 77u) << version;
        EXPECT_EQ(s.payloadSize, 1000u) << version;
        EXPECT_EQ(s.dataSize, 1500u) << version;
        EXPECT_EQ(s.packetCount, 12u) << version;
        EXPECT_EQ(s.flags, 0x820002u) << version;
        EXPECT_EQ(stream.getPos(), stream.size()) << version;
    }
}

TEST(StoredSession, EveryVersionWritesWhatPythonUnpacks)
{
    char const unpack[] = R"(
b = bytes.fromhex(sys.argv[2])
fmt = '<HQQIIII' if int(sys.argv[1]) >= 9 else '<QQQQIIII'
assert struct.calcsize(fmt) == len(b), len(b)
print(struct.unpack(fmt, b)))";
    for (unsigned version = 5; version <= 10; ++version) {
        Session s = sampleSession();
        zt::StringStream out;
        zt::OutputArchive ar(out, version);
        s.serialize(ar);
        // The session id (555) is not stored; the old form repeats the first packet id.
        EXPECT_EQ(storedFormsPython(unpack, std::to_string(version) + " " + toHex(out.getBuffer())),
                  version >= 9 ? "(65535, 72623859790382856, 77, 1000, 1500, 12, 8519682)"
                               : "(72623859790382856, 72623859790448391, 77, 77, 1000, 1500, 12, 8519682)")
            << version;
    }
}

TEST(StoredSession, VersionsOutsideTheFormsAreRefused)
{
    struct Case {
        unsigned version;
        char const* message;
    };
    Case const cases[] = {
        {0, "Session version (0) no longer supported."},
        {4, "Session version (4) no longer supported."},
        {11, "Session version (11) is unsupported."},
        {200, "Session version (200) is unsupported."},
    };
    std::string const bytes = fromHex(storedFormsPython(PACK_SESSION, "new"));
    for (Case const& c : cases) {
        for (bool writing : {false, true}) {
            zt::StringStream stream(bytes);
            Session s = sampleSession();
            try {
                if (writing) {
                    zt::OutputArchive ar(stream, c.version);
                    s.serialize(ar);
                } else {
                    zt::InputArchive ar(stream, c.version);
                    s.serialize(ar);
                }
                ADD_FAILURE() << "no error for version " << c.version;
            } catch (zt::ObjectStoreVersionError const& e) {
                EXPECT_EQ(e.message(), c.message);
                EXPECT_EQ(e.module(), "Database");
                EXPECT_EQ(e.code(), 0);
            }
        }
    }
}

TEST(StoredSession, MetaSpanThatDoesNotFitSixteenBitsIsRefusedWhenWriting)
{
    Session s = sampleSession();
    s.metaId2 = s.metaId1 + 0x10000;
    zt::StringStream out;
    zt::OutputArchive ar(out, 10);
    EXPECT_THROW(s.serialize(ar), zt::ObjectStoreError);
    EXPECT_EQ(out.size(), 0u) << "nothing written";
    s.metaId2 = s.metaId1 - 1;
    EXPECT_THROW(s.serialize(ar), zt::ObjectStoreError);
    // The old form stores both ids whole.
    zt::OutputArchive old(out, 8);
    s.metaId2 = s.metaId1 + 0x10000;
    EXPECT_NO_THROW(s.serialize(old));
}

TEST(StoredSession, TruncatedFileGivesTheArchiveShortRead)
{
    ScratchDir dir;
    std::string const bytes = fromHex(storedFormsPython(PACK_SESSION, "new"));
    std::string const path = dir.file("session");
    std::ofstream(path, std::ios::binary).write(bytes.data(), 2 + 20);
    zt::FileStream file(zt::File(path), zt::NativeFileBase::Read, zt::NativeFileBase::OpenExisting,
                        zt::NativeFileBase::Shared);
    zt::InputArchive ar(file, 10);
    Session s;
    try {
        s.serialize(ar);
        FAIL() << "no error";
    } catch (zt::IoError const& e) {
        EXPECT_EQ(e.message(), "Failed to read complete object of size 32.  Received 20 bytes.");
        EXPECT_EQ(e.module(), "InputArchive");
    }
}

} // namespace
