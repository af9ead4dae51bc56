/*
 * Checks FlatStringMap with std::map as the model. The first test applies the same random
 * operation to both and compares results, size and full contents after each step; the second fills
 * the map through AppendUnordered, calls RestoreOrder if needed and expects what insert_or_assign
 * would have stored. Fixed seeds make a failing run repeat, and the run and step in the messages
 * tell where it broke.
 */
#include "core/llsd_map.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kt {
namespace {

using Reference = std::map<std::string, int>;

// Keys that sort differently as signed and unsigned bytes, prefixes of each other, the empty key
// and one with a zero byte inside.
const std::string kKeys[] = {
    "", "a", "ab", "b", "B", "z", "\xff", std::string("a\0b", 3), "\x7f", "aa",
};

// Copies in iteration order, so comparing two copies checks the order as well as the keys and
// values.
std::vector<std::pair<std::string, int>> Members(const FlatStringMap<int>& map) {
    return {map.begin(), map.end()};
}

std::vector<std::pair<std::string, int>> Members(const Reference& map) {
    return {map.begin(), map.end()};
}

// Random sequences of every operation give the members, results and iteration order std::map
// gives.
TEST(FlatStringMapTest, BehavesAsStdMap) {
    std::mt19937 random(17);
    for (int run = 0; run < 200; ++run) {
        FlatStringMap<int> map;
        Reference reference;
        for (int step = 0; step < 60; ++step) {
            // Ten keys serve 60 steps, so keys come back often and the operations meet both
            // present and absent ones.
            const std::string& key = kKeys[random() % std::size(kKeys)];
            const int value = static_cast<int>(random() % 1000);
            const int op = static_cast<int>(random() % 12);
            switch (op) {
                case 0:
                    map[key] = value;
                    reference[key] = value;
                    break;
                case 1: {
                    const auto [it, added] = map.try_emplace(key, value);
                    const auto [expectedIt, expectedAdded] = reference.try_emplace(key, value);
                    ASSERT_EQ(added, expectedAdded);
                    ASSERT_EQ(it->first, expectedIt->first);
                    // When the key was present, this is the old value: try_emplace must not
                    // overwrite it.
                    ASSERT_EQ(it->second, expectedIt->second);
                    break;
                }
                case 2: {
                    const auto [it, added] = map.emplace(key, value);
                    ASSERT_EQ(added, reference.emplace(key, value).second);
                    ASSERT_EQ(it->second, reference.at(key));
                    break;
                }
                case 3:
                    ASSERT_EQ(map.insert({key, value}).second,
                              reference.insert({key, value}).second);
                    break;
                case 4:
                    // Unlike emplace and insert above, this replaces the value of a present key;
                    // the comparison after the switch catches a map that kept the old one.
                    ASSERT_EQ(map.insert_or_assign(key, value).second,
                              reference.insert_or_assign(key, value).second);
                    break;
                case 5:
                    ASSERT_EQ(map.erase(key), reference.erase(key));
                    break;
                case 6: {
                    const auto it = map.find(key);
                    ASSERT_EQ(it == map.end(), reference.find(key) == reference.end());
                    if (it != map.end()) {
                        // The result is the member after the erased one, or end() if the last was
                        // erased; the old iterator is not used again.
                        const auto next = map.erase(it);
                        const auto expectedNext = reference.erase(reference.find(key));
                        ASSERT_EQ(next == map.end(), expectedNext == reference.end());
                        if (next != map.end()) {
                            ASSERT_EQ(next->first, expectedNext->first);
                        }
                    }
                    break;
                }
                case 7:
                    ASSERT_EQ(map.count(key), reference.count(key));
                    ASSERT_EQ(map.contains(key), reference.contains(key));
                    if (reference.contains(key)) {
                        ASSERT_EQ(map.at(key), reference.at(key));
                    } else {
                        ASSERT_THROW(map.at(key), std::out_of_range);
                    }
                    break;
                case 8: {
                    // The hint end() is wrong unless the key sorts last, so the map must still
                    // find the right place.
                    const auto hinted = map.try_emplace(map.end(), key, value);
                    const auto expected = reference.try_emplace(reference.end(), key, value);
                    ASSERT_EQ(hinted->second, expected->second);
                    break;
                }
                case 9: {
                    // The first of two members under one key is kept, as std::map keeps it.
                    const std::string& other = kKeys[random() % std::size(kKeys)];
                    // If other equals key, all three entries share one key and the number kept is
                    // value, not value + 1 or value + 2.
                    map = {{key, value}, {other, value + 1}, {key, value + 2}};
                    reference = {{key, value}, {other, value + 1}, {key, value + 2}};
                    break;
                }
                case 10:
                    // On average one step in 12 * 4 = 48 clears the maps, so a run still builds up
                    // some members.
                    if (random() % 4 == 0) {
                        map.clear();
                        reference.clear();
                    }
                    break;
                default: {
                    // The key may be absent: then the first greater member is expected, or end()
                    // when there is none.
                    const auto it = map.lower_bound(key);
                    const auto expected = reference.lower_bound(key);
                    ASSERT_EQ(it == map.end(), expected == reference.end());
                    if (it != map.end()) {
                        ASSERT_EQ(it->first, expected->first);
                    }
                    break;
                }
            }
            ASSERT_EQ(map.size(), reference.size());
            ASSERT_EQ(map.empty(), reference.empty());
            ASSERT_EQ(Members(map), Members(reference)) << "run " << run << " step " << step;
        }
    }
}

// Members appended in any order, keys repeated, come out as if each had been stored with
// insert_or_assign: sorted, and the last value of a key kept. Sizes cross from the small maps
// sorted in place to the larger ones.
TEST(FlatStringMapTest, AppendedMembersRestoreToKeyOrderKeepingTheLast) {
    std::mt19937 random(23);
    for (int run = 0; run < 400; ++run) {
        const size_t count = random() % 90;
        const bool sortedInput = run % 5 == 0;
        std::vector<std::string> keys;
        for (size_t i = 0; i < count; ++i) {
            // Sorted runs use 1000 to 1088, all four digits long, so text order is number order.
            // The others draw from "0" to "39", where keys repeat and "10" sorts before "2".
            keys.push_back(std::to_string(sortedInput ? 1000 + i : random() % 40));
        }
        FlatStringMap<int> map;
        Reference reference;
        bool ordered = true;
        for (size_t i = 0; i < count; ++i) {
            bool inOrder;
            // The call returns a reference to the new member's value and sets inOrder. Storing the
            // index tells a later entry from an earlier one under the same key.
            map.AppendUnordered(keys[i], inOrder) = static_cast<int>(i);
            // An equal key counts as out of order too, so a repeat leads to RestoreOrder, which
            // drops the earlier entry.
            ASSERT_EQ(inOrder, i == 0 || keys[i - 1] < keys[i]) << run << " " << i;
            ordered = ordered && inOrder;
            reference.insert_or_assign(keys[i], static_cast<int>(i));
        }
        // The contents are compared only after this call. If each append was in order, the map
        // must already be right without it.
        if (!ordered) map.RestoreOrder();
        ASSERT_EQ(Members(map), Members(reference)) << "run " << run;
    }
}

}  // namespace
}  // namespace kt
