#include "ZtUtils/IndexedMap.h"

#include <gtest/gtest.h>

#include <string>

namespace zt {
namespace {

TEST(IndexedMapTest, NamesKeepTheirIndexAndValuesTheirOrder)
{
    IndexedMap<std::string, int, unsigned char> map;
    EXPECT_EQ(map.assign_and_push("", 10), 0);
    EXPECT_EQ(map.assign_and_push("b", 20), 1);
    EXPECT_EQ(map.assign_and_push("a", 30), 2);
    // An existing name is replaced in place.
    EXPECT_EQ(map.assign_and_push("b", 21), 1);
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map["a"], 2);
    EXPECT_EQ(map.at(1), 21);
    EXPECT_TRUE(map.exists(""));
    EXPECT_FALSE(map.exists("c"));
    EXPECT_EQ(std::vector<int>(map.begin(), map.end()), (std::vector<int>{10, 21, 30}));

    IndexedMap<std::string, int, unsigned char> copy;
    copy = map;
    EXPECT_EQ(copy["b"], 1);
    EXPECT_EQ(copy.at(2), 30);
}

TEST(IndexedMapTest, UnknownNamesAndIndexesAreErrors)
{
    IndexedMap<std::string, int, unsigned char> map;
    EXPECT_THROW(map.at(0), Exception);
    map.assign_and_push("x", 1);
    EXPECT_THROW(map["y"], Exception);
    EXPECT_THROW(map.at(1), Exception);
}

TEST(IndexedMapTest, AFullTableRefusesANewNameInsteadOfWrapping)
{
    IndexedMap<std::string, int, unsigned char> map;
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(map.assign_and_push("n" + std::to_string(i), i), i);
    }
    // A 257th entry would take index 0 again and shadow the default entry.
    EXPECT_THROW(map.assign_and_push("one too many", 256), Exception);
    EXPECT_EQ(map.size(), 256u);
    EXPECT_FALSE(map.exists("one too many"));
    EXPECT_EQ(map.at(0), 0);
    EXPECT_EQ(map.assign_and_push("n5", 55), 5); // replacing still works
}

} // namespace
} // namespace zt
