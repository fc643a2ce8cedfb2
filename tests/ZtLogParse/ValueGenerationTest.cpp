// Match results and the functions of a message: arguments read from the match, failing functions
// recorded while the others run, results delivered after the captured values, each value once.

#include "../../fuzz/HeaderScan.h"

#include "ZtLogParse/HeaderGroup.h"

#include "ZtLogParse/EventTimeFunction.h"
#include "ZtLogParse/MatchResults.h"
#include "ZtLogParse/ScanPattern.h"
#include "ZtLogParse/VariableCallback.h"
#include "ZtLogParse/VariableDefinition.h"

#include "support/PrefixFormat.h"

#include "ZtCore/Exception.h"
#include "ZtUtils/Values/Variant.h"

#include <gtest/gtest.h>

namespace zt::lumivane {
namespace {

// Every value the callback receives, as "key=text" in order.
class GenerationRecorder : public VariableCallback {
public:
    void operator()(VariableType const& v, CharRange value, CharRange) override { add(v, std::string(value.begin(), value.end())); }
    void operator()(VariableType const& v, std::string const& value) override { add(v, value); }
    void operator()(VariableType const& v, long value) override { add(v, std::to_string(value)); }
    void operator()(VariableType const& v, Variant const& value, CharRange) override { add(v, as<std::string>(value)); }
    void operator()(ScannerType, CharRange) override {}

