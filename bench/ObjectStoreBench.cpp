// Append and read-by-number throughput of the indexed object store over a real file, per payload
// option (plain, gzip members, zlib and zstd block compression), and of the fixed-size session
// store. Items per second are objects per second; bytes per second count the record bytes.
// The flushed append and the plain read by number run a reference of raw system calls beside them
// and report ratio = store rate / reference rate.

#include "ZtData/ObjectStore/NullManifest.h"
#include "ZtData/ObjectStore/ObjectStore.h"
#include "ZtData/ObjectStore/ObjectStoreFS.h"
#include "ZtData/ObjectStore/ObjectStoreIndex.h"
#include "ZtData/Records/SessionData.h"
#include "ZtStream/Archive.h"
#include "ZtStream/Endian.h"

#include "BenchDir.h"
#include "BenchRatio.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Flags = zt::ObjectStoreFlags;

// A log-like record: an id and a line of text.
struct LogRecord {
    std::uint32_t id = 0;
    std::string text;

    void serialize(zt::Archive& ar, std::uint32_t)
    {
        ar & id;
        ar & text;
    }
    void serializeWithLength(zt::Archive& ar, std::uint32_t version)
    {
        std::uint32_t length = static_cast<std::uint32_t>(8 + text.size());
        ar & length;
        serialize(ar, version);
    }
};

using Store = zt::ObjectStore<LogRecord>;
using Indexed = zt::ObjectStoreIndex<Store, zt::data::NullManifest, zt::NullObjectStoreIndexHeader<LogRecord>>;
using SessionStore = zt::ObjectStoreFS<zt::Session, zt::data::NullManifest>;

constexpr std::uint32_t OBJECTS = 20000;
constexpr std::uint32_t MAGIC = 0x704CBAD1;

std::uint32_t const FLAGS[] = {0, Flags::COMPRESSION_GZIP, Flags::BLOCK_COMPRESS_ZLIB, Flags::BLOCK_COMPRESS_ZSTD};
char const* const NAMES[] = {"plain", "gzip", "zlib-block", "zstd-block"};

struct StoreBenchDir : zt::bench::BenchDir {
    StoreBenchDir() : BenchDir("zt-store-bench") {}
};

std::vector<LogRecord> const& records()
{
    static std::vector<LogRecord> const all = [] {
        static char const* const words[] = {"src=10.0.0.1 ", "dst=192.168.4.20 ", "user=alice ", "action=allow ",
                                            "proto=tcp ",    "bytes=5123 ",       "msg=\"login ok\" "};
        std::mt19937 random(5);
        std::vector<LogRecord> out(OBJECTS);
        for (std::uint32_t i = 0; i < OBJECTS; ++i) {
            out[i].id = i;
            std::size_t const count = 6 + random() % 20;
            for (std::size_t w = 0; w < count; ++w)
                out[i].text += words[random() % 7];
        }
        return out;
    }();
    return all;
}

std::int64_t recordBytes()
{
    std::int64_t bytes = 0;
    for (auto const& r : records())
        bytes += static_cast<std::int64_t>(8 + r.text.size());
    return bytes;
}

void openIndexed(Indexed& index, std::string const& path, std::uint32_t flags)
{
    index.setFlags(flags);
    index.setWriteCacheSize(1 << 20);
    std::uint32_t version = 1;
    zt::ObjectStoreHeader header;
    index.open(zt::File(path), MAGIC, version, header);
}

void BM_IndexedAppend(benchmark::State& state)
{
    std::size_t const option = static_cast<std::size_t>(state.range(0));
    state.SetLabel(NAMES[option]);
    StoreBenchDir dir;
    auto const& all = records();
    for (auto _ : state) {
        Indexed index;
        openIndexed(index, dir.file("append.dat"), FLAGS[option] | Flags::OPEN_TRUNCATE);
        index.write(all.begin(), all.end());
        index.close(0);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * OBJECTS);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * recordBytes());
}
BENCHMARK(BM_IndexedAppend)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Raw descriptor owned by a reference pass.
class RawFile {
public:
    RawFile(std::string const& path, int flags) : _fd(::open(path.c_str(), flags | O_CLOEXEC, 0600)) {}
    RawFile(RawFile const&) = delete;
    RawFile& operator=(RawFile const&) = delete;
    ~RawFile()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    int fd() const { return _fd; }

private:
    int _fd;
};

// The reference for flushed appends: the same records framed by hand (size prefix, id, text),
// one pwrite per 64 objects at the end of the data and one rewrite of the header flags word.
void appendReference(std::string const& path)
{
    auto const& all = records();
    RawFile file(path, O_RDWR | O_CREAT | O_TRUNC);
    char header[64] = {};
    std::uint64_t end = sizeof(header);
    benchmark::DoNotOptimize(::pwrite(file.fd(), header, sizeof(header), 0));
    std::string batch;
    for (std::uint32_t i = 0; i < OBJECTS; i += 64) {
        batch.clear();
        for (std::uint32_t k = i; k < std::min(i + 64, OBJECTS); ++k) {
            auto const& r = all[k];
            char head[12];
            zt::serialize(head, static_cast<unsigned int>(8 + r.text.size()));
            zt::serialize(head + 4, static_cast<unsigned int>(r.id));
            zt::serialize(head + 8, static_cast<unsigned int>(r.text.size()));
            batch.append(head, sizeof(head));
            batch.append(r.text);
        }
        benchmark::DoNotOptimize(::pwrite(file.fd(), batch.data(), batch.size(), static_cast<off_t>(end)));
        end += batch.size();
        std::uint32_t const flags = 0;
        benchmark::DoNotOptimize(::pwrite(file.fd(), &flags, sizeof(flags), 20));
    }
}

