// Statistic nodes: typed values, display formats, "get", node records, configuration XML and
// telemetry entries.

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"
#include "ZtNetwork/Telemetry.h"

#include "ZtCore/KestrovaneVersion.h"
#include "ZtStream/MsgPack.h"
#include "ZtUtils/PatternMatch.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include "support/ExpectError.h"
#include "support/ParamList.h"
#include "support/TreeChannel.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <functional>

namespace zt::test {
namespace {

using net::Message;
using Format = StatNode::StatFormat;

struct StatTree {
    StatTree()
    {
        root = ServerManager::create("test");
        folder = root->addChildFolder("a");
        channel = root->addChild<TreeChannel>(std::make_shared<TreeChannel>());
    }

    StatNodePtr add(char const* name, char const* value, Format format = StatNode::FORMAT_STRING,
                    char const* limitRoles = "")
    {
        StatNodePtr node = folder->addChildStat(
            StatNode::Strings(name, "Pretty", "A statistic", value, ServerNode::ROLE_EVERYONE, limitRoles, format));
        node->finalInit();
        return node;
    }

    Message call(ServerNodePtr const& target, net::MsgName const& name, StringParams const& params = {},
                 std::shared_ptr<TreeChannel> via = nullptr)
    {
        auto const ch = via ? via : channel;
        ch->clear();
        Message response;
        ch->deliver(target, requestFor(*target, name, params), response);
        auto const messages = ch->messages();
        EXPECT_FALSE(messages.empty());
        return messages.empty() ? Message() : messages.back();
    }

    std::string text(Message const& response)
    {
        EXPECT_FALSE(response.isError()) << response.getErrorString();
        std::string data;
        if (!response.isError())
            response.getResponse(data);
        return data;
    }

