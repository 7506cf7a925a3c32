/*
 * Exercises koHashIndex, which chains positions by hash bucket while the caller keeps the keys.
 * The tests add and remove positions, then mostly read a bucket back through First and Next until
 * -1, comparing the whole chain so that its order counts too. An index kept beside a koList must
 * have each removal applied to both, or their positions drift apart. The last test reads the
 * warnings that the services fixture has collected.
 */
#include <algorithm>
#include <vector>

#include "library/HashIndex.h"
#include "library/List.h"
#include "support/TestServices.h"

class HashIndexTest : public koServicesTest {};

namespace {

// Walks the bucket that key masks to, so the result also holds positions added under other keys of
// that bucket, newest first.
std::vector<int> Chain(const koHashIndex& index, int key) {
    std::vector<int> out;
    for (int i = index.First(key); i != -1; i = index.Next(i)) {
        out.push_back(i);
        if (out.size() > 10000) {
            break;  // a cycle would otherwise never end
        }
    }
    return out;
}

}  // namespace

TEST_F(HashIndexTest, UnallocatedIndexAnswersMinusOneAndHoldsNothing) {
    koHashIndex index;
    EXPECT_FALSE(index.IsAllocated());
    EXPECT_EQ(index.Allocated(), 0u);
    EXPECT_EQ(index.GetHashSize(), 1024);
    EXPECT_EQ(index.GetIndexSize(), 1024);
    // Negative and very large keys are included because the answer must be -1 without depending on
    // the key fitting the sizes.
    for (int key : {0, 1, -1, 123456, 0x7fffffff}) {
        EXPECT_EQ(index.First(key), -1);
        EXPECT_EQ(index.Next(key), -1);
    }
    index.Remove(3, 3);
    index.RemoveIndex(3, 3);
    index.Clear();
    EXPECT_EQ(index.GetSpread(), 100);
    EXPECT_EQ(koHashIndex::INVALID_INDEX[0], -1);
}

// Growth by half again, rounded up to the granularity, keeps adding
// positions one at a time linear.
TEST_F(HashIndexTest, FirstAddAllocatesExactlyThenGrowsByHalfAgain) {
    koHashIndex index(1024, 1024);
    // Position 5000 exceeds the 1024 requested, so the first allocation is exactly 5001 entries,
    // without rounding.
    index.Add(7, 5000);
    EXPECT_TRUE(index.IsAllocated());
    EXPECT_EQ(index.GetIndexSize(), 5001);
    // Half again of 5001 is 7501, which rounds up to 8 * 1024 = 8192.
    index.Add(7, 5001);
    EXPECT_EQ(index.GetIndexSize(), 8192);
    EXPECT_EQ(index.Allocated(), (1024u + 8192u) * sizeof(int));
    EXPECT_EQ(Chain(index, 7), (std::vector<int>{5001, 5000}));
    // Half again of 8192 is only 12288, so the needed 20001 is rounded up instead, to 20 * 1024 =
    // 20480.
    index.Add(7, 20000);  // a position past the step is taken as it is
    EXPECT_EQ(index.GetIndexSize(), 20480);

    // Growing an unallocated index only records the size.
    koHashIndex lazy(16, 16);
    lazy.ResizeIndex(17);
    EXPECT_EQ(lazy.GetIndexSize(), 1024);
    EXPECT_FALSE(lazy.IsAllocated());
}

