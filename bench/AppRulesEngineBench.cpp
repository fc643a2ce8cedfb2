// Sessions per second through the application rules of one parser manager: each session's typed
// meta goes into the token table and the rules decide its actions and its keep/filter/truncate
// word, with 10 and 100 rules. Beside it runs a reference: the same conditions written by hand as
// std::string comparisons over an unordered_map of the session's meta texts, with the same
// evaluation order and the same stop at the first deciding rule. Both sides must agree on every
// session before anything is timed.

#include "BenchRatio.h"

#include "ZtData/Language/Language.h"
#include "ZtData/Records/SessionData.h"
#include "ZtData/Rules/PacketRuleHelp.h"
#include "ZtData/Rules/TokenValues.h"
#include "ZtParse/AppRulesEngine.h"
#include "ZtParse/MetaCallbackOptions.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Flags = std::pair<std::uint32_t, std::uint32_t>; // actions, record flags

constexpr int SESSIONS = 1000;

// Conditions of the reference: one or two tests joined by "and" or "or".
enum class Op { Equal, Begins, Ends, Number };

struct Test {
    std::string key;
    Op op;
    std::string text;
};

struct ReferenceRule {
    std::vector<Test> tests;
    bool any = false; // "or" rather than "and"
    std::uint64_t flags = 0;
};

/// Rule i of the set, as a definition for the engine and as hand-written tests.
std::pair<std::string, ReferenceRule> makeRule(int i)
{
    std::string const n = std::to_string(i);
    switch (i % 4) {
    case 0:
        return {"name=r" + n + " rule=\"device.type='dev" + n + "' && port=" + std::to_string(1000 + i) +
                    "\" alert=alert",
                {{{"device.type", Op::Equal, "dev" + n}, {"port", Op::Number, std::to_string(1000 + i)}},
                 false,
                 zt::PacketRuleHelp::ALERT}};
    case 1:
        return {"name=r" + n + " rule=\"user begins 'adm" + n + "'\" notify",
                {{{"user", Op::Begins, "adm" + n}}, false, zt::PacketRuleHelp::NOTIFY}};
    case 2:
        return {"name=r" + n + " rule=\"action='deny" + n + "' || host ends '.site" + n + "'\" alert=alert",
                {{{"action", Op::Equal, "deny" + n}, {"host", Op::Ends, ".site" + n}}, true, zt::PacketRuleHelp::ALERT}};
    default:
        return {"name=r" + n + " rule=\"port=" + std::to_string(2000 + i) + " && device.type='dev" + n +
                    "'\" truncate=100",
                {{{"port", Op::Number, std::to_string(2000 + i)}, {"device.type", Op::Equal, "dev" + n}},
                 false,
                 zt::PacketRuleHelp::TRUNCATE | zt::PacketRuleHelp::TRUNCATE_SIZE}};
    }
}

struct Meta {
    char const* key;
    std::string text;
};

/// Session s's meta: five keys whose values hit some rule of the set now and then.
std::vector<Meta> makeSession(int s, int rules)
{
    int const r = s % (rules + rules / 2); // a third of the sessions match nothing
    std::string const n = std::to_string(r);
    int const port = (r % 4 == 3 ? 2000 : 1000) + r;
    return {{"device.type", "dev" + n},
            {"port", std::to_string(s % 3 == 0 ? port : 80)},
            {"user", (s % 2 == 0 ? "adm" : "usr") + n + "x"},
            {"action", s % 5 == 0 ? "deny" + n : "allow"},
            {"host", "www.site" + std::to_string(s % 7 == 0 ? r : r + 1)}};
}

class Reference {
public:
    explicit Reference(std::vector<ReferenceRule> rules) : _rules(std::move(rules)) {}