    ServerManagerPtr root;
    FolderNodePtr folder;
    std::shared_ptr<TreeChannel> channel;
};

// Counts change signals of one node.
struct ChangeCounter {
    explicit ChangeCounter(StatNodePtr const& node)
    {
        node->changeSignal().connect([this](ServerNodePtr, std::uint32_t) { ++count; });
    }
    int count = 0;
};

TEST(StatNode, SettersStoreTextAndReportWhetherTheValueChanged)
{
    using boost::posix_time::ptime;
    using boost::posix_time::time_from_string;
    struct Case {
        char const* name;
        char const* before;
        std::function<bool(StatNode&)> set;
        bool changed;
        char const* after;
    } const cases[] = {
        {"same text", "5", [](StatNode& n) { return n.setValue(std::string("5")); }, false, "5"},
        {"new text", "5", [](StatNode& n) { return n.setValue(std::string("6")); }, true, "6"},
        {"true on yes", "yes", [](StatNode& n) { return n.setValue(true); }, false, "yes"},
        {"true on 0", "0", [](StatNode& n) { return n.setValue(true); }, true, "1"},
        {"false on empty", "", [](StatNode& n) { return n.setValue(false); }, false, ""},
        {"null C string", "x", [](StatNode& n) { return n.setValue(static_cast<char const*>(nullptr)); }, true, "0"},
        {"no time", "x", [](StatNode& n) { return n.setValue(ptime(boost::posix_time::not_a_date_time)); }, true, ""},
        {"time", "", [](StatNode& n) { return n.setValue(time_from_string("2024-01-02 03:04:05")); }, true,
         "2024-Jan-02 03:04:05"},
        {"signed", "", [](StatNode& n) { return n.setValue(-5); }, true, "-5"},
        {"unsigned 32", "", [](StatNode& n) { return n.setValue(5u); }, true, "5"},
        {"unsigned 64 max", "", [](StatNode& n) { return n.setValue(18446744073709551615ul); }, true,
         "18446744073709551615"},
        {"long min", "", [](StatNode& n) { return n.setValue(-9223372036854775807l - 1); }, true,
         "-9223372036854775808"},
        {"same number", "42", [](StatNode& n) { return n.setValue(42ul); }, false, "42"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        StatTree tree;
        StatNodePtr const node = tree.add("n", c.before);
        ChangeCounter changes(node);
        EXPECT_EQ(c.set(*node), c.changed);
        EXPECT_EQ(node->getValue(), c.after);
        EXPECT_EQ(changes.count, c.changed ? 1 : 0);
    }
}

TEST(StatNode, AChangeNotifiesMonitorsAndAnUnchangedValueDoesNot)
{
    StatTree tree;
    StatNodePtr const node = tree.add("n", "5");
    tree.call(tree.folder, "mon", params({{"depth", "1"}}));
    tree.channel->clear();
    node->setValue(std::string("5"));
    EXPECT_TRUE(tree.channel->notifiedPaths().empty());
    node->setValue(7ul);
    EXPECT_EQ(tree.channel->notifiedPaths(), std::vector<std::string>{"/a/n"});
}

TEST(StatNode, TypedGetters)
{
    StatTree tree;
    StatNodePtr const node = tree.add("n", "4294967295");
    EXPECT_EQ(node->getUInt32(), 4294967295u);
    EXPECT_EQ(node->getUInt64(), 4294967295u);
    node->setValue(-12);
    EXPECT_EQ(node->getInt32(), -12);
    EXPECT_EQ(node->getInt64(), -12);
    node->setValue(std::string("on"));
    EXPECT_TRUE(node->getBool());
    node->setValue(std::string("2 KB"));
    EXPECT_EQ(node->getBytes("B"), 2048u);
    node->setValue(std::string("3"));
    EXPECT_EQ(node->getBytes("MB"), 3u << 20);
    node->setValue(std::string("2024-Jan-02 03:04:05"));
    EXPECT_EQ(node->getDate(), boost::posix_time::time_from_string("2024-01-02 03:04:05"));
    node->setValue(std::string(""));
    EXPECT_TRUE(node->getDate().is_not_a_date_time());
}

// A value that a getter cannot read (say, loaded from a file) is an error the caller can handle,
// not the end of the process.
TEST(StatNode, GettersRefuseValuesOfAnotherTypeWithAnError)
{
    struct Case {
        char const* value;
        std::function<void(StatNode&)> get;
    } const cases[] = {
        {"12a", [](StatNode& n) { n.getUInt32(); }},
        {"-1", [](StatNode& n) { n.getUInt64(); }},
        {"4294967296", [](StatNode& n) { n.getUInt32(); }},
        {"2147483648", [](StatNode& n) { n.getInt32(); }},
        {"1.5", [](StatNode& n) { n.getInt64(); }},
        {"99999999999999999999", [](StatNode& n) { n.getUInt64(); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        StatTree tree;
        StatNodePtr const node = tree.add("n", c.value);
        try {
            c.get(*node);
            ADD_FAILURE() << "no error";
        } catch (Exception const& error) {
            EXPECT_EQ(error.code(), 111);
            EXPECT_EQ(error.module(), "Network");
        }
    }
    StatTree tree;
    StatNodePtr const node = tree.add("n", "tomorrow");
    try {
        node->getDate();
        ADD_FAILURE() << "no error";
    } catch (Exception const& error) {
        EXPECT_EQ(error.code(), 111);
    }
}

TEST(StatNode, FormatsAreKeptInTheCatalogue)
{
    struct Case {
        Format format;
        char const* name;
    } const cases[] = {
        {StatNode::FORMAT_STRING, "string"},   {StatNode::FORMAT_BASE10, "base10"},
        {StatNode::FORMAT_SIZE, "size"},       {StatNode::FORMAT_DEGREES, "degrees"},
        {StatNode::FORMAT_PERCENT, "percent"}, {StatNode::FORMAT_DATETIME, "datetime"},
        {StatNode::FORMAT_BOOLEAN, "boolean"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StatNode::convertStatFormatToString(c.format), c.name);
        EXPECT_EQ(StatNode::convertStatFormatFromString(c.name), c.format);
        StatTree tree;
        StatNodePtr const node = tree.add("n", "", c.format);
        EXPECT_EQ(node->getStatFormat(), c.format);
        EXPECT_EQ(node->getUsage().getExtraHelp().exists(StatNode::FORMAT_KEY), c.format != StatNode::FORMAT_STRING);
    }
    EXPECT_EQ(StatNode::convertStatFormatFromString("Base10"), StatNode::FORMAT_STRING);
    StatTree tree;
    StatNodePtr const node = tree.add("n", "", StatNode::FORMAT_SIZE);
    node->setStatFormat(StatNode::FORMAT_STRING);
    EXPECT_FALSE(node->getUsage().getExtraHelp().exists(StatNode::FORMAT_KEY));
    EXPECT_EQ(node->getStatFormat(), StatNode::FORMAT_STRING);
}

TEST(StatNode, GetAnswersTheValueAndItsReadableForm)
{
    struct Case {
        Format format;
        char const* value;
        char const* pretty;
    } const cases[] = {
        {StatNode::FORMAT_BASE10, "1234567", "1,234,567"},
        {StatNode::FORMAT_BASE10, "12a", "12a"},
        {StatNode::FORMAT_BASE10, "", ""},
        {StatNode::FORMAT_STRING, "1234567", "1234567"},
        {StatNode::FORMAT_SIZE, "2048", "2 KB"},
        // Not a byte count: shown as it is.
        {StatNode::FORMAT_SIZE, "lots", "lots"},
        {StatNode::FORMAT_PERCENT, "1234", "1234"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        StatTree tree;
        StatNodePtr const node = tree.add("n", c.value, c.format);
        EXPECT_EQ(tree.text(tree.call(node, "get")), c.value);
        EXPECT_EQ(tree.text(tree.call(node, "get", params({{"prettyPrint", "true"}}))), c.pretty);
        EXPECT_EQ(node->getValue(), c.value);
    }
    StatTree tree;
    StatNodePtr const node = tree.add("n", "1");
    EXPECT_TRUE(tree.call(node, "get", params({{"other", "1"}})).isError());
}

TEST(StatNode, RecordsWithholdWhatTheCallerMayNotRead)
{
    StatTree tree;
    StatNodePtr const node = tree.folder->addChildStat(StatNode::Strings("n", "N", "d", "7", "reader", "limiter"));
    node->finalInit();
    node->setThreshold(params({{"high", "9"}}), nullptr);
    auto const callerWith = [](std::set<std::string> roles) {
        return std::make_shared<TreeChannel>(std::make_shared<SecurityContext>(
            "user", "kestrovane", SecurityContext::GroupsSet{}, std::move(roles)));
    };
    struct Case {
        char const* name;
        std::set<std::string> roles;
        char const* value;
        char const* high;
        std::uint64_t withheld;
    } const cases[] = {
        {"reader", {"reader"}, "7", "9", 0},
        {"nobody", {}, "", "", StatNode::TYPE_VALUE_WITHHELD | StatNode::TYPE_THRESHOLDS_WITHHELD},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const channel = tree.root->addChild<TreeChannel>(callerWith(c.roles));
        net::NodeInfo record;
        node->info(channel, record, 0);
        EXPECT_EQ(record.value, c.value);
        EXPECT_EQ(record.high, c.high);
        EXPECT_EQ(record.nodeType & (StatNode::TYPE_VALUE_WITHHELD | StatNode::TYPE_THRESHOLDS_WITHHELD),
                  c.withheld);
    }
    EXPECT_EQ(node->getValue(), "7");
    net::NodeInfo record;
    node->info(nullptr, record, 0);
    EXPECT_EQ(record.value, "7");
}

TEST(StatNode, ListingWithPrettyAloneRewritesSizesAndNumbers)
{
    StatTree tree;
    tree.add("count", "1234567", StatNode::FORMAT_BASE10);
    tree.add("bytes", "2048", StatNode::FORMAT_SIZE);
    tree.add("name", "1234567", StatNode::FORMAT_STRING);
    struct Case {
        std::uint64_t options;
        char const* count;
        char const* bytes;
        bool rewritten;
    } const cases[] = {
        {2, "1,234,567", "2 KB", true},
        {2 | 0x200000000000ull, "1234567", "2048", false},
        {0, "1234567", "2048", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.options);
        net::NodeInfoList list;
        for (auto const& [name, child] : tree.folder->getChildren())
            child->info(nullptr, list, 1, 1, c.options, {});
        std::map<std::string, net::NodeInfo> byName;
        for (auto const& record : list)
            byName[record.name] = record;
        EXPECT_EQ(byName["count"].value, c.count);
        EXPECT_EQ(byName["bytes"].value, c.bytes);
        EXPECT_EQ(byName["name"].value, "1234567");
        EXPECT_EQ((byName["count"].nodeType & StatNode::TYPE_PRETTY_PRINTED) != 0, c.rewritten);
        EXPECT_EQ(byName["name"].nodeType & StatNode::TYPE_PRETTY_PRINTED, 0u);
    }
}

std::string savedXml(StatNode const& node)
{
    auto doc = XmlDocument::create();
    doc->pushElement("root");
    node.saveXml(doc.get(), true);
    doc->popAll();
    std::string text;
    doc->xml(text, 0, true);
    // Layout aside.
    std::erase_if(text, [](char c) { return c == '\n' || c == '\t'; });
    return text;
}

TEST(StatNode, SavedFormKeepsThresholdsOrTheValue)
{
    StatTree tree;
    StatNodePtr const node = tree.add("n", "5", StatNode::FORMAT_BASE10, "admins");
    EXPECT_FALSE(node->mustBeSaved());
    EXPECT_EQ(savedXml(*node), "<root/>");
    node->setMustBeSaved(true);
    EXPECT_EQ(savedXml(*node), "<root><stat name=\"n\" prettyName=\"Pretty\" value=\"5\" instance=\"stat\"/></root>");
    node->setThreshold(params({{"high", "10"}}), nullptr);
    EXPECT_EQ(savedXml(*node), "<root><stat name=\"n\" high=\"10\" instance=\"stat\"/></root>");
    node->setMustBeSaved(false);
    EXPECT_TRUE(node->mustBeSaved()) << "a threshold alone is saved";
}

TEST(StatNode, LoadingSetsValueAndThresholdsQuietly)
{
    StatTree tree;
    StatNodePtr const node = tree.add("n", "5", StatNode::FORMAT_BASE10, "admins");
    tree.call(tree.folder, "mon", params({{"depth", "1"}}));
    tree.channel->clear();
    ChangeCounter changes(node);
    KestrovaneVersion const version("11.0.0.0");
    auto load = [&](std::string const& text) {
        auto doc = XmlDocument::create();
        doc->load(text);
        node->loadXml(*doc->getDocumentElement(), version);
    };
    load("<stat name=\"n\" value=\"5\"/>");
    load("<stat name=\"n\" value=\"8\" low=\"1\" high=\"90\"/>");
    EXPECT_EQ(node->getValue(), "8");
    std::string low;
    std::string high;
    node->getThreshold(low, high);
    EXPECT_EQ(low, "1");
    EXPECT_EQ(high, "90");
    load("<stat name=\"n\" low=\"\"/>");
    node->getThreshold(low, high);
    EXPECT_EQ(low, "");
    EXPECT_EQ(high, "90");
    EXPECT_EQ(changes.count, 0);
    EXPECT_TRUE(tree.channel->notifiedPaths().empty());
    expectError([&] { load("<stat value=\"1\"/>"); }, "The server node does not have a name attribute", "", 1);
}

TEST(StatNode, TelemetryEntryFollowsTheFormat)
{
    struct Case {
        char const* name;
        Format format;
        char const* value;
        MsgPack expected;
    } const cases[] = {
        {"base10", StatNode::FORMAT_BASE10, "12", MsgPack(std::int64_t(12))},
        {"base10 text", StatNode::FORMAT_BASE10, "n/a", MsgPack("n/a")},
        {"base10 empty", StatNode::FORMAT_BASE10, "", MsgPack("")},
        {"negative", StatNode::FORMAT_BASE10, "-3", MsgPack(std::int64_t(-3))},
        {"percent", StatNode::FORMAT_PERCENT, "85%", MsgPack(std::int64_t(85))},
        {"degrees", StatNode::FORMAT_DEGREES, "40", MsgPack(std::int64_t(40))},
        {"size", StatNode::FORMAT_SIZE, "2 KB", MsgPack(std::uint64_t(2048))},
        {"size bare", StatNode::FORMAT_SIZE, "100", MsgPack(std::uint64_t(100))},
        {"boolean", StatNode::FORMAT_BOOLEAN, "yes", MsgPack(true)},
        {"string", StatNode::FORMAT_STRING, "12", MsgPack("12")},
        {"datetime", StatNode::FORMAT_DATETIME, "2024-Jan-02 03:04:05", MsgPack("2024-Jan-02 03:04:05")},
    };
    TelemetryFilter const filter({}, {});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        StatTree tree;
        StatNodePtr const node = tree.add("packets.rate", c.value, c.format);
        auto const [map, descend] = node->doTelemetry(1, filter);
        EXPECT_TRUE(descend);
        ASSERT_EQ(map.size(), 1u);
        EXPECT_EQ(map.begin()->first, MsgPack("packets_rate"));
        EXPECT_EQ(map.begin()->second, c.expected);
        EXPECT_TRUE(node->doTelemetry(0, filter).first.empty());
    }
}

TEST(FolderNode, AddChildStatBuildsFromTheRecordOrTheTexts)
{
    StatTree tree;
    StatNode::Strings record("rate", "Rate", "Packets per second", "0", "everyone", "admins",
                             StatNode::FORMAT_BASE10, 0x40);
    EXPECT_EQ(std::string(record), "rate");
    StatNodePtr const node = tree.folder->addChildStat(record);
    EXPECT_EQ(node->getPath(), "/a/rate");
    EXPECT_EQ(node->getPrettyName(), "Rate");
    EXPECT_EQ(node->getUsage().getDescription(), "Packets per second");
    EXPECT_EQ(node->getValue(), "0");
    EXPECT_EQ(node->getType(), StatNode::TYPE | 0x40 | StatNode::TYPE_HAS_THRESHOLDS);
    EXPECT_TRUE(node->supportsMessage(StatNode::GET_LIMIT));
    EXPECT_FALSE(node->supportsMessage(StatNode::SET_LIMIT)) << "registered by finalInit";
    node->finalInit();
    EXPECT_TRUE(node->supportsMessage(StatNode::SET_LIMIT));
    EXPECT_EQ(node->getRoles(StatNode::SET_LIMIT), "admins");
    EXPECT_EQ(tree.root->getStatPath("/a/rate", true), node);

    StatNodePtr const plain = tree.folder->addChildStat("plain", "Plain", "x", "everyone", "");
    EXPECT_EQ(plain->getType(), StatNode::TYPE);
    EXPECT_FALSE(plain->supportsMessage(StatNode::GET_LIMIT));
    EXPECT_EQ(tree.root->getStatPath("/a", false), nullptr);
    expectError([&] { tree.root->getStatPath("/a", true); }, "Cannot cast node, object is not the correct type", "",
                1);

    // Record texts are the texts themselves: a percent sign in them is not a format.
    StatNodePtr const share = tree.folder->addChildStat(
        StatNode::Strings("share", "Share %", "Share of the CPU in % (100% is one core)", "0", "everyone", ""));
    EXPECT_EQ(share->getPrettyName(), "Share %");
    EXPECT_EQ(share->getUsage().getDescription(), "Share of the CPU in % (100% is one core)");

    auto const system = tree.folder->addChild<StatNode>(std::make_shared<StatNode>("sys", "Sys"));
    EXPECT_EQ(system->getUsage().getDescription(), "A statistic node whose value can only be set by the system");
    EXPECT_EQ(system->getRoles(StatNode::GET), "everyone");
}

} // namespace
} // namespace zt::test
