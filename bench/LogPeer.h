#pragma once

// What the log benchmarks share to feed lines over loopback TCP and to run a peer process beside
// the decoder: free ports, a one-connection line sender, bounded polling, and CPU time of this
// process and of a child.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zt::bench {

inline sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A port on 127.0.0.1 free for TCP and UDP now.
inline std::uint16_t freePort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        int const tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof(a);
        ::bind(tcp, reinterpret_cast<::sockaddr*>(&a), sizeof(a));
        ::getsockname(tcp, reinterpret_cast<::sockaddr*>(&a), &len);
        int const udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        bool const free = ::bind(udp, reinterpret_cast<::sockaddr*>(&a), sizeof(a)) == 0;
        ::close(udp);
        ::close(tcp);
        if (free)
            return ntohs(a.sin_port);
    }
    throw std::runtime_error("no free port");
}

// Polls until `done`, at most `limit`.
inline bool waitUntil(std::function<bool()> const& done, std::chrono::seconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

inline bool listening(std::uint16_t port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in const a = loopback(port);
    bool const ok = ::connect(fd, reinterpret_cast<::sockaddr const*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

// One TCP connection that sends every byte, then closes.
inline bool sendLines(std::uint16_t port, std::string const& bytes)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in const a = loopback(port);
    bool ok = false;
    for (int attempt = 0; attempt < 200 && !ok; ++attempt) {
        ok = ::connect(fd, reinterpret_cast<::sockaddr const*>(&a), sizeof(a)) == 0;
        if (!ok)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::size_t at = 0;
    while (ok && at < bytes.size()) {
        ssize_t const n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        ok = n > 0;
        at += ok ? std::size_t(n) : 0;
    }
    ::close(fd);
    return ok;
}

// This process's CPU time so far (every thread), in seconds.
inline double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval const& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU per item of both sides and their ratio (reference over ours, higher is better for us).
inline void reportCpuPerItem(benchmark::State& state, double projectCpu, double referenceCpu, double items,
                             std::string const& unit)
{
    state.counters["cpu_us_per_" + unit] = projectCpu / items * 1e6;
    state.counters["ref_cpu_us_per_" + unit] = referenceCpu / items * 1e6;
    state.counters["cpu_ratio"] = projectCpu > 0 ? referenceCpu / projectCpu : 0;
}

// A child started from the PATH, ended with SIGTERM when this object goes.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args)
    {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&_pid, argv.front(), nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error(args.front() + " could not be started");
    }
    ~ChildProcess()
    {
        ::kill(_pid, SIGTERM);
        int status = 0;
        ::waitpid(_pid, &status, 0);
    }
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    // The child's CPU time so far, in seconds.
    double cpuSeconds() const
    {
        std::ifstream in("/proc/" + std::to_string(_pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t const end = text.rfind(')');
        if (end == std::string::npos)
            return 0;
        // After the command: state, then fields 4 to 13, then utime and stime (clock ticks).
        std::istringstream fields(text.substr(end + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14)
                ticks += std::stod(field);
        return ticks / double(::sysconf(_SC_CLK_TCK));
    }

private:
    pid_t _pid = 0;
};

} // namespace zt::bench
