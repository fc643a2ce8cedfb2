// RFC 3164 lines of 20 devices over TCP into a log decoder whose log parser holds those devices'
// definitions: each line is matched (header, then message), its values typed into meta and the
// session stored in a scratch data root; lines per second until the last session is stored.
// Beside it, on the same lines in the same run, a peer for comparison only: rsyslogd with
// mmnormalize (liblognorm) and a rule base written here for the same 20 devices, writing each
// line's parsed fields to a file; lines per second until the file holds every line.
// Counters "lines_per_s", "ref_lines_per_s", "ratio" (project / reference), and the CPU time per
// line of each side with "cpu_ratio" (reference / project). The argument is the number of cores
// both sides may use (the process and rsyslogd inherit the affinity).
//
// Needs rsyslogd and its mmnormalize module (Debian package rsyslog); without them the benchmark
// reports an error. Lines per round: ZT_LOG_PARSE_ROAD_LINES (default 20000).

#include "BenchDir.h"
#include "BenchRatio.h"
#include "LogPeer.h"

#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/Language/Language.h"
#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/SessionData.h"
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

#include <sched.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace zt {
namespace {

constexpr int LogParseDevices = 20;

std::string deviceApp(int device)
{
    return "app" + std::to_string(device);
}

void writeText(std::filesystem::path const& path, std::string const& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The decoder's content: the variables the engine writes, the devices' own, and one device per app.
void writeDecoderContent(std::filesystem::path const& root)
{
    auto const etc = root / "lumivane" / "etc";
    std::string map = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mappings>\n";
    struct Mapping {
        char const* name;
        char const* key;
        char const* format;
    };
    for (Mapping const& m : {Mapping{"device.type", "device.type", "Text"}, Mapping{"device.class", "device.class", "Text"},
                             Mapping{"header.id", "header.id", "Text"}, Mapping{"msg.id", "msg.id", "Text"},
                             Mapping{"msg.vid", "msg.vid", "Text"}, Mapping{"event.cat", "event.cat", "UInt32"},
                             Mapping{"event.cat.name", "event.cat.name", "Text"},
                             Mapping{"parse.error", "parse.error", "Text"}, Mapping{"device.host", "device.host", "Text"},
                             Mapping{"device.ip", "device.ip", "IPv4"}, Mapping{"device.ipv6", "device.ipv6", "IPv6"},
                             Mapping{"forward.ip", "forward.ip", "IPv4"}, Mapping{"forward.ipv6", "forward.ipv6", "IPv6"},
                             Mapping{"lc.cid", "lc.cid", "Text"}, Mapping{"pri.facility", "pri.facility", "UInt32"},
                             Mapping{"pri.severity", "pri.severity", "UInt8"}, Mapping{"hostname", "alias.host", "Text"},
                             Mapping{"pid", "process.id", "UInt32"}, Mapping{"job", "reference.id", "Text"},
                             Mapping{"username", "username", "Text"}, Mapping{"saddr", "ip.src", "IPv4"},
                             Mapping{"sport", "ip.srcport", "UInt16"}})
        map += std::string("<mapping lumivaneName=\"") + m.name + "\" ztName=\"" + m.key + "\" format=\"" + m.format +
               "\"/>\n";
    writeText(etc / "table-map.xml", map + "</mappings>\n");
    auto const device = [](std::string const& name, std::string const& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DEVICEMESSAGES name=\"" + name +
               "\">\n<VERSION features=\"2.1\" serviceMinimum=\"11.0\"/>\n" + body + "</DEVICEMESSAGES>\n";
    };
    writeText(etc / "devices" / "default" / "v20_defaultmsg.xml", device("default", ""));
    for (int d = 0; d < LogParseDevices; ++d) {
        std::string const app = deviceApp(d);
        writeText(etc / "devices" / app / ("v20_" + app + "msg.xml"),
                  device(app, "<HEADER id1=\"0001\" id2=\"0001\" messageid=\"STRCAT('" + app +
                                  "')\" content=\"&lt;hmonth&gt; &lt;hday&gt; &lt;htime&gt; &lt;hostname&gt; " + app +
                                  "[&lt;pid&gt;]: &lt;!payload&gt;\"/>\n"
                                  "<MESSAGE id1=\"" + app + "-start\" id2=\"" + app +
                                  "\" content=\"job &lt;job&gt; started by &lt;username&gt; from &lt;saddr&gt; port "
                                  "&lt;sport&gt;\"/>\n"
                                  "<MESSAGE id1=\"" + app + "-stop\" id2=\"" + app +
                                  "\" content=\"job &lt;job&gt; stopped by &lt;username&gt;\"/>\n"));
    }
}

// The same two messages of the same 20 devices as a liblognorm rule base over the raw line.
std::string peerRules()
{
    std::string rules = "version=2\n";
    for (int d = 0; d < LogParseDevices; ++d) {
        std::string const head = "rule=" + deviceApp(d) + ":<%pri:number%>%month:word% %day:number% %time:word% "
                                 "%hostname:word% " + deviceApp(d) + "[%pid:number%]: job %job:word% ";
        rules += head + "started by %username:word% from %saddr:ipv4% port %sport:number%\n";
        rules += head + "stopped by %username:word%\n";
    }
    return rules;
}

std::string makeParseLines(std::size_t count, std::string const& round)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string const app = deviceApp(int(i % LogParseDevices));
        std::string const job = round + "-" + std::to_string(i);
        out += "<13>Dec 17 12:00:00 benchhost " + app + "[" + std::to_string(1000 + i % 5000) + "]: job " + job +
               (i % 4 == 3 ? " stopped by bob\n"
                           : " started by alice from 10.1." + std::to_string(i % 250) + ".3 port " +
                                 std::to_string(1024 + i % 60000) + "\n");
    }
    return out;
}