    Flags run(std::vector<Meta> const& meta, std::uint32_t& emitted)
    {
        _values.clear();
        for (Meta const& item : meta)
            _values[item.key].push_back(item.text);
        Flags flags{0, 0};
        for (ReferenceRule const& rule : _rules) {
            bool hit = !rule.any;
            for (Test const& test : rule.tests) {
                bool const one = holds(test);
                hit = rule.any ? hit || one : hit && one;
            }
            if (!hit)
                continue;
            if ((rule.flags & zt::PacketRuleHelp::ALERT) != 0)
                ++emitted;
            if ((rule.flags & zt::PacketRuleHelp::NOTIFY) != 0) {
                ++emitted;
                flags.first |= zt::PacketRuleHelp::NOTIFY;
            }
            std::uint32_t const decision = std::uint32_t(rule.flags & zt::PacketRuleHelp::DISPOSITION);
            if (decision != 0) {
                flags.second = (flags.second & ~std::uint32_t(zt::PacketRuleHelp::DISPOSITION)) | decision;
                break;
            }
        }
        return flags;
    }

private:
    bool holds(Test const& test) const
    {
        auto const found = _values.find(test.key);
        if (found == _values.end())
            return false;
        for (std::string const& value : found->second) {
            std::string_view const v = value;
            switch (test.op) {
            case Op::Equal:
            case Op::Number:
                if (v == test.text)
                    return true;
                break;
            case Op::Begins:
                if (v.substr(0, test.text.size()) == test.text)
                    return true;
                break;
            case Op::Ends:
                if (v.size() >= test.text.size() && v.substr(v.size() - test.text.size()) == test.text)
                    return true;
                break;
            }
        }
        return false;
    }

    std::vector<ReferenceRule> _rules;
    std::unordered_map<std::string, std::vector<std::string>> _values;
};

struct Setup {
    zt::Language language;
    zt::TokenValues values;
    zt::AppRulesEngine engine;
    zt::SessionData session;
    std::vector<std::vector<Meta>> texts;
    std::vector<std::vector<std::pair<std::uint32_t, zt::Variant>>> typed;
    std::vector<ReferenceRule> referenceRules;
    std::uint32_t emitted = 0;

    explicit Setup(int rules)
    {
        std::pair<char const*, ZtVariantFormat> const keys[] = {
            {"device.type", ztText}, {"port", ztUInt16}, {"user", ztText}, {"action", ztText}, {"host", ztText}};
        for (auto const& [name, format] : keys)
            language.addToken(zt::LanguageKey(name), format, "", zt::LanguageToken::IndexValues, 0, 0, 0, 0, 0,
                              zt::LanguageToken::none, 1.0, 256);
        zt::AppRulesEngine::RuleList list;
        for (int i = 0; i < rules; ++i) {
            auto [definition, reference] = makeRule(i);
            list.emplace_back(i, definition);
            referenceRules.push_back(std::move(reference));
        }
        engine.setAppRules(list, &language);
        engine.setMetaOutputHandler([this](zt::PacketRuleHelp const&, zt::MetaCallbackOptions const&) { ++emitted; });
        values.reset(language, 5);
        for (int s = 0; s < SESSIONS; ++s) {
            texts.push_back(makeSession(s, rules));
            auto& items = typed.emplace_back();
            for (Meta const& item : texts.back()) {
                auto const token = language.getToken(zt::LanguageKey(item.key));
                items.emplace_back(token->id(), zt::Variant(item.text, token->format()));
            }
        }
        session.zeroize();
    }

    Flags run(int s)
    {
        values.clear();
        for (auto const& [id, value] : typed[s])
            values.add(id, value);
        session.flags = 0;
        session.flagsNoSave = 0;
        return engine.runAppRules(session, &values);
    }
};

void run(benchmark::State& state)
{
    Setup setup(static_cast<int>(state.range(0)));
    Reference reference(setup.referenceRules);
    std::uint32_t referenceEmitted = 0;
    int decided = 0;
    for (int s = 0; s < SESSIONS; ++s) {
        Flags const project = setup.run(s);
        if (project != reference.run(setup.texts[s], referenceEmitted) || setup.emitted != referenceEmitted) {
            state.SkipWithError(("the reference disagrees on session " + std::to_string(s)).c_str());
            return;
        }
        decided += project.second != 0;
    }
    double const matched = double(referenceEmitted) / double(SESSIONS);

    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::ThreadCpu);
    for (auto _ : state) {
        timer.project([&] {
            for (int s = 0; s < SESSIONS; ++s)
                benchmark::DoNotOptimize(setup.run(s));
            return SESSIONS;
        });
        timer.reference(state, [&] {
            for (int s = 0; s < SESSIONS; ++s)
                benchmark::DoNotOptimize(reference.run(setup.texts[s], referenceEmitted));
            return SESSIONS;
        });
    }
    timer.report(state, "sessions/s");
    state.counters["rules"] = static_cast<double>(state.range(0));
    state.counters["matched_per_session"] = matched;
    state.counters["decided"] = decided;
}

BENCHMARK(run)->Name("AppRules")->Arg(10)->Arg(100);

} // namespace
