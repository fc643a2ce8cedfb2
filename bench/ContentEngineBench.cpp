// The content engine over 20 syslog devices: each event's header literals are fed as the token
// scanner reports them, and completion decides the device and hands the header's values on.
// Beside it, in the same run, the reference: one regular expression per device, tried in turn
// until one matches, with a capture group per value (as a normaliser without a literal index
// would). Both choose the same device for every event.

#include "BenchDir.h"
#include "BenchRatio.h"

#include "../fuzz/ContentEngineFuzzEntry.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace zt;

constexpr int Devices = 20;

std::string app(int device)
{
    return "app" + std::to_string(device);
}

void writeContent(std::filesystem::path const& root)
{
    auto const etc = root / "lumivane" / "etc";
    fuzz::engine::writeFile(etc / "table-map.xml",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mappings>\n"
                            "<mapping lumivaneName=\"hostname\" ztName=\"alias.host\" format=\"Text\"/>\n"
                            "<mapping lumivaneName=\"pid\" ztName=\"process.id\" format=\"UInt32\"/>\n</mappings>\n");
    for (int d = 0; d < Devices; ++d)
        fuzz::engine::writeFile(
            etc / "devices" / app(d) / ("v20_" + app(d) + "msg.xml"),
            fuzz::engine::device(app(d), "<HEADER id1=\"0001\" id2=\"0001\" messageid=\"STRCAT('" + app(d) +
                                             "')\" content=\"&lt;hmonth&gt; &lt;hday&gt; &lt;htime&gt; &lt;hostname&gt; " +
                                             app(d) + "[&lt;pid&gt;]: &lt;!payload&gt;\"/>\n"
                                             "<MESSAGE id1=\"" + app(d) + "-start\" id2=\"" + app(d) +
                                             "\" content=\"job &lt;job&gt; started\"/>\n"));
}

std::vector<std::string> events()
{
    std::mt19937 random(7);
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i)
        out.push_back("Dec 17 13:15:37 host" + std::to_string(i % 7) + " " + app(static_cast<int>(random() % Devices)) +
                      "[" + std::to_string(random() % 30000) + "]: job " + std::to_string(i) + " started");
    return out;
}

void BM_ContentEngine20Devices(benchmark::State& state)
{
    bench::BenchDir dir("zt-contentengine");
    writeContent(dir.path());
    auto factory = std::make_shared<lumivane::LogParseFactory>(dir.path().string(), "", lumivane::LogParseParams{});
    lumivane::ContentEngine engine(factory);
    unsigned next = 0;
    engine.load([&next](char const*, ZtVariantFormat) { return ++next; });
    fuzz::engine::Sink sink;
    engine.setStaticMetaCallbacks(&sink);
    engine.setVariableCallbacks(&sink);
    lumivane::DeviceMapHelper helper;
    lumivane::EventSource const source{"IPv4", "10.0.0.1", ""};

    std::vector<std::regex> patterns;
    for (int d = 0; d < Devices; ++d)
        patterns.emplace_back("^(\\w+) +(\\d+) (\\S+) (\\S+) " + app(d) + "\\[(\\d+)\\]: (.*)$");

    auto const lines = events();
    std::vector<std::string> projectDevice(lines.size());
    std::size_t agree = 0;
    bench::RatioTimer timer(bench::RatioTimer::Clock::ThreadCpu);
    for (auto _ : state) {
        timer.project([&] {
            for (std::size_t i = 0; i < lines.size(); ++i) {
                auto const range = lumivane::Ranges::makeCharRange(lines[i]);
                sink.event = range;
                engine.reset();
                engine.setData(range, lumivane::CharRange(), lumivane::CharRange());
                engine.processDeviceMappings(source, helper, false);
                fuzz::engine::feedTokens(engine, range);
                engine.completeMatch(false, source, nullptr);
                projectDevice[i] = engine.getDiscoveredType();
            }
            return lines.size();
        });
        timer.reference(state, [&] {
            std::size_t same = 0;
            std::smatch match;
            for (std::size_t i = 0; i < lines.size(); ++i)
                for (int d = 0; d < Devices; ++d)
                    if (std::regex_match(lines[i], match, patterns[static_cast<std::size_t>(d)])) {
                        same += app(d) == projectDevice[i] ? 1 : 0;
                        break;
                    }
            agree = same;
            return lines.size();
        });
    }
    if (agree != lines.size())
        state.SkipWithError("the content engine and the reference chose different devices");
    timer.report(state, "events_per_s");
}

BENCHMARK(BM_ContentEngine20Devices)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
