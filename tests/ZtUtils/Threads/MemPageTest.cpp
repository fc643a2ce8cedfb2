#include "ZtUtils/Threads/MemPage.h"

#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace zt {
namespace {

struct Header24 {
    uint8_t bytes[24];
};

void expectPageError(std::function<void()> const& action, char const* message)
{
    try {
        action();
        FAIL() << "expected " << message;
    } catch (Exception const& e) {
        EXPECT_STREQ(e.what(), message);
        EXPECT_EQ(e.module(), "");
        EXPECT_EQ(e.code(), 1);
    }
}

TEST(MemPageTest, ConstructionChecksSizes)
{
    expectPageError([] { MemPage page(64, 61, 0, 0); }, "MemPage size is too small"); // 61 + 4 > 64
    expectPageError([] { MemPage page(64, 8, 60, 0); }, "Illegal size of object requested");
    uint8_t buffer[64];
    expectPageError([&] { MemPage page(buffer, 64, 32, 33, 0); }, "Illegal size of object requested");
    // Sizes near the 32-bit limit must not wrap around into a pass.
    expectPageError([&] { MemPage page(buffer, 64, 0xFFFFFFF0u, 0x20, 0); }, "Illegal size of object requested");
}

struct AlignmentCase {
    uint32_t headerSize;
    uint32_t objectSize;
    uint32_t objectStart;       // the first object's position
    uint32_t firstObjectOffset; // where object 1 starts on a fixed-size page
};

class MemPageAlignmentTest : public ::testing::TestWithParam<AlignmentCase> {};

TEST_P(MemPageAlignmentTest, Align8RoundsHeaderAndObjectSize)
{
    AlignmentCase const c = GetParam();
    MemPage page(4096, c.headerSize, c.objectSize, MemPage::Align8);
    EXPECT_EQ(page.alignment(), 8u);
    EXPECT_EQ(page.getObjectPos(0), c.objectStart);
    EXPECT_EQ(page.getObjectPos(1), c.firstObjectOffset);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemPageAlignmentTest,
                         ::testing::Values(AlignmentCase{24, 16, 24, 40},  // already aligned
                                           AlignmentCase{20, 16, 24, 40},  // header rounds up to 24
                                           AlignmentCase{24, 13, 24, 40},  // object size 13 becomes 16
                                           AlignmentCase{0, 1, 0, 8}));    // one byte takes a whole slot

TEST(MemPageTest, FreeBytesOfVariableSizedPages)
{
    MemPage plain(4096, 0, 0, 0);
    EXPECT_EQ(plain.freeBytes(), 4092u); // one table entry reserved

    MemPage aligned(4096, 0, 0, MemPage::Align8);
    EXPECT_EQ(aligned.freeBytes(), 4088u);
    auto [place, remaining] = aligned.next<uint8_t>(100);
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(remaining, 4088u - 104u);
    aligned.commit(place, 100);
    EXPECT_EQ(aligned.usedBytes(), 104u);               // the position rounds up to 8
    EXPECT_EQ(aligned.freeBytes(), 4096u - 8u - 104u);  // two table entries now
}

TEST(MemPageTest, NextNeedsAtLeastFourFreeBytes)
{
    // 16 bytes: 4 for the table entry, 9 for the first object leaves 3 free.
    MemPage page(16, 0, 0, 0);
    page.commit(page.nextNoMax<uint8_t>(5), 5);
    ASSERT_EQ(page.freeBytes(), 3u);
    EXPECT_EQ(page.nextNoMax<uint8_t>(2), nullptr);
    EXPECT_EQ(page.next<uint8_t>(2).first, nullptr);
    EXPECT_EQ(page.next<uint8_t>(2).second, 0u);
}

TEST(MemPageTest, ObjectsReadBackInCommitOrderAndPopBack)
{
    MemPage page(256, 8, 0, 0);
    std::vector<std::string> texts = {"a", "bcd", "efghij"};
    for (auto const& text : texts) {
        char* place = page.nextNoMax<char>(static_cast<uint32_t>(text.size()));
        std::memcpy(place, text.data(), text.size());
        page.commit(place, static_cast<uint32_t>(text.size()));
    }
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(std::string(page.read<char>(1), 3), "bcd");
    EXPECT_EQ(std::string(page.read<char>(2), 6), "efghij");

    uint32_t const secondStart = page.getObjectPos(1);
    page.pop_back();
    page.pop_back();
    EXPECT_EQ(page.size(), 1u);
    EXPECT_EQ(page.nextNoMax<char>(1), reinterpret_cast<char*>(page.getRaw() + secondStart));

    page.pop_back();
    page.pop_back(); // on an empty page: nothing
    EXPECT_TRUE(page.empty());
    EXPECT_EQ(page.usedBytes(), 0u);
}

TEST(MemPageTest, FixedSizePagesFindObjectsByArithmetic)
{
    MemPage page(4096, 24, 16, MemPage::Align8);
    EXPECT_TRUE(page.getFlags() & MemPage::FixedSize);
    EXPECT_EQ(page.freeBytes(), 4096u - 24u); // no offset table
    for (uint64_t value = 0; value < 3; ++value) {
        uint64_t* place = page.nextNoMax<uint64_t>(16);
        *place = value * 11;
        page.commit(place, 16);
    }
    std::vector<uint64_t> seen(page.begin<uint64_t>(), page.end<uint64_t>());
    EXPECT_EQ(seen, (std::vector<uint64_t>{0, 11, 22}));
    EXPECT_EQ(page.end<uint64_t>() - page.begin<uint64_t>(), 3);
    EXPECT_EQ(*(page.begin<uint64_t>() + 2), 22u);
}

TEST(MemPageTest, HeaderNeedsAHeaderArea)
{
    MemPage noHeader(128, 0, 0, 0);
    expectPageError([&] { noHeader.header<Header24>(); }, "No custom header was created");
    MemPage withHeader(128, 24, 0, 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(withHeader.header<Header24>()), withHeader.getRaw());
}

TEST(MemPageTest, ZeroFillsTheBufferAndClears)
{
    MemPage page(64, 0, 0, 0);
    char* place = page.nextNoMax<char>(4);
    std::memcpy(place, "abcd", 4);
    page.commit(place, 4);
    page.zero();
    EXPECT_TRUE(page.empty());
    std::vector<uint8_t> bytes(page.getRaw(), page.getRaw() + page.pageSize());
    EXPECT_EQ(std::accumulate(bytes.begin(), bytes.end(), 0), 0);
}

TEST(MemPageTest, TypedPageViewsThePageInPlace)
{
    MemPage page(512, sizeof(Header24), 0, MemPage::Align8);
    for (uint32_t value : {5u, 6u}) {
        uint32_t* place = page.nextNoMax<uint32_t>(sizeof(uint32_t));
        *place = value;
        page.commit(place, sizeof(uint32_t));
    }
    auto* typed = TypedPage<uint32_t, Header24>::page_cast(&page);
    EXPECT_EQ(typed->size(), 2u);
    EXPECT_EQ(*typed->front(), 5u);
    EXPECT_EQ(*typed->back(), 6u);
    EXPECT_EQ(std::distance(typed->begin(), typed->end()), 2);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(typed->header()), page.getRaw());
}

TEST(MemPageDeathTest, ReadingBeyondTheObjectsEndsTheProcess)
{
    MemPage page(64, 0, 0, 0);
    EXPECT_DEATH(page.read<char>(0), "pos < size\\(\\)");
}

TEST(MemPageDeathTest, CommitAtAnotherPlaceEndsTheProcess)
{
    MemPage page(64, 0, 0, 0);
    char* place = page.nextNoMax<char>(4);
    EXPECT_DEATH(page.commit(place + 1, 4), "object == \\(Object \\*\\)\\(_pageBuffer \\+ _objectPos\\)");
}

TEST(MemPageDeathTest, TypedViewChecksTheHeaderSize)
{
    MemPage page(512, 16, 0, 0);
    using View = TypedPage<uint32_t, Header24>;
    EXPECT_DEATH(View::page_cast(&page), "sizeof\\(header_type\\) == page->headerSize\\(\\)");
}

} // namespace
} // namespace zt
