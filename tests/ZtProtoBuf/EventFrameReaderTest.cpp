#include "ZtProtoBuf/EventFrameReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt {
namespace {

std::string frame(std::string const& body, uint32_t length)
{
    std::string out{char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    return out + body;
}

std::string frame(std::string const& body) { return frame(body, uint32_t(body.size())); }

// Feeds the stream in pieces of `step` bytes and collects every event.
std::vector<std::string> readAll(EventFrameReader& reader, std::string const& stream, std::size_t step)
{
    std::vector<std::string> events;
    for (std::size_t i = 0; i < stream.size(); i += step) {
        reader.feed(stream.data() + i, std::min(step, stream.size() - i));
        std::string_view event;
        while (reader.next(event))
            events.emplace_back(event);
    }
    return events;
}

class EventFraming : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EventFraming, SplitsEventsWhateverTheReadSizes)
{
    std::string const stream = frame("first") + frame("") + frame(std::string(300, 'x')) + frame("last");
    EventFrameReader reader;
    auto events = readAll(reader, stream, GetParam());
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], "first");
    EXPECT_EQ(events[1], "");
    EXPECT_EQ(events[2], std::string(300, 'x'));
    EXPECT_EQ(events[3], "last");
    EXPECT_TRUE(reader.idle());
    EXPECT_EQ(reader.events(), 4u);
    EXPECT_EQ(reader.refused(), 0u);
}

TEST_P(EventFraming, RefusesAnOversizedEventWholeAndKeepsTheNextOne)
{
    std::string const big(EventFrameReader::MAX_EVENT_SIZE + 1, 'b');
    std::string const largest(EventFrameReader::MAX_EVENT_SIZE, 'l');
    std::string const stream = frame("a") + frame(big) + frame("c") + frame(largest);
    EventFrameReader reader;
    auto events = readAll(reader, stream, GetParam() * 97);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "a");
    EXPECT_EQ(events[1], "c");
    EXPECT_EQ(events[2], largest);
    EXPECT_EQ(reader.refused(), 1u);
    EXPECT_EQ(reader.refusedBytes(), big.size());
    EXPECT_TRUE(reader.idle());
}

// One byte at a time, a few at a time, and everything at once.
INSTANTIATE_TEST_SUITE_P(ReadSizes, EventFraming, ::testing::Values(1, 3, 4, 5, 1 << 20));

TEST(EventFrameReader, HugeDeclaredLengthIsSkippedNotBuffered)
{
    EventFrameReader reader(16);
    std::string const head = frame("", 0xFFFFFFFFu);
    reader.feed(head.data(), head.size());
    std::string_view event;
    EXPECT_FALSE(reader.next(event));
    EXPECT_EQ(reader.refused(), 1u);
    std::string const chunk(4096, 'z');
    reader.feed(chunk.data(), chunk.size());
    EXPECT_FALSE(reader.next(event));
    EXPECT_FALSE(reader.idle());

    reader.reset();
    EXPECT_TRUE(reader.idle());
    std::string const next = frame("ok");
    reader.feed(next.data(), next.size());
    ASSERT_TRUE(reader.next(event));
    EXPECT_EQ(event, "ok");
}

TEST(EventFrameReader, PartialFrameWaitsForTheRest)
{
    EventFrameReader reader;
    std::string const stream = frame("hello");
    reader.feed(stream.data(), 6);
    std::string_view event;
    EXPECT_FALSE(reader.next(event));
    EXPECT_FALSE(reader.idle());
    reader.feed(stream.data() + 6, stream.size() - 6);
    ASSERT_TRUE(reader.next(event));
    EXPECT_EQ(event, "hello");
}

} // namespace
} // namespace zt
