#include "ZtCore/Exception.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

TEST(ExceptionTest, SubclassesBuildTheirMessages)
{
    zt::AccessDeniedError denied("delete /sys");
    EXPECT_STREQ("Access Denied: delete /sys", denied.what());
    EXPECT_EQ("", denied.module());
    EXPECT_EQ(110, denied.code());

    zt::VersionError version("Data file", "Data", 111, 32, 33);
    EXPECT_STREQ("Data file: Expected version 0x00000021, found 0x20", version.what());
    EXPECT_EQ(111, version.code());
    EXPECT_EQ(32, version.found());
    EXPECT_EQ(33, version.expected());

    // Negative values print as unsigned; zero prints without the base.
    EXPECT_STREQ("v: Expected version 0000000000, found 0xffffffff", zt::VersionError("v", "", 0, -1, 0).what());

    zt::RoleException role("alice", "sdk.packets", "SDK", 0);
    EXPECT_STREQ("Insufficient permissions for the requested data.", role.what());
    EXPECT_EQ("alice", role.user());
    EXPECT_EQ("sdk.packets", role.role());
    EXPECT_EQ("SDK", role.module());

    zt::OsError os("Cannot open file", "Utils", 2);
    EXPECT_EQ(std::string("Cannot open file [OS Error: (2) - ") + std::strerror(2) + "]", os.what());
    EXPECT_EQ(std::string("x [OS Error: (0) - ") + std::strerror(0) + "]", zt::OsError("x", "", 0).what());

    zt::IoError io("read failed", "File", 110);
    EXPECT_EQ("read failed", io.message());
    EXPECT_EQ("File", io.module());
}

TEST(ExceptionTest, ModuleNameCharacters)
{
    struct Case {
        char const* name;
        bool valid;
    };
    Case const cases[] = {
        {"", true},                      // empty is allowed
        {"Index Engine_2.0:a-b", true},  // every allowed punctuation
        {"Utils", true},                 //
        {"a/b", false},                  // path separator
        {"a\nb", false},                 // control character
        {"caf\xC3\xA9", false},          // non-ASCII letters are not isalnum
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.valid, zt::Exception::isValidModuleName(c.name)) << c.name;
}

TEST(ExceptionDeathTest, InvalidModuleNameEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(zt::Exception("m", "a/b", 1), "Assert\\(isValidModuleName\\(_module\\)\\) failed in file");
}

void throwLogic()
{
    zt::ThrowException(zt::LogicError("bad state", "Engine", 7), "void throwLogic()", 42);
}

TEST(ExceptionTest, ThrowAttachesFunctionAndLine)
{
    try {
        throwLogic();
        FAIL() << "nothing thrown";
    } catch (std::exception const& e) {
        EXPECT_STREQ("bad state", e.what());
        std::string const info = boost::diagnostic_information(e);
        EXPECT_NE(std::string::npos, info.find("Throw in function void throwLogic()")) << info;
        EXPECT_NE(std::string::npos, info.find("42")) << info;
        auto const* z = dynamic_cast<zt::Exception const*>(&e);
        ASSERT_NE(nullptr, z);
        EXPECT_EQ("Engine", z->module());
        EXPECT_EQ(7, z->code());
    }
}

TEST(ExceptionTest, CapturedExceptionRethrowsWithItsClassOnAnotherThread)
{
    boost::exception_ptr captured;
    try {
        zt::ThrowException(zt::VersionError("Data file", "Data", 111, 32, 33), __PRETTY_FUNCTION__, __LINE__);
    } catch (...) {
        captured = boost::current_exception();
    }
    ASSERT_TRUE(captured);

    bool caught = false;
    std::thread other([&] {
        try {
            boost::rethrow_exception(captured);
        } catch (zt::VersionError const& e) {
            caught = e.found() == 32 && e.expected() == 33 && e.code() == 111;
        } catch (...) {
        }
    });
    other.join();
    EXPECT_TRUE(caught);
}

// A class of another area, thrown through the generic form.
class OwnError : public zt::Exception {
public:
    OwnError() : zt::Exception("own", "Own", 3) {}
};

TEST(ExceptionTest, GenericThrowKeepsTheDynamicClass)
{
    EXPECT_THROW(zt::ThrowException(OwnError(), __PRETTY_FUNCTION__, __LINE__), OwnError);
    EXPECT_THROW(zt::ThrowException(boost::enable_error_info(std::runtime_error("std")), __PRETTY_FUNCTION__, __LINE__),
                 std::runtime_error);
}

TEST(ExceptionTest, LastErrorHelpers)
{
    errno = 13;
    EXPECT_EQ(13, zt::ZtGetLastError());
    EXPECT_EQ(std::strerror(13), zt::DecipherGetLastError(13));
    EXPECT_FALSE(zt::DecipherGetLastError(99999).empty());
}

} // namespace
