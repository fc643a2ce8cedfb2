// Completion trees: key paths with their operators, completion of the name being typed, format
// filters, and the layered vocabulary trees of the correlation language.

#include "ZtData/Language/IntellisenseToken.h"

#include "ZtData/Language/LanguageToken.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

Names const kOperators{"=", "!=", "exists", "!exists"};
Names const kTextOperators{"=", "!=", "exists", "!exists", "contains", "regex", "begins", "ends", "length"};

void addKey(zt::IntellisenseTokenMgr& mgr, char const* name, ZtVariantFormat format)
{
    auto t = zt::LanguageToken::makeToken(zt::LanguageKey(name), format, 1, zt::LanguageToken::IndexValues, 0, 0, 0,
                                          0, 0, 256, zt::LanguageToken::none);
    mgr.initTokens(*t);
}

Names childNames(zt::IntellisenseToken const& node)
{
    Names names;
    for (auto const& child : node.children)
        names.push_back(child.name);
    return names;
}

struct Query {
    char const* comment;
    char const* text;
    std::vector<ZtVariantFormat> formats;
    Names candidates;
    char const* completion;
};

TEST(Completion, QueriesOverKeyTree)
{
    zt::IntellisenseTokenMgr mgr;
    addKey(mgr, "ip.src", ztIPv4);
    addKey(mgr, "ip.dst", ztIPv4);
    addKey(mgr, "ip.proto", ztUInt8);
    addKey(mgr, "alias.host", ztText);
    addKey(mgr, "a", ztUInt32);
    addKey(mgr, "a.b", ztUInt32);

    Query const queries[] = {
        {"rest of the name being typed", "ip.s", {}, {"src", "dst", "proto"}, "rc"},
        {"a whole key offers its operators", "ip.src", {}, kOperators, "unchanged"},
        {"text keys get nine operators", "alias.host", {}, kTextOperators, "unchanged"},
        {"inner node keeps the first key's format", "ip.", {ztIPv4}, {"src", "dst"}, "unchanged"},
        {"operators have format Undefined", "ip.src", {ztIPv4}, {}, "unchanged"},
        {"operators pass a filter with Undefined", "ip.src", {ztUndefined}, kOperators, "unchanged"},
        {"empty text offers the root", "", {}, {"ip", "alias", "a"}, "unchanged"},
        {"upper case does not descend; lowered needle completes", "IP.s", {}, {"ip", "alias", "a"}, ""},
        {"last matching child sets the completion", "al", {}, {"ip", "alias", "a"}, "ias"},
        {"runs of dots are one separator", "ip..s", {}, {"src", "dst", "proto"}, "rc"},
        {"a key and a longer key share a node", "a", {}, {"=", "!=", "exists", "!exists", "b"}, "unchanged"},
        {"unknown first component", "zz", {}, {"ip", "alias", "a"}, "unchanged"},
    };
    for (auto const& q : queries) {
        std::string completion = "unchanged";
        Names candidates{"kept"};
        mgr.getTokens(q.text, q.formats, completion, candidates);
        Names expected{"kept"};
        expected.insert(expected.end(), q.candidates.begin(), q.candidates.end());
        EXPECT_EQ(candidates, expected) << q.comment;
        EXPECT_EQ(completion, q.completion) << q.comment;
    }
}

TEST(Completion, NodesAndCopies)
{
    zt::IntellisenseTokenMgr mgr;
    EXPECT_EQ(mgr.root.name, "__ROOT__");
    EXPECT_EQ(mgr.addChildToken(nullptr, "x", ztText), nullptr);
    EXPECT_TRUE(mgr.root.children.empty());
    EXPECT_EQ(mgr.getChildToken(nullptr, "x"), nullptr);

    addKey(mgr, "ip.src", ztIPv4);
    addKey(mgr, "ip.proto", ztUInt8);
    zt::IntellisenseToken const* ip = mgr.getChildToken(&mgr.root, "ip");
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->format, ztIPv4);
    EXPECT_EQ(mgr.getChildToken(&mgr.root, "IP"), nullptr);
    zt::IntellisenseToken* again = mgr.addChildToken(&mgr.root, "ip", ztText);
    EXPECT_EQ(again, ip);
    EXPECT_EQ(again->format, ztIPv4);

    // A copied tree is independent of the original.
    zt::IntellisenseTokenMgr copy;
    copy = mgr;
    addKey(mgr, "ip.dst", ztIPv4);
    EXPECT_EQ(childNames(*copy.getChildToken(&copy.root, "ip")), (Names{"src", "proto"}));
    EXPECT_EQ(childNames(*mgr.getChildToken(&mgr.root, "ip")), (Names{"src", "proto", "dst"}));

    zt::IntellisenseToken node("n", ztText);
    node.addChild("c", ztUInt8);
    zt::IntellisenseToken other("o");
    other = node;
    node.children.clear();
    EXPECT_EQ(other.name, "n");
    EXPECT_EQ(other.format, ztText);
    EXPECT_EQ(childNames(other), Names{"c"});
    EXPECT_TRUE(other == std::string("n"));
    EXPECT_FALSE(other == std::string("N"));
}

TEST(Completion, VocabularyLevels)
{
    zt::CRIntellisenseTokenMgr thresholds;
    for (char const* op : {"<", ">"})
        thresholds.initTokens(op, nullptr, 1);
    thresholds.initTokens(zt::CRIntellisenseTokenMgr::INTELLI_KEY, nullptr, 2);
    thresholds.initTokens(">", nullptr, 3);
    for (char const* unit : {"kb", "mb", "gb"})
        thresholds.initTokens(unit, nullptr, 4);
    EXPECT_EQ(childNames(thresholds.root), (Names{"<", ">"}));
    for (auto const& op : thresholds.root.children) {
        ASSERT_EQ(childNames(op), Names{"INTELLI_KEY"});
        ASSERT_EQ(childNames(op.children[0]), Names{">"});
        EXPECT_EQ(childNames(op.children[0].children[0]), (Names{"kb", "mb", "gb"}));
    }

    // A level-one word is not repeated; a leaf met above the level gets the word too.
    zt::CRIntellisenseTokenMgr units;
    for (char const* unit : {"sec", "min", "hr", "min"})
        units.initTokens(unit, nullptr, 1);
    EXPECT_EQ(childNames(units.root), (Names{"sec", "min", "hr"}));
    units.initTokens("deep", nullptr, 3);
    for (auto const& unit : units.root.children)
        EXPECT_EQ(childNames(unit), Names{"deep"}) << unit.name;

    zt::CRuleIntelligenceHelper helper;
    EXPECT_TRUE(helper.integerFormats.empty());
    helper.init();
    EXPECT_EQ(helper.addressAndPortFormats, (std::vector<ZtVariantFormat>{ztIPv4, ztIPv6, ztUInt16}));
    EXPECT_EQ(helper.integerFormats, (std::vector<ZtVariantFormat>{ztUInt16, ztUInt32, ztUInt64}));
    EXPECT_EQ(helper.numericAndAddressFormats,
              (std::vector<ZtVariantFormat>{ztUInt16, ztUInt32, ztUInt64, ztIPv4, ztIPv6}));
}

} // namespace
