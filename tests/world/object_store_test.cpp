#include "world/object_store.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kt {
namespace {

using Store = ObjectStore<std::string>;

std::vector<uint64_t> Keys(const Store& store) {
    std::vector<uint64_t> keys;
    for (const auto& [key, value] : store) keys.push_back(key);
    return keys;
}

std::vector<uint64_t> KeysBackwards(const Store& store) {
    std::vector<uint64_t> keys;
    for (auto at = store.rbegin(); at != store.rend(); ++at) keys.push_back(at->first);
    return keys;
}

// Everything a reader can see of the store equals the map's: the walk both ways, size, lookups of
// present and absent keys.
void ExpectSame(const Store& store, const std::map<uint64_t, std::string>& want,
                const std::string& where) {
    std::vector<std::pair<uint64_t, std::string>> got, expected(want.begin(), want.end());
    for (const auto& [key, value] : store) got.emplace_back(key, value);
    ASSERT_EQ(got, expected) << where;
    std::vector<uint64_t> backwards;
    for (auto at = want.rbegin(); at != want.rend(); ++at) backwards.push_back(at->first);
    EXPECT_EQ(KeysBackwards(store), backwards) << where;
    EXPECT_EQ(store.size(), want.size()) << where;
    EXPECT_EQ(store.empty(), want.empty()) << where;
    for (uint64_t key = 0; key < 70; ++key) {
        const uint64_t probe = key % 2 == 0 ? key : (uint64_t{1} << 32) | key;
        const auto found = store.find(probe);
        ASSERT_EQ(found != store.end(), want.count(probe) == 1) << where << " key " << probe;
        EXPECT_EQ(store.count(probe), want.count(probe)) << where;
        if (found != store.end()) {
            EXPECT_EQ(found->second, want.at(probe)) << where;
        }
    }
}

// Random inserts, overwrites and erases over a small key space of two regions (so keys come and go
// and slots are reused), checked against a std::map after every step.
TEST(ObjectStoreTest, BehavesLikeAMapUnderRandomChanges) {
    std::mt19937 random(17122026);
    for (int run = 0; run < 20; ++run) {
        Store store;
        std::map<uint64_t, std::string> want;
        for (int step = 0; step < 300; ++step) {
            const uint64_t local = random() % 35;
            const uint64_t key = local % 2 == 0 ? local * 2 : (uint64_t{1} << 32) | (local * 2 + 1);
            const std::string value = std::to_string(run) + "/" + std::to_string(step);
            switch (random() % 6) {
                case 0:
                    store[key] = value;
                    want[key] = value;
                    break;
                case 1:
                    EXPECT_EQ(store.try_emplace(key, value).second,
                              want.try_emplace(key, value).second);
                    break;
                case 2:
                    EXPECT_EQ(store.erase(key), want.erase(key));
                    break;
                case 3: {
                    // Erasing through an iterator hands back the next key in order.
                    const auto at = store.find(key);
                    const auto wantAt = want.find(key);
                    ASSERT_EQ(at != store.end(), wantAt != want.end());
                    if (at == store.end()) break;
                    const auto next = store.erase(at);
                    const auto wantNext = want.erase(wantAt);
                    ASSERT_EQ(next != store.end(), wantNext != want.end());
                    if (next != store.end()) {
                        EXPECT_EQ(next->first, wantNext->first);
                    }
                    break;
                }
                case 4: {
                    // An iterator from find steps to its neighbours in key order.
                    const auto at = store.find(key);
                    if (at == store.end()) break;
                    const auto wantAt = want.find(key);
                    const auto next = std::next(at);
                    ASSERT_EQ(next == store.end(), std::next(wantAt) == want.end());
                    if (next != store.end()) {
                        EXPECT_EQ(next->first, std::next(wantAt)->first);
                    }
                    if (wantAt != want.begin()) {
                        EXPECT_EQ(std::prev(at)->first, std::prev(wantAt)->first);
                    }
                    break;
                }
                default:
                    if (random() % 10 == 0) {
                        store.clear();
                        want.clear();
                    }
                    break;
            }
            ExpectSame(store, want, "run " + std::to_string(run) + " step " + std::to_string(step));
            if (HasFatalFailure()) return;
        }
    }
}

struct OrderCase {
    const char* what;
    std::vector<uint64_t> inserted;
    std::vector<uint64_t> erased;
    std::vector<uint64_t> insertedAfter;
    std::vector<uint64_t> order;
};

class ObjectStoreOrderTest : public testing::TestWithParam<OrderCase> {};

// The walk after inserts and erases in any order: ascending keys, each live key once.
TEST_P(ObjectStoreOrderTest, WalksLiveKeysInOrder) {
    const OrderCase& c = GetParam();
    Store store;
    for (uint64_t key : c.inserted) store[key] = "a" + std::to_string(key);
    (void)Keys(store);  // sorts what was inserted so far
    for (uint64_t key : c.erased) store.erase(key);
    for (uint64_t key : c.insertedAfter) store[key] = "b" + std::to_string(key);
    EXPECT_EQ(Keys(store), c.order);
    EXPECT_EQ(store.size(), c.order.size());
    std::vector<uint64_t> backwards(c.order.rbegin(), c.order.rend());
    EXPECT_EQ(KeysBackwards(store), backwards);
}

const uint64_t kRegion1 = uint64_t{1} << 32;

INSTANTIATE_TEST_SUITE_P(
    Cases, ObjectStoreOrderTest,
    testing::Values(
        OrderCase{"Empty", {}, {}, {}, {}},
        OrderCase{"InsertedDescending", {9, 5, 1}, {}, {}, {1, 5, 9}},
        OrderCase{"EraseFirst", {1, 2, 3}, {1}, {}, {2, 3}},
        OrderCase{"EraseLast", {1, 2, 3}, {3}, {}, {1, 2}},
        OrderCase{"EraseMiddleThenInsertBetween", {10, 20, 30}, {20}, {15, 25}, {10, 15, 25, 30}},
        // The freed slot is taken again by the same key: it is listed once.
        OrderCase{"EraseAndInsertSameKey", {4, 8}, {4}, {4}, {4, 8}},
        OrderCase{"EraseAbsentKey", {1}, {2}, {}, {1}},
        OrderCase{"EraseAllThenInsert", {1, 2, 3}, {1, 2, 3}, {7}, {7}},
        // A region's keys follow all keys of lower regions, whatever the local ids.
        OrderCase{"TwoRegions",
                  {kRegion1 | 1, 500, kRegion1 | 0},
                  {},
                  {2},
                  {2, 500, kRegion1 | 0, kRegion1 | 1}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.what); });

// Erasing as a walk goes, the way a linkset or a region is removed: each step hands back the next
// key, through stretches of keys erased earlier that the key order still lists.
TEST(ObjectStoreTest, ErasingWhileWalkingVisitsEveryKeyOnce) {
    Store store;
    for (uint64_t key = 1; key <= 1000; ++key) store[key] = std::to_string(key);
    (void)Keys(store);
    for (uint64_t key = 2; key <= 1000; key += 3) store.erase(key);  // left listed, skipped
    std::vector<uint64_t> visited;
    for (auto at = store.begin(); at != store.end();) {
        visited.push_back(at->first);
        at = at->first % 2 == 0 ? std::next(at) : store.erase(at);
    }
    std::vector<uint64_t> expected, left;
    for (uint64_t key = 1; key <= 1000; ++key) {
        if (key % 3 == 2) continue;
        expected.push_back(key);
        if (key % 2 == 0) left.push_back(key);
    }
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(Keys(store), left);
    EXPECT_EQ(KeysBackwards(store), std::vector<uint64_t>(left.rbegin(), left.rend()));
    EXPECT_EQ(store.size(), left.size());

    for (auto at = store.begin(); at != store.end();) at = store.erase(at);
    EXPECT_TRUE(store.empty());
    EXPECT_EQ(store.begin(), store.end());
    EXPECT_EQ(store.rbegin(), store.rend());
}

TEST(ObjectStoreTest, RecordsStayWhereTheyAreWhileTheStoreGrows) {
    Store store;
    std::string& first = store[3];
    first = "first";
    const std::string* firstAddress = &first;
    std::vector<const std::string*> addresses;
    for (uint64_t key = 100; key < 5100; ++key) {
        addresses.push_back(&(store[key] = std::to_string(key)));
    }
    // Erasing others and inserting into their slots moves no record either.
    for (uint64_t key = 100; key < 5100; key += 2) store.erase(key);
    for (uint64_t key = 10000; key < 11000; ++key) store[key] = "late";
    EXPECT_EQ(&store.at(3), firstAddress);
    EXPECT_EQ(store.at(3), "first");
    for (uint64_t key = 101; key < 5100; key += 2) {
        ASSERT_EQ(&store.at(key), addresses[key - 100]) << key;
        ASSERT_EQ(store.at(key), std::to_string(key));
    }
    EXPECT_EQ(store.size(), 1u + 2500u + 1000u);
}

TEST(ObjectStoreTest, FreedSlotsAreTakenAgain) {
    Store store;
    for (uint64_t key = 0; key < 100; ++key) store[key] = "x";
    const uint32_t slots = store.SlotCount();
    const int64_t freed = store.SlotOf(40);
    ASSERT_GE(freed, 0);
    store.erase(40);
    EXPECT_EQ(store.SlotOf(40), -1);
    store[1000] = "new";
    EXPECT_EQ(store.SlotOf(1000), freed);
    EXPECT_EQ(store.SlotCount(), slots);
    EXPECT_EQ(&store.AtSlot(static_cast<uint32_t>(freed)).second, &store.at(1000));
    EXPECT_EQ(store.AtSlot(static_cast<uint32_t>(freed)).first, 1000u);
}

// A walk goes on past keys inserted and erased under it, as a map's walk does: a key inserted
// ahead is reached, an erased one is not.
TEST(ObjectStoreTest, AWalkSeesChangesAheadOfIt) {
    Store store;
    for (uint64_t key : {10, 20, 30, 40}) store[key] = "x";
    std::vector<uint64_t> seen;
    for (auto at = store.begin(); at != store.end(); ++at) {
        seen.push_back(at->first);
        if (at->first == 10) {
            store[25] = "ahead";
            store[5] = "behind";
            store.erase(30);
        }
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>{10, 20, 25, 40}));
}

