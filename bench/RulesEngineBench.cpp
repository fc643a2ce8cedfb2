// Sessions per second through a 100-rule engine: the session's values are added to a masked token
// table and matched for the first rule, for every rule, and for a session no rule matches. Beside
// it runs a reference: a plain AST interpreter over the same rules (bounds as doubles, texts
// lower-cased) reading the same token table.

#include "BenchRatio.h"

#include "ZtData/Language/Language.h"
#include "ZtData/Rules/RulesEngine.h"
#include "ZtData/Rules/TokenValues.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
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

namespace reference {

struct Bound {
    double low;
    double high;
    std::string text; // lower-cased
};

struct Node {
    zt::RuleEnums::CriteriaType type;
    int left = -1;
    int right = -1;
    uint32_t key = 0;
    zt::RuleEnums::CompareType op = zt::RuleEnums::Undefined;
    std::vector<Bound> bounds;
};

double number(zt::Variant const& v)
{
    switch (v.format()) {
    case ztInt8:
        return v.getInt8();
    case ztUInt8:
        return v.getUInt8();
    case ztInt16:
        return v.getInt16();
    case ztUInt16:
        return v.getUInt16();
    case ztInt32:
        return v.getInt32();
    case ztUInt32:
    case ztIPv4:
        return v.getUInt32();
    case ztInt64:
        return static_cast<double>(v.getInt64());
    case ztUInt64:
        return static_cast<double>(v.getUInt64());
    case ztTimeT:
        return static_cast<double>(v.getTime());
    case ztFloat32:
        return v.getFloat32();
    case ztFloat64:
        return v.getFloat64();
    case ztLowerBound:
        return -std::numeric_limits<double>::infinity();
    case ztUpperBound:
        return std::numeric_limits<double>::infinity();
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}

std::string_view text(zt::Variant const& v)
{
    return {reinterpret_cast<char const*>(v.cbegin()), v.size()};
}

char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool equalFolded(std::string_view value, std::size_t at, std::string_view pattern)
{
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (fold(value[at + i]) != pattern[i])
            return false;
    return true;
}

bool test(Node const& leaf, zt::Variant const& value)
{
    for (Bound const& bound : leaf.bounds) {
        switch (leaf.op) {
        case zt::RuleEnums::Equal:
        case zt::RuleEnums::NotEqual: {
            double const x = number(value);
            if (bound.low <= x && x <= bound.high)
                return true;
            break;
        }
        case zt::RuleEnums::Greater:
            if (number(value) > bound.high)
                return true;
            break;
        case zt::RuleEnums::Less:
            if (number(value) < bound.low)
                return true;
            break;
        case zt::RuleEnums::Contains: {
            std::string_view const v = text(value);
            for (std::size_t at = 0; at + bound.text.size() <= v.size(); ++at)
                if (equalFolded(v, at, bound.text))
                    return true;
            break;
        }
        case zt::RuleEnums::Begins:
            if (text(value).size() >= bound.text.size() && equalFolded(text(value), 0, bound.text))
                return true;
            break;
        case zt::RuleEnums::Ends: {
            std::string_view const v = text(value);
            if (v.size() >= bound.text.size() && equalFolded(v, v.size() - bound.text.size(), bound.text))
                return true;
            break;
        }
        default:
            break;
        }
    }
    return false;
}

class Interpreter {
public:
    // One tree per rule, in the engine's order; only the shapes the benchmark's rules use.
    explicit Interpreter(zt::RulesEngine const& engine)
    {
        for (unsigned i = 0; i < engine.ruleCount(); ++i) {
            std::vector<int> stack;
            for (zt::RuleCriteria const& entry : engine.ruleAt(i).getCriteria()) {
                Node node;
                node.type = entry.type();
                if (entry.type() == zt::RuleEnums::Criterion) {
                    node.key = entry.lhs().ids().front();
                    node.op = entry.getOperator();
                    for (zt::Range const& range : entry.getRanges()) {
                        Bound bound{number(range.start()), number(range.stop()), {}};
                        if (range.start().format() == ztText) {
                            bound.text = std::string(text(range.start()));
                            for (char& c : bound.text)
                                c = fold(c);
                        }
                        node.bounds.push_back(std::move(bound));
                    }
                } else if (entry.type() == zt::RuleEnums::Not) {
                    node.left = stack.back();
                    stack.pop_back();
                } else {
                    node.right = stack.back();
                    stack.pop_back();
                    node.left = stack.back();
                    stack.pop_back();
                }
                _nodes.push_back(std::move(node));
                stack.push_back(static_cast<int>(_nodes.size() - 1));
            }
            _roots.push_back(stack.back());
        }
    }

    bool matches(unsigned rule, zt::TokenValues const& values) const { return eval(_roots[rule], values); }

    // The first matching rule's position (or -1); unless firstOnly every rule is evaluated.
    int match(zt::TokenValues const& values, bool firstOnly) const
    {
        int first = -1;
        for (unsigned i = 0; i < _roots.size(); ++i) {
            if (eval(_roots[i], values)) {
                if (first < 0)
                    first = static_cast<int>(i);
                if (firstOnly)
                    break;
            }
        }
        return first;
    }

private:
    bool eval(int index, zt::TokenValues const& values) const
    {
        Node const& node = _nodes[static_cast<std::size_t>(index)];
        switch (node.type) {
        case zt::RuleEnums::And:
            return eval(node.left, values) && eval(node.right, values);
        case zt::RuleEnums::Or:
            return eval(node.left, values) || eval(node.right, values);
        case zt::RuleEnums::Not:
            return !eval(node.left, values);
        default: {
            bool hit = false;
            for (zt::Variant const* value : values.getValues(node.key))
                if ((hit = test(node, *value)))
                    break;
            return node.op == zt::RuleEnums::NotEqual ? !hit : hit;
        }
        }
    }

    std::vector<Node> _nodes;
    std::vector<int> _roots;
};

} // namespace reference

void run(benchmark::State& state, bool matching, bool firstOnly)
{
    Setup setup;
    Session const session(setup, matching);
    reference::Interpreter const interpreter(setup.engine);
    session.fill(setup.values);
    for (unsigned i = 0; i < setup.engine.ruleCount(); ++i)
        if (interpreter.matches(i, setup.values) != setup.engine.ruleAt(i).match(setup.values))
            state.SkipWithError("the reference disagrees");

    constexpr int sessions = 100;
    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::ThreadCpu);
    for (auto _ : state) {
        timer.project([&] {
            for (int i = 0; i < sessions; ++i) {
                session.fill(setup.values);
                benchmark::DoNotOptimize(setup.engine.match(setup.values, firstOnly));
            }
            return sessions;
        });
        timer.reference([&] {
            for (int i = 0; i < sessions; ++i) {
                session.fill(setup.values);
                benchmark::DoNotOptimize(interpreter.match(setup.values, firstOnly));
            }
            return sessions;
        });
    }
    timer.report(state, "sessions/s");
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
