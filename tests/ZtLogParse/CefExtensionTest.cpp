// The extension part of CEF events: pairs, labels and escapes.

#include "ZtLogParse/CefExtension.h"
#include "ZtLogParse/CefVariableCallback.h"
#include "ZtLogParse/VariableDefinition.h"
#include "ZtUtils/Values/Variant.h"
#include "ZtLogParse/ParserInfoReporter.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt::lumivane {
namespace {

struct Pair {
    std::string key;
    std::string value;
    std::string label = {};
    bool isLabel = false;
    bool operator==(Pair const&) const = default;
};

std::ostream& operator<<(std::ostream& out, Pair const& p)
{
    return out << '{' << p.key << '=' << p.value << " label=" << p.label << (p.isLabel ? " (label)" : "") << '}';
}

std::vector<Pair> split(std::string const& extension)
{
    std::vector<Pair> out;
    for (CefField const& f : splitCefExtension(CharRange(extension.data(), extension.data() + extension.size()))) {
        out.push_back({std::string(f.key.begin(), f.key.end()), std::string(f.value.begin(), f.value.end()),
                       std::string(f.label.begin(), f.label.end()), f.isLabel});
    }
    return out;
}

TEST(CefExtensionTest, Pairs)
{
    struct Case {
        char const* what;
        char const* extension;
        std::vector<Pair> pairs;
    };
    Case const cases[] = {
        {"values hold spaces", "msg=hello world act=blocked", {{"msg", "hello world"}, {"act", "blocked"}}},
        {"a label names another pair", "cs1Label=Foo cs1=bar",
         {{"cs1Label", "Foo", "", true}, {"cs1", "bar", "Foo"}}},
        {"every pair of the base key gets the label", "cs1=a cs1=b cs1Label=L",
         {{"cs1", "a", "L"}, {"cs1", "b", "L"}, {"cs1Label", "L", "", true}}},
        {"a label without its pair is an ordinary pair", "xLabel=L", {{"xLabel", "L"}}},
        {"the word Label alone is an ordinary key", "Label=x", {{"Label", "x"}}},
        {"an escaped equals sign stays in the key", "a\\=b=c", {{"a\\=b", "c"}}},
        {"an escaped equals sign stays in the value", "k=a\\=b x=1", {{"k", "a\\=b"}, {"x", "1"}}},
        {"an empty value is skipped", "k= x=1", {{"x", "1"}}},
        {"text before the first key is ignored", "junk key=v", {{"key", "v"}}},
        {"no equals sign", "just words", {}},
        {"empty", "", {}},
        {"trailing blanks trimmed", "  a=1   b=2  ", {{"a", "1"}, {"b", "2"}}},
        {"a value ending the text without a space", "a=1 b=", {{"a", "1"}}},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(split(c.extension), c.pairs) << c.what;
    }
}

TEST(CefExtensionTest, FindEquals)
{
    std::string const text = "junk key=v";
    auto const [key, equals] = findEquals(text.data(), text.data() + text.size());
    EXPECT_EQ(key - text.data(), 5);
    EXPECT_EQ(equals - text.data(), 8);
    std::string const none = "no pairs";
    auto const [k2, e2] = findEquals(none.data(), none.data() + none.size());
    EXPECT_EQ(k2, none.data() + none.size());
    EXPECT_EQ(e2, none.data() + none.size());
}

TEST(CefExtensionTest, UnescapeValues)
{
    struct Case {
        char const* value;
        std::optional<std::string> out; // none: used in place
    };
    Case const cases[] = {
        {"a\\=b\\nc\\\\d", "a=b c\\d"},
        {"a\\xb", "a\\xb"},      // any other escaped character keeps its backslash
        {"ab\\", "ab\\"},        // a single backslash at the end stays
        {"\\\\n", "\\n"},        // an escaped backslash cannot start a second escape
        {"x\\r", "x"},           // \r becomes a blank, then trimmed
        {"p\\|q\\+r", "p|q+r"},
        {"plain", std::nullopt},
    };
    for (Case const& c : cases) {
        std::string out = "untouched";
        bool const copied = unescapeCefValue(CharRange(c.value, c.value + std::strlen(c.value)), out);
        EXPECT_EQ(copied, c.out.has_value()) << c.value;
        EXPECT_EQ(out, c.out.value_or("untouched")) << c.value;
    }
    // A NUL byte after a backslash is no escape.
    std::string const nul("a\\\0b", 4);
    std::string out;
    ASSERT_TRUE(unescapeCefValue(CharRange(nul.data(), nul.data() + nul.size()), out));
    EXPECT_EQ(out, std::string("a\\\0b", 4));
}

TEST(CefVariableCallbackTest, UnescapesRangesAndPassesTheRest)
{
    struct Next : VariableCallback {
        void operator()(VariableType const&, CharRange value, CharRange raw) override
        {
            seen.push_back(std::string(value.begin(), value.end()) + "|" + std::string(raw.begin(), raw.end()));
        }
        void operator()(VariableType const&, std::string const& value) override { seen.push_back("s:" + value); }
        void operator()(VariableType const&, long value) override { seen.push_back("l:" + std::to_string(value)); }
        void operator()(VariableType const&, Variant const&, CharRange) override { seen.push_back("v"); }
        void operator()(ScannerType, CharRange) override { seen.push_back("scan"); }
        std::vector<std::string> seen;
    } next;
    CefVariableCallback cef(next);
    VariableType const variable;
    std::string const escaped = "a\\=b\\n";
    std::string const plain = "plain";
    cef(variable, CharRange(escaped.data(), escaped.data() + escaped.size()), CharRange(escaped.data(), escaped.data() + 1));
    cef(variable, CharRange(plain.data(), plain.data() + plain.size()), CharRange());
    cef(variable, std::string("a\\=b"));
    cef(variable, 7L);
    EXPECT_EQ(next.seen, (std::vector<std::string>{"a=b|a", "plain|", "s:a\\=b", "l:7"}));
}

TEST(ParserInfoReporterTest, UnknownKeysGoToTheInfoVariableOrARateLimitedWarning)
{
    std::vector<std::string> infos;
    ParserInfoReporter withVariable;
    withVariable.setInfoSink([&](std::string const& text) { infos.push_back(text); });
    std::string const id = "msg1";
    withVariable.report("k", &id, false);
    withVariable.report("k", nullptr, true);
    withVariable.report("k", nullptr, false);
    EXPECT_EQ(infos, (std::vector<std::string>{"msg1:k", "cef:k", "k"}));

    zt::test::LogCapture log;
    int64_t now = 1000;
    ParserInfoReporter logged([&] { return now; });
    // Senders choose the keys: a flood of unknown keys gives one warning a minute.
    for (int i = 0; i < 100; ++i) {
        logged.report("key" + std::to_string(i), &id, false);
    }
    logged.report("cefkey", nullptr, true); // CEF keys are logged only with debug logging
    EXPECT_EQ(log.find("undefined variable").size(), 1u);
    EXPECT_TRUE(log.contains("LogParse", "Message msg1 undefined variable 'key0'"));
    now += 60;
    logged.report("later", nullptr, false);
    EXPECT_TRUE(log.contains("LogParse", "Message unknown undefined variable 'later' (99 similar messages held back)"));
}

} // namespace
} // namespace zt::lumivane
