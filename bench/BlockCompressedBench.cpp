// Write and read throughput of the block-compressed stream, per codec, over
// an in-memory underlying stream so that the codec and the block pipeline
// are what is measured.

#include "ZtStream/Compression/DataCompression.h"
#include "ZtStream/Compression/FileStreamBlockCompress.h"
#include "ZtStream/StringStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr std::size_t TOTAL = 16 << 20;
constexpr std::size_t RECORD = 2000;

const std::function<zt::CompressorPtr()> CODECS[] = {
    [] { return std::make_unique<zt::Zlib>(zt::Zlib::ZLIB, 65536); },
    [] { return std::make_unique<zt::Lzma>(); },
    [] { return std::make_unique<zt::Bzip2>(); },
    [] { return std::make_unique<zt::Zstd>(); },
};
const char* const NAMES[] = {"zlib", "lzma", "bzip2", "zstd"};

// Log-like text: compressible, not trivially so.
const std::string& sampleData()
{
    static const std::string data = [] {
        static const char* const words[] = {"src=10.0.0.1 ", "dst=192.168.4.20 ", "user=alice ", "action=allow ",
                                            "proto=tcp ",    "bytes=5123 ",       "msg=\"login ok\" ", "\n"};
        std::mt19937 random(3);
        std::string text;
        while (text.size() < TOTAL)
            text += words[random() % 8];
        text.resize(TOTAL);
        return text;
    }();
    return data;
}

std::shared_ptr<zt::FileStreamBlockCompress> makeStream(const std::shared_ptr<zt::StringStream>& under, int codec)
{
    auto stream = std::make_shared<zt::FileStreamBlockCompress>();
    stream->open(under);
    stream->setCompressor(CODECS[codec]());
    stream->setNumberOfBlocks(8);
    stream->setCompressionStart();
    return stream;
}

std::string writeAll(int codec)
{
    auto under = std::make_shared<zt::StringStream>();
    auto stream = makeStream(under, codec);
    const std::string& data = sampleData();
    for (std::size_t at = 0; at < data.size(); at += RECORD)
        stream->write(data.data() + at, std::min(RECORD, data.size() - at));
    stream->flush(0);
    stream->close(0);
    return under->getBuffer();
}

void BM_Write(benchmark::State& state)
{
    const int codec = static_cast<int>(state.range(0));
    state.SetLabel(NAMES[codec]);
    for (auto _ : state)
        benchmark::DoNotOptimize(writeAll(codec).size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TOTAL));
}

void BM_Read(benchmark::State& state)
{
    const int codec = static_cast<int>(state.range(0));
    state.SetLabel(NAMES[codec]);
    const std::string file = writeAll(codec);
    std::string buffer(RECORD, '\0');
    for (auto _ : state) {
        auto stream = makeStream(std::make_shared<zt::StringStream>(file), codec);
        std::size_t total = 0;
        while (std::size_t n = stream->read(buffer.data(), buffer.size()))
            total += n;
        if (total != TOTAL)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TOTAL));
}

BENCHMARK(BM_Write)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
