// The protocol-buffer event stream framing: exact reads, bounded memory, refused heads and lengths.

#include "ZtDecoderShared/CaptureDevices/ProtobufFrameReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zt::modules {
namespace {

using R = ProtobufFrameReader::Result;

std::string head()
{
    return std::string(reinterpret_cast<char const*>(protobuf::PROTOBUF_LOG_STREAM_HEAD), 6);
}

std::string frame(std::uint32_t length, std::string const& body)
{
    std::string out{char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    return out + body;
}

struct Fed {
    std::vector<std::string> frames;
    R last = R::MORE;
    std::size_t largestRead = 0;
};

// Feeds the stream as a socket would: exactly wanted() bytes per read.
Fed readerFeed(ProtobufFrameReader& reader, std::string const& stream)
{
    Fed out;
    std::size_t at = 0;
    while (at + reader.wanted() <= stream.size()) {
        std::size_t const n = reader.wanted();
        out.largestRead = std::max(out.largestRead, n);
        std::memcpy(reader.readBuffer(), stream.data() + at, n);
        at += n;
        out.last = reader.commit();
        if (out.last == R::FRAME)
            out.frames.emplace_back(reader.frame());
        else if (out.last != R::MORE)
            break;
    }
    return out;
}

TEST(ProtobufFrameReader, Frames)
{
    std::string const big(70000, 'b');
    ProtobufFrameReader reader(16u << 20);
    Fed const f = readerFeed(reader, head() + frame(5, "abcde") + frame(0, "") + frame(70000, big) + frame(2, "xy"));
    ASSERT_EQ(f.frames.size(), 4u);
    EXPECT_EQ(f.frames[0], "abcde");
    EXPECT_EQ(f.frames[1], "");
    // Of a long body the first bytes an event holds are kept, the rest skipped; the next frame follows.
    EXPECT_EQ(f.frames[2], big.substr(0, ProtobufFrameReader::KEPT_BODY));
    EXPECT_EQ(f.frames[3], "xy");
}

TEST(ProtobufFrameReader, RefusedStreams)
{
    struct Case {
        char const* what;
        std::string stream;
        R result;
    };
    std::string badHead = head();
    badHead[5] = 1;
    Case const cases[] = {
        {"wrong last head byte", badHead + frame(1, "x"), R::BAD_HEAD},
        {"other protocol", "GET / HTTP/1.1\r\n", R::BAD_HEAD},
        {"length above the limit", head() + frame(1025, ""), R::TOO_LONG},
        {"all-ones length", head() + "\xFF\xFF\xFF\xFF", R::TOO_LONG},
    };
    for (Case const& c : cases) {
        ProtobufFrameReader reader(1024);
        Fed const f = readerFeed(reader, c.stream);
        EXPECT_EQ(f.last, c.result) << c.what;
        EXPECT_TRUE(f.frames.empty()) << c.what;
    }
}

// Without a limit an all-ones length is streamed through in bounded pieces.
TEST(ProtobufFrameReader, HugeAnnouncedLengthUsesBoundedReads)
{
    ProtobufFrameReader reader(~std::uint64_t(0));
    std::string const stream = head() + "\xFF\xFF\xFF\xFF" + std::string(200000, 'z');
    Fed const f = readerFeed(reader, stream);
    EXPECT_TRUE(f.frames.empty());
    EXPECT_EQ(f.last, R::MORE);
    EXPECT_LE(f.largestRead, ProtobufFrameReader::KEPT_BODY);
    EXPECT_EQ(reader.state(), ProtobufFrameReader::State::SKIP);
    EXPECT_GT(reader.bodyReceived(), 190000u);
    EXPECT_LE(reader.wanted(), ProtobufFrameReader::SKIP_PIECE);
}

} // namespace
} // namespace zt::modules
