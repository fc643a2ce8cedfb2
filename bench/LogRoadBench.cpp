// Syslog lines over TCP from a generator into the decoder's log event device and on through the
// assembler, parse, id and write stages into databases in a scratch data root, events per second
// until the last one is stored. Beside it, on the same lines in the same run, a peer for
// comparison only: rsyslogd in the foreground with imtcp writing each line to a file, events per
// second until the file holds them all. Counters "events_per_s", "ref_events_per_s", "ratio";
// beside them the CPU time per event of each side, which a loaded machine disturbs less than the
// wall clock: "cpu_us_per_event" (this process: the decoder's threads and the generator),
// "ref_cpu_us_per_event" (rsyslogd and the generator) and "cpu_ratio" (reference / project).
//
// Needs rsyslogd (Debian package rsyslog); without it the benchmark reports an error.
// An unmeasured warm-up round goes through both sides first.
// Lines per round: ZT_LOG_ROAD_LINES (default 200000); ZT_LOG_ROAD_THREADS=1 adds the decoder side's
// CPU per event and waits and preemptions per thousand events by thread on standard error. The
// decoder's side includes the device's short quiet spell before a partly filled last page moves on
// and the stages' passes behind it.

#include "BenchDir.h"
#include "BenchRatio.h"
#include "LogPeer.h"

#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceImport.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceSyslog.h"
#include "ZtDecoderShared/CaptureOptions.h"
#include "ZtDecoderShared/CaptureWorkers.h"
#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/DataCollectionMap.h"
#include "ZtDecoderShared/Decoder.h"
#include "ZtStream/File.h"
#include "ZtUtils/Threads/MemPages.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zt {
namespace {

using Clock = std::chrono::steady_clock;

using bench::freePort;
using bench::loopback;
using bench::processCpuSeconds;
using bench::sendLines;
using bench::waitUntil;

/// N RFC 3164 lines with a priority, newline framed.
std::string makeLines(size_t count, std::string const& round)
{
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += "<13>Dec 17 12:00:00 benchhost gen[42]: round " + round + " event " + std::to_string(i) +
               " user=alice src=10.1.2.3 dst=10.4.5.6 action=allow bytes=" + std::to_string(1000 + i) + "\n";
    }
    return out;
}

/// rsyslogd in the foreground on its own configuration: imtcp on a free port, each message's
/// raw text and a newline appended to one file.
class RsyslogPeer {
public:
    explicit RsyslogPeer(bench::BenchDir const& dir) : _port(freePort()), _output(dir.file("rsyslog.out"))
    {
        std::string const work = dir.file("rsyslog-work");
        std::filesystem::create_directories(work);
        std::string const config = dir.file("rsyslog.conf");
        std::ofstream(config) << "global(workDirectory=\"" << work << "\")\n"
                              << "module(load=\"imtcp\")\n"
                              << "input(type=\"imtcp\" port=\"" << _port << "\" address=\"127.0.0.1\")\n"
                              << "template(name=\"raw\" type=\"string\" string=\"%rawmsg%\\n\")\n"
                              << "action(type=\"omfile\" file=\"" << _output << "\" template=\"raw\")\n";
        std::string const pid = dir.file("rsyslog.pid");
        std::vector<std::string> args{"rsyslogd", "-n", "-f", config, "-i", pid};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&_pid, "rsyslogd", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("rsyslogd could not be started (is the rsyslog package installed?)");
        if (!waitUntil([&] { return listening(); }, std::chrono::seconds(20)))
            throw std::runtime_error("rsyslogd did not listen on its port");
    }
    ~RsyslogPeer()
    {
        ::kill(_pid, SIGTERM);
        int status = 0;
        ::waitpid(_pid, &status, 0);
    }

