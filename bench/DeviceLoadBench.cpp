// Loading 500 generated legacy devices: the definitions container on its loader threads against
// the XML layer alone parsing the same files (the floor under any loader), with the heap the loaded
// container holds.

#include "BenchDir.h"
#include "BenchRatio.h"

#include "../tests/ZtLogParse/support/GeneratedDevices.h"

#include "ZtCore/Log.h"
#include "ZtLogParse/LumivaneDefinitions.h"
#include "ZtStream/File.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr std::size_t DEVICES = 500;
constexpr std::size_t MESSAGES = 20;

std::size_t heapInUse()
{
    struct mallinfo2 const info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::vector<std::filesystem::path> xmlFiles(std::filesystem::path const& root)
{
    std::vector<std::filesystem::path> files;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".xml")
            files.push_back(entry.path());
    return files;
}

void DeviceLoad(benchmark::State& state)
{
    zt::bench::BenchDir dir("device-load");
    zt::lumivane::test::writeGeneratedTree(dir.path(), DEVICES, MESSAGES);
    auto const files = xmlFiles(dir.path());
    unsigned const threads = static_cast<unsigned>(state.range(0));
    zt::Log::get()->setLoggingFlags(0); // per-device lines are not what is measured
    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::Wall);
    double heap = 0;
    for (auto _ : state) {
        timer.project([&] {
            std::size_t const before = heapInUse();
            auto lookup = std::make_shared<zt::lumivane::LumivaneLookup>();
            zt::lumivane::LumivaneDefinitions container(lookup);
            container.setLoaderThreads(threads);
            container.load(zt::File(dir.path().string()), lookup, "");
            heap = static_cast<double>(heapInUse() - before);
            benchmark::DoNotOptimize(container.loaded().size());
            return DEVICES;
        });
        timer.reference(state, [&] {
            for (auto const& path : files) {
                std::ifstream in(path, std::ios::binary);
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                auto document = zt::XmlDocument::create();
                document->load(std::move(text));
                benchmark::DoNotOptimize(document->getDocumentElement());
            }
            return DEVICES;
        });
    }
    timer.report(state, "devices_per_s");
    state.counters["heap_MiB"] = heap / (1024.0 * 1024.0);
    state.counters["files"] = static_cast<double>(files.size());
}

} // namespace

// The loader's fixed pool, and a single loader thread; the reference parses on one thread.
BENCHMARK(DeviceLoad)->Arg(16)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
