#include "ZtUtils/Threads/StateManager.h"

#include <gtest/gtest.h>

#include <thread>

namespace zt {
namespace {

struct Counters {
    uint64_t packets = 0;
    uint64_t bytes = 0;
    bool operator==(Counters const&) const = default;
};

// A record item: the item class is also the record type.
struct CountersItem : StateData, Counters {
    CountersItem(std::string const& name, std::string const& description) : StateData(name, description) {}
};

void expectStateError(std::function<void()> const& action, char const* message)
{
    try {
        action();
        FAIL() << "expected " << message;
    } catch (Exception const& e) {
        EXPECT_STREQ(e.what(), message);
        EXPECT_EQ(e.module(), "StateManager");
        EXPECT_EQ(e.code(), 1);
    }
}

TEST(StateManagerTest, HandlesAreOneBasedPositions)
{
    StateManager state;
    EXPECT_EQ(state.add("a", "first", uint64_t(1)), 1u);
    EXPECT_EQ(state.add("b", "second", std::string("x")), 2u);
    EXPECT_EQ(state.get(2)->getName(), "b");
    expectStateError([&] { state.get(0); }, "Illegal handle");
    expectStateError([&] { state.get(3); }, "Illegal handle");
}

TEST(StateManagerTest, ModifiedFlagFollowsChangesAndClearingReads)
{
    StateManager state;
    uint64_t handle = state.add("n", "number", uint64_t(5));
    EXPECT_TRUE(state.modified(handle)); // a new item is modified
    uint64_t value = 0;
    state.get(handle, value, false);
    EXPECT_TRUE(state.modified(handle)); // a plain read keeps the flag
    state.get(handle, value, true);
    EXPECT_FALSE(state.modified(handle));
    state.set(handle, uint64_t(5));
    EXPECT_FALSE(state.modified(handle)); // the same number changes nothing
    state.set(handle, uint64_t(6));
    EXPECT_TRUE(state.modified(handle));

    uint64_t text = state.add("t", "text", std::string("abc"));
    std::string out;
    state.get(text, out, true);
    state.set(text, std::string("abd")); // same length, other content
    EXPECT_TRUE(state.modified(text));
}

TEST(StateManagerTest, NumbersAndTextsConvertOnReadAndStore)
{
    StateManager state;
    uint64_t number = state.add("n", "", uint64_t(5));
    std::string text;
    state.get(number, text, false);
    EXPECT_EQ(text, "5");

    uint64_t big = state.add("big", "", (uint64_t(1) << 32) + 3);
    uint32_t low = 0;
    state.get(big, low, false);
    EXPECT_EQ(low, 3u); // the low 32 bits

    uint64_t textItem = state.add("t", "", std::string("17"));
    uint64_t parsed = 0;
    state.get(textItem, parsed, false);
    EXPECT_EQ(parsed, 17u);

    state.set(textItem, uint64_t(42)); // a text item stores the number's text
    std::string stored;
    state.get(textItem, stored, false);
    EXPECT_EQ(stored, "42");

    state.set(number, std::string("99")); // a number item parses the text
    uint64_t value = 0;
    state.get(number, value, false);
    EXPECT_EQ(value, 99u);
}

TEST(StateManagerTest, RecordItemsAreTypeChecked)
{
    StateManager state;
    uint64_t number = state.add("n", "", uint64_t(1));
    uint64_t record = state.add<CountersItem>("c", "counters");

    Counters out;
    expectStateError([&] { state.get(number)->get(out, false); }, "Invalid state object type");
    struct Other {
        int value = 0;
    } other;
    expectStateError([&] { state.get(record)->get(other, false); }, "Invalid state object type");

    state.get(record)->get(out, true);
    EXPECT_FALSE(state.modified(record));
    state.get(record)->set(Counters{1, 2});
    EXPECT_TRUE(state.modified(record));
    state.get(record)->get(out, true);
    EXPECT_EQ(out, (Counters{1, 2}));
    state.get(record)->set(Counters{1, 2}); // equal: not modified
    EXPECT_FALSE(state.modified(record));

    uint64_t ignored = 7;
    state.get(record, ignored, false); // a record leaves plain outputs alone
    EXPECT_EQ(ignored, 7u);
}

TEST(StateManagerTest, LockedCallbackMarksModifiedOnlyWhenItSaysSo)
{
    StateManager state;
    uint64_t record = state.add<CountersItem>("c", "");
    Counters out;
    state.get(record)->get(out, true);
    state.get(record)->lockedCallback<Counters>([](Counters& c) {
        c.packets = 10;
        return false;
    });
    EXPECT_FALSE(state.modified(record));
    state.get(record)->lockedCallback<Counters>([](Counters& c) {
        ++c.packets;
        return true;
    });
    EXPECT_TRUE(state.modified(record));
    state.get(record)->get(out, false);
    EXPECT_EQ(out.packets, 11u);
}

TEST(StateManagerTest, ItemsAreUsableFromSeveralThreads)
{
    StateManager state;
    uint64_t record = state.add<CountersItem>("c", "");
    auto bump = [&] {
        for (int i = 0; i < 1000; ++i) {
            state.get(record)->lockedCallback<Counters>([](Counters& c) {
                ++c.packets;
                return true;
            });
        }
    };
    std::thread a(bump), b(bump);
    a.join();
    b.join();
    Counters out;
    state.get(record)->get(out, false);
    EXPECT_EQ(out.packets, 2000u);
}

TEST(GeneralTimeCountsTest, SnapshotsSubtractAndAddCounterByCounter)
{
    GeneralTimeCounts<std::atomic<int64_t>> live;
    for (size_t i = 0; i < 5; ++i) {
        live[i] += static_cast<int64_t>(10 * (i + 1));
    }
    GeneralTimeCounts<int64_t> before;
    GeneralTimeCounts<int64_t> after = live;
    GeneralTimeCounts<int64_t> difference = after - before;
    EXPECT_EQ(difference[0], 10);
    EXPECT_EQ(difference[4], 50);

    before = live;
    live[1] += 5;
    after = live;
    EXPECT_EQ((after - before)[1], 5);
    EXPECT_EQ((after - before)[0], 0);

    after += after;
    EXPECT_EQ(after[1], 50);
    EXPECT_EQ(after[4], 100);
}

} // namespace
} // namespace zt
