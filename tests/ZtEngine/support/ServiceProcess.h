#pragma once

// Runs the service program as a child with a fresh data root and home directory, its output in a
// file; the child is always killed and reaped at the end.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zt::test {

// A port that was free a moment ago: bound to 0 on IPv4 and IPv6 and read back.
inline std::uint16_t freeServicePort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        int const fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        socklen_t length = sizeof(address);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            continue;
        }
        std::uint16_t const port = ntohs(address.sin6_port);
        ::close(fd);
        // The SSL and REST ports follow the base port; keep them inside the range.
        if (port < 59000)
            return port;
    }
    ADD_FAILURE() << "no free port";
    return 0;
}

// One data root and home directory, shared by the runs of one test.
class ServiceRoot {
public:
    ServiceRoot()
    {
        std::filesystem::create_directories(root());
        std::filesystem::create_directories(home());
    }
    std::string root() const { return _dir.file("root"); }
    std::string home() const { return _dir.file("home"); }
    std::string configDir() const { return root() + "/etc/kestrovane/vg"; }
    std::string configFile() const { return configDir() + "/ZtLogdecoder.cfg"; }
    std::string file(std::string const& name) const { return _dir.file(name); }

private:
    TempDir _dir;
};

class ServiceProcess {
public:
    ServiceProcess(ServiceRoot const& root, std::vector<std::string> const& arguments,
                   std::vector<std::string> const& environment = {}, std::string const& program = ZT_LOGDECODER_BIN)
        : _output(root.file("out-" + std::to_string(++counter()) + ".txt"))
    {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> envp{"ZT_ROOT=" + root.root(), "HOME=" + root.home(), "PATH=/usr/bin:/bin"};
        // A sanitizer build's options (suppressions of the runtime's own races) hold for the child too.
        for (char const* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (char const* value = std::getenv(name))
                envp.push_back(std::string(name) + "=" + value);
        envp.insert(envp.end(), environment.begin(), environment.end());
        pid_t const pid = ::fork();
        if (pid == 0) {
            int const fd = ::open(_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            std::vector<char*> args, env;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            for (auto& e : envp)
                env.push_back(e.data());
            env.push_back(nullptr);
            ::execve(args[0], args.data(), env.data());
            ::_exit(127);
        }
        _pid = pid;
        _child.emplace(pid);
    }

    pid_t pid() const { return _pid; }
    std::string output() const { return readFile(_output); }

    // True once the output holds the text, within the time-out.
    bool waitForOutput(std::string const& text, int seconds = 20) const
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (output().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The exit code, or -1 when it did not end by itself in time (it is killed then).
    int waitExit(int seconds)
    {
        int const status = _child->waitFor(seconds);
        _child.reset();
        if (status == -1 || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }
    void signal(int number) const { ::kill(_pid, number); }

private:
    static int& counter()
    {
        static int value = 0;
        return value;
    }

    std::string _output;
    pid_t _pid = -1;
    std::optional<ChildProcess> _child;
};

} // namespace zt::test
