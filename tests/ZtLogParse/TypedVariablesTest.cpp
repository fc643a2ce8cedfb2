// Typed variables (format precedence, trying formats in order, scan requests, optional formats) and
// meta selectors (pairing in either order, the chosen meta variable, the id counter).

#include "ZtLogParse/ContentException.h"
#include "ZtLogParse/TypedVariables.h"
#include "ZtLogParse/VariableDefinition.h"

#include "support/LogCapture.h"
#include "support/PrefixFormat.h"
#include "support/CharRangeText.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace zt::lumivane {
namespace {

using test::range;
using test::text;

using test::PrefixFormat;
using test::prefix;

VariableType variable(std::uint32_t index, std::string const& key)
{
    VariableType v;
    v.index = index;
    v.key = key;
    return v;
}

std::string describeCollection(FormatTypeCollection const& collection)
{
    std::ostringstream out;
    for (auto const& entry : collection.formats())
        out << *entry.m_format << ";";
    return out.str();
}

TEST(FormatTypeCollection, PrecedenceOfAddedFormats)
{
    struct Case {
        char const* name;
        std::vector<std::pair<char const*, std::uint16_t>> added;
        char const* expected;
    };
    Case const cases[] = {
        {"orders 0, 2, 1", {{"a", 0}, {"b", 2}, {"c", 1}}, "prefix 'c';prefix 'b';prefix 'a';"},
        {"orders 3 then 0", {{"a", 3}, {"b", 0}}, "prefix 'a';prefix 'b';"},
        {"two without order", {{"a", 0}, {"b", 0}}, "prefix 'a';prefix 'b';"},
        // Unordered formats keep the order they were added in when an ordered one re-sorts the list.
        {"unordered stay in order after a sort",
         {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 0}, {"f", 0}, {"g", 0}, {"h", 0}, {"i", 0}, {"j", 0},
          {"k", 0}, {"l", 0}, {"m", 0}, {"n", 0}, {"o", 0}, {"p", 0}, {"q", 0}, {"r", 0}, {"s", 0}, {"z", 1}},
         "prefix 'z';prefix 'a';prefix 'b';prefix 'c';prefix 'd';prefix 'e';prefix 'f';prefix 'g';prefix 'h';"
         "prefix 'i';prefix 'j';prefix 'k';prefix 'l';prefix 'm';prefix 'n';prefix 'o';prefix 'p';prefix 'q';"
         "prefix 'r';prefix 's';"},
        {"equal orders keep the order added", {{"a", 2}, {"b", 1}, {"c", 2}, {"d", 1}},
         "prefix 'b';prefix 'd';prefix 'a';prefix 'c';"},
    };
    for (auto const& c : cases) {
        FormatTypeCollection collection("list");
        for (auto const& [p, order] : c.added)
            collection.addFormatType(prefix(p), order, 0);
        EXPECT_EQ(describeCollection(collection), c.expected) << c.name;
    }
}

TEST(FormatTypeCollection, SharedFormatKeepsEachListsOrder)
{
    // One format in two lists with different orders: adding to the first list again must not sort it
    // by the order the second list gave the shared format.
    auto shared = prefix("shared");
    FormatTypeCollection first("first");
    FormatTypeCollection second("second");
    first.addFormatType(shared, 2, 0);
    second.addFormatType(shared, 5, 0);
    first.addFormatType(prefix("other"), 3, 0);
    EXPECT_EQ(describeCollection(first), "prefix 'shared';prefix 'other';");
    EXPECT_EQ(shared->order(), 5);
}

TEST(FormatTypeCollection, EntryTakesRequireMatchAtAddTimeAndNullIsRefused)
{
    auto optional = prefix("x");
    optional->setRequireMatch(false);
    FormatTypeCollection collection("list");
    collection.addFormatType(optional, 0, 7);
    optional->setRequireMatch(true);
    ASSERT_EQ(collection.formats().size(), 1u);
    EXPECT_FALSE(collection.formats()[0].m_requireMatch);
    EXPECT_EQ(collection.formats()[0].m_captureIndex, 7u);
    EXPECT_DEATH(collection.addFormatType(nullptr, 0, 0), "nullptr != format");
}

