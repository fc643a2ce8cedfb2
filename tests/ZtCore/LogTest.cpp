#include "ZtCore/Log.h"

#include "ZtCore/Exception.h"
#include "ZtCore/MemoryLogger.h"
#include "ZtCore/StdoutLogger.h"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <list>
#include <thread>

namespace zt {
namespace {

// Keeps every entry it receives, for inspection.
class RecordingSink : public LogSink {
public:
    explicit RecordingSink(char const* name = "Recording") : _name(name) {}
    char const* getClassName() const override { return _name; }
    void writeEntry(LogEntry const& entry) override { entries.push_back(entry); }
    void close() override { ++closed; }

    std::vector<LogEntry> entries;
    int closed = 0;

private:
    char const* _name;
};

class ThrowingSink : public LogSink {
public:
    char const* getClassName() const override { return "Throwing"; }
    void writeEntry(LogEntry const&) override { throw std::runtime_error("sink failed"); }
};

std::vector<std::pair<int, std::string>> levelsAndTexts(RecordingSink const& sink)
{
    std::vector<std::pair<int, std::string>> out;
    for (auto const& entry : sink.entries)
        out.emplace_back(entry.getLevel(), entry.getMessage());
    return out;
}

// A private log with the process-wide defaults: mask 14 and one recording sink.
class LogTest : public testing::Test {
protected:
    LogTest() { log.addSink(sink); }
    Log log{LogLevel::Info | LogLevel::Warning | LogLevel::Failure};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

TEST_F(LogTest, GlobalMaskFilters)
{
    for (LogLevel level : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Failure, LogLevel::Audit})
        log.write(level, "M", "text");
    EXPECT_EQ(levelsAndTexts(*sink),
              (std::vector<std::pair<int, std::string>>{{2, "text"}, {4, "text"}, {8, "text"}}));
    EXPECT_FALSE(log.isLogging(LogLevel::Debug));
    EXPECT_TRUE(log.isLogging(LogLevel::Warning));
    EXPECT_FALSE(log.isLogging(LogLevel::None));
}

TEST_F(LogTest, ModuleMaskOverridesBothWays)
{
    log.setLoggingFlags(LogLevel::All);
    log.addModuleLoggingFlags("Quiet", LogLevel::Debug);
    log.write(LogLevel::Failure, "Quiet", "dropped");
    log.write(LogLevel::Debug, "Quiet", "kept");
    EXPECT_EQ(log.getLoggingFlags("Quiet"), 1);
    EXPECT_EQ(log.getLoggingFlags("Other"), 31);
    log.removeAllModules();
    log.write(LogLevel::Failure, "Quiet", "kept too");
    EXPECT_EQ(levelsAndTexts(*sink), (std::vector<std::pair<int, std::string>>{{1, "kept"}, {8, "kept too"}}));
}

TEST_F(LogTest, ModuleOnlyTraces)
{
    log.setLoggingFlags(LogLevel::All);
    EXPECT_FALSE(log.isLogging("Trace", LogLevel::Debug, true));
    EXPECT_TRUE(log.isLogging("Trace", LogLevel::Debug, false));
    log.addModuleLoggingFlags("Trace", LogLevel::Debug);
    EXPECT_TRUE(log.isLogging("Trace", LogLevel::Debug, true));
    EXPECT_FALSE(log.isLogging("Trace", LogLevel::Info, true));
}

TEST_F(LogTest, SinksByClassName)
{
    auto first = std::make_shared<RecordingSink>("FileLog");
    auto second = std::make_shared<RecordingSink>("FileLog");
    log.addSink(first);
    log.addSink(second);
    log.write(LogLevel::Info, "M", "both");
    EXPECT_EQ(first->entries.size(), 1u);
    EXPECT_EQ(second->entries.size(), 1u);
    EXPECT_EQ(log.getSink("FileLog"), first);
    EXPECT_EQ(log.getSink("none"), nullptr);
    log.close();
    EXPECT_EQ(first->closed, 1);
    log.removeSink("FileLog");
    EXPECT_EQ(log.getSink("FileLog"), nullptr);
    EXPECT_EQ(first->closed, 1); // removing does not close
    log.write(LogLevel::Info, "M", "after");
    EXPECT_EQ(first->entries.size(), 1u);
    EXPECT_EQ(sink->entries.size(), 2u);
}

TEST_F(LogTest, ThrowingSinkStopsDeliveryAndReleasesTheLock)
{
    auto after = std::make_shared<RecordingSink>("After");
    log.addSink(std::make_shared<ThrowingSink>());
    log.addSink(after);
    EXPECT_THROW(log.write(LogLevel::Info, "M", "x"), std::runtime_error);
    EXPECT_EQ(sink->entries.size(), 1u);
    EXPECT_TRUE(after->entries.empty());
    log.removeSink("Throwing"); // takes the lock: it must be free again
    log.write(LogLevel::Info, "M", "y");
    EXPECT_EQ(after->entries.size(), 1u);
}

TEST_F(LogTest, WritevaFormatsAndCuts)
{
    log.writeva(LogLevel::Info, "M", "%s=%d", "n", 42);
    log.writeva(LogLevel::Info, "M", "%s", std::string(2000, 'z').c_str());
    log.writeva(LogLevel::Debug, "M", "%s", "dropped");
    ASSERT_EQ(sink->entries.size(), 2u);
    EXPECT_EQ(sink->entries[0].getMessage(), "n=42");
    EXPECT_EQ(sink->entries[1].getMessage(), std::string(1023, 'z'));
}

TEST_F(LogTest, WriteEntryKeepsItsTime)
{
    LogEntry entry(LogLevel::Warning, "M", "old");
    entry.setTime(boost::posix_time::ptime(boost::gregorian::date(2001, 2, 3)));
    log.write(entry);
    ASSERT_EQ(sink->entries.size(), 1u);
    EXPECT_EQ(sink->entries[0].getTime(), entry.getTime());
}

TEST_F(LogTest, ErrorsBecomeFailureEntries)
{
    try {
        ThrowException(LogicError("broken", "Engine", 5), "void f()", 77);
    } catch (Exception const& error) {
        log.write(error);
    }
    log.write("Std", std::runtime_error("std error"));
    ASSERT_EQ(sink->entries.size(), 3u);
    EXPECT_EQ(sink->entries[0].getMessage(), "broken");
    EXPECT_EQ(sink->entries[0].getModule(), "Engine");
    EXPECT_NE(sink->entries[1].getMessage().find("void f()"), std::string::npos) << sink->entries[1].getMessage();
    EXPECT_EQ(sink->entries[1].getLevel(), LogLevel::Failure);
    EXPECT_EQ(sink->entries[2].getMessage(), "std error");
    EXPECT_EQ(sink->entries[2].getModule(), "Std");
}

TEST_F(LogTest, ConcurrentWritersReachTheSinkWhole)
{
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([this, t] {
            for (int i = 0; i < 500; ++i)
                log.write(LogLevel::Info, "T" + std::to_string(t), std::to_string(i));
        });
    for (auto& writer : writers)
        writer.join();
    ASSERT_EQ(sink->entries.size(), 2000u);
    int next[4] = {};
    for (auto const& entry : sink->entries) {
        int const t = entry.getModule()[1] - '0';
        EXPECT_EQ(entry.getMessage(), std::to_string(next[t]++)); // each writer's order is kept
    }
}

// The static operations act on the process-wide log; each test restores what it changed.
class GlobalLogTest : public testing::Test {
protected:
    GlobalLogTest()
    {
        Log::get()->addSink(sink);
        Log::get()->setLoggingFlags(LogLevel::Warning | LogLevel::Audit);
    }
    ~GlobalLogTest() override
    {
        Log::get()->removeSink("GlobalRecording");
        Log::get()->setLoggingFlags(LogLevel::Info | LogLevel::Warning | LogLevel::Failure);
    }
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>("GlobalRecording");
};

TEST_F(GlobalLogTest, AuditThroughTheTextFormWarnsFirst)
{
    Log::log(LogLevel::Audit, "M", "did it");
    Log::log(LogLevel::Audit, "M", boost::format("did %1%") % "that");
    EXPECT_EQ(levelsAndTexts(*sink), (std::vector<std::pair<int, std::string>>{
                                          {4, "Invalid audit log format for:did it"}, {16, "did it"},
                                          {4, "Invalid audit log format for:did that"}, {16, "did that"}}));
}

TEST_F(GlobalLogTest, AuditRecordsAreCheckedButAlwaysWritten)
{
    AuditParams invalid;
    invalid.addCategory(AuditLogType::Security);
    Log::log("Users", "login", invalid);
    AuditParams valid(AuditParams(), AuditLogType::System, "stop", AuditOutcome::Success);
    Log::log("Users", "stop", valid);
    EXPECT_EQ(levelsAndTexts(*sink), (std::vector<std::pair<int, std::string>>{
                                          {4, "Invalid SECURITY audit log. Requires identity."},
                                          {16, "login"},
                                          {16, "stop"}}));
    EXPECT_EQ(sink->entries[1].getAuditParams(), invalid);

    Log::get()->setLoggingFlags(LogLevel::Audit); // warnings off: only the record
    Log::log("Users", "again", invalid);
    EXPECT_EQ(sink->entries.size(), 4u);
    EXPECT_EQ(sink->entries[3].getLevel(), LogLevel::Audit);
}

TEST_F(GlobalLogTest, LogvaStreamsItsArguments)
{
    Log::logva(LogLevel::Warning, "M", "n=", 42, ' ', 1.5, std::string("!"));
    ASSERT_EQ(sink->entries.size(), 1u);
    EXPECT_EQ(sink->entries[0].getMessage(), "n=42 1.5!");
}

TEST(MemoryLoggerTest, KeepsTheLastEntries)
{
    MemoryLogger memory(3);
    for (int i = 1; i <= 5; ++i)
        memory.writeEntry(LogEntry(LogLevel::Info, "M", std::to_string(i)));
    std::list<LogEntry> taken;
    memory.swap(taken);
    std::vector<std::string> texts;
    for (auto const& entry : taken)
        texts.push_back(entry.getMessage());
    EXPECT_EQ(texts, (std::vector<std::string>{"3", "4", "5"}));
    std::list<LogEntry> again;
    memory.swap(again);
    EXPECT_TRUE(again.empty());

    std::list<LogEntry> four(4, LogEntry(LogLevel::Info, "M", "x"));
    memory.swap(four); // the caller's list is kept, trimmed to the capacity
    memory.swap(again);
    EXPECT_EQ(again.size(), 3u);
    EXPECT_STREQ(memory.getClassName(), "MemoryLogger");
}

TEST(StdoutLoggerTest, Lines)
{
    struct Case {
        bool colorize;
        LogLevel level;
        std::string message;
        std::string expected; // after the time
    } const cases[] = {
        {false, LogLevel::Info, "{} %s %d \\x", " [M]  {} %s %d \\x\n"},                 // printed as it is
        {true, LogLevel::Warning, "w", " [M]  w\x1b[0m\n"},                              // yellow, bold
        {true, LogLevel::Failure, "f", " [M]  f\x1b[0m\n"},                              // red
        {true, LogLevel::Debug, "d", " [M]  d\n"},                                       // Debug stays plain
        {false, LogLevel::Info, std::string(5000, 'x'), " [M]  " + std::string(4093, 'x') + "...\n"},
    };
    for (auto const& c : cases) {
        StdoutLogger logger;
        logger.setColorize(c.colorize);
        LogEntry entry(c.level, "M", c.message);
        entry.setTime(boost::posix_time::ptime());
        testing::internal::CaptureStdout();
        logger.writeEntry(entry);
        std::string const output = testing::internal::GetCapturedStdout();
        ASSERT_GE(output.size(), c.expected.size());
        EXPECT_EQ(output.substr(output.size() - c.expected.size()), c.expected) << c.message.substr(0, 20);
        if (c.colorize && c.level == LogLevel::Warning) {
            // bold, then the 24-bit foreground as fmt writes it (three digits per component)
            EXPECT_EQ(output.substr(0, 23), "\x1b[1m\x1b[38;2;255;255;000m");
        }
    }
}

} // namespace
} // namespace zt
