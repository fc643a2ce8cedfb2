// The service program as it runs, each beside a bare reference in the same run:
// - start to "running and listening" and SIGTERM to exit, on a fresh data root (first start), beside
//   the exec of a program that only sleeps, stopped the same way (starts/s);
// - connect and password login of the administrator against the running service, beside a bare TCP
//   connect and close to a plain acceptor on the same host (rounds/s).
// Both sides run one after the other, so the ratio compares like with like on a busy machine.

#include "BenchRatio.h"
#include "NativeFrameRead.h"

#include "ZtCore/Base64.h"
#include "ZtCore/StringParams.h"
#include "ZtNetwork/FrameCodec.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtUtils/Crypto/KeyHash.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using zt::net::Message;
using zt::net::MessageHeader;

constexpr char const* SERVICE_PASSWORD = "Bench-Pw-1";

std::string serviceSha256(std::string const& text)
{
    zt::Sha256KeyHash hash;
    hash.update(text.data(), text.size());
    hash.finalize();
    std::string hex = hash.getHexHash();
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    return hex;
}

std::uint16_t serviceFreePort()
{
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(tcp::v6(), 0));
    return acceptor.local_endpoint().port();
}

std::string serviceReadFile(std::string const& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child on a fresh data root, its output in a file; killed and reaped when still running at the end.
class ServiceChild {
public:
    ServiceChild(std::filesystem::path const& dir, std::vector<std::string> argv) : _output((dir / "out.txt").string())
    {
        std::filesystem::create_directories(dir / "root");
        std::filesystem::create_directories(dir / "home");
        std::vector<std::string> envp{"ZT_ROOT=" + (dir / "root").string(), "HOME=" + (dir / "home").string(),
                                      "PATH=/usr/bin:/bin"};
        _pid = ::fork();
        if (_pid == 0) {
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
    }
    ~ServiceChild()
    {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    ServiceChild(ServiceChild const&) = delete;
    ServiceChild& operator=(ServiceChild const&) = delete;

    // Polls the output for the text, at most 60 s.
    bool waitFor(std::string const& text) const
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (serviceReadFile(_output).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // SIGTERM, then the exit; false when it did not end within 20 s.
    bool stop()
    {
        ::kill(_pid, SIGTERM);
        for (int i = 0; i < 10000; ++i) {
            if (::waitpid(_pid, nullptr, WNOHANG) == _pid) {
                _pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

private:
    std::string _output;
    pid_t _pid = -1;
};

#ifndef ZT_LOGDECODER_BIN
#define ZT_LOGDECODER_BIN "logdecoder"
#endif

std::vector<std::string> serviceArguments(std::uint16_t port)
{
    return {ZT_LOGDECODER_BIN, "--console", "--set", "/sys/base-port=" + std::to_string(port), "--set",
            std::string("default-password=") + SERVICE_PASSWORD};
}

// Arg: none. Each iteration is one first start to listening and one stop, beside one exec of a
// sleeping program stopped by the same signal.
void StartToListeningAndStop(benchmark::State& state)
{
    std::filesystem::path const base =
        std::filesystem::temp_directory_path() / ("zt-servicebench-" + std::to_string(::getpid()));
    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::Wall);
    std::vector<double> starts;
    std::vector<double> stops;
    int run = 0;
    for (auto _ : state) {
        std::uint16_t const port = serviceFreePort();
        std::filesystem::path const dir = base / std::to_string(++run);
        timer.project([&] {
            auto const begin = std::chrono::steady_clock::now();
            ServiceChild service(dir, serviceArguments(port));
            if (!service.waitFor("is running and listening on port " + std::to_string(port))) {
                state.SkipWithError("the service did not start");
                return 0;
            }
            auto const ready = std::chrono::steady_clock::now();
            if (!service.stop())
                state.SkipWithError("the service did not stop");
            auto const end = std::chrono::steady_clock::now();
            starts.push_back(std::chrono::duration<double, std::milli>(ready - begin).count());
            stops.push_back(std::chrono::duration<double, std::milli>(end - ready).count());
            return 1;
        });
        timer.reference(state, [&] {
            ServiceChild sleeper(dir / "ref", {"/bin/sleep", "60"});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            sleeper.stop();
            return 1;
        });
        std::filesystem::remove_all(dir);
    }
    std::filesystem::remove_all(base);
    timer.report(state, "starts/s");
    auto const median = [](std::vector<double> values) {
        if (values.empty())
            return 0.0;
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    state.counters["start_ms_median"] = median(starts);
    state.counters["stop_ms_median"] = median(stops);
}
BENCHMARK(StartToListeningAndStop)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

zt::StringParams serviceCall(tcp::socket& socket, zt::net::FrameCodec& codec, std::uint32_t handle,
                             zt::net::MsgName const& name, zt::StringParams const& params)
{
    Message request;
    request.setRoute({handle});
    request.setMsg(name, params);
    asio::write(socket, asio::buffer(codec.encodeFrame(&request, 1)));
    Message const reply = zt::bench::readNativeMessage(socket, codec);
    zt::StringParams out;
    if (!reply.isError())
        reply.getResponse(out);
    return out;
}

// Connect, hello, login as "admin", close: true when the login gave a session.
bool serviceLoginRound(asio::io_context& io, std::uint16_t port)
{
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket.set_option(tcp::no_delay(true));
    zt::net::FrameCodec codec;
    zt::StringParams id;
    zt::bench::readNativeMessage(socket, codec).getResponse(id);
    std::uint32_t handle = 0;
    id.get("handle", handle);
    zt::StringParams hello;
    hello.add("username", "admin");
    hello.add("version", "98");
    zt::StringParams const challenge = serviceCall(socket, codec, handle, "hello", hello);
    std::string salt;
    zt::Base64::decode(challenge["gsalt"].c_str(), challenge["gsalt"].size(), salt);
    std::string digest = serviceSha256(SERVICE_PASSWORD);
    if (!salt.empty())
        digest = serviceSha256(digest + salt);
    zt::StringParams login;
    login.add("username", "admin");
    login.add("password", serviceSha256(challenge["authType"] + digest + challenge["hash"]));
    return serviceCall(socket, codec, handle, "login", login).exists("sid");
}

void ConnectAndLoginRounds(benchmark::State& state)
{
    constexpr int ROUNDS = 20;
    std::filesystem::path const dir =
        std::filesystem::temp_directory_path() / ("zt-loginbench-" + std::to_string(::getpid()));
    std::uint16_t const port = serviceFreePort();
    {
        ServiceChild service(dir, serviceArguments(port));
        if (!service.waitFor("is running and listening on port " + std::to_string(port))) {
            state.SkipWithError("the service did not start");
            return;
        }
        asio::io_context io;
        tcp::acceptor reference(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        std::uint16_t const referencePort = reference.local_endpoint().port();
        std::atomic<bool> done{false};
        std::thread acceptor([&] {
            while (!done) {
                tcp::socket peer(io);
                boost::system::error_code error;
                reference.accept(peer, error);
            }
        });
        zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::Wall);
        for (auto _ : state) {
            timer.project([&] {
                for (int i = 0; i < ROUNDS; ++i)
                    if (!serviceLoginRound(io, port))
                        state.SkipWithError("a login was refused");
                return ROUNDS;
            });
            timer.reference(state, [&] {
                for (int i = 0; i < ROUNDS; ++i) {
                    tcp::socket socket(io);
                    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), referencePort));
                }
                return ROUNDS;
            });
        }
        done = true;
        {
            tcp::socket wake(io);
            wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), referencePort));
        }
        acceptor.join();
        timer.report(state, "rounds/s");
        service.stop();
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(ConnectAndLoginRounds)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
