// The parse engine's meta scrubber: screening, per-event limits, typing with fall-backs and the
// engine's own variables.

#include "ZtLogParse/MetaScrubber.h"

#include "ZtCore/Exception.h"
#include "ZtUtils/Values/Variant.h"
#include "support/ExpectError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt::lumivane {
namespace {

/// Records what reaches the log parser as "key=value" texts.
struct Parent : MetaVariableCallbacks {
    void operator()(VariableType const& v, CharRange value, CharRange) override
    {
        out.push_back(v.key + "=" + std::string(value.begin(), value.end()));
    }
    void operator()(VariableType const& v, std::string const& value) override { out.push_back(v.key + "=" + value); }
    void operator()(VariableType const& v, Variant const& value, CharRange) override
    {
        std::string text;
        Variant::getValueText(value.format(), value.size(), value.value, text);
        out.push_back(v.key + "=" + text + "/" + Variant::getFormatText(value.format()));
    }
    std::vector<std::string> out;
};

struct ScanState : ScanStateCallbacks {
    bool consumeParsedRange(CharRange const& range) override
    {
        parsed.emplace_back(range.begin(), range.end());
        return true;
    }
    void requestPostSessionScan(ScannerType, CharRange const& range) override
    {
        requested.emplace_back(range.begin(), range.end());
    }
    std::vector<std::string> parsed;
    std::vector<std::string> requested;
};

char const* const REQUIRED[] = {"time",        "size",      "did",          "medium",      "device.disc",
                                "device.disc.type", "device.type", "header.id", "parse.error", "msg.vid",
                                "device.host", "device.ip", "device.ipv6",  "forward.ip",  "forward.ipv6"};

class MetaScrubberTest : public ::testing::Test {
protected:
    MetaScrubberTest()
    {
        for (char const* key : REQUIRED) {
            add(key, "Text");
        }
        add("event.cat", "UInt32");
        add("count", "UInt32");
        add("elapsed", "UInt16", "Duration");
        add("tiny", "UInt8", "Duration");
        add("word", "Text", "None", "-|n/a");
        add("open", "Text", "None", "", "true");
        _state = std::make_shared<ScanState>();
        _scrubber.setMetaCallbacks(&_parent);
        _scrubber.setSharedState(_state);
        _scrubber.setVariables(&_mapped);
    }

    VariableType const& add(char const* key, char const* format, char const* flags = "None",
                            char const* nullTokens = "", char const* tokenize = "")
    {
        VariableType record;
        VariableMapBase::init(record, key, key, "", flags, format, nullTokens, tokenize);
        return *_table.find(size_t(_table.addVariable(record)));
    }
    VariableType const& var(char const* key) { return *_table.find(std::string(key)); }
    void resolve() { _mapped.resolve(_table, _scrubber); }
    void text(char const* key, std::string const& value, std::string const& context = "ctx")
    {
        _scrubber(var(key), CharRange(value.data(), value.data() + value.size()),
                  CharRange(context.data(), context.data() + context.size()));
    }

