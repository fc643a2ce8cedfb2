#pragma once

// Shared helpers of the test executables: a scratch folder per test, whole-file reads and writes, and an
// independent reader in /usr/bin/python3 to check stored and wire forms against.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// The thread checker keeps counting a thread as inside the signal handler once an exception has left it
// (as the bus-fault guard's does), and then flags every later allocation of the run: tests that cause a
// real bus fault skip themselves there.
#if defined(__SANITIZE_THREAD__)
#define ZT_SKIP_REAL_BUS_FAULT_UNDER_TSAN() GTEST_SKIP() << "a real bus fault is not followed by the thread checker"
#else
#define ZT_SKIP_REAL_BUS_FAULT_UNDER_TSAN() static_cast<void>(0)
#endif

// The thread checker ends (exit code 66) a child forked from a threaded process as soon as the child
// starts a thread of its own, as a child that opens a database does.
#if defined(__SANITIZE_THREAD__)
#define ZT_SKIP_THREADED_CHILD_UNDER_TSAN() GTEST_SKIP() << "the thread checker does not follow threads of a forked child"
#else
#define ZT_SKIP_THREADED_CHILD_UNDER_TSAN() static_cast<void>(0)
#endif

namespace zt::test {

// A unique folder below ZT_TEST_TMP (or the system temp dir), removed at the end of its scope.
class TempDir {
public:
    TempDir()
    {
        char const* root = std::getenv("ZT_TEST_TMP");
        std::filesystem::path const base =
            root != nullptr && *root != '\0' ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
        std::random_device device;
        _path = base / ("zt-" + std::to_string(::getpid()) + "-" + std::to_string(device()) + std::to_string(device()));
        std::filesystem::create_directories(_path);
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return _path; }
    std::string file(std::string const& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

inline void writeFile(std::string const& path, std::string const& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether a program of that name is on the path.
inline bool haveTool(char const* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command and returns its standard output; a non-zero exit is a test failure.
inline std::string runCommand(std::string const& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start: " << command;
        return {};
    }
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << "failed: " << command;
    return output;
}

// Runs the script with the input bytes in the file named by sys.argv[1]; returns its standard output.
inline std::string runPython(std::string const& script, std::string const& input = {})
{
    TempDir dir;
    writeFile(dir.file("check.py"), script);
    writeFile(dir.file("input.bin"), input);
    std::string const output =
        runCommand("/usr/bin/python3 '" + dir.file("check.py") + "' '" + dir.file("input.bin") + "'");
    if (::testing::Test::HasFailure())
        ADD_FAILURE() << "python3 script was:\n" << script;
    return output;
}

// A forked child never outlives its test nor stalls it: a child that hangs (a forked process holds
// copies of every lock and pool of its parent but none of its threads) is killed when the test
// gives up on it, and it is always reaped.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : _pid(pid) {}
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;
    ~ChildProcess()
    {
        if (_pid > 0)
            kill();
    }
    // Waits for the child to end by itself, for at most `seconds`; its wait status, or -1 if it
    // was still running (it is then killed).
    int waitFor(int seconds)
    {
        for (int i = 0; i < seconds * 100; ++i) {
            int status = 0;
            if (::waitpid(_pid, &status, WNOHANG) == _pid) {
                _pid = -1;
                return status;
            }
            ::usleep(10000);
        }
        kill();
        return -1;
    }
    // Kills the child (if it still runs) and reaps it; its wait status.
    int kill()
    {
        ::kill(_pid, SIGKILL);
        int status = 0;
        ::waitpid(_pid, &status, 0);
        _pid = -1;
        return status;
    }

private:
    pid_t _pid;
};

} // namespace zt::test
