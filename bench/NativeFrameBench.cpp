// Encode and decode of native frames of 1,000 small management messages, plain and compressed with
// CRCs, beside zlib's own deflate and inflate (with a CRC-32) of the same payload bytes in the same
// run: the ratio shows what framing and message records cost on top of the compression itself.

#include "BenchRatio.h"

#include "ZtNetwork/FrameCodec.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <string>
#include <vector>

namespace {

constexpr std::size_t MESSAGES = 1000;

std::vector<zt::net::Message> smallMessages()
{
    std::vector<zt::net::Message> batch(MESSAGES);
    for (std::size_t i = 0; i < MESSAGES; ++i) {
        batch[i].setRoute({1, 30, 40 + static_cast<std::uint32_t>(i % 7)});
        zt::StringParams params;
        params.add("id", i);
        params.add("path", "/sys/stats/cpu");
        params.add("depth", "1");
        batch[i].setMsg("info", params);
    }
    return batch;
}

void NativeFrames(benchmark::State& state)
{
    bool const compressed = state.range(0) != 0;
    state.SetLabel(compressed ? "compressed+crc" : "plain");
    auto const batch = smallMessages();
    zt::net::FrameCodec codec;
    if (compressed) {
        codec.setCompression(1);
        codec.setCrc(1);
    }
    // The payload the reference compresses: the frame body as records, before compression.
    zt::net::FrameCodec plain;
    std::string const payload = plain.encodeFrame(batch.data(), batch.size()).substr(zt::net::MessageHeader::SIZE);
    std::vector<zt::net::Message> decoded;
    std::string deflated(compressBound(payload.size()), '\0');
    std::string inflated(payload.size(), '\0');

    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::ThreadCpu);
    for (auto _ : state) {
        timer.project([&] {
            std::string const frame = codec.encodeFrame(batch.data(), batch.size());
            std::size_t count = 0;
            codec.decodeFrame(frame, decoded, count);
            benchmark::DoNotOptimize(count);
            return payload.size();
        });
        timer.reference(state, [&] {
            uLongf size = static_cast<uLongf>(deflated.size());
            compress2(reinterpret_cast<Bytef*>(deflated.data()), &size,
                      reinterpret_cast<Bytef const*>(payload.data()), payload.size(), 6);
            uLong crc = crc32(0, reinterpret_cast<Bytef const*>(deflated.data()), size);
            uLongf back = static_cast<uLongf>(inflated.size());
            uncompress(reinterpret_cast<Bytef*>(inflated.data()), &back, reinterpret_cast<Bytef const*>(deflated.data()),
                       size);
            benchmark::DoNotOptimize(crc);
            return payload.size();
        });
    }
    timer.report(state, "MB/s", 1e6);
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations() * MESSAGES),
                                                      benchmark::Counter::kIsRate);
    state.counters["payload_bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(NativeFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
