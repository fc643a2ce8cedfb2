// Rate of meta insertion through the parser manager: one session's parse in which a parser adds
// 200 short text values, scrubbed and placed in the session's meta pages. The reference builds
// the same items as whole meta records and copies them into the same pages.

#include "BenchRatio.h"

#include "ZtData/Language/Language.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/SessionData.h"
#include "ZtParse/Parser.h"
#include "ZtParse/ParserManager.h"
#include "ZtParse/ParserManagerFactories.h"
#include "ZtUtils/Threads/MemPageCollection.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int ITEMS = 200;

std::vector<std::string> values()
{
    std::vector<std::string> out;
    for (int i = 0; i < ITEMS; ++i) {
        out.push_back(" user" + std::to_string(i) + "@example.org\r\n");
    }
    return out;
}

class Adder : public zt::PreSessionParser {
public:
    explicit Adder(std::vector<std::string> const& values) : _values(values) {}
    std::string getName() const override { return "adder"; }
    std::string getDescription() override { return "adder"; }
    void init(zt::ParserManager* manager) override
    {
        PreSessionParser::init(manager);
        _handle = manager->registerMeta("email", ztText, this);
    }
    void parse(zt::SessionData const&) override
    {
        for (auto const& value : _values) {
            _manager->addMeta(_handle, value);
        }
    }

private:
    std::vector<std::string> const& _values;
    uint32_t _handle = 0;
};

struct Pages {
    Pages()
    {
        zt::MemPages::Config::Flags flags;
        flags.alignment = 8;
        pool = manager.addVarSizedPool(8, 65536, flags, zt::MemPages::HeapPages, "bench_meta", 64, false, false);
        manager.addPipeline(pool, "empty", "", 0);
        manager.addPipeline(pool, "parsed", "", 0);
        manager.reset();
    }
    zt::MemPageCollectionV<zt::Meta> collection()
    {
        zt::MemPageCollectionV<zt::Meta> metas(manager, pool, 0, 0, 0, 0);
        zt::MemPage* first = manager.get(pool, 0, 0, 0);
        first->clear();
        metas.append(first);
        return metas;
    }
    zt::PipelinePoolManager manager;
    uint32_t pool = 0;
};

void MetaInsert(benchmark::State& state)
{
    auto const texts = values();
    zt::Language language;
    zt::ParserManager manager("/nonexistent", 1);
    manager.setCaptureMode(zt::ParserManager::CAPTURE_CUSTOM);
    manager.setLanguage(&language);
    manager.setDid("bench");
    auto factories = std::make_shared<zt::ParserManagerFactories>(zt::StringParams(), "/nonexistent",
                                                                  zt::lumivane::LogParseParams(), nullptr, 1);
    factories->parserMakers.push_back([&] { return std::make_unique<Adder>(texts); });
    manager.reload(factories, true);
    Pages pages;
    zt::SessionData session;
    session.id = 1;
    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::ThreadCpu);
    for (auto _ : state) {
        timer.project([&] {
            auto metas = pages.collection();
            return manager.parse(session, metas);
        });
        timer.reference(state, [&] {
            auto metas = pages.collection();
            zt::Variant value;
            for (auto const& text : texts) {
                value.setText(text.substr(1, text.size() - 3));
                zt::Meta const meta(0, "email", session.id, value, 0);
                metas.push_back(meta, zt::MetaMemorySize(meta), true);
            }
            return metas.size();
        });
    }
    timer.report(state, "items/s");
}

} // namespace

BENCHMARK(MetaInsert);
