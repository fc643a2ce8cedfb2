#include "ZtCore/Debug.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

namespace {

std::string captured(std::string const& text)
{
    testing::internal::CaptureStdout();
    OUTPUT_STRING(text);
    return testing::internal::GetCapturedStdout();
}

TEST(DebugTest, OutputBreaksLongTexts)
{
    std::string const x100(100, 'x');
    std::string spaced(150, 'y');
    spaced[60] = ' ';
    std::string leadingSpace(150, 'z');
    leadingSpace[0] = ' ';

    struct Case {
        std::string input;
        std::string expected;
    };
    Case const cases[] = {
        {"", ""},                                                          // nothing written
        {"short", "short\n"},                                              //
        {x100, x100 + "\n"},                                               // exactly 100: one line
        {x100 + "x", x100 + "\nx\n"},                                      // 101: cut hard
        {spaced, spaced.substr(0, 60) + "\n" + spaced.substr(61) + "\n"},  // break at the last space, dropped
        {leadingSpace, leadingSpace.substr(0, 100) + "\n" + leadingSpace.substr(100) + "\n"}, // start never breaks
        {"a\tb", "a\tb\n"},                                                // short texts keep their tabs
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.expected, captured(c.input)) << c.input;
}

TEST(DebugTest, OutputConvertsUtf8AndFormats)
{
    EXPECT_EQ("caf\xC3\xA9\n", captured("caf\xC3\xA9"));
    EXPECT_EQ("ab\n", captured("a\xFF" "b")); // invalid bytes skipped

    testing::internal::CaptureStdout();
    OUTPUT_STRING("%1% of %2%", 3, "seven");
    EXPECT_EQ("3 of seven\n", testing::internal::GetCapturedStdout());

    EXPECT_ANY_THROW(OUTPUT_STRING("%1% and %2%", 1)); // the format error is not caught

    testing::internal::CaptureStdout();
    EXPECT_EQ(0, OutputDebugStringW(L"w\u00e9"));
    EXPECT_EQ("w\xC3\xA9", testing::internal::GetCapturedStdout());
}

std::string threadNameAfter(char const* name)
{
    std::string result;
    std::thread worker([&] {
        zt::SetThreadName(name);
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        result = buffer;
    });
    worker.join();
    return result;
}

TEST(DebugTest, ThreadNamesKeepFifteenBytes)
{
    EXPECT_EQ("service listen", threadNameAfter("service listen"));
    EXPECT_EQ("abcdefghijklmno", threadNameAfter("abcdefghijklmnopqrst"));
    EXPECT_EQ("", threadNameAfter(""));
}

int checked(int x)
{
    ZtAssert(x == 1);
    return x;
}

TEST(DebugDeathTest, AssertReportsAndAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ZtAssert("x == 1", "src/a", 7), "^Assert\\(x == 1\\) failed in file src/a, line 7\n");
    EXPECT_DEATH(checked(2), "Assert\\(x == 1\\) failed in file .*DebugTest.cpp, line [0-9]+");
    EXPECT_EQ(1, checked(1));
}

} // namespace