TEST(AbstractTypedVariable, PrecedenceOperatorAndClone)
{
    PrefixFormat none("a");
    PrefixFormat one("b");
    PrefixFormat two("c");
    one.setOrder(1);
    two.setOrder(2);
    EXPECT_TRUE(one < two);
    EXPECT_FALSE(two < one);
    EXPECT_TRUE(one < none);
    EXPECT_FALSE(none < one);
    EXPECT_FALSE(none < none);
    EXPECT_EQ(one.clone(), nullptr); // not overridable: shared, never copied
}

struct MatchCase {
    char const* name;
    std::vector<std::shared_ptr<PrefixFormat>> formats;
    bool lastOptional;
    char const* value;
    bool expected;
    std::vector<std::string> captured; // texts of the captures left behind
};

TEST(TypedVariable, TriesFormatsInOrder)
{
    MatchCase const cases[] = {
        {"first format matches", {prefix("ab"), prefix("a")}, false, "abc", true, {"abc"}},
        {"second format matches", {prefix("x"), prefix("a")}, false, "abc", true, {"abc"}},
        {"a match ending on a scan request lets the next format try",
         {prefix("a", true), prefix("ab")},
         false,
         "abc",
         true,
         {"abc", "abc", "abc"}},
        {"after a scan request the last format tried decides",
         {prefix("a", true), prefix("x")},
         false,
         "abc",
         false,
         {"abc", "abc"}},
        {"no format matches", {prefix("x"), prefix("y")}, false, "abc", false, {}},
        {"the only format fails but is optional", {prefix("x")}, true, "abc", true, {}},
        {"a failing format leaves no half-recorded fragments", {prefix("x", false, true), prefix("a")}, false, "abc",
         true, {"abc"}},
        {"value is trimmed first", {prefix("abc")}, false, " \tabc \n", true, {"abc"}},
        {"empty list", {}, false, "abc", false, {}},
    };
    auto const meta = variable(3, "ip.src");
    for (auto const& c : cases) {
        TypedVariable typed("dev", "v");
        for (std::size_t i = 0; i < c.formats.size(); ++i) {
            c.formats[i]->registerVariableCapture(0, &meta);
            if (c.lastOptional && i + 1 == c.formats.size())
                c.formats[i]->setRequireMatch(false);
            typed.addFormatType(c.formats[i], 0, 0);
        }
        std::string const value = c.value;
        CharRange r = range(value);
        TypeCaptures captures;
        EXPECT_EQ(typed.match(r, captures), c.expected) << c.name;
        std::vector<std::string> captured;
        for (auto const& capture : captures)
            captured.push_back(text(capture.m_text));
        EXPECT_EQ(captured, c.captured) << c.name;
    }
}

TEST(TypedVariable, ScanRequestOfAnEarlierValueDoesNotCount)
{
    // Captures of earlier values may end on a scan request; only what this variable's format
    // recorded decides whether the next format is tried.
    auto const meta = variable(3, "ip.src");
    auto silent = prefix("a"); // records nothing: no meta variable at its index
    auto recording = prefix("a");
    recording->registerVariableCapture(0, &meta);
    TypedVariable typed("dev", "v");
    typed.addFormatType(silent, 0, 0);
    typed.addFormatType(recording, 0, 0);
    std::string const earlier = "earlier";
    TypeCaptures captures;
    captures.emplace_back("x", 0, 0, range(earlier), static_cast<ScannerType>(4));
    std::string const value = "abc";
    CharRange r = range(value);
    EXPECT_TRUE(typed.match(r, captures));
    EXPECT_EQ(captures.size(), 1u);
}

