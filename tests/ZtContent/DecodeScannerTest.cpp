// The decode scanner: the bytes of a stream, with regions replaced by their decoded form when the
// scan reaches them.

#include "ZtContent/DecodeScanner.h"
#include "support/ContentSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zt {
namespace {

using test::bytesOf;
using test::DecoderLog;
using test::PacketChain;

struct Delivery {
    std::string bytes;
    // Indexes in bytes of the bytes delivered with LayerChange.
    std::vector<std::size_t> layerChanges;
};

// Every byte the scanner delivers; hook runs on each byte before the move past it.
Delivery drain(DecodeScanner& scanner, PacketData const* first,
               std::function<void(DecodeScanner&, std::size_t)> const& hook = {})
{
    Delivery out;
    if (!scanner.setPacket(first))
        return out;
    out.bytes += char(scanner.getCurrentByte());
    for (;;) {
        if (hook)
            hook(scanner, out.bytes.size() - 1);
        std::uint8_t byte = 0;
        auto const result = scanner.moveForward(byte);
        if (result == DecodeScanner::End)
            break;
        EXPECT_EQ(byte, scanner.getCurrentByte());
        if (result == DecodeScanner::LayerChange)
            out.layerChanges.push_back(out.bytes.size());
        out.bytes += char(byte);
    }
    return out;
}

ByteRange none()
{
    return {};
}

TEST(DecodeScanner, DeliversDecodedRegionsInPlaceOfTheirBytes)
{
    static std::string const ref = "REF";
    struct Case {
        char const* name;
        std::string stream;
        std::vector<std::size_t> packetSizes;
        DecodeScanner::DecodeType type;
        std::uint32_t length;
        ByteRange range;
        std::string delivered;
        std::vector<std::size_t> layerChanges;
    };
    std::vector<Case> const cases{
        {"two chunks, last chunk, empty line", "H4\r\nabcd\r\n5\r\nefghi\r\n0\r\n\r\nTAIL", {},
         DecodeScanner::chunked, 0, none(), "HabcdefghiTAIL", {1, 10}},
        {"the same over packets of three bytes", "H4\r\nabcd\r\n5\r\nefghi\r\n0\r\n\r\nTAIL", {3},
         DecodeScanner::chunked, 0, none(), "HabcdefghiTAIL", {1, 10}},
        {"chunk sizes in either case and lone line ends", "Ha\rabcdefghij\n0A\r\n0123456789\r\n0\n\nT", {},
         DecodeScanner::chunked, 0, none(), "Habcdefghij0123456789T", {1, 21}},
        {"an extension with a quoted value", "H4;name=\"v\\\"x\";b\r\nabcd\r\n0\r\n\r\nT", {},
         DecodeScanner::chunked, 0, none(), "HabcdT", {1, 5}},
        {"an extension name with a digit fails the header", "H4;n4me=x\r\nabcd\r\n0\r\n\r\n", {},
         DecodeScanner::chunked, 0, none(), "H4;n4me=x\r\nabcd\r\n0\r\n\r\n", {}},
        {"a chunk size beyond 32 bits fails the header", "H100000000\r\nab", {}, DecodeScanner::chunked, 0,
         none(), "H100000000\r\nab", {}},
        {"chunk data not followed by a line end: earlier chunks, then raw", "H2\r\nab\r\n3\r\ncdeXX", {},
         DecodeScanner::chunked, 0, none(), "HabcdeXX", {1, 3}},
        {"a body cut off inside a chunk keeps what is there", "H5\r\nabc", {}, DecodeScanner::chunked, 0, none(),
         "Habc", {1}},
        {"chunked skip consumes the body", "H2\r\nab\r\n0\r\n\r\nT", {}, DecodeScanner::chunked_skip, 0, none(),
         "HT", {}},
        {"skip of 100 bytes", "A" + std::string(100, 's') + "B", {7}, DecodeScanner::skip, 100, none(), "AB", {}},
        {"copy", "Hxyz!", {}, DecodeScanner::copy, 3, none(), "Hxyz!", {1, 4}},
        {"ref", "H....T", {}, DecodeScanner::ref, 4, bytesOf(ref), "HREFT", {1, 4}},
        {"xpress never makes a layer", "Habc", {}, DecodeScanner::xpress, 3, none(), "Habc", {}},
        {"chunked xpress never makes a layer", "H1\r\na\r\n", {}, DecodeScanner::chunked_xpress, 0, none(),
         "H1\r\na\r\n", {}},
        {"a region that is not gzip is scanned from its first byte", "Hnot gzip", {}, DecodeScanner::gzip, 8,
         none(), "Hnot gzip", {}},
        {"a region that is not brotli is scanned from its first byte", "Hnot brotli", {}, DecodeScanner::br, 10,
         none(), "Hnot brotli", {}},
        {"a chunked gzip body that is not gzip is scanned raw", "H2\r\nab\r\n0\r\n\r\n", {},
         DecodeScanner::chunked_gzip, 0, none(), "H2\r\nab\r\n0\r\n\r\n", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeScanner scanner;
        PacketChain const chain(c.stream, c.packetSizes);
        auto const delivery = drain(scanner, chain.first(), [&](DecodeScanner& s, std::size_t index) {
            if (index == 0) {
                EXPECT_TRUE(s.setDecode(c.type, 1, c.length, c.range));
            }
        });
        EXPECT_EQ(delivery.bytes, c.delivered);
        EXPECT_EQ(delivery.layerChanges, c.layerChanges);
        EXPECT_EQ(scanner.getTruePos(), c.stream.size());
    }
}

TEST(DecodeScanner, RefusesInstallsItCannotHonour)
{
    struct Case {
        char const* name;
        std::function<bool(DecodeScanner&)> request;
        std::string message;
    };
    std::vector<Case> const cases{
        {"at the current position", [](DecodeScanner& s) { return s.setDecode(DecodeScanner::skip, 3, 5, none()); },
         "Cannot install decoder at offset 3 because the scanning position is 3"},
        {"behind the current position",
         [](DecodeScanner& s) { return s.setDecode(DecodeScanner::skip, 2, 5, none()); },
         "Cannot install decoder at offset 2 because the scanning position is 3"},
        {"while another is pending",
         [](DecodeScanner& s) {
             EXPECT_TRUE(s.setDecode(DecodeScanner::skip, 8, 1, none()));
             return s.setDecode(DecodeScanner::copy, 9, 1, none());
         },
         "Cannot install decoder because a decoder of type skip is already pending"},
        {"copy without length", [](DecodeScanner& s) { return s.setDecode(DecodeScanner::copy, 5, 0, none()); },
         "Installing a decoder requires a length parameter with encoding type copy"},
        {"gzip without length", [](DecodeScanner& s) { return s.setDecode(DecodeScanner::gzip, 5, 0, none()); },
         "Installing a decoder requires a length parameter with encoding type gzip"},
        {"deflate without length",
         [](DecodeScanner& s) { return s.setDecode(DecodeScanner::deflate, 5, 0, none()); },
         "Installing a decoder requires a length parameter with encoding type deflate"},
        {"br without length", [](DecodeScanner& s) { return s.setDecode(DecodeScanner::br, 5, 0, none()); },
         "Installing a decoder requires a length parameter with encoding type br"},
        {"queued during the scan", [](DecodeScanner& s) { return s.queueDecoder(DecodeScanner::gzip, 9, 1, none()); },
         "Cannot queue decoding type gzip because scanning is already in process"},
        {"decoded buffer during the scan", [](DecodeScanner& s) { return s.setDecodedBuffer(2, bytesOf("xy")); },
         "Cannot install decoded buffer because the scanning position is 3"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderLog log;
        DecodeScanner scanner;
        PacketChain const chain("0123456789", {});
        auto const delivery = drain(scanner, chain.first(), [&](DecodeScanner& s, std::size_t index) {
            if (index == 3) {
                EXPECT_FALSE(c.request(s));
            }
        });
        EXPECT_TRUE(log.contains(c.message)) << log.all();
        EXPECT_EQ(delivery.bytes, "0123456789");
    }

    DecoderLog log;
    DecodeScanner idle;
    EXPECT_FALSE(idle.setDecode(DecodeScanner::gzip, 5, 5, none()));
    EXPECT_TRUE(log.contains("Cannot activate decoding type gzip because scanning is not active yet or already finished"));
    EXPECT_FALSE(idle.setDecode(DecodeScanner::none, 5, 5, none()));
}

TEST(DecodeScanner, LogsWhyARegionIsScannedRaw)
{
    struct Case {
        char const* name;
        std::string stream;
        DecodeScanner::DecodeType type;
        std::uint32_t length;
        std::string message;
    };
    std::vector<Case> const cases{
        {"beyond the scan budget", "Habc", DecodeScanner::gzip, 600000000,
         "Cannot decompress region at offset 1 length 600000000 because it extends beyond the scan limit"},
        {"beyond the end of the payload", "Habc", DecodeScanner::deflate, 100,
         "Cannot decompress region at offset 1 length 100 because it extends beyond the end of payload."},
        {"not gzip", "H0123456789abcdefghij", DecodeScanner::gzip, 20,
         "Region at offset 1 length 20 did not successfully decompress"},
        {"not brotli", "H0123456789abcdefghij", DecodeScanner::br, 20,
         "Region at offset 1 length 20 did not successfully decompress by brotli decoder."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderLog log;
        DecodeScanner scanner;
        PacketChain const chain(c.stream, {});
        auto const delivery = drain(scanner, chain.first(), [&](DecodeScanner& s, std::size_t index) {
            if (index == 0) {
                EXPECT_TRUE(s.setDecode(c.type, 1, c.length, none()));
            }
        });
        EXPECT_EQ(delivery.bytes, c.stream);
        EXPECT_TRUE(log.contains(c.message)) << log.all();
    }
}

TEST(DecodeScanner, QueuedDecoderActivatesWhenTheScanReachesItsOffset)
{
    std::string stream;
    for (int i = 0; i < 200; ++i)
        stream += char('a' + i % 26);
    std::string const replacement = "QQ";
    DecodeScanner scanner;
    ASSERT_TRUE(scanner.queueDecoder(DecodeScanner::ref, 100, 10, bytesOf(replacement)));
    PacketChain const chain(stream, {64});
    auto const delivery = drain(scanner, chain.first());
    EXPECT_EQ(delivery.bytes, stream.substr(0, 100) + "QQ" + stream.substr(110));
    EXPECT_EQ(delivery.layerChanges, (std::vector<std::size_t>{100, 102}));
}

TEST(DecodeScanner, DecodedBufferReplacesTheStartOfTheStream)
{
    std::string const buffer(50, 'b');
    std::string stream(20, 'r');
    stream += "rest";
    DecodeScanner scanner;
    ASSERT_TRUE(scanner.setDecodedBuffer(20, bytesOf(buffer)));
    PacketChain const chain(stream, {});
    auto const delivery = drain(scanner, chain.first());
    EXPECT_EQ(delivery.bytes, buffer + "rest");
    EXPECT_EQ(delivery.layerChanges, (std::vector<std::size_t>{50}));
    EXPECT_EQ(scanner.getTruePos(), stream.size());
}

TEST(DecodeScanner, ADecoderLeftPendingAtTheEndOfAStreamDoesNotReachTheNext)
{
    DecodeScanner scanner;
    PacketChain const shortStream("abc", {});
    drain(scanner, shortStream.first(), [](DecodeScanner& s, std::size_t index) {
        if (index == 0) {
            EXPECT_TRUE(s.setDecode(DecodeScanner::skip, 50, 10, none()));
        }
    });
    std::string const longer(100, 'x');
    PacketChain const next(longer, {});
    EXPECT_EQ(drain(scanner, next.first()).bytes, longer);
}

TEST(DecodeScanner, NamesEveryDecodeType)
{
    std::vector<std::pair<DecodeScanner::DecodeType, std::string>> const names{
        {DecodeScanner::none, "none"},
        {DecodeScanner::ref, "ref"},
        {DecodeScanner::copy, "copy"},
        {DecodeScanner::skip, "skip"},
        {DecodeScanner::gzip, "gzip"},
        {DecodeScanner::xpress, "xpress"},
        {DecodeScanner::deflate, "deflate"},
        {DecodeScanner::chunked, "chunked"},
        {DecodeScanner::chunked_gzip, "chunked_gzip"},
        {DecodeScanner::chunked_deflate, "chunked_deflate"},
        {DecodeScanner::chunked_xpress, "chunked_xpress"},
        {DecodeScanner::chunked_skip, "chunked_skip"},
        {DecodeScanner::br, "br"},
        {DecodeScanner::chunked_br, "chunked_br"},
        {DecodeScanner::DecodeType(14), "unknown"},
    };
    for (auto const& [type, name] : names)
        EXPECT_EQ(DecodeScanner::DecodeTypeToString(type), name);
}

} // namespace
} // namespace zt