    KestrovaneVariables _table;
    ParseEngine::MappedVariables _mapped;
    ParseEngine::MetaScrubber _scrubber;
    Parent _parent;
    std::shared_ptr<ScanState> _state;
};

TEST_F(MetaScrubberTest, ScreeningAndParsedRanges)
{
    resolve();
    text("word", "  hello  ");
    text("word", " \t ");  // blank: dropped
    text("word", "n/a");   // a null token: dropped
    text("open", "kept", "open text");
    EXPECT_EQ(_parent.out, (std::vector<std::string>{"word=hello", "open=kept"}));
    // Only the variable that is not open to the scanners marks its text as parsed.
    EXPECT_EQ(_state->parsed, (std::vector<std::string>{"ctx"}));
}

TEST_F(MetaScrubberTest, PerEventLimits)
{
    resolve();
    for (int event = 0; event < 2; ++event) {
        _parent.out.clear();
        _scrubber.resetSingletons();
        text("event.cat", "7");
        text("event.cat", "8");
        text("time", "1700000000"); // the content can never set the engine's own time
        EXPECT_EQ(_parent.out, (std::vector<std::string>{"event.cat=7/UInt32"})) << "event " << event;
    }
    // A null token still uses up the variable's one value.
    _scrubber.addSingletonEntry(var("word").index, 1);
    _parent.out.clear();
    text("word", "-");
    text("word", "late");
    EXPECT_TRUE(_parent.out.empty());
}

TEST_F(MetaScrubberTest, TypingFallsBackAndRecordsErrors)
{
    resolve();
    struct Case {
        char const* key;
        char const* value;
        char const* meta;
    };
    Case const cases[] = {
        {"count", "42", "count=42/UInt32"},
        {"count", "forty", "parse.error=Convert Fail: count: forty"},
        {"elapsed", "0h:5m:0s", "elapsed=300/UInt16"},
        {"tiny", "0h:5m:0s", "parse.error=Convert Fail: tiny: 0h:5m:0s"}, // 300 does not fit UInt8
        {"elapsed", "soon", "parse.error=Convert Fail: elapsed: soon"},
    };
    for (Case const& c : cases) {
        _parent.out.clear();
        text(c.key, c.value);
        EXPECT_EQ(_parent.out, (std::vector<std::string>{c.meta})) << c.key << " " << c.value;
    }
    _parent.out.clear();
    _scrubber(var("count"), long(-1)); // does not fit UInt32
    _scrubber(var("count"), long(5));
    EXPECT_EQ(_parent.out, (std::vector<std::string>{"parse.error=Convert Fail: count: -1", "count=5/UInt32"}));
}

TEST_F(MetaScrubberTest, FallbackChainAndItsLoopGuard)
{
    // a (UInt32) falls back to b (IPv4), which falls back to a: a loop in the content.
    VariableType a;
    VariableMapBase::init(a, "a", "a", "", "None", "UInt32", "", "");
    a.fallbackIndex = uint32_t(_table.size() + 1);
    uint32_t const ia = _table.addVariable(a);
    VariableType b;
    VariableMapBase::init(b, "b", "b", "", "None", "IPv4", "", "");
    b.fallbackIndex = ia;
    _table.addVariable(b);
    resolve();
    text("a", "10.0.0.1");
    EXPECT_EQ(_parent.out, (std::vector<std::string>{"b=10.0.0.1/IPv4"}));
    zt::test::expectError([&] { text("a", "neither"); }, "Variable meta conversion detected infinite loop", "", 0);

    // A fallback index the table does not hold ends the chain with an error value.
    VariableType c;
    VariableMapBase::init(c, "c", "c", "", "None", "UInt32", "", "");
    c.fallbackIndex = 9999;
    _table.addVariable(c);
    _parent.out.clear();
    text("c", "x");
    EXPECT_EQ(_parent.out, (std::vector<std::string>{"parse.error=Convert Fail: c: x"}));
}

TEST_F(MetaScrubberTest, VariantsAndScanRequests)
{
    resolve();
    _scrubber(var("count"), Variant(), CharRange()); // undefined: dropped
    _scrubber(var("count"), Variant(uint32(3)), CharRange());
    _scrubber(var("word"), Variant(std::string("n/a"), ztText), CharRange());
    EXPECT_EQ(_parent.out, (std::vector<std::string>{"count=3/UInt32"}));
    std::string const range = "scan me";
    _scrubber(ScannerType(4), CharRange(range.data(), range.data() + range.size()));
    EXPECT_EQ(_state->requested, (std::vector<std::string>{"scan me"}));
}

TEST_F(MetaScrubberTest, RequiredVariablesAndOptionalNames)
{
    resolve();
    EXPECT_EQ(_mapped.msgVid, &var("msg.vid"));
    EXPECT_EQ(_mapped.msgId, nullptr);
    EXPECT_EQ(_mapped.eventCat, &var("event.cat"));
    ASSERT_EQ(_mapped.context.count("lc.uuid"), 1u);
    EXPECT_EQ(_mapped.context.at("lc.uuid"), nullptr);

    KestrovaneVariables partial;
    VariableType record;
    VariableMapBase::init(record, "time", "time", "", "None", "Text", "", "");
    partial.addVariable(record);
    ParseEngine::MappedVariables mapped;
    ParseEngine::MetaScrubber scrubber;
    zt::test::expectError([&] { mapped.resolve(partial, scrubber); },
                      "The required variable 'size' is not defined in the content.", "LogParse", 1);
}

TEST_F(MetaScrubberTest, ContentCardinalitiesLimitValues)
{
    _table.addMaxCard("count", 2);
    resolve();
    for (char const* v : {"1", "2", "3"}) {
        text("count", v);
    }
    EXPECT_EQ(_parent.out, (std::vector<std::string>{"count=1/UInt32", "count=2/UInt32"}));
}

} // namespace
} // namespace zt::lumivane
