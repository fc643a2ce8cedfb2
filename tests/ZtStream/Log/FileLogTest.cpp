#include "ZtStream/Log/FileLog.h"

#include "ZtCore/LogEntry.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace zt {
namespace {

std::string readAll(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(std::filesystem::path const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// 5000 bytes whose last 1000 are recognisable.
std::string oldContent()
{
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += char('a' + i % 26);
    return bytes;
}

LogEntry entry(std::string const& message)
{
    LogEntry e(LogLevel::Info, "Engine", message);
    e.setTime(boost::posix_time::ptime());
    return e;
}

TEST(FileLogTest, OpenCutsToTheLimitAndAppendsLinesEndingInCrLf)
{
    struct Case {
        unsigned long maxSize;
        bool append;
        std::string kept; // what remains of the old content
    } const cases[] = {
        {1000, true, oldContent().substr(4000)}, // cut to the last bytes
        {0, true, oldContent()},                 // no limit: never cut
        {6000, true, oldContent()},              // under the limit
        {1000, false, ""},                       // without append: emptied
    };
    for (auto const& c : cases) {
        test::TempDir dir;
        auto const path = dir.path() / "zt.log";
        writeAll(path, oldContent());
        FileLog log(File(path.string()), c.maxSize, c.append);
        log.writeEntry(entry("first"));
        log.writeEntry(entry("second\r\nforged"));
        log.close();
        log.writeEntry(entry("after close")); // dropped, not an error
        EXPECT_EQ(readAll(path), c.kept + "(i)  [Engine]  first\r\n(i)  [Engine]  second\\r\\nforged\r\n")
            << c.maxSize << " " << c.append;
    }
}

TEST(FileLogTest, CreatesMissingDirectoriesAndReopens)
{
    test::TempDir dir;
    auto const path = dir.path() / "a" / "b" / "zt.log";
    FileLog log;
    EXPECT_STREQ(log.getClassName(), "FileLog");
    log.writeEntry(entry("before open")); // dropped
    log.open(File(path.string()), 0, true);
    log.writeEntry(entry("one"));
    log.open(File(path.string()), 0, true);
    log.writeEntry(entry("two"));
    log.close();
    EXPECT_EQ(readAll(path), "(i)  [Engine]  one\r\n(i)  [Engine]  two\r\n");
    EXPECT_EQ(log.getFile().getPathnameString(), path.string());
}

} // namespace
} // namespace zt
