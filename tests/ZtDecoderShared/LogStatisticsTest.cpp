// The saved log source statistics: the file's exact layout, damaged files read as far as they are
// whole, the save interval, and saves that fail or run at the same time.

#include "ZtDecoderShared/LogStatistics.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace zt::test {
namespace {

std::string readLogStatsFile(boost::filesystem::path const& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeLogStatsFile(boost::filesystem::path const& path, std::string const& bytes)
{
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

StringParams logStatsRow(std::string const& device, std::string const& source)
{
    StringParams row;
    row.add("device", device);
    row.add("forwarder", "");
    row.add("source", source);
    row.add("count", "7");
    row.add("lastSeenTime", "2014-Apr-23 16:00:00");
    return row;
}

TEST(LogStatPersistence, NoFileGivesNoRowsAndConstructionTouchesNothing)
{
    TempDir dir;
    LogStatPersistence const persistence(dir.path().string());
    EXPECT_TRUE(persistence.getInitial().empty());
    EXPECT_FALSE(boost::filesystem::exists(persistence.file()));
    EXPECT_EQ(persistence.file().string(), dir.file("source_stats.persist"));
}

// The layout other versions read: counts and lengths little-endian, no header.
TEST(LogStatPersistence, FileLayout)
{
    TempDir dir;
    LogStatPersistence persistence(dir.path().string());
    persistence.update({});
    EXPECT_EQ(readLogStatsFile(persistence.file()), std::string(4, '\0'));

    StringParams row;
    row.add("device", "abc");
    persistence.update({row});
    std::string const expected = std::string("\x01\0\0\0", 4) + std::string("\x01\0\0\0", 4) +
                                 std::string("\x06\0\0\0", 4) + "device" + std::string("\x03\0\0\0", 4) + "abc";
    EXPECT_EQ(readLogStatsFile(persistence.file()), expected);
    EXPECT_EQ(expected.size(), 25u);
    ASSERT_EQ(persistence.getInitial().size(), 1u);
    EXPECT_EQ(persistence.getInitial()[0], row);
}

TEST(LogStatPersistence, DamagedFilesGiveTheRowsReadWhole)
{
    TempDir dir;
    std::vector<StringParams> const rows = {logStatsRow("a", "1"), logStatsRow("b", "2"), logStatsRow("c", "3")};
    LogStatPersistence persistence(dir.path().string());
    persistence.update(rows);
    std::string const whole = readLogStatsFile(persistence.file());
    std::string twoRows;
    {
        boost::filesystem::create_directories(dir.file("two"));
        LogStatPersistence other(dir.file("two"));
        other.update({rows[0], rows[1]});
        twoRows = readLogStatsFile(other.file());
    }
    struct Case {
        char const* what;
        std::string bytes;
        std::size_t rows;
    };
    std::string hugeLength = whole.substr(0, 8) + std::string("\xff\xff\xff\x7f", 4) + "device";
    Case const cases[] = {
        {"zero-length file", "", 0},
        {"cut inside the row count", whole.substr(0, 2), 0},
        {"cut inside the third row", whole.substr(0, twoRows.size() + 10), 2},
        {"a count above the rows present", std::string("\x09\0\0\0", 4) + twoRows.substr(4), 2},
        {"a string length over the limit", hugeLength, 0},
    };
    for (Case const& c : cases) {
        writeLogStatsFile(persistence.file(), c.bytes);
        std::vector<StringParams> const read = persistence.getInitial();
        ASSERT_EQ(read.size(), c.rows) << c.what;
        for (std::size_t i = 0; i < read.size(); ++i)
            EXPECT_EQ(read[i], rows[i]) << c.what;
    }
}

TEST(LogStatPersistence, SaveInterval)
{
    TempDir dir;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    LogStatPersistence persistence(dir.path().string(), [&now] { return now; });
    EXPECT_FALSE(persistence.isTimeToUpdate());
    now += std::chrono::minutes(20);
    EXPECT_FALSE(persistence.isTimeToUpdate());
    now += std::chrono::nanoseconds(1);
    EXPECT_TRUE(persistence.isTimeToUpdate());
    persistence.update({});
    EXPECT_FALSE(persistence.isTimeToUpdate());
}

// A save that fails keeps the last good file and the interval, so the next update tries again.
TEST(LogStatPersistence, AFailedSaveKeepsTheLastGoodFile)
{
    TempDir dir;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    LogStatPersistence persistence(dir.path().string(), [&now] { return now; });
    persistence.update({logStatsRow("a", "1")});
    now += std::chrono::minutes(21);
    // The file the save writes first cannot be created.
    boost::filesystem::create_directories(persistence.file().string() + ".new");
    EXPECT_ANY_THROW(persistence.update({logStatsRow("b", "2"), logStatsRow("c", "3")}));
    ASSERT_EQ(persistence.getInitial().size(), 1u);
    EXPECT_EQ(persistence.getInitial()[0]["device"], "a");
    EXPECT_TRUE(persistence.isTimeToUpdate());
}

// Saves from the statistics thread, requests and shutdown at once: the file is always one whole list.
TEST(LogStatPersistence, SavesAtOnceDoNotInterleave)
{
    TempDir dir;
    LogStatPersistence persistence(dir.path().string());
    std::vector<StringParams> small = {logStatsRow("a", "1")};
    std::vector<StringParams> large;
    for (int i = 0; i < 200; ++i)
        large.push_back(logStatsRow("device" + std::to_string(i), std::string(100, 'x')));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                persistence.update(t % 2 ? small : large);
        });
    for (auto& thread : threads)
        thread.join();
    std::size_t const rows = persistence.getInitial().size();
    EXPECT_TRUE(rows == small.size() || rows == large.size()) << rows;
}

} // namespace
} // namespace zt::test
