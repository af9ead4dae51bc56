/*
 * Checks the 16-byte id type through its text form, its ordering and its random generator. Fixed
 * byte patterns pin the printed layout first, and the parsing tests then compare against such
 * known texts and bytes before random ids are sent through both directions. Malformed text is
 * expected to come back as the null id, so the rejection cases test IsNull.
 */
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kt {
namespace {

TEST(UuidTest, ToStringPrintsBytesInTextOrder) {
    Uuid id;
    for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(id.ToString(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(Uuid{}.ToString(), "00000000-0000-0000-0000-000000000000");
    // High digits are lower-case, and each byte's two digits keep their order.
    for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<uint8_t>(0xA0 + i * 0x11 % 0x60);
    // The remainder is taken before the addition: at i = 6, 0x66 % 0x60 is 6, so the byte is 0xa6
    // and no sum passes 0xff.
    EXPECT_EQ(id.ToString(), "a0b1c2d3-e4f5-a6b7-c8d9-eafbacbdcedf");
}

TEST(UuidTest, FromStringAcceptsMixedCase) {
    Uuid mixed = Uuid::FromString("A0B1C2D3-e4f5-A6b7-C8D9-0123456789aB");
    Uuid lower = Uuid::FromString("a0b1c2d3-e4f5-a6b7-c8d9-0123456789ab");
    EXPECT_FALSE(mixed.IsNull());
    EXPECT_EQ(mixed, lower);
    EXPECT_EQ(mixed.bytes[0], 0xa0);
    EXPECT_EQ(mixed.bytes[15], 0xab);
}

TEST(UuidTest, FromStringRejectsMalformedText) {
    const char* cases[] = {
        "",
        "a0b1c2d3-e4f5-a6b7-c8d9-0123456789a",    // 35 characters
        "a0b1c2d3-e4f5-a6b7-c8d9-0123456789abc",  // 37 characters
        "a0b1c2d3xe4f5-a6b7-c8d9-0123456789ab",   // dash missing at 8
        "a0b1c2d3-e4f5xa6b7-c8d9-0123456789ab",   // dash missing at 13
        "a0b1c2d3-e4f5-a6b7xc8d9-0123456789ab",   // dash missing at 18
        "a0b1c2d3-e4f5-a6b7-c8d9x0123456789ab",   // dash missing at 23
        "a0b1c2d3-e4f5-a6b7-c8d9-01234-6789ab",   // dash elsewhere
        "a0b1c2d3-e4f5-a6b7-c8d9-0123456789ag",   // not hexadecimal
        "a0b1c2d3-e4f5-a6b7-c8d9-0123456789 b",   // blank
        "{0b1c2d3-e4f5-a6b7-c8d9-0123456789ab",   // brace
        "a0b1c2d3e4f5a6b7c8d90123456789ab",       // 32-digit form
    };
    for (const char* text : cases) {
        EXPECT_TRUE(Uuid::FromString(text).IsNull()) << text;
    }
}

TEST(UuidTest, RoundTripsRandomIds) {
    for (int i = 0; i < 100; ++i) {
        Uuid id = Uuid::Random();
        EXPECT_EQ(Uuid::FromString(id.ToString()), id);
    }
}

TEST(UuidTest, OrdersBytesUnsigned) {
    Uuid low, high;
    low.bytes[0] = 0x7f;
    high.bytes[0] = 0x80;
    // The larger key goes in first, so insertion order cannot explain the result. Compared as
    // signed bytes, 0x80 would be -128 and sort before 0x7f.
    std::map<Uuid, int> m{{high, 2}, {low, 1}};
    EXPECT_EQ(m.begin()->first, low);
    EXPECT_TRUE(low < high);
    // These two ids differ in the last byte alone, so the comparison has to run through all 16
    // bytes.
    Uuid a, b;
    a.bytes[15] = 1;
    EXPECT_TRUE(b < a);
    EXPECT_NE(a, b);
}

TEST(UuidTest, RandomIdsDifferAndUseEveryBit) {
    Uuid a = Uuid::Random();
    Uuid b = Uuid::Random();
    EXPECT_NE(a, b);
    // No version or variant bits are forced: over many draws the version digit takes other values.
    std::set<char> version_digits;
    // Index 14 is the first digit of the third group: eight digits, a dash, four digits and a dash
    // come before it. A forced version would leave a single value in the set.
    for (int i = 0; i < 200; ++i) version_digits.insert(Uuid::Random().ToString()[14]);
    EXPECT_GT(version_digits.size(), 4u);
}

TEST(UuidConcurrencyTest, RandomFromManyThreadsGivesDistinctIds) {
    // The outer vector has its final size before any thread starts, so the captured references
    // stay valid, and each thread appends to its own vector without a lock.
    std::vector<std::vector<Uuid>> per_thread(4);
    std::vector<std::thread> threads;
    for (auto& out : per_thread) {
        threads.emplace_back([&out] {
            for (int i = 0; i < 1000; ++i) out.push_back(Uuid::Random());
        });
    }
    // Joining first makes the threads' writes visible and complete before the results are merged.
    for (auto& t : threads) t.join();
    std::set<Uuid> all;
    for (auto& v : per_thread) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), 4000u);
}

}  // namespace
}  // namespace kt
