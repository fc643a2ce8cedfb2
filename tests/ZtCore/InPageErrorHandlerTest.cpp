#include "ZtCore/InPageErrorHandler.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem.hpp>
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace {

// Stands in for a page access that faulted: throws the record the bus-error handler would.
struct FaultingOperation {
    void* address;
    int code;
    void operator()() const
    {
        siginfo_t info{};
        info.si_signo = SIGBUS;
        info.si_code = code;
        info.si_addr = address;
        throw info;
    }
};

std::string messageOf(void* address, int code)
{
    try {
        zt::InPageErrorWrap(FaultingOperation{address, code});
    } catch (zt::detail::InPageException const& e) {
        EXPECT_EQ("Utils", e.module());
        EXPECT_EQ(0, e.code());
        return e.message();
    }
    return "nothing thrown";
}

TEST(InPageErrorHandlerTest, FaultBecomesAnException)
{
    auto* const at = reinterpret_cast<void*>(0x1000);
    struct Case {
        int code;
        void* address;
        char const* message;
    };
    Case const cases[] = {
        {BUS_ADRALN, at, "invalid address alignment: 0x1000"},
        {BUS_ADRERR, at, "nonexistent physical address: 0x1000"},
        {BUS_OBJERR, reinterpret_cast<void*>(0xabcdef), "object-specific hardware error: 0xabcdef"},
        {5, at, "unknown: 0x1000"},
        {BUS_ADRERR, nullptr, "nonexistent physical address: 0"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.message, messageOf(c.address, c.code));
}

TEST(InPageErrorHandlerTest, OtherExceptionsPassAndEmptyCopiesNothing)
{
    EXPECT_THROW(zt::InPageErrorWrap([] { throw std::runtime_error("other"); }), std::runtime_error);
    char destination = 'x';
    zt::InPageErrorWrap(zt::MemcpyFunctor(&destination, nullptr, 0));
    EXPECT_EQ('x', destination);
    char const source[] = "abc";
    char copy[4] = {};
    zt::InPageErrorWrap(zt::MemcpyFunctor(copy, source, 4));
    EXPECT_STREQ("abc", copy);
}

// The action the native file layer installs: the fault's record is thrown out of the handler.
void throwingBusHandler(int, siginfo_t* info, void*)
{
    siginfo_t const copy = *info;
    throw copy;
}

TEST(InPageErrorHandlerTest, TruncatedMappingFailsTheCopyAndTheProcessGoesOn)
{
    ZT_SKIP_REAL_BUS_FAULT_UNDER_TSAN();
    struct sigaction action {};
    action.sa_sigaction = throwingBusHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(0, sigaction(SIGBUS, &action, &previous));

    char const* base = std::getenv("ZT_TEST_TMP");
    boost::filesystem::path const dir = boost::filesystem::path(base ? base : boost::filesystem::temp_directory_path().c_str()) /
                                        boost::filesystem::unique_path("inpage-%%%%%%%%");
    boost::filesystem::create_directories(dir);
    std::string const path = (dir / "mapped").string();
    long const page = sysconf(_SC_PAGESIZE);
    int const fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, 2 * page));
    void* map = mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(MAP_FAILED, map);
    ASSERT_EQ(0, ftruncate(fd, 0)); // the file shrinks underneath the map

    std::string destination(static_cast<std::size_t>(page), '\0');
    std::string message;
    std::string diagnostic;
    try {
        zt::InPageErrorWrap(zt::MemcpyFunctor(destination.data(), map, static_cast<unsigned long>(page)));
    } catch (zt::detail::InPageException const& e) {
        message = e.message();
        diagnostic = boost::diagnostic_information(e);
    }
    munmap(map, 2 * page);
    close(fd);
    boost::filesystem::remove_all(dir);
    sigaction(SIGBUS, &previous, nullptr);

    EXPECT_EQ(0u, message.find("nonexistent physical address: 0x")) << message;
    EXPECT_NE(std::string::npos,
              diagnostic.find("void zt::InPageErrorWrap(const PageOperation&) [with PageOperation = zt::MemcpyFunctor]"))
        << diagnostic;
}

} // namespace
