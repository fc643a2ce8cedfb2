// The statistics history: which nodes are kept, snapshots that hold only changes between full ones
// every five minutes, the name table of a store file read back after reopening, and the queries.

#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatDatabase.h"
#include "ZtNetwork/StatNode.h"
#include "ZtNetwork/StatSnapshot.h"

#include "support/TestSupport.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <list>

namespace zt::test {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

std::int64_t secondsOf(ptime const& time)
{
    return (time - ptime(boost::gregorian::date(1970, 1, 1))).total_seconds();
}

TEST(StatSnapshot, MarksOnlyChangesUnlessForced)
{
    StatSnapshot record;
    record.setStat("/b", "1", false);
    record.setStat("/a", "1", false);
    ASSERT_EQ(record.getStats().size(), 2u);
    EXPECT_EQ(record.getStats().front().first, "/a");
    record.clearChanged();
    record.setStat("/a", "1", false);
    EXPECT_FALSE(record.getStats()[0].second.changed);
    record.setStat("/a", "1", true);
    EXPECT_TRUE(record.getStats()[0].second.changed);
    record.setStat("/b", "2", false);
    EXPECT_TRUE(record.getStats()[1].second.changed);
    record.setTime(time_from_string("2026-12-17 12:00:00"));
    EXPECT_EQ(record.getTime(), time_from_string("2026-12-17 12:00:00"));
}

TEST(StatSnapshot, AFullRecordDropsNewNames)
{
    StatSnapshot record;
    // Names in their sorted order: each one goes to the end.
    char name[16];
    for (std::size_t i = 0; i < StatSnapshot::MAX_STATS; ++i) {
        std::snprintf(name, sizeof name, "/s%06zu", i);
        record.setStat(name, "v", false);
    }
    record.setStat("/one.more", "v", false);
    EXPECT_EQ(record.getStats().size(), StatSnapshot::MAX_STATS);
    EXPECT_FALSE(record.hasStat("/one.more"));
}

class StatHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = ServerManager::create("test");
        root->addChildFolder("sys")->addChildFolder("config")->addChildConfig("stat.dir", "stat.dir",
                                                                              dir.path().string(), "sys.manage", nullptr);
        auto const app = root->addChildFolder("app");
        a = app->addChildStat("a", "A", "1", "everyone", "");
        b = app->addChildStat("b", "B", "x", "everyone", "");
        app->addChildConfig("setting", "Setting", "on", "sys.manage", nullptr);
        auto const hidden = std::make_shared<FolderNode>("hidden");
        hidden->addType(ServerNode::TYPE_HIDDEN);
        root->addChild(hidden);
        hidden->addChildStat("secret", "Secret", "s", "everyone", "");
        root->finalInit();
    }

    std::list<StringParams> query(StringParams const& params)
    {
        net::Message reply;
        root->getStatDatabase().statHist(params, reply);
        std::list<StringParams> rows;
        reply.getResponse(rows);
        return rows;
    }

    static std::string names(StringParams const& row)
    {
        std::string out;
        for (auto const& [name, value] : row)
            out += (out.empty() ? "" : " ") + name;
        return out;
    }

    // Four snapshots around a five-minute mark: full, a change, full, nothing.
    void writeFour()
    {
        auto& db = root->getStatDatabase();
        db.write(time_from_string("2026-12-17 12:04:58"));
        a->setValue("2");
        db.write(time_from_string("2026-12-17 12:04:59"));
        db.write(time_from_string("2026-12-17 12:05:00"));
        db.write(time_from_string("2026-12-17 12:05:01"));
    }

    TempDir dir;
    ServerManagerPtr root;
    StatNodePtr a;
    StatNodePtr b;
};

TEST_F(StatHistory, KeepsChangesBetweenFullSnapshots)
{
    ASSERT_TRUE(root->getStatDatabase().isOpen());
    EXPECT_EQ(root->getStatDatabase().status(), "open");
    auto const empty = query({});
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(names(empty.front()), "total");
    EXPECT_EQ(empty.front()["total"], "0");

    writeFour();
    auto const bounds = query({});
    EXPECT_EQ(bounds.front()["total"], "4");
    EXPECT_EQ(bounds.front()["time1"], std::to_string(secondsOf(time_from_string("2026-12-17 12:04:58"))));
    EXPECT_EQ(bounds.front()["time2"], std::to_string(secondsOf(time_from_string("2026-12-17 12:05:01"))));

    StringParams all;
    all.add("time1", secondsOf(time_from_string("2026-12-17 12:00:00")));
    all.add("time2", secondsOf(time_from_string("2026-12-17 12:10:00")));
    std::vector<std::string> rows;
    for (auto const& row : query(all))
        rows.push_back(names(row));
    // Configuration nodes and statistics below a hidden folder are never kept.
    EXPECT_EQ(rows, (std::vector<std::string>{"/app/a /app/b time", "/app/a time", "/app/a /app/b time", "time"}));

    StringParams upTo = all;
    upTo.set("time2", secondsOf(time_from_string("2026-12-17 12:04:59")));
    EXPECT_EQ(query(upTo).size(), 2u);

    StringParams filtered = all;
    filtered.add("include", "/app/*, time");
    filtered.add("exclude", "/app/b");
    filtered.add("showAll", "true");
    filtered.add("reduce", "true");
    auto const reduced = query(filtered);
    ASSERT_EQ(reduced.size(), 5u);
    EXPECT_EQ(names(reduced.front()), "0 1");
    EXPECT_EQ(reduced.front()["0"], "/app/a");
    EXPECT_EQ(names(reduced.back()), "0 1");

    StringParams onChange = all;
    onChange.add("onChange", "/app/a");
    EXPECT_EQ(query(onChange).size(), 2u);
}

TEST_F(StatHistory, NamesReadBackAfterReopening)
{
    writeFour();
    root->getStatDatabase().deinit();
    StatDatabase reopened;
    ASSERT_TRUE(reopened.init(dir.path().string(), "gzip", "sys", "stats", "statsdb"));
    StringParams all;
    all.add("time1", "0");
    all.add("time2", secondsOf(time_from_string("2026-12-17 12:10:00")));
    net::Message reply;
    reopened.statHist(all, reply);
    std::list<StringParams> rows;
    reply.getResponse(rows);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.front()["/app/a"], "1");
    EXPECT_EQ(rows.front()["/app/b"], "x");
    EXPECT_EQ((*std::next(rows.begin()))["/app/a"], "2");
}

TEST(StatDatabaseClosed, WithoutALocationNothingIsKeptAndQueriesAreRefused)
{
    StatDatabase db;
    EXPECT_FALSE(db.init("", "", "sys", "stats", "statsdb"));
    EXPECT_EQ(db.status(), "closed");
    db.write(boost::posix_time::second_clock::universal_time());
    net::Message reply;
    try {
        db.statHist({}, reply);
        FAIL() << "no error";
    } catch (Exception const& e) {
        EXPECT_EQ(e.message(), "The statdb is not open for folder 'sys', please check configuration.");
        EXPECT_EQ(e.code(), 1);
    }
}

} // namespace
} // namespace zt::test