// rsyslogd in the foreground: imtcp on a free port, mmnormalize over the raw line, each line's
// parsed fields as JSON appended to one file.
class NormalizingPeer {
public:
    explicit NormalizingPeer(bench::BenchDir const& dir) : _port(bench::freePort()), _output(dir.file("peer.out"))
    {
        if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/rsyslog/mmnormalize.so") &&
            !std::filesystem::exists("/usr/lib/rsyslog/mmnormalize.so"))
            throw std::runtime_error("rsyslog's mmnormalize module is not installed");
        std::string const work = dir.file("peer-work");
        std::filesystem::create_directories(work);
        std::string const rules = dir.file("peer.rulebase");
        writeText(rules, peerRules());
        std::string const config = dir.file("peer.conf");
        writeText(config, "global(workDirectory=\"" + work + "\")\n"
                          "module(load=\"imtcp\")\nmodule(load=\"mmnormalize\")\n"
                          "input(type=\"imtcp\" port=\"" + std::to_string(_port) + "\" address=\"127.0.0.1\")\n"
                          "template(name=\"fields\" type=\"string\" string=\"%$!%\\n\")\n"
                          "action(type=\"mmnormalize\" rulebase=\"" + rules + "\" useRawMsg=\"on\")\n"
                          "action(type=\"omfile\" file=\"" + _output + "\" template=\"fields\")\n");
        _process = std::make_unique<bench::ChildProcess>(
            std::vector<std::string>{"rsyslogd", "-n", "-f", config, "-i", dir.file("peer.pid")});
        if (!bench::waitUntil([&] { return bench::listening(_port); }, std::chrono::seconds(20)))
            throw std::runtime_error("rsyslogd did not listen on its port");
    }

    std::uint16_t port() const { return _port; }
    double cpuSeconds() const { return _process->cpuSeconds(); }
    // Lines written so far; reads only what was added since the last call.
    std::uint64_t lines()
    {
        std::ifstream in(_output, std::ios::binary);
        in.seekg(std::streamoff(_read));
        char buffer[65536];
        while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
            auto const n = std::size_t(in.gcount());
            _read += n;
            for (std::size_t i = 0; i < n; ++i)
                _lines += buffer[i] == '\n';
        }
        return _lines;
    }
    // Whether the lines so far were all parsed by the rules (liblognorm marks the others).
    bool allParsed() const
    {
        std::ifstream in(_output);
        std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return !text.empty() && text.find("unparsed-data") == std::string::npos;
    }

private:
    std::uint16_t _port;
    std::string _output;
    std::unique_ptr<bench::ChildProcess> _process;
    std::uint64_t _read = 0;
    std::uint64_t _lines = 0;
};

// A log decoder with the 20 devices' content, capturing from the log event device.
class ParsingLogDecoder {
public:
    ParsingLogDecoder(bench::BenchDir const& dir, unsigned parseThreads) : _port(bench::freePort())
    {
        MemPages::setEnableHugePages(false);
        writeDecoderContent(dir.path() / "content");
        auto dirs = [&](char const* name) { return DbDirectory::parseLocations(dir.file(name), "GB", tier::Hot); };
        _database.open(dirs("packet"), dirs("meta"), dirs("session"), false);
        _collection = std::make_unique<DataCollection>("default", &_database, &_language);
        _collections.assign_and_push("default", _collection.get());
        DecoderOptions options;
        options.captureMode = CaptureMode::LOGS;
        std::vector<CaptureDevicePtr> devices{std::make_shared<CaptureDeviceImport>(),
                                              std::make_shared<modules::CaptureDeviceSyslog>()};
        _decoder = std::make_unique<Decoder>(File(dir.path().string()), "decoder.dat", options,
                                             std::make_unique<CaptureWorkers>(devices), dir.file("content"),
                                             "logdecoder");
        _decoder->init(_collection.get());
        _decoder->setupFirstTime(parseThreads, 256, 64, 20000, 16, 0, 70, 0, "", "", _collections);
        _decoder->ready();
        CaptureOptions capture;
        capture.adapters = CaptureDeviceInfo::GenerateAdapterName(modules::CaptureDeviceSyslog::DEVICE_NAME,
                                                                  modules::CaptureDeviceSyslog::INTERFACE_NAME, false);
        capture.deviceParameters = "port=" + std::to_string(_port) + " protobuf-port=" +
                                   std::to_string(bench::freePort()) + " ssl-port=" + std::to_string(bench::freePort()) +
                                   " protobuf-ssl-port=" + std::to_string(bench::freePort()) + " timeout=1";
        capture.bufferSizeMb = 64;
        if (!_decoder->startPcs(capture, _collections))
            throw std::runtime_error("the log decoder's capture did not start");
        _decoder->allocateParsers();
    }
    ~ParsingLogDecoder()
    {
        _decoder->stopPcs(false, false);
        _decoder.reset();
        _database.close();
    }

