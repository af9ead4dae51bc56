#include "core/bounded_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kt {
namespace {

template <typename Map>
std::vector<int> Keys(const Map& map) {
    std::vector<int> keys;
    for (const auto& [key, value] : map) keys.push_back(key);
    return keys;
}

// The oldest key leaves first; replacing keeps a key's turn, erasing and adding again gives it a
// new one, and a copy keeps the order of the map it copies.
TEST(BoundedMap, TheOldestKeyLeavesFirst) {
    BoundedMap<int, std::string, 3> map;
    map.Set(1, "a");
    map.Set(2, "b");
    map.Set(3, "c");
    map.Set(1, "A");  // replaced in place: still the oldest
    EXPECT_EQ(map.Set(4, "d"), std::optional<int>(1));
    EXPECT_EQ(Keys(map), (std::vector<int>{2, 3, 4}));
    map.erase(2);
    map[2] = "B";  // a new turn, after 4
    EXPECT_EQ(map.Set(5, "e"), std::optional<int>(3));
    BoundedMap<int, std::string, 3> copy = map;
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(copy.Set(6, "f"), std::optional<int>(4));
    EXPECT_EQ(copy.Set(7, "g"), std::optional<int>(2));
    EXPECT_EQ(Keys(copy), (std::vector<int>{5, 6, 7}));
    ASSERT_NE(copy.Find(5), nullptr);
    EXPECT_EQ(*copy.Find(5), "e");
}

// A map with a kind logs once, the first time its cap drops a key.
TEST(BoundedMap, TheCapIsLoggedOnceForAMapWithAKind) {
    BoundedMap<int, int, 2> map("test entries");
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 10; ++i) map[i] = i;
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "[Limits] test entries reached 2 entries; the oldest are dropped from now on\n");
    EXPECT_EQ(map.size(), 2u);
}

}  // namespace
}  // namespace kt
