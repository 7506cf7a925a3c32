/*
 * Exercises koHashTable, which maps case-sensitive string keys to values held in sorted bucket
 * chains. Set inserts or replaces, and Get reports whether a key is present and can hand out a
 * pointer to its value. The tests cover replacement, lookup in crowded chains, release of entries,
 * independent copies and the rounding of the bucket count, whose warnings come from the services
 * fixture.
 */
#include <string>

#include "library/HashTable.h"
#include "support/TestServices.h"

class HashTableTest : public koServicesTest {};

namespace {

// Counts the objects now alive: both constructors add one and the destructor takes one away.
// Temporaries cancel out, so between statements live equals the number of values the table holds.
struct Counted {
    static int live;
    int value;
    Counted(int v = 0) : value(v) { live++; }
    Counted(const Counted& o) : value(o.value) { live++; }
    Counted& operator=(const Counted& o) = default;
    ~Counted() { live--; }
};
int Counted::live = 0;

}  // namespace

TEST_F(HashTableTest, SetGetAndReplace) {
    koHashTable<int> table;
    EXPECT_EQ(table.BucketCount(), 256);
    table.Set("alpha", 1);
    table.Set("Alpha", 2);  // keys are case-sensitive
    table.Set("beta", 3);
    EXPECT_EQ(table.Num(), 3);

    int* value = nullptr;
    ASSERT_TRUE(table.Get("alpha", &value));
    EXPECT_EQ(*value, 1);
    ASSERT_TRUE(table.Get("Alpha", &value));
    EXPECT_EQ(*value, 2);

    table.Set("alpha", 10);
    EXPECT_EQ(table.Num(), 3);
    ASSERT_TRUE(table.Get("alpha", &value));
    EXPECT_EQ(*value, 10);
    *value = 11;
    // The write through the pointer is seen by the next lookup, so Get hands out the stored value
    // and not a copy.
    EXPECT_TRUE(table.Get("alpha", &value));
    EXPECT_EQ(*value, 11);

    // A miss also nulls the pointer, which still pointed at the value of "alpha".
    EXPECT_FALSE(table.Get("gamma", &value));
    EXPECT_EQ(value, nullptr);
    EXPECT_FALSE(table.Get("ALPHA"));
    EXPECT_TRUE(table.Get("beta"));
}

// With one bucket every key shares a chain, and a lookup stops at the first
// greater key, so the chain has to stay sorted whatever the insertion order.
TEST_F(HashTableTest, SharedChainsStaySortedForLookups) {
    koHashTable<int> table(1);
    const char* keys[] = {"m", "c", "x", "a", "mm", "b", "z", "", "ab", "Z"};
    int n = 0;
    for (const char* key : keys) {
        table.Set(key, n++);
    }
    EXPECT_EQ(table.Num(), n);
    for (int i = 0; i < n; i++) {
        int* value = nullptr;
        ASSERT_TRUE(table.Get(keys[i], &value)) << keys[i];
        EXPECT_EQ(*value, i);
    }
    // "y" falls between "x" and "z", and "aa" between "a" and "ab", so these misses are decided
    // inside the chain and not at its end.
    EXPECT_FALSE(table.Get("y"));
    EXPECT_FALSE(table.Get("aa"));
}

TEST_F(HashTableTest, ClearAndDestructionReleaseEveryEntry) {
    // The counter is static and outlives a test, so it starts from zero here.
    Counted::live = 0;
    {
        koHashTable<Counted> table(4);
        for (int i = 0; i < 20; i++) {
            table.Set(std::to_string(i).c_str(), Counted(i));
        }
        EXPECT_EQ(Counted::live, 20);
        table.Clear();
        EXPECT_EQ(Counted::live, 0);
        EXPECT_EQ(table.Num(), 0);
        EXPECT_FALSE(table.Get("3"));
        // The table stays usable after Clear, and this entry is left for the destructor to
        // release.
        table.Set("again", Counted(7));
        EXPECT_EQ(table.Num(), 1);
    }
    EXPECT_EQ(Counted::live, 0);
}

TEST_F(HashTableTest, CopiesAreIndependent) {
    koHashTable<std::string> a(2);
    a.Set("one", "1");
    a.Set("two", "2");
    a.Set("three", "3");
    koHashTable<std::string> b(a);
    // Starts with 8 buckets to show that assignment takes over the bucket count of a, which is 2.
    koHashTable<std::string> c(8);
    c = a;
    a.Set("one", "changed");
    std::string* value = nullptr;
    ASSERT_TRUE(b.Get("one", &value));
    EXPECT_EQ(*value, "1");
    ASSERT_TRUE(c.Get("three", &value));
    EXPECT_EQ(*value, "3");
    EXPECT_EQ(c.Num(), 3);
    EXPECT_EQ(c.BucketCount(), 2);
}

TEST_F(HashTableTest, BucketCountIsRaisedToAPowerOfTwo) {
    koHashTable<int> odd(100);
    koHashTable<int> zero(0);
    EXPECT_EQ(odd.BucketCount(), 128);
    EXPECT_EQ(zero.BucketCount(), 1);
    zero.Set("k", 1);
    EXPECT_TRUE(zero.Get("k"));
    ASSERT_EQ(services.common.warnings.size(), 2u);
    EXPECT_EQ(services.common.warnings[0], "koHashTable: table size 100 is not a power of two, using 128");
}