    std::uint16_t port() const { return _port; }
    std::uint64_t stored() const
    {
        std::uint64_t const next = _database.lastSessionNumber();
        return next == 0 ? 0 : next - 1;
    }
    // Whether the last stored session was matched to a message of one of the devices.
    bool lastParsed()
    {
        SessionData session;
        std::vector<Meta> metas;
        if (stored() == 0 || _database.readSession(stored(), session, metas) == 0)
            return false;
        for (Meta const& meta : metas)
            if (std::string(meta.getType()) == "msg.id")
                return true;
        return false;
    }

private:
    std::uint16_t _port;
    Language _language;
    AssemblerDatabase _database;
    std::unique_ptr<DataCollection> _collection;
    DataCollectionMap _collections;
    std::unique_ptr<Decoder> _decoder;
};

std::size_t parseLinesPerRound()
{
    char const* text = std::getenv("ZT_LOG_PARSE_ROAD_LINES");
    long const n = text != nullptr ? std::atol(text) : 0;
    return n > 0 ? std::size_t(n) : 20000;
}

// The calling thread (and what it starts) on the first `cores` cores until this object goes.
class CoreLimit {
public:
    explicit CoreLimit(int cores)
    {
        sched_getaffinity(0, sizeof(_before), &_before);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c = 0; c < cores; ++c)
            CPU_SET(c, &set);
        sched_setaffinity(0, sizeof(set), &set);
    }
    ~CoreLimit() { sched_setaffinity(0, sizeof(_before), &_before); }

private:
    cpu_set_t _before{};
};

void BM_LogLinesParsedToStorage(benchmark::State& state)
{
    int const cores = int(state.range(0));
    std::size_t const lines = parseLinesPerRound();
    CoreLimit const limit(cores);
    bench::BenchDir dir("zt-log-parse-road-bench");
    std::unique_ptr<NormalizingPeer> peer;
    std::unique_ptr<ParsingLogDecoder> decoder;
    try {
        peer = std::make_unique<NormalizingPeer>(dir);
        decoder = std::make_unique<ParsingLogDecoder>(dir, unsigned(std::max(1, cores / 2)));
    } catch (std::exception const& e) {
        state.SkipWithError(e.what());
        return;
    }
    bench::RatioTimer timer(bench::RatioTimer::Clock::Wall);
    std::uint64_t round = 0;
    double projectCpu = 0;
    double referenceCpu = 0;
    for (auto _ : state) {
        std::string const bytes = makeParseLines(lines, std::to_string(round++));
        bool ok = true;
        timer.project([&] {
            std::uint64_t const before = decoder->stored();
            double const cpu = bench::processCpuSeconds();
            ok = bench::sendLines(decoder->port(), bytes) &&
                 bench::waitUntil([&] { return decoder->stored() >= before + lines; }, std::chrono::seconds(300));
            projectCpu += bench::processCpuSeconds() - cpu;
            return lines;
        });
        timer.reference(state, [&] {
            std::uint64_t const before = peer->lines();
            double const cpu = bench::processCpuSeconds() + peer->cpuSeconds();
            ok = ok && bench::sendLines(peer->port(), bytes) &&
                 bench::waitUntil([&] { return peer->lines() >= before + lines; }, std::chrono::seconds(300));
            referenceCpu += bench::processCpuSeconds() + peer->cpuSeconds() - cpu;
            return lines;
        });
        if (!ok) {
            state.SkipWithError("a side did not take every line in time");
            return;
        }
    }
    if (!decoder->lastParsed()) {
        state.SkipWithError("the decoder did not match the last line to its message");
        return;
    }
    if (!peer->allParsed()) {
        state.SkipWithError("the peer's rules did not parse every line");
        return;
    }
    state.SetItemsProcessed(int64_t(state.iterations() * lines));
    timer.report(state, "lines_per_s");
    double const total = double(state.iterations() * lines);
    bench::reportCpuPerItem(state, projectCpu, referenceCpu, total, "line");
}

BENCHMARK(BM_LogLinesParsedToStorage)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
} // namespace zt

BENCHMARK_MAIN();
