#include "ZtCore/LogEntry.h"

#include "ZtCore/Exception.h"
#include "ZtStream/Archive.h"
#include "ZtStream/StringStream.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

namespace zt {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

ptime const g_time = time_from_string("2024-03-05 14:03:07");

TEST(LogEntryTest, LevelMaskTexts)
{
    struct Case {
        int mask;
        char const* text;
    } const cases[] = {
        {0, "none"},
        {31, "all"},
        {30, "info,audit,warning,failure"},
        {14, "info,warning,failure"},
        {17, "debug,audit"},
        {4, "warning"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(LogEntry::toLogLevelString(LogLevel(c.mask)), c.text) << c.mask;
    try {
        LogEntry::toLogLevelString(LogLevel(32));
        FAIL() << "32 accepted";
    } catch (LogicError const& error) {
        EXPECT_STREQ(error.what(), "Unknown log level 32");
        EXPECT_EQ(error.module(), "LogEntry");
    }
}

TEST(LogEntryTest, LevelNames)
{
    struct Case {
        char const* name;
        int level;
    } const cases[] = {{"debug", 1}, {"info", 2}, {"warning", 4}, {"failure", 8}, {"audit", 16}, {"none", 0}, {"all", 31}};
    for (auto const& c : cases)
        EXPECT_EQ(LogEntry::toLogLevelEnum(c.name), c.level) << c.name;
    for (char const* bad : {"Debug", "debug,info", "", "warn"}) {
        try {
            LogEntry::toLogLevelEnum(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (LogicError const& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Unknown log level ") + bad);
        }
    }
}

TEST(LogEntryTest, OneLineForm)
{
    struct Case {
        LogLevel level;
        char const* mark;
    } const cases[] = {
        {LogLevel::Debug, "(d) "}, {LogLevel::Info, "(i) "}, {LogLevel::Warning, "(W) "},
        {LogLevel::Failure, "(F) "}, {LogLevel::Audit, "(a) "},
    };
    for (auto const& c : cases) {
        LogEntry entry(c.level, "Engine", "started");
        entry.setTime(g_time);
        EXPECT_EQ(entry.toString(false), std::string(c.mark) + "2024-Mar-05 14:03:07 [Engine]  started");
    }
    LogEntry entry(LogLevel::Info, "M", "x");
    entry.setTime(g_time + boost::posix_time::milliseconds(250));
    EXPECT_EQ(entry.toString(false), "(i) 2024-Mar-05 14:03:07.250000 [M]  x");
    entry.setTime(ptime());
    EXPECT_EQ(entry.toString(false), "(i)  [M]  x"); // no time: two blanks in a row
    EXPECT_EQ(entry.toStringW(false), L"(i)  [M]  x");
}

TEST(LogEntryTest, UnknownLevelThrowsOnText)
{
    LogEntry entry(LogLevel(3), "M", "x");
    try {
        entry.toString(false);
        FAIL() << "level 3 printed";
    } catch (LogicError const& error) {
        EXPECT_STREQ(error.what(), "Unknown logType in toString()!");
        EXPECT_EQ(error.module(), "");
    }
}

// Text from outside must not forge further lines or send terminal controls.
TEST(LogEntryTest, ControlBytesAreEscapedInTheLine)
{
    LogEntry entry;
    entry.set(LogLevel::Warning, "Net", "user x\r\n(F) 2024-Mar-05 [Engine]  fake\t\x1b[31m\x7f");
    entry.setTime(g_time);
    EXPECT_EQ(entry.toString(false),
              "(W) 2024-Mar-05 14:03:07 [Net]  user x\\r\\n(F) 2024-Mar-05 [Engine]  fake\\t\\x1B[31m\\x7F");
    // The entry itself keeps the message byte for byte.
    EXPECT_EQ(entry.getMessage(), "user x\r\n(F) 2024-Mar-05 [Engine]  fake\t\x1b[31m\x7f");
}

TEST(LogEntryTest, SetRepairsInvalidUtf8ButTheConstructorDoesNot)
{
    LogEntry entry;
    entry.set(LogLevel::Info, "M", "A\xE9" "B");
    EXPECT_EQ(entry.getMessage(), "A\xC3\xA9" "B");
    LogEntry const raw(LogLevel::Info, "M", "A\xE9" "B");
    EXPECT_EQ(raw.getMessage(), "A\xE9" "B");
}

TEST(LogEntryTest, AuditSetCopiesTheFields)
{
    AuditParams params;
    params.addCategory(AuditLogType::System);
    LogEntry entry;
    entry.set("Engine", "shutdown", params);
    EXPECT_EQ(entry.getLevel(), LogLevel::Audit);
    EXPECT_EQ(entry.getAuditParams(), params);
    entry.set(LogLevel::Info, "Engine", "again");
    EXPECT_TRUE(entry.getAuditParams().fields().empty());
}

TEST(LogEntryTest, Truncate)
{
    LogEntry entry(LogLevel::Info, "M", std::string(5000, 'x'));
    entry.truncateLog(4096);
    EXPECT_EQ(entry.getMessage(), std::string(4093, 'x') + "...");
    LogEntry exact(LogLevel::Info, "M", std::string(4096, 'y'));
    exact.truncateLog(4096);
    EXPECT_EQ(exact.getMessage(), std::string(4096, 'y'));
}

TEST(LogEntryTest, ProgrammingErrorsEndTheProcess)
{
    EXPECT_DEATH(LogEntry(LogLevel::Info, "bad/module", "x"), "Assert\\(isValidModuleName\\(_module\\)\\) failed");
    EXPECT_DEATH(LogEntry().truncateLog(3), "Assert\\(maxSize > 3\\) failed");
}

TEST(LogEntryTest, StoredFormRoundTrips)
{
    LogEntry entry(LogLevel::Warning, "Eng", "m");
    entry.setTime(g_time);
    StringStream stream;
    {
        OutputArchive archive(stream, 0);
        entry.serializeWithLength(archive, 0);
    }
    std::string const& bytes = stream.getBuffer();
    // length 15 + 3 + 1 + 16, the level, then the ISO time text
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x23\0\0\0\x04\0\0\0", 8));
    EXPECT_EQ(bytes.substr(8, 4), std::string("\x0F\0\0\0", 4));
    EXPECT_EQ(bytes.substr(12, 15), "20240305T140307");
    EXPECT_EQ(bytes.size(), 4u + 35u);

    stream.setPos(0);
    InputArchive archive(stream, 0);
    LogEntry read;
    read.serializeWithLength(archive, 0);
    EXPECT_EQ(read.getLevel(), LogLevel::Warning);
    EXPECT_EQ(read.getModule(), "Eng");
    EXPECT_EQ(read.getMessage(), "m");
    EXPECT_EQ(read.getTime(), g_time);
}

} // namespace
} // namespace zt