TEST(ObjectStoreTest, CopiesAreDeepAndMovesKeepRecords) {
    Store original;
    for (uint64_t key : {3, 1, 2}) original[key] = std::to_string(key);
    original.erase(2);
    Store copy = original;
    copy.at(1) = "changed";
    EXPECT_EQ(original.at(1), "1");
    EXPECT_EQ(Keys(copy), (std::vector<uint64_t>{1, 3}));

    const std::string* record = &original.at(3);
    Store moved = std::move(original);
    EXPECT_EQ(&moved.at(3), record);
    EXPECT_EQ(Keys(moved), (std::vector<uint64_t>{1, 3}));
    copy = moved;
    EXPECT_EQ(copy.at(1), "1");
    EXPECT_THROW((void)copy.at(2), std::out_of_range);
}

TEST(ObjectStoreTest, ErasedAndClearedRecordsAreDestroyed) {
    const auto token = std::make_shared<int>(0);
    {
        ObjectStore<std::shared_ptr<int>> store;
        for (uint64_t key = 0; key < 200; ++key) store[key] = token;
        EXPECT_EQ(token.use_count(), 201);
        for (uint64_t key = 0; key < 50; ++key) store.erase(key);
        EXPECT_EQ(token.use_count(), 151);
        store[7] = token;  // into a freed slot
        EXPECT_EQ(token.use_count(), 152);
        store.clear();
        EXPECT_EQ(token.use_count(), 1);
        EXPECT_TRUE(store.empty());
        for (uint64_t key = 0; key < 10; ++key) store[key] = token;
    }
    EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace kt
