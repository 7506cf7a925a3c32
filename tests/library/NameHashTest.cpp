#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "library/NameHash.h"

// Numbers a file can choose: the standard hash of a number is the number,
// so multiples of the table's bucket count would all share one bucket.
TEST(NameHashTest, NumbersAimedAtOneBucketSpreadOut) {
    constexpr uint64_t COUNT = 5000;
    std::unordered_set<uint64_t, koNumberHash> keyed;
    keyed.reserve(COUNT);
    std::unordered_set<uint64_t> plain;
    plain.reserve(COUNT);
    const uint64_t buckets = keyed.bucket_count();
    ASSERT_EQ(plain.bucket_count(), buckets);
    for (uint64_t i = 0; i < COUNT; i++) {
        keyed.insert(i * buckets);
        plain.insert(i * buckets);
    }
    ASSERT_EQ(keyed.bucket_count(), buckets);
    size_t largest = 0;
    for (size_t b = 0; b < keyed.bucket_count(); b++) {
        largest = std::max(largest, keyed.bucket_size(b));
    }
    // About 5 at worst for a random spread; far below the 5,000 in one.
    EXPECT_LE(largest, 16u);
    // The comparator: what the keyed hash is there to prevent.
    EXPECT_EQ(plain.bucket_size(0), COUNT);
}

TEST(NameHashTest, TextsHashEveryByteAndEqualTextsAlike) {
    const koTextHash hash;
    EXPECT_EQ(hash(std::string("maps/a", 6)), hash(std::string("maps/a")));
    EXPECT_NE(hash(std::string("a\0b", 3)), hash(std::string("a\0c", 3)));
    EXPECT_NE(hash(std::string("a\0", 2)), hash(std::string("a")));
    std::unordered_map<std::string, int, koTextHash> table;
    table[std::string("\x01\x00x", 3)] = 1;
    table[std::string("\x01\x00y", 3)] = 2;
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(std::string("\x01\x00y", 3)), 2);
}