    uint16_t port() const { return _port; }
    /// The peer's CPU time so far, in seconds.
    double cpuSeconds() const
    {
        std::ifstream in("/proc/" + std::to_string(_pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t const end = text.rfind(')');
        if (end == std::string::npos)
            return 0;
        // After the command: state, then fields 4 to 13, then utime and stime (clock ticks).
        std::istringstream fields(text.substr(end + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i >= 14)
                ticks += std::stod(field);
        }
        return ticks / double(::sysconf(_SC_CLK_TCK));
    }
    uint64_t outputBytes() const
    {
        struct stat st{};
        return ::stat(_output.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    }

private:
    bool listening() const
    {
        int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in const a = loopback(_port);
        bool const ok = ::connect(fd, reinterpret_cast<::sockaddr const*>(&a), sizeof(a)) == 0;
        ::close(fd);
        return ok;
    }

    uint16_t _port;
    std::string _output;
    pid_t _pid = 0;
};

/// A log decoder capturing from the log event device into its own databases.
class LogDecoder {
public:
    explicit LogDecoder(bench::BenchDir const& dir) : _port(freePort())
    {
        MemPages::setEnableHugePages(false);
        auto dirs = [&](char const* name) { return DbDirectory::parseLocations(dir.file(name), "GB", tier::Hot); };
        _database.open(dirs("packet"), dirs("meta"), dirs("session"), false);
        _collection = std::make_unique<DataCollection>("default", &_database, nullptr);
        _collections.assign_and_push("default", _collection.get());
        DecoderOptions options;
        options.captureMode = CaptureMode::LOGS;
        std::vector<CaptureDevicePtr> devices{std::make_shared<CaptureDeviceImport>(),
                                              std::make_shared<modules::CaptureDeviceSyslog>()};
        _decoder = std::make_unique<Decoder>(File(dir.path().string()), "decoder.dat", options,
                                             std::make_unique<CaptureWorkers>(devices), "", "logdecoder");
        _decoder->init(_collection.get());
        unsigned const parseThreads = std::max(2u, std::min(4u, std::thread::hardware_concurrency() / 2));
        _decoder->setupFirstTime(parseThreads, 256, 64, 20000, 16, 0, 70, 0, "", "", _collections);
        _decoder->ready();
        CaptureOptions capture;
        capture.adapters = CaptureDeviceInfo::GenerateAdapterName(modules::CaptureDeviceSyslog::DEVICE_NAME,
                                                                  modules::CaptureDeviceSyslog::INTERFACE_NAME, false);
        // The other listeners on ports of their own, unused.
        capture.deviceParameters = "port=" + std::to_string(_port) + " protobuf-port=" + std::to_string(freePort()) +
                                   " ssl-port=" + std::to_string(freePort()) +
                                   " protobuf-ssl-port=" + std::to_string(freePort()) + " timeout=1";
        capture.bufferSizeMb = 64;
        if (!_decoder->startPcs(capture, _collections))
            throw std::runtime_error("the log decoder's capture did not start");
    }
    ~LogDecoder()
    {
        _decoder->stopPcs(false, false);
        _decoder.reset();
        _database.close();
    }

    uint16_t port() const { return _port; }
    /// Sessions stored so far.
    uint64_t stored() const
    {
        uint64_t const next = _database.lastSessionNumber();
        return next == 0 ? 0 : next - 1;
    }

private:
    uint16_t _port;
    AssemblerDatabase _database;
    std::unique_ptr<DataCollection> _collection;
    DataCollectionMap _collections;
    std::unique_ptr<Decoder> _decoder;
};

/// CPU seconds and context switches so far of one thread of this process: the voluntary ones are
/// its waits, the others its preemptions.
struct ThreadUse {
    double cpu = 0;
    double waits = 0;
    double preempted = 0;
};

void addTaskSwitches(std::filesystem::path const& task, ThreadUse& use)
{
    std::ifstream in(task / "status");
    std::string line;
    while (std::getline(in, line)) {
        double const count = line.find(':') != std::string::npos ? std::atof(line.c_str() + line.find(':') + 1) : 0;
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            use.waits += count;
        else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            use.preempted += count;
    }
}

/// The use so far of each thread of this process, by thread name (threads of one name summed).
std::map<std::string, ThreadUse> threadUse()
{
    std::map<std::string, ThreadUse> out;
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t const open = text.find('(');
        size_t const close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i >= 14)
                ticks += std::stod(field);
        }
        ThreadUse& use = out[text.substr(open + 1, close - open - 1)];
        use.cpu += ticks / double(::sysconf(_SC_CLK_TCK));
        addTaskSwitches(task.path(), use);
    }
    return out;
}