// Appends straight to the file (no write cache), flushing every 64 objects: each flush seeks to the
// header state and back to the end, so this measures what seeks cost the stream's window.
void BM_IndexedAppendFlushed(benchmark::State& state)
{
    StoreBenchDir dir;
    auto const& all = records();
    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::Wall);
    for (auto _ : state) {
        timer.project([&] {
            Indexed index;
            index.setFlags(Flags::OPEN_TRUNCATE);
            index.setWriteCacheSize(0);
            std::uint32_t version = 1;
            zt::ObjectStoreHeader header;
            index.open(zt::File(dir.file("flushed.dat")), MAGIC, version, header);
            for (std::uint32_t i = 0; i < OBJECTS; i += 64) {
                index.write(all.begin() + i, all.begin() + std::min(i + 64, OBJECTS));
                index.flush(0);
            }
            index.close(0);
            return OBJECTS;
        });
        timer.reference(state, [&] {
            appendReference(dir.file("reference.dat"));
            return OBJECTS;
        });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * OBJECTS);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * recordBytes());
    timer.report(state, "objects_per_second");
}
BENCHMARK(BM_IndexedAppendFlushed)->Unit(benchmark::kMillisecond);

// The reference for reads by number: per object three preads (index entry, size prefix, payload).
void readByNumberReference(Indexed const& index, std::string const& path, std::vector<std::uint32_t> const& order)
{
    RawFile store(path, O_RDONLY);
    RawFile entries(path + "index", O_RDONLY);
    std::string payload;
    for (std::uint32_t n : order) {
        char word[8];
        benchmark::DoNotOptimize(::pread(entries.fd(), word, 8, static_cast<off_t>(index.calcPos(n))));
        auto const at = static_cast<off_t>(zt::deserialize<unsigned long>(word));
        benchmark::DoNotOptimize(::pread(store.fd(), word, 4, at));
        payload.resize(zt::deserialize<unsigned int>(word));
        benchmark::DoNotOptimize(::pread(store.fd(), payload.data(), payload.size(), at + 4));
        std::uint32_t id = 0;
        std::memcpy(&id, payload.data(), std::min<std::size_t>(4, payload.size()));
        benchmark::DoNotOptimize(id);
    }
}

// Reads every object once by number, in a shuffled order.
void BM_IndexedReadByNumber(benchmark::State& state)
{
    std::size_t const option = static_cast<std::size_t>(state.range(0));
    state.SetLabel(NAMES[option]);
    StoreBenchDir dir;
    std::string const path = dir.file("read.dat");
    {
        Indexed index;
        openIndexed(index, path, FLAGS[option]);
        index.write(records().begin(), records().end());
        index.close(0);
    }
    std::vector<std::uint32_t> order(OBJECTS);
    for (std::uint32_t i = 0; i < OBJECTS; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(9));
    Indexed index;
    openIndexed(index, path, Flags::OPEN_READ_ONLY);
    LogRecord record;
    // The raw reference reads plain records only.
    bool const withReference = FLAGS[option] == 0;
    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::Wall);
    for (auto _ : state) {
        timer.project([&] {
            for (std::uint32_t n : order) {
                index.read(n, record);
                benchmark::DoNotOptimize(record.id);
            }
            return order.size();
        });
        if (withReference)
            timer.reference(state, [&] {
                readByNumberReference(index, path, order);
                return order.size();
            });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * OBJECTS);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * recordBytes());
    if (withReference)
        timer.report(state, "objects_per_second");
}
BENCHMARK(BM_IndexedReadByNumber)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

zt::Session session(std::uint32_t i)
{
    zt::Session s{};
    s.metaId1 = 1000ull * i;
    s.metaId2 = s.metaId1 + 20;
    s.firstPacketId = 7ull * i;
    s.packetCount = 3 + i % 50;
    return s;
}

void openSessions(SessionStore& store, std::string const& path, unsigned int flags)
{
    store.setFlags(flags);
    store.setWriteCacheSize(1 << 20);
    unsigned int version = 10;
    zt::ObjectStoreHeader header;
    store.open(zt::File(path), 0x704CBAD7, version, header);
}

void BM_SessionAppend(benchmark::State& state)
{
    StoreBenchDir dir;
    for (auto _ : state) {
        SessionStore store;
        openSessions(store, dir.file("sessions.dat"), Flags::OPEN_TRUNCATE);
        for (std::uint32_t i = 0; i < OBJECTS; ++i)
            store.write(session(i));
        store.close(0);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * OBJECTS);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * OBJECTS * 34);
}
BENCHMARK(BM_SessionAppend)->Unit(benchmark::kMillisecond);

// Reads runs of 100 sessions from shuffled starting numbers.
void BM_SessionReadByNumber(benchmark::State& state)
{
    StoreBenchDir dir;
    std::string const path = dir.file("sessions.dat");
    {
        SessionStore store;
        openSessions(store, path, 0);
        for (std::uint32_t i = 0; i < OBJECTS; ++i)
            store.write(session(i));
        store.close(0);
    }
    std::vector<std::uint32_t> starts;
    for (std::uint32_t i = 0; i < OBJECTS; i += 100)
        starts.push_back(i);
    std::shuffle(starts.begin(), starts.end(), std::mt19937(9));
    SessionStore store;
    openSessions(store, path, Flags::OPEN_READ_ONLY);
    std::vector<zt::SessionData> out(100);
    for (auto _ : state) {
        for (std::uint32_t first : starts) {
            auto it = out.begin();
            benchmark::DoNotOptimize(store.read(first, 100, {}, it));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * OBJECTS);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * OBJECTS * 34);
}
BENCHMARK(BM_SessionReadByNumber)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
