// Sessions per second through a 100-rule engine: the session's values are added to a masked token
// table and matched for the first rule, for every rule, and for a session no rule matches.

#include "ZtData/Language/Language.h"
#include "ZtData/Rules/RulesEngine.h"
#include "ZtData/Rules/TokenValues.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Setup {
    zt::Language language;
    zt::RulesEngine engine;
    zt::TokenValues values;

    Setup()
    {
        std::pair<char const*, ZtVariantFormat> const keys[] = {
            {"ip.src", ztIPv4},  {"ip.dst", ztIPv4}, {"port", ztUInt16},   {"service", ztUInt8},
            {"size", ztUInt32}, {"host", ztText},   {"client", ztText},   {"time", ztTimeT},
            {"score", ztFloat64},
        };
        for (auto const& [name, format] : keys)
            language.addToken(zt::LanguageKey(name), format, "", zt::LanguageToken::IndexValues, 0, 0, 0, 0, 0,
                              zt::LanguageToken::none, 1.0, 256);
        // A mix of the shapes rule authors write: lists, CIDR blocks, spans, text tests, and/or trees.
        zt::Language const& fixed = language;
        for (uint32_t i = 0; i < 100; ++i) {
            std::string text;
            switch (i % 5) {
            case 0:
                text = "port = " + std::to_string(1000 + i) + "," + std::to_string(2000 + i) + " && ip.src = 10." +
                       std::to_string(i) + ".0.0/16";
                break;
            case 1:
                text = "host contains 'site" + std::to_string(i) + "' || client begins 'agent" + std::to_string(i) + "'";
                break;
            case 2:
                text = "size = " + std::to_string(i * 10) + "-" + std::to_string(i * 10 + 5) + " && service != 17";
                break;
            case 3:
                text = "(ip.dst = 192.168." + std::to_string(i) + ".0/24 || time > " + std::to_string(2000000000 + i) +
                       ") && score < " + std::to_string(i) + ".5";
                break;
            default:
                text = "host ends '.example" + std::to_string(i) + "' && not(port = 80)";
                break;
            }
            engine.addRule(fixed, i + 1, i, text, 0, "");
        }
        values.reset(language, 5);
        engine.maskTokenValues(values);
    }

    uint32_t id(char const* name) const { return language.getToken(zt::LanguageKey(name))->id(); }
};

struct Session {
    std::vector<std::pair<uint32_t, zt::Variant>> values;

    Session(Setup const& setup, bool matching)
    {
        auto add = [&](char const* key, char const* text) {
            uint32_t const id = setup.id(key);
            values.emplace_back(id, zt::Variant(std::string(text), setup.language.getToken(id)->format()));
        };
        add("ip.src", matching ? "10.95.3.4" : "172.16.3.4");
        add("ip.dst", "8.8.8.8");
        add("port", "53");
        add("port", "443");
        add("service", "17");
        add("size", matching ? "983" : "99999");
        add("host", "www.example.org");
        add("client", "curl/8.0");
        add("time", "1700000000");
        add("score", "42.0");
    }

    void fill(zt::TokenValues& table) const
    {
        table.clear();
        for (auto const& [id, value] : values)
            table.add(id, value);
    }
};

void run(benchmark::State& state, bool matching, bool firstOnly)
{
    Setup setup;
    Session const session(setup, matching);
    for (auto _ : state) {
        session.fill(setup.values);
        benchmark::DoNotOptimize(setup.engine.match(setup.values, firstOnly));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["rules"] = static_cast<double>(setup.engine.ruleCount());
}

void FirstMatch(benchmark::State& state)
{
    run(state, true, true);
}
BENCHMARK(FirstMatch);

void AllMatches(benchmark::State& state)
{
    run(state, true, false);
}
BENCHMARK(AllMatches);

void NoMatch(benchmark::State& state)
{
    run(state, false, false);
}
BENCHMARK(NoMatch);

} // namespace
