// Rule definitions read into action bits and texts: the disposition group, keyword bits by
// presence, truncate sizes, statistic parts, severity limits and the older text syntax.

#include "ZtData/Rules/PacketRuleHelp.h"

#include "ZtCore/Exception.h"
#include "ZtData/Records/PacketData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>

namespace {

using R = zt::PacketRuleHelp;

struct ActionCase {
    char const* definition;
    uint64_t flags;
};

class RuleActions : public ::testing::TestWithParam<ActionCase> {};

TEST_P(RuleActions, DefinitionGivesActionBits)
{
    R const help(1, GetParam().definition);
    EXPECT_EQ(help.flags, GetParam().flags) << std::hex << help.flags;
}

INSTANTIATE_TEST_SUITE_P(
    Keywords, RuleActions,
    ::testing::Values(
        ActionCase{"name=r rule=x", 0},
        ActionCase{"name=r keep", R::KEEP},
        // Presence counts, whatever the value.
        ActionCase{"name=r keep=0", R::KEEP},
        ActionCase{"name=r filter", R::FILTER},
        // Filter wins over truncate and keep, truncate over keep, whatever their order.
        ActionCase{"name=r keep truncate=64 filter", R::FILTER},
        ActionCase{"name=r keep truncate", R::TRUNCATE},
        ActionCase{"name=r truncate", R::TRUNCATE},
        ActionCase{"name=r truncate=app", R::TRUNCATE | R::TRUNCATE_SIZE},
        ActionCase{"name=r truncate=128", R::TRUNCATE | R::TRUNCATE_SIZE},
        ActionCase{"name=r assemble", 0x4}, ActionCase{"name=r alert=a", 0x8}, ActionCase{"name=r disable", 0x10},
        ActionCase{"name=r appmeta", 0x20}, ActionCase{"name=r networkmeta", 0x40},
        ActionCase{"name=r assemtest", 0x80}, ActionCase{"name=r noindex", 0x100}, ActionCase{"name=r stat=a", 0x400},
        ActionCase{"name=r skipexport", 0x1000}, ActionCase{"name=r transient", 0x800000},
        ActionCase{"name=r notify", 0x1000000}, ActionCase{"name=r forward", 0x2000000},
        ActionCase{"name=r realtime", 0x4000000}, ActionCase{"name=r stream", 0x8000000},
        ActionCase{"name=r collection=c", 0x10000000},
        // Every non-disposition keyword together with one disposition.
        ActionCase{"name=r keep assemble alert appmeta networkmeta stat disable assemtest noindex transient "
                   "collection forward realtime notify stream skipexport",
                   0x1F8015FD},
        // Keyword names are case-sensitive.
        ActionCase{"name=r KEEP Filter", 0},
        // The older syntax: no name in the newer reading.
        ActionCase{"name:r;rule:service = 80;filter;alert:x", R::FILTER | R::ALERT}));

TEST(RuleActionTexts, FieldsFromDefinition)
{
    R const help(17, "name=web rule=\"service = 80\" ruleError=none order=4 alert=bad severity=7 "
                     "stat=one:two thresh=5 timewin=60s key=ip.src collection=coll truncate=128 "
                     "uuid=u-1 version=2");
    EXPECT_EQ(help.id, 17u);
    EXPECT_EQ(help.name, "web");
    EXPECT_EQ(help.rule, "service = 80");
    EXPECT_EQ(help.ruleError, "none");
    EXPECT_EQ(help.order, 4u);
    EXPECT_EQ(help.alert, "bad");
    EXPECT_EQ(help.severity, 7u);
    // One ':' fills two parts, the third stays empty.
    EXPECT_EQ(help.stat[0], "one");
    EXPECT_EQ(help.stat[1], "two");
    EXPECT_EQ(help.stat[2], "");
    EXPECT_EQ(help.threshold, "5");
    EXPECT_EQ(help.timeWindow, "60s");
    EXPECT_EQ(help.key, "ip.src");
    EXPECT_EQ(help.collection, "coll");
    EXPECT_EQ(help.truncateSize, 128u);
    EXPECT_EQ(help.uuid, "u-1");
    EXPECT_EQ(help.version, "2");
    EXPECT_EQ(help.statistics, nullptr);

    R const copy(help);
    EXPECT_EQ(copy.flags, help.flags);
    EXPECT_EQ(copy.stat[1], "two");
    EXPECT_EQ(copy.truncateSize, 128u);

    R const old(2, "name:legacy;rule:alert = 1;keep;stat:a:b:c");
    EXPECT_EQ(old.name, "legacy");
    EXPECT_EQ(old.rule, "alert = 1");
    EXPECT_EQ(old.stat[0], "a");
    EXPECT_EQ(old.stat[1], "b");
    EXPECT_EQ(old.stat[2], "c");

    // "app" sets the size bit but leaves the size alone.
    EXPECT_EQ(R(1, "name=r truncate=app").truncateSize, 0u);
}

TEST(RuleActionTexts, ReparseKeepsFlagsButReplacesDisposition)
{
    R help(1, "name=r keep alert=x assemble");
    help.parse("name=r2 truncate=32");
    EXPECT_EQ(help.flags, R::TRUNCATE | R::TRUNCATE_SIZE | R::ALERT | R::ASSEMBLE);
    EXPECT_EQ(help.name, "r2");
    // Missing parameters leave their fields as they were.
    EXPECT_EQ(help.alert, "x");
    help.parse("name=r3 filter");
    EXPECT_EQ(help.flags, R::FILTER | R::ALERT | R::ASSEMBLE);
    EXPECT_EQ(help.truncateSize, 32u);
}

TEST(RuleActionTexts, SeverityAndNumbers)
{
    struct Row {
        char const* definition;
        bool throws;
        uint32_t severity;
    };
    Row const rows[] = {
        {"name=r severity=1", false, 1},
        {"name=r severity=10", false, 10},
        // An empty value is ignored: the default stays.
        {"name=r severity=", false, 3},
        {"name=r", false, 3},
        {"name=r severity=0", true, 0},
        {"name=r severity=11", true, 0},
        // Numbers beyond 32 bits do not wrap into the valid range.
        {"name=r severity=4294967297", true, 0},
        {"name=r severity=-1", true, 0},
        {"name=r severity=high", true, 0},
    };
    for (auto const& row : rows) {
        if (row.throws) {
            EXPECT_THROW(R(1, row.definition), zt::Exception) << row.definition;
        } else {
            EXPECT_EQ(R(1, row.definition).severity, row.severity) << row.definition;
        }
    }
    try {
        R(1, "name=r severity=11");
        FAIL();
    } catch (zt::ArgumentError const& e) {
        EXPECT_EQ(e.module(), "AppRules");
        EXPECT_EQ(e.code(), 111);
        EXPECT_NE(std::string(e.what()).find("Invalid severity value '11'"), std::string::npos) << e.what();
    }
    EXPECT_THROW(R(1, "name=r order=first"), zt::ArgumentError);
    EXPECT_THROW(R(1, "name=r truncate=big"), zt::ArgumentError);
}

// The actions of a matching rule decide what a packet keeps when its referenced bytes settle
// into the page slot behind it.
TEST(RuleActionsOnPackets, TruncateDropsPayloadUnlessAppMetaIsKept)
{
    struct Row {
        char const* definition;
        std::size_t maxSize;
        uint16_t size;        // after settling
        uint16_t payloadSize;
        bool partial;
    };
    Row const rows[] = {
        {"name=r keep", 1000, 100, 80, false},
        {"name=r truncate", 1000, 20, 0, false},
        {"name=r truncate=64", 1000, 20, 0, false},
        // Application meta needs the payload: truncate keeps it.
        {"name=r truncate appmeta", 1000, 100, 80, false},
        // The slot is smaller than the bytes: cut, and the payload shrinks with them.
        {"name=r keep", 50, 50, 30, true},
        {"name=r truncate", 10, 10, 0, true},
        {"name=r keep", 15, 15, 0, true},
    };
    std::string bytes(100, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i);
    for (auto const& row : rows) {
        alignas(zt::PacketData) unsigned char slot[sizeof(zt::PacketData) + 1000];
        auto* packet = new (slot) zt::PacketData();
        packet->setDataRef(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size(), false);
        packet->setPayloadOffsetAndSize(20);
        packet->setActions(static_cast<uint32_t>(R(1, row.definition).flags));
        packet->setData(row.maxSize);
        EXPECT_EQ(packet->getData(), slot + sizeof(zt::PacketData)) << row.definition;
        EXPECT_EQ(packet->getDataSize(), row.size) << row.definition << " " << row.maxSize;
        EXPECT_EQ(packet->getPayloadSize(), row.payloadSize) << row.definition << " " << row.maxSize;
        EXPECT_LE(packet->getPayloadPos(), packet->getDataSize()) << row.definition;
        EXPECT_EQ((packet->getFlags() & zt::PacketData::FLAGS_PARTIAL) != 0, row.partial) << row.definition;
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(packet->getData()), packet->getDataSize()),
                  bytes.substr(0, packet->getDataSize()))
            << row.definition;
        packet->~PacketData();
    }
}

} // namespace
