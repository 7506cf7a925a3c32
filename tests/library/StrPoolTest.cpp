/*
 * Checks that a string pool keeps one record per distinct text and counts its users. The tests
 * take records with AllocString or ShareString, compare them by address, then follow Num and
 * NumUsers as ReleaseString gives them back. A record leaves the pool when its last user is
 * released, whereas ReleaseAll empties the pool whatever the counts are. The pointers belong to
 * their pool and are not used again after ReleaseAll.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/StrPool.h"

TEST(StrPoolTest, InternsAndCountsUsers) {
    koStrPool pool;
    const koPoolStr* a = pool.AllocString("text");
    const koPoolStr* b = pool.AllocString("text");
    // Interning makes both pointers one record, so within a pool equal text means equal address.
    // The count of 2 then needs two releases before Num falls to 0.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->NumUsers(), 2);
    EXPECT_EQ(a->GetPool(), &pool);
    pool.ReleaseString(a);
    EXPECT_EQ(pool.Num(), 1);
    pool.ReleaseString(b);
    EXPECT_EQ(pool.Num(), 0);

    const koPoolStr* empty = pool.AllocString("");
    EXPECT_STREQ(empty->c_str(), "");
    EXPECT_EQ(pool.AllocString(""), empty);
    pool.ReleaseAll();
}

TEST(StrPoolTest, CaseModes) {
    koStrPool keys;
    // The mode is set while the pool is still empty, so all its records are stored and looked up
    // under one rule.
    keys.SetCaseSensitive(false);
    const koPoolStr* foo = keys.AllocString("Foo");
    EXPECT_EQ(keys.AllocString("FOO"), foo);
    EXPECT_STREQ(foo->c_str(), "Foo");  // the first form stored wins
    EXPECT_EQ(keys.Num(), 1);

    koStrPool values;
    EXPECT_NE(values.AllocString("Foo"), values.AllocString("FOO"));
    EXPECT_EQ(values.Num(), 2);
    keys.ReleaseAll();
    values.ReleaseAll();
}

TEST(StrPoolTest, ShareStringAcrossPoolsCopiesByText) {
    koStrPool first;
    koStrPool second;
    const koPoolStr* original = first.AllocString("shared");
    // A record of another pool can't be shared by address: second makes its own record from the
    // text, and the count in first stays 1.
    const koPoolStr* copy = second.ShareString(original);
    EXPECT_NE(copy, original);
    EXPECT_EQ(copy->GetPool(), &second);
    EXPECT_STREQ(copy->c_str(), "shared");
    EXPECT_EQ(original->NumUsers(), 1);

    EXPECT_EQ(first.ShareString(original), original);
    EXPECT_EQ(original->NumUsers(), 2);
    // A record of another pool is not counted down here.
    second.ReleaseString(original);
    EXPECT_EQ(original->NumUsers(), 2);
    first.ReleaseAll();
    second.ReleaseAll();
}

TEST(StrPoolTest, RemovingFirstRecordKeepsTheOthersFindable) {
    koStrPool pool;
    const koPoolStr* a = pool.AllocString("alpha");
    const koPoolStr* b = pool.AllocString("beta");
    const koPoolStr* c = pool.AllocString("gamma");
    pool.ReleaseString(a);
    ASSERT_EQ(pool.Num(), 2);
    // The gap at position 0 has closed, so b moved from 1 to 0 and c from 2 to 1. Lookup by text
    // has to follow these new positions, which the next two AllocString calls check.
    EXPECT_EQ(pool[0], b);
    EXPECT_EQ(pool[1], c);
    EXPECT_EQ(pool.AllocString("beta"), b);
    EXPECT_EQ(pool.AllocString("gamma"), c);
    EXPECT_EQ(b->NumUsers(), 2);

    // Many releases from the front exercise the index renumbering.
    for (int i = 0; i < 300; i++) {
        pool.AllocString(koStr(i).c_str());
    }
    for (int i = 0; i < 300; i += 2) {
        const koPoolStr* s = pool.AllocString(koStr(i).c_str());
        // The lookup above added a user, so the count is 2 and it takes two releases to remove the
        // record.
        pool.ReleaseString(s);
        pool.ReleaseString(s);
    }
    for (int i = 1; i < 300; i += 2) {
        const koPoolStr* s = pool.AllocString(koStr(i).c_str());
        EXPECT_EQ(s->NumUsers(), 2) << i;
    }
    // What remains is beta, gamma and the 150 odd numbers.
    EXPECT_EQ(pool.Num(), 2 + 150);
    pool.ReleaseAll();
}

TEST(StrPoolTest, ReleaseAllLeavesUsablePoolAndMemoryCountsHeapText) {
    koStrPool pool;
    pool.ReleaseAll();
    EXPECT_EQ(pool.Num(), 0);
    const size_t before = pool.MemoryUsed();
    const koPoolStr* shortText = pool.AllocString("short");
    // Five characters fit the buffer inside the record, so there is no separate allocation to
    // count.
    EXPECT_EQ(shortText->MemoryUsed(), sizeof(koPoolStr));
    const koPoolStr* longText = pool.AllocString("a text that is longer than the inline buffer");
    EXPECT_EQ(longText->MemoryUsed(), sizeof(koPoolStr) + static_cast<size_t>(longText->Allocated()));
    EXPECT_GT(pool.MemoryUsed(), before);
    pool.ReleaseAll();
    EXPECT_EQ(pool.Num(), 0);
    EXPECT_NE(pool.AllocString("again"), nullptr);
    pool.ReleaseAll();
}

// Past the bucket growth and the squeezing of released positions, records
// keep their order of creation and stay findable.
TEST(StrPoolTest, LargePoolKeepsOrderAndLookups) {
    koStrPool pool;
    pool.SetCaseSensitive(false);
    std::vector<const koPoolStr*> records;
    for (int i = 0; i < 10000; i++) {
        records.push_back(pool.AllocString(("Text" + std::to_string(i)).c_str()));
    }
    for (int i = 0; i < 10000; i++) {
        if (i % 3 != 0) {
            pool.ReleaseString(records[i]);
            records[i] = nullptr;
        }
    }
    // The multiples of 3 from 0 to 9999 were kept, which is 9999 / 3 + 1 = 3334 records.
    ASSERT_EQ(pool.Num(), 3334);
    int position = 0;
    for (int i = 0; i < 10000; i += 3) {
        ASSERT_EQ(pool[position], records[i]) << i;
        // The lookup differs in case from the stored text and has to return the old record; a new
        // one would also push Num past the 3335 expected below.
        EXPECT_EQ(pool.AllocString(("TEXT" + std::to_string(i)).c_str()), records[i]);
        position++;
    }
    EXPECT_EQ(pool.AllocString("text1")->NumUsers(), 1);  // a released text is new again
    EXPECT_EQ(pool.Num(), 3335);
    pool.ReleaseAll();
    EXPECT_EQ(pool.Num(), 0);
}

// The default comparison of a list of pooled strings is their text without
// case, whatever order the records lie in memory.
TEST(StrPoolTest, ListsOfPooledStringsSortByText) {
    koStrPool pool;
    const char* const texts[][3] = {{"b", "c", "A"}, {"c", "A", "b"}, {"A", "c", "b"}};
    for (const auto& order : texts) {
        koList<const koPoolStr*> list;
        for (const char* text : order) {
            // Records stay in the pool between rounds, so later rounds get the addresses of the
            // first one in another order.
            list.Append(pool.AllocString(text));
        }
        list.Sort();
        ASSERT_EQ(list.Num(), 3);
        EXPECT_STREQ(list[0]->c_str(), "A");
        EXPECT_STREQ(list[1]->c_str(), "b");
        EXPECT_STREQ(list[2]->c_str(), "c");
    }
    pool.ReleaseAll();
}