size_t linesPerRound()
{
    char const* text = std::getenv("ZT_LOG_ROAD_LINES");
    long const n = text != nullptr ? std::atol(text) : 0;
    return n > 0 ? size_t(n) : 200000;
}

void BM_SyslogTcpToStorage(benchmark::State& state)
{
    size_t const lines = linesPerRound();
    bench::BenchDir dir("zt-log-road-bench");
    std::unique_ptr<RsyslogPeer> peer;
    std::unique_ptr<LogDecoder> decoder;
    try {
        peer = std::make_unique<RsyslogPeer>(dir);
        decoder = std::make_unique<LogDecoder>(dir);
    } catch (std::exception const& e) {
        state.SkipWithError(e.what());
        return;
    }
    bench::RatioTimer timer(bench::RatioTimer::Clock::Wall);
    uint64_t round = 0;
    double projectCpu = 0;
    double referenceCpu = 0;
    // ZT_LOG_ROAD_THREADS=1: the decoder side's CPU per event, waits and preemptions per thousand
    // events by thread, on standard error.
    bool const perThread = std::getenv("ZT_LOG_ROAD_THREADS") != nullptr;
    std::map<std::string, ThreadUse> threadTotals;
    // One round through either side: true once every line arrived.
    auto decoderRound = [&](std::string const& bytes) {
        uint64_t const before = decoder->stored();
        return sendLines(decoder->port(), bytes) &&
               waitUntil([&] { return decoder->stored() >= before + lines; }, std::chrono::seconds(300));
    };
    auto peerRound = [&](std::string const& bytes) {
        uint64_t const before = peer->outputBytes();
        return sendLines(peer->port(), bytes) &&
               waitUntil([&] { return peer->outputBytes() >= before + bytes.size(); }, std::chrono::seconds(300));
    };
    // An unmeasured round first: the decoder's capture pages (64 MB) and the peer's buffers are
    // touched once, so that the rounds measured show the steady state, not first-touch faults.
    {
        std::string const bytes = makeLines(lines, "warm-up");
        if (!decoderRound(bytes) || !peerRound(bytes)) {
            state.SkipWithError("a side did not take the warm-up round in time");
            return;
        }
    }
    for (auto _ : state) {
        std::string const bytes = makeLines(lines, std::to_string(round++));
        bool ok = true;
        timer.project([&] {
            auto const threadsBefore = perThread ? threadUse() : std::map<std::string, ThreadUse>();
            double const cpu = processCpuSeconds();
            ok = decoderRound(bytes);
            projectCpu += processCpuSeconds() - cpu;
            if (perThread) {
                for (auto const& [name, use] : threadUse()) {
                    auto const was = threadsBefore.find(name);
                    ThreadUse const before = was != threadsBefore.end() ? was->second : ThreadUse{};
                    threadTotals[name].cpu += use.cpu - before.cpu;
                    threadTotals[name].waits += use.waits - before.waits;
                    threadTotals[name].preempted += use.preempted - before.preempted;
                }
            }
            return lines;
        });
        timer.reference(state, [&] {
            double const cpu = processCpuSeconds() + peer->cpuSeconds();
            ok = ok && peerRound(bytes);
            referenceCpu += processCpuSeconds() + peer->cpuSeconds() - cpu;
            return lines;
        });
        if (!ok) {
            state.SkipWithError("a side did not take every line in time");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * lines));
    timer.report(state, "events_per_s");
    double const events = double(state.iterations() * lines);
    bench::reportCpuPerItem(state, projectCpu, referenceCpu, events, "event");
    for (auto const& [name, use] : threadTotals) {
        if (use.cpu > 0 || use.waits > 0)
            std::fprintf(stderr, "%-18s %6.3f us/event %7.2f waits %7.2f preemptions /1000 events\n", name.c_str(),
                         use.cpu / events * 1e6, use.waits / events * 1e3, use.preempted / events * 1e3);
    }
}

BENCHMARK(BM_SyslogTcpToStorage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
} // namespace zt

BENCHMARK_MAIN();