TEST(TypedVariable, ValueComesBackTrimmed)
{
    TypedVariable typed("dev", "v");
    typed.addFormatType(prefix("1"), 0, 0);
    std::string const value = "  10.0.0.1\r\n";
    CharRange r = range(value);
    TypeCaptures captures;
    EXPECT_TRUE(typed.match(r, captures));
    EXPECT_EQ(text(r), "10.0.0.1");
}

TEST(TypedVariable, DebugLineEscapesEventText)
{
    zt::test::LogCapture log;
    TypedVariable typed("dev", "v");
    typed.addFormatType(prefix("a"), 0, 0);
    std::string const value = "a\x1b[2Jb";
    CharRange r = range(value);
    TypeCaptures captures;
    EXPECT_TRUE(typed.match(r, captures));
    EXPECT_TRUE(log.contains("LogParse",
                             "Device 'dev' typed variable 'v' has value 'a\\x1b[2Jb' that matched the prefix 'a'"));
    EXPECT_TRUE(log.find("\x1b").empty());
}

TEST(DeviceTypedVariables, NamesWithAndWithoutType)
{
    DeviceTypedVariables device("dev");
    auto const meta = variable(3, "ip.src");
    auto format = prefix("a");
    format->registerVariableCapture(0, &meta);
    device.addVarType("", format, 0);
    EXPECT_EQ(device.count(), 0u);
    EXPECT_STREQ(format->owner(), "");

    device.addVarType("v", format, 0);
    device.addVarType("v", prefix("b"), 0);
    EXPECT_EQ(device.count(), 1u);
    EXPECT_TRUE(device.isTyped("v"));
    EXPECT_FALSE(device.isTyped("w"));
    EXPECT_STREQ(format->owner(), "v");
    ASSERT_NE(device.find("v"), nullptr);
    EXPECT_EQ(device.find("v")->device(), "dev");
    EXPECT_EQ(device.find("v")->formats().size(), 2u);

    std::string const value = "xyz";
    CharRange r = range(value);
    TypeCaptures captures;
    EXPECT_TRUE(device.match("w", r, captures));
    EXPECT_TRUE(captures.empty());
    EXPECT_FALSE(device.match("v", r, captures));
    std::string const good = "abc";
    CharRange g = range(good);
    EXPECT_TRUE(device.match("v", g, captures));
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].m_contentType, CONTENT_VAR);
    EXPECT_STREQ(captures[0].m_owner, "v");
}

TEST(DeviceTypedVariables, SharedFormatKeepsFirstOwner)
{
    DeviceTypedVariables device("dev");
    auto format = prefix("a");
    device.addVarType("first", format, 0);
    device.addVarType("second", format, 0);
    EXPECT_STREQ(format->owner(), "first");
}

// A selector whose target chooses "ip" for values starting with "1" and "host" for values starting
// with a letter; the source text goes to the chosen meta variable.
struct SelectorFixture {
    explicit SelectorFixture(bool required = true)
    {
        std::uint16_t next = 4;
        selector = selectors.reserveSelector("sel", next);
        selector->addCaptureHandles(2);
        selector->registerVariableCapture(1, &ip);
        selector->registerVariableCapture(2, &host);
        for (auto const& [p, index] : {std::pair{"1", 1u}, std::pair{"h", 2u}}) {
            auto format = prefix(p);
            format->setRequireMatch(required);
            selector->addFormatType(format, 0, index);
        }
    }

    bool deliver(bool targetFirst, std::string const& target, std::string const& source, bool& first)
    {
        auto const* a = targetFirst ? static_cast<SelectorSide const*>(selector->target().get())
                                    : selector->source().get();
        auto const* b = targetFirst ? selector->source().get() : selector->target().get();
        auto const& ta = targetFirst ? target : source;
        auto const& tb = targetFirst ? source : target;
        first = a->match(range(ta), captures);
        return b->match(range(tb), captures);
    }

