// Header matching against 200 devices: each event's header literals are reported once and the
// lexical header group ranks the devices whose headers complete. Beside it, in the same run, the
// reference: every device's header literals searched in order with memmem, one device after the
// other, as a matcher without a literal index would. Both find the same device for every event.

#include "BenchRatio.h"

#include "../fuzz/HeaderScan.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zt;

constexpr int Devices = 200;

std::string tag(int device)
{
    return "dev" + std::to_string(device) + "-";
}

std::vector<fuzz::DeviceSpec> devices()
{
    std::vector<fuzz::DeviceSpec> specs;
    for (int d = 0; d < Devices; ++d)
        specs.push_back({"device" + std::to_string(d),
                         {"<<<pri>><month> <day> <time> <host> " + tag(d) + "<messageid>[<pid>]: <!payload>",
                          "<<<pri>>1 <ts> <host> " + tag(d) + "<messageid> <procid> - <!payload>"},
                         {"start", "stop"}});
    return specs;
}

std::vector<std::string> events()
{
    std::mt19937 random(11);
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) {
        auto const d = static_cast<int>(random() % Devices);
        auto const id = random() % 2 ? "start" : "stop";
        if (i % 2)
            out.push_back("<13>Dec 17 13:15:37 host" + std::to_string(i % 7) + " " + tag(d) + id + "[" +
                          std::to_string(random() % 30000) + "]: job " + std::to_string(i) + " done in 12 ms");
        else
            out.push_back("<14>1 2026-12-17T13:15:37.100+00:00 host" + std::to_string(i % 7) + " " + tag(d) + id +
                          " 4242 - job " + std::to_string(i) + " done");
    }
    return out;
}

// The device whose header literals all occur in order, searched device by device.
int referenceMatch(std::string const& event, std::vector<std::vector<std::string>> const& literals)
{
    for (std::size_t d = 0; d < literals.size(); ++d) {
        char const* at = event.data();
        char const* const end = event.data() + event.size();
        bool found = true;
        for (auto const& literal : literals[d]) {
            auto const* hit = static_cast<char const*>(memmem(at, static_cast<std::size_t>(end - at), literal.data(), literal.size()));
            if (!hit) {
                found = false;
                break;
            }
            at = hit + literal.size();
        }
        if (found)
            return static_cast<int>(d / 2);
    }
    return -1;
}

void BM_HeaderMatch200Devices(benchmark::State& state)
{
    fuzz::HeaderFixture const fixture(devices());
    fuzz::HeaderLiteralScanner const scanner(fixture.shared->getTokens());
    lumivane::HeaderGroup group;
    group.initialize(fixture.shared);
    auto const lines = events();
    std::vector<std::vector<std::string>> literals;
    for (int d = 0; d < Devices; ++d) {
        literals.push_back({"<", ">", tag(d), "[", "]:"});
        literals.push_back({"<", ">1", tag(d), " - "});
    }
    bench::RatioTimer timer(bench::RatioTimer::Clock::ThreadCpu);
    std::size_t agree = 0;
    std::vector<int> projectDevice(lines.size());
    for (auto _ : state) {
        timer.project([&] {
            for (std::size_t i = 0; i < lines.size(); ++i) {
                scanner.scan(group, fixture.groups, lumivane::Ranges::makeCharRange(lines[i]));
                group.sortMatch();
                projectDevice[i] = group.matches().empty()
                                       ? -1
                                       : static_cast<int>(group.matches().front().pattern().group());
            }
            return lines.size();
        });
        timer.reference(state, [&] {
            std::size_t same = 0;
            for (std::size_t i = 0; i < lines.size(); ++i)
                same += referenceMatch(lines[i], literals) == projectDevice[i] ? 1 : 0;
            agree = same;
            return lines.size();
        });
    }
    if (agree != lines.size())
        state.SkipWithError("the header group and the reference chose different devices");
    timer.report(state, "events_per_s");
}

BENCHMARK(BM_HeaderMatch200Devices)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