    std::vector<std::string> values;

private:
    void add(VariableType const& v, std::string const& text) { values.push_back(v.name + "=" + text); }
};

// A variable table that knows every name it is asked for.
class AllVariables : public VariableMapBase {
public:
    VariableType const* find(std::string const& name) const override
    {
        auto [it, added] = _known.try_emplace(name);
        if (added) {
            it->second.name = name;
            it->second.key = name;
            it->second.format = ztText;
        }
        return &it->second;
    }
    bool setHandles(MetaRegistrationCallback const&) override { return true; }

private:
    mutable std::map<std::string, VariableType> _known;
};

// Fails always, or yields its first argument's text.
class GenerationProbe : public AssignmentFunction {
public:
    GenerationProbe(std::string lhs, std::string name, ArgList args, bool fail)
        : AssignmentFunction(std::move(lhs), std::move(name), std::move(args)), _fail(fail)
    {
    }
    void invoke(ResultType& result, ArgFunctors const& args) const override
    {
        if (_fail)
            ThrowException(LogicError("probe failed", "", 0), __PRETTY_FUNCTION__, __LINE__);
        auto const text = getCharRangeFromArg(args.front()());
        result = std::string(text.begin(), text.end());
    }

private:
    bool _fail;
};

class NoHeader : public FunctionArgCallbacks {
public:
    explicit NoHeader(MatchResults& results) : _results(results) {}
    Function::ArgVariant getFieldVariable(std::string const& name) override { return _results.getVariableByName(name); }
    Function::ArgVariant getMessageVariable(std::uint16_t node) override { return _results.getVariableByIndex(node); }
    TZVariant const& timezone() const override { return _zone; }

private:
    MatchResults& _results;
    TZVariant _zone;
};

MatchNode variableNode(std::string const& name, char const* value, std::size_t index)
{
    MatchNode node;
    node.type = Pattern::Node::VARIABLE;
    node.index = index;
    static std::deque<std::string> names;
    auto const& stored = names.emplace_back(name);
    node.name = StringRange(stored.begin(), stored.end());
    node.range = CharRange(value, value + std::strlen(value));
    return node;
}

TEST(ValueGeneration, FailingFunctionsAreListedWhileTheRestRun)
{
    AllVariables variables;
    ParseFile const file("dev", "", "dev", &variables, false, "");
    fuzz::FixtureDefinition definition(&file, "m", "<user>", false);
    auto& content = *definition.contentMutable();
    auto add = [&](std::string lhs, std::string name, bool fail) {
        Forced forced;
        forced.name = lhs;
        forced.function = std::make_shared<GenerationProbe>(lhs, name, Function::ArgList{definition.contentVariable("user")}, fail);
        content.functors.push_back(forced);
    };
    add("first", "A", true);
    add("second", "COPY", false);
    add("third", "B", true);
    add("when", EventTimeFunction::_sName, true);
    ScanPattern const pattern(0, 1, &definition, content, MessageDefinition::UNSTRUCTURED);

    MatchResults results;
    results.setPatternMatch(pattern, CharRange());
    results.push_back(variableNode("user", "  alice  ", 0));
    NoHeader callbacks(results);
    GenerationRecorder recorder;
    PatternState::FunctorErrors errors;
    results.generateValues(callbacks, recorder, errors);
    EXPECT_EQ(errors.failed, "A,B");
    EXPECT_EQ(errors.eventTimes, (std::map<std::string, bool>{{"when", false}}));
    EXPECT_TRUE(errors.hasError());
    // Captured values first, then the results; failed functions leave their empty text.
    EXPECT_EQ(recorder.values, (std::vector<std::string>{"user=alice", "first=", "second=alice", "third=", "when="}));
}

TEST(ValueGeneration, NumbersReadAsTextStayValid)
{
    MatchResults results;
    std::vector<CharRange> texts;
    for (std::int64_t i = 0; i < 200; ++i) {
        MatchNode node = variableNode("n" + std::to_string(i), "", static_cast<std::size_t>(i));
        node.kind = MatchNode::INTEGER;
        node.integer = -i;
        results.push_back(node);
    }
    for (std::uint16_t i = 0; i < 200; ++i)
        texts.push_back(std::get<CharRange>(results.getVariableByIndex(i)));
    // Earlier texts are not moved by later ones (short texts live inside their string objects).
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(std::string(texts[i].begin(), texts[i].end()), std::to_string(-static_cast<std::int64_t>(i)));
}

TEST(ValueGeneration, NestedResultsDeliverEachValueOnce)
{
    AllVariables variables;
    ParseFile const file("dev", "", "dev", &variables, false, "");
    fuzz::FixtureDefinition outer(&file, "m", "<raw>", false);
    fuzz::FixtureDefinition inner(&file, "n", "<user>", false);
    ScanPattern const innerPattern(0, 1, &inner, inner.content(), MessageDefinition::UNSTRUCTURED);
    auto nested = std::make_shared<MatchResults>();
    nested->setPatternMatch(innerPattern, CharRange());
    nested->push_back(variableNode("user", "bob", 0));
    nested->setEmbeddedContent(std::make_shared<UDSMessage>());

    class Transform : public AssignmentFunction {
    public:
        explicit Transform(MatchResultsPtr nested) : AssignmentFunction("parsed", "UNSTRUCTURED"), _nested(std::move(nested)) {}
        void invoke(ResultType& result, ArgFunctors const&) const override { result = _nested; }
        MatchResultsPtr _nested;
    };
    Forced forced;
    forced.name = "parsed";
    forced.function = std::make_shared<Transform>(nested);
    outer.contentMutable()->functors.push_back(forced);
    ScanPattern const outerPattern(0, 1, &outer, outer.content(), MessageDefinition::UNSTRUCTURED);
    MatchResults results;
    results.setPatternMatch(outerPattern, CharRange());
    NoHeader callbacks(results);
    GenerationRecorder recorder;
    PatternState::FunctorErrors errors;
    results.generateValues(callbacks, recorder, errors);
    EXPECT_EQ(recorder.values, (std::vector<std::string>{"user=bob"}));
}

TEST(MatchResults, AlternativesRollBack)
{
    MatchResults results;
    results.push_back(MatchNode());
    results.beginMatchOption();
    results.push_back(MatchNode());
    results.push_back(MatchNode());
    results.typeCaptures()->emplace_back();
    results.rollbackMatchOption();
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(results.typeCaptures()->empty());
}

// Variables with table indexes, as the header's variable type ids name them.
class IndexedVariables : public VariableMapBase {
public:
    explicit IndexedVariables(std::vector<std::string> const& names)
    {
        for (auto const& name : names) {
            auto& record = _variables[name];
            record.name = record.key = name;
            assignArray(record);
        }
    }
    VariableType const* find(std::string const& name) const override
    {
        auto const found = _variables.find(name);
        return found == _variables.end() ? nullptr : &found->second;
    }
    using VariableMapBase::find;
    bool setHandles(MetaRegistrationCallback const&) override { return true; }
};

TEST(ValueGeneration, HeaderVariablesInPositionOrder)
{
    IndexedVariables variables({"host", "messageid", "pid"});
    auto devices = fuzz::syslogDevices();
    for (auto& device : devices)
        device.variables = &variables;
    fuzz::HeaderFixture const fixture(devices);
    fuzz::HeaderLiteralScanner const scanner(fixture.shared->getTokens());
    HeaderGroup group;
    group.initialize(fixture.shared);
    std::string const event = "<13>Dec 17 13:15:37 vm kernel[42]: eth0: link up";
    scanner.scan(group, fixture.groups, CharRange(event.data(), event.data() + event.size()));
    group.sortMatch();
    ASSERT_FALSE(group.matches().empty());
    auto const& winner = group.matches().front();
    MatchResults message;
    TZVariant const zone;
    MatchResolutionState resolution(winner.state, winner.path, group.getData(), message, CharRange(), zone);
    GenerationRecorder recorder;
    PatternState::FunctorErrors errors;
    winner.state->generateValues(resolution, recorder, errors);
    EXPECT_EQ(recorder.values, (std::vector<std::string>{"host=vm", "messageid=kernel", "pid=42"}));
    EXPECT_FALSE(errors.hasError());
}

// A device that types its header variable "host": only addresses fit, and the address is filed
// under "ipaddr" too. A header whose typed variable does not fit matches neither lexically nor
// directed; the winner's typed captures reach the callback after its variables.
TEST(ValueGeneration, TypedHeaderVariables)
{
    IndexedVariables variables({"host", "messageid", "pid", "ipaddr"});
    auto address = test::prefix("10.");
    address->registerVariableCapture(0, variables.find("ipaddr"));
    auto devices = fuzz::syslogDevices();
    for (auto& device : devices)
        device.variables = &variables;
    devices[0].typed = {{"host", address}};
    fuzz::HeaderFixture const fixture(devices);
    fuzz::HeaderLiteralScanner const scanner(fixture.shared->getTokens());
    HeaderGroup group;
    group.initialize(fixture.shared);

    struct Case {
        char const* name;
        std::string event;
        std::vector<std::string> values; // empty: the typed device does not match
    };
    Case const cases[] = {
        {"address fits", "<13>Dec 17 13:15:37 10.0.0.1 kernel[42]: up",
         {"host=10.0.0.1", "messageid=kernel", "pid=42", "ipaddr=10.0.0.1"}},
        {"padded address fits", "<13>Dec 17 13:15:37   10.0.0.2   kernel[42]: up",
         {"host=10.0.0.2", "messageid=kernel", "pid=42", "ipaddr=10.0.0.2"}},
        {"name does not fit", "<13>Dec 17 13:15:37 vm kernel[42]: up", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CharRange const event(c.event.data(), c.event.data() + c.event.size());
        scanner.scan(group, fixture.groups, event);
        group.sortMatch();
        std::string name;
        // As the engine does: the best match whose typed variables fit wins.
        HeaderGroup::Match const* winner = nullptr;
        for (auto const& match : group.matches())
            if (!winner && match.state->validateVarTypes(match.path, group.getData()))
                winner = &match;
        bool const lexicalMatch = winner && winner->definition()->deviceName() == "bsdsys";
        EXPECT_EQ(lexicalMatch, !c.values.empty());
        if (lexicalMatch) {
            MatchResults message;
            TZVariant const zone;
            MatchResolutionState resolution(winner->state, winner->path, group.getData(), message, CharRange(), zone);
            GenerationRecorder recorder;
            PatternState::FunctorErrors errors;
            winner->state->generateValues(resolution, recorder, errors);
            EXPECT_EQ(recorder.values, c.values);
        }
        group.resetHeaderState();
        group.setData(event);
        EXPECT_EQ(group.findDeviceMatch(fixture.groups, Ranges::makeCharRange(devices[0].name), false, name, TZVariant())
                      .matched(),
                  !c.values.empty());
    }
}

} // namespace
} // namespace zt::lumivane
