#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketDataSink.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// createZtLog over a mix of RFC 3164 and RFC 5424 lines; items per second are lines per second.
void BM_CreateZtLogMix(benchmark::State& state)
{
    std::vector<std::string> const lines = {
        "<131>Dec 16 21:30:08 host app[123]: connection from 10.1.2.3 refused",
        "<13>1 2024-01-01T10:00:00.123Z host app 42 ID7 - plain structured-less message",
        "<12>1 2024-01-01T10:00:00+01:00 vm app - - [lc@48722 lc.cid=\"col1\" lc.srcid=\"10.1.2.3\" "
        "lc.ctime=\"1500000000123\"] forwarded text",
        "<34>Oct 11 22:14:15 mymachine su: 'su root' failed for lonvick on /dev/pts/8",
    };
    zt::modules::PacketDataSink sink;
    zt::PacketData packet;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zt::PacketData::createZtLog(sink, packet, lines[i], 1700000000));
        i = (i + 1) % lines.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateZtLogMix);

} // namespace
