#include "ZtCore/ProcessUtils.h"

#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace {

TEST(ProcessUtilsTest, ConvertBool)
{
    struct Case {
        char const* text;
        bool value;
    };
    Case const cases[] = {
        {"TRUE", true}, {"Yes", true}, {"on", true},    // words, any case
        {"Off", false}, {"no", false}, {"FALSE", false}, //
        {"2", true},    {"0", false},                    // numbers
        {"abc", false}, {"", false},                     // neither
        {" 7", true},                                    // stream extraction skips blanks
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.value, zt::convertBool(c.text)) << c.text;
}

TEST(ProcessUtilsTest, Hexadecimal)
{
    EXPECT_EQ(255u, zt::convertFromHex("ff"));
    EXPECT_EQ(31u, zt::convertFromHex("0x1F"));
    EXPECT_EQ(16u, zt::convertFromHex("x10"));
    EXPECT_EQ(0u, zt::convertFromHex(""));
    EXPECT_EQ(0x23456789u, zt::convertFromHex("123456789")); // early digits shift out
    try {
        zt::convertFromHex("0g");
        FAIL();
    } catch (zt::LogicError const& e) {
        EXPECT_EQ("Invalid hexadecimal character 'g' encountered during parsing", e.message());
        EXPECT_EQ("", e.module());
        EXPECT_EQ(0, e.code());
    }
    EXPECT_EQ(-1, zt::hexDecode('z', zt::noThrow));
    EXPECT_EQ(11, zt::hexDecode('b', zt::noThrow));

    unsigned char const bytes[] = {0x01, 0xAB};
    std::string out = ">";
    zt::convertToHex(bytes, 2, false, out);
    EXPECT_EQ(">01AB", out);
    EXPECT_EQ("AB01", zt::convertToHex(bytes, 2, true));
    EXPECT_EQ("", zt::convertToHex(bytes, 0, false));
}

TEST(ProcessUtilsTest, LocalLocaleGroupsThousands)
{
    std::ostringstream out;
    out.imbue(zt::getLocalLocale());
    out << 1234567 << ' ' << 1.5;
    EXPECT_EQ("1,234,567 1.5", out.str());
}

TEST(ProcessUtilsTest, HomeDirectoryPrefersHome)
{
    char const* saved = std::getenv("HOME");
    std::string const previous = saved ? saved : "";
    setenv("HOME", "/tmp/h", 1);
    EXPECT_EQ("/tmp/h", zt::getHomeDirectory());
    setenv("HOME", "", 1);
    EXPECT_EQ("", zt::getHomeDirectory());
    unsetenv("HOME");
    EXPECT_NO_THROW(zt::getHomeDirectory()); // from the password database
    if (saved)
        setenv("HOME", previous.c_str(), 1);
}

TEST(ProcessUtilsTest, ApplicationDirAndMemory)
{
    std::string directory;
    std::string name;
    zt::getApplicationDir(directory, name);
    ASSERT_FALSE(name.empty());
    EXPECT_EQ('/', directory.front());
    EXPECT_EQ(0, access((directory + "/" + name).c_str(), X_OK)); // this very program

    std::uint64_t used = 0;
    std::uint64_t total = 0;
    zt::getSystemMemory(used, total);
    EXPECT_GT(total, 0u);
    EXPECT_LE(used, total);
    std::uint64_t resident = 0;
    zt::getProcessMemory(resident, total);
    EXPECT_GT(resident, 0u);
    EXPECT_LT(resident, total);
}

TEST(ProcessUtilsTest, StdioFileOpensOrReports)
{
    {
        zt::StdioFile file("/proc/self/statm", "r");
        EXPECT_NE(nullptr, file.get());
    }
    EXPECT_THROW(zt::StdioFile("/nonexistent/dir/file", "r"), zt::OsError);
    zt::StdioFile quiet("/nonexistent/dir/file", "r", zt::noThrow);
    EXPECT_EQ(nullptr, quiet.get());
    try {
        zt::StdioFile("/nonexistent/dir/file", "r");
    } catch (zt::OsError const& e) {
        EXPECT_EQ(0, e.message().find("Unable to open file /nonexistent/dir/file in mode r [OS Error: (2)"));
        EXPECT_EQ("Utils", e.module());
        EXPECT_EQ(2, e.code());
    }
}

TEST(ProcessUtilsTest, ResidencyAndAdvice)
{
    long const page = sysconf(_SC_PAGESIZE);
    std::size_t const length = 4 * static_cast<std::size_t>(page);
    void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, map);
    static_cast<char*>(map)[0] = 1;
    static_cast<char*>(map)[2 * page] = 1;
    EXPECT_EQ(2u * page, zt::MemoryInCore(map, length));
    zt::MemoryAdvisor::advise(map, length, zt::MemoryAdvisor::Advice::DontNeed);
    EXPECT_EQ(0u, zt::MemoryInCore(map, length));
    munmap(map, length);
    // An unaligned address is refused by the kernel.
    EXPECT_THROW(zt::MemoryAdvisor::advise(static_cast<char*>(map) + 1, 1, zt::MemoryAdvisor::Advice::Normal),
                 zt::OsError);
}

} // namespace