TEST_F(HashIndexTest, NewPositionsGoToTheFrontOfTheirChain) {
    koHashIndex index(16, 16);
    index.Add(3, 0);
    index.Add(3, 1);
    index.Add(3 + 16, 2);  // same bucket after masking
    index.Add(4, 3);
    EXPECT_EQ(index.First(3), 2);
    EXPECT_EQ(Chain(index, 3), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(Chain(index, 4), (std::vector<int>{3}));
    EXPECT_EQ(index.First(5), -1);

    index.Remove(3, 1);  // inside the chain
    EXPECT_EQ(Chain(index, 3), (std::vector<int>{2, 0}));
    // Removal also resets the link of the removed position, which pointed to 0 before.
    EXPECT_EQ(index.Next(1), -1);
    index.Remove(3, 2);  // at the head
    EXPECT_EQ(Chain(index, 3), (std::vector<int>{0}));
    index.Remove(3, 3);   // not in this chain: nothing
    index.Remove(3, 99);  // beyond the chain array: nothing
    index.Remove(3, -1);
    EXPECT_EQ(Chain(index, 3), (std::vector<int>{0}));
    EXPECT_EQ(Chain(index, 4), (std::vector<int>{3}));

    index.Clear();
    EXPECT_EQ(index.First(4), -1);
    EXPECT_TRUE(index.IsAllocated());
}

TEST_F(HashIndexTest, FreeKeepsTheSizesForTheNextAdd) {
    koHashIndex index(64, 100);
    index.Add(1, 150);
    EXPECT_EQ(index.GetIndexSize(), 151);
    index.Free();
    EXPECT_FALSE(index.IsAllocated());
    EXPECT_EQ(index.First(1), -1);
    // Position 2 needs little room, but the index is allocated with the 151 entries remembered
    // from before Free.
    index.Add(1, 2);
    EXPECT_EQ(index.GetHashSize(), 64);
    EXPECT_EQ(index.GetIndexSize(), 151);
    EXPECT_EQ(Chain(index, 1), (std::vector<int>{2}));
}

TEST_F(HashIndexTest, RemoveIndexRenumbersLikeTheList) {
    // Positions 0, 1, 2; removing 0 leaves 0 and 1 chained as 1 and 2 were.
    koHashIndex small(16, 16);
    small.Add(5, 0);
    small.Add(6, 1);
    small.Add(6, 2);
    // Positions above the removed one move down by one, as list elements do, so the chain 2, 1
    // becomes 1, 0.
    small.RemoveIndex(5, 0);
    EXPECT_EQ(Chain(small, 5), std::vector<int>{});
    EXPECT_EQ(Chain(small, 6), (std::vector<int>{1, 0}));

    // A list and its index kept side by side through many removals.
    koList<int> keys;
    // Starts with room for 4 positions, so the 40 appends also make it grow on the way.
    koHashIndex index(8, 4);
    index.SetGranularity(4);
    for (int i = 0; i < 40; i++) {
        const int key = (i * 7) % 11;
        // Append returns the new position, which keeps index and list numbered alike.
        index.Add(key, keys.Append(key));
    }
    // The first removal leaves 39 entries, so 39 - 1 removes the last one.
    const int removals[] = {0, 39 - 1, 17, 5, 5, 20, 0, 1};
    for (int position : removals) {
        // The index goes first because it needs the key, which is no longer at this position once
        // the list has closed the gap.
        index.RemoveIndex(keys[position], position);
        keys.RemoveIndex(position);
        for (int key = 0; key < 11; key++) {
            std::vector<int> expected;
            for (int i = 0; i < keys.Num(); i++) {
                // With 8 buckets, keys 8, 9 and 10 share the chains of 0, 1 and 2, so the expected
                // positions are chosen by bucket rather than by key.
                if ((keys[i] & 7) == (key & 7)) {
                    expected.push_back(i);
                }
            }
            std::vector<int> chain = Chain(index, key);
            // Chains run newest first while the expected positions ascend, so only membership is
            // compared here.
            std::sort(chain.begin(), chain.end());
            ASSERT_EQ(chain, expected) << "after removing " << position << ", key " << key;
        }
    }
}

// A bucket's error is its distance from the average length less one, so being off by one costs
// nothing. The result is 100 minus the errors as a percentage of the items.
TEST_F(HashIndexTest, SpreadMeasuresHowEvenTheBucketsAre) {
    koHashIndex empty(4, 16);
    EXPECT_EQ(empty.GetSpread(), 100);
    empty.Allocate(4, 16);
    EXPECT_EQ(empty.GetSpread(), 100);

    koHashIndex even(4, 16);
    koHashIndex lumped(4, 16);
    koHashIndex partly(4, 16);
    for (int i = 0; i < 8; i++) {
        even.Add(i, i);
        lumped.Add(0, i);
        partly.Add(i < 6 ? 0 : i, i);
    }
    EXPECT_EQ(even.GetSpread(), 100);
    // Lengths 8,0,0,0 around an average of 2: errors 5+1+1+1 = 8 of 8 items.
    EXPECT_EQ(lumped.GetSpread(), 0);
    // Lengths 6,0,1,1: errors 3+1+0+0 = 4 of 8 items.
    EXPECT_EQ(partly.GetSpread(), 50);
}

TEST_F(HashIndexTest, CopiesAreIndependent) {
    koHashIndex a(16, 16);
    a.Add(2, 0);
    a.Add(2, 1);
    koHashIndex b(a);
    koHashIndex c;
    c = a;
    a.Remove(2, 1);
    EXPECT_EQ(Chain(a, 2), (std::vector<int>{0}));
    EXPECT_EQ(Chain(b, 2), (std::vector<int>{1, 0}));
    EXPECT_EQ(Chain(c, 2), (std::vector<int>{1, 0}));
    EXPECT_EQ(c.GetHashSize(), 16);

    koHashIndex unallocated(32, 8);
    // Assigning an unallocated index drops the chains c had and takes over the other's sizes.
    c = unallocated;
    EXPECT_FALSE(c.IsAllocated());
    EXPECT_EQ(c.GetHashSize(), 32);
    c.Add(1, 1);
    EXPECT_EQ(Chain(c, 1), (std::vector<int>{1}));
}

TEST_F(HashIndexTest, MisuseIsReportedInsteadOfWritingOutOfBounds) {
    koHashIndex odd(100, 16);
    EXPECT_EQ(odd.GetHashSize(), 128);
    // One bucket leaves a mask of 0, so 12345 and -7 reach the same chain.
    koHashIndex none(0, 16);
    EXPECT_EQ(none.GetHashSize(), 1);
    none.Add(12345, 3);
    EXPECT_EQ(Chain(none, -7), (std::vector<int>{3}));

    odd.Add(1, -2);
    EXPECT_FALSE(odd.IsAllocated());
    odd.SetGranularity(0);
    odd.Add(1, 20);
    EXPECT_EQ(odd.GetIndexSize(), 21);
    // The refused granularity of 0 left 1024 in force, so growth from 21 entries rounds up to
    // 1024.
    odd.Add(1, 21);
    EXPECT_EQ(odd.GetIndexSize(), 1024);

    // The exact count also shows that the other calls above warned of nothing.
    ASSERT_EQ(services.common.warnings.size(), 4u);
    EXPECT_EQ(services.common.warnings[0],
              "koHashIndex::Init: hash size 100 is not a power of two, using 128");
    EXPECT_EQ(services.common.warnings[1], "koHashIndex::Init: hash size 0 is not a power of two, using 1");
    EXPECT_EQ(services.common.warnings[2], "koHashIndex::Add: negative index -2");
    EXPECT_EQ(services.common.warnings[3], "koHashIndex::SetGranularity: granularity 0 must be positive");
}