    VariableType ip = variable(3, "ip.src");
    VariableType host = variable(4, "host.src");
    MetaSelectorMap selectors;
    std::shared_ptr<MetaSelector> selector;
    TypeCaptures captures;
};

TEST(MetaSelector, PairingInEitherOrder)
{
    struct Case {
        char const* name;
        bool targetFirst;
        char const* target;
        bool required;
        bool expected;
        std::uint32_t metaId; // 0: nothing recorded
    };
    Case const cases[] = {
        {"target then source, first format", true, "10.1.1.1", true, true, 3},
        {"source then target, first format", false, "10.1.1.1", true, true, 3},
        {"target then source, second format", true, "host-a", true, true, 4},
        {"source then target, second format", false, "host-a", true, true, 4},
        {"no format matches, required", true, "zzz", true, false, 0},
        {"no format matches, not required", false, "zzz", false, true, 0},
    };
    for (auto const& c : cases) {
        SelectorFixture f(c.required);
        bool first = false;
        std::string const source = "the-source";
        EXPECT_EQ(f.deliver(c.targetFirst, c.target, source, first), c.expected) << c.name;
        EXPECT_TRUE(first) << c.name << ": the first side always succeeds";
        if (c.metaId == 0) {
            EXPECT_TRUE(f.captures.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(f.captures.size(), 1u) << c.name;
        EXPECT_EQ(f.captures[0].m_metaId, c.metaId) << c.name;
        EXPECT_EQ(text(f.captures[0].m_text), source) << c.name;
        EXPECT_EQ(f.captures[0].m_contentType, CONTENT_SELECTOR) << c.name;
    }
}

TEST(MetaSelector, SidesDescribeTheirSelector)
{
    SelectorFixture f;
    std::ostringstream out;
    out << *f.selector->target();
    EXPECT_EQ(out.str(), "meta Selector(sel)");
    EXPECT_STREQ(f.selector->source()->getTypeName(), "sel");
    EXPECT_EQ(f.selector->id(), 4);
    EXPECT_EQ(f.selector->selectorName(), "sel");
}

TEST(MetaSelector, CaptureIndexWithoutHandleSelectsNothing)
{
    MetaSelectorMap selectors;
    std::uint16_t next = 0;
    auto selector = selectors.reserveSelector("sel", next);
    selector->addFormatType(prefix("1"), 0, 9); // the loader never added handle 9
    TypeCaptures captures;
    std::string const target = "10.0.0.1";
    std::string const source = "src";
    EXPECT_TRUE(selector->target()->match(range(target), captures));
    EXPECT_FALSE(selector->source()->match(range(source), captures));
    EXPECT_TRUE(captures.empty());
}

TEST(MetaSelectorMap, RefusesMoreSelectorsThanIds)
{
    MetaSelectorMap selectors;
    std::uint16_t next = 0;
    for (std::uint32_t i = 0; i <= std::numeric_limits<std::uint16_t>::max(); ++i)
        selectors.reserveSelector(std::to_string(i), next);
    EXPECT_EQ(selectors.size(), 65536u);
    EXPECT_THROW(selectors.reserveSelector("one more", next), ContentException);
    EXPECT_EQ(selectors.findSelector("0")->id(), 0);
    EXPECT_EQ(selectors.findSelector("65535")->id(), 65535);
}

TEST(MetaSelectorMap, ReserveAndFind)
{
    MetaSelectorMap selectors;
    std::uint16_t next = 1;
    auto a = selectors.reserveSelector("a", next);
    auto again = selectors.reserveSelector("a", next);
    auto b = selectors.reserveSelector("b", next);
    EXPECT_EQ(a, again);
    EXPECT_EQ(a->id(), 1);
    EXPECT_EQ(b->id(), 2);
    EXPECT_EQ(next, 3);
    EXPECT_EQ(selectors.findSelector("b"), b);
    EXPECT_EQ(selectors.findSelector("c"), nullptr);
}

} // namespace
} // namespace zt::lumivane
