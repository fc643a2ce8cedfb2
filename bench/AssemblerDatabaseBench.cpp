// Whole-session write and read rates through the assembler database: each session is a chain of
// packets, its meta items and the session record; reads join the chain and the meta back.

#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/Database/PacketRecord.h"
#include "ZtData/ObjectStore/ObjectStoreDatabaseImpl.h"

#include "BenchDir.h"
#include "BenchRatio.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace zt;

namespace {

constexpr std::uint32_t META_PER_SESSION = 10;
constexpr std::uint32_t PACKETS_PER_SESSION = 3;

class Scratch {
public:
    std::vector<DbDirectory> dirs(char const* name) const
    {
        return DbDirectory::parseLocations(_dir.file(name), "MB", tier::Hot);
    }

private:
    bench::BenchDir _dir{"zt-asmdb-bench"};
};

void openDb(AssemblerDatabase& db, Scratch const& scratch)
{
    db.open(scratch.dirs("p"), scratch.dirs("m"), scratch.dirs("s"), false);
}

void writeSession(AssemblerDatabase& db, std::uint64_t n)
{
    std::uint64_t const sessionId = db.lastSessionNumber() ? db.lastSessionNumber() : 1;
    std::uint64_t const packet1 = db.lastPacketNumber() ? db.lastPacketNumber() : 1;
    std::uint64_t const meta1 = db.lastMetaNumber() ? db.lastMetaNumber() : 1;
    std::deque<PacketRecord> packets;
    std::vector<std::uint8_t> bytes(300, static_cast<std::uint8_t>(n));
    for (std::uint32_t i = 0; i < PACKETS_PER_SESSION; ++i) {
        PacketRecord p;
        p.setData(bytes.data(), bytes.size(), true);
        p.setPayloadOffsetAndSize(14);
        p.setTimestamp(1700000000 + static_cast<std::uint32_t>(n), i);
        p.setSessionPrevId(i ? packet1 + i - 1 : 0);
        p.setSessionNextId(i + 1 < PACKETS_PER_SESSION ? packet1 + i + 1 : 0);
        packets.push_back(p);
    }
    db.getPacketDatabase().write(packets.begin(), packets.end());
    std::vector<Meta> meta;
    for (std::uint32_t i = 0; i < META_PER_SESSION; ++i) {
        meta.emplace_back(0, ("k" + std::to_string(i)).c_str(), sessionId);
        meta.back().setValue(static_cast<std::uint32_t>(n * 16 + i));
    }
    db.write(meta);
    Session s;
    s.zeroize();
    s.metaId1 = meta1;
    s.metaId2 = meta1 + META_PER_SESSION - 1;
    s.firstPacketId = packet1;
    s.packetCount = PACKETS_PER_SESSION;
    db.write(s);
}

void BM_WholeSessionWrite(benchmark::State& state)
{
    Scratch scratch;
    AssemblerDatabase db;
    openDb(db, scratch);
    std::uint64_t n = 0;
    for (auto _ : state)
        writeSession(db, n++);
    db.close();
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
}
BENCHMARK(BM_WholeSessionWrite);

// Sequential (state.range(0) == 0) or random session ids, in batches of 64 reads. The random run
// reads as many sessions sequentially, batch by batch, beside it as its reference:
// ratio = random rate / sequential rate.
void BM_WholeSessionRead(benchmark::State& state)
{
    Scratch scratch;
    AssemblerDatabase db;
    openDb(db, scratch);
    constexpr std::uint64_t SESSIONS = 5000;
    constexpr std::uint64_t BATCH = 64;
    for (std::uint64_t i = 0; i < SESSIONS; ++i)
        writeSession(db, i);
    db.flush();
    std::mt19937_64 random(7);
    std::uint64_t reads = 0;
    std::uint64_t sequential = 0;
    auto readOne = [&db](std::uint64_t id) {
        SessionData session;
        std::vector<Meta> meta;
        std::deque<PacketData> packets;
        benchmark::DoNotOptimize(db.readSession(id, 0, session, meta, packets));
    };
    auto readSequential = [&] {
        for (std::uint64_t i = 0; i < BATCH; ++i)
            readOne(1 + sequential++ % SESSIONS);
    };
    bool const randomIds = state.range(0) != 0;
    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::Wall);
    for (auto _ : state) {
        if (!randomIds) {
            readSequential();
        } else {
            timer.project([&] {
                for (std::uint64_t i = 0; i < BATCH; ++i)
                    readOne(1 + random() % SESSIONS);
                return BATCH;
            });
            timer.reference(state, [&] {
                readSequential();
                return BATCH;
            });
        }
        reads += BATCH;
    }
    db.close();
    state.SetItemsProcessed(static_cast<std::int64_t>(reads));
    if (randomIds)
        timer.report(state, "sessions_per_second");
}
BENCHMARK(BM_WholeSessionRead)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
