/*
 * Checks koList and koAutoPtr: growth, order of elements, copying, sorting and ownership. The list
 * tests fill a list, change it and then compare both its content and its capacity, because the
 * capacity decides when elements move to a new array. Tracked counts constructions against
 * destructions in a shared static counter, so each test that uses it sets the counter to zero
 * first and closes the scope of its objects before the final check.
 */
#include <climits>
#include <vector>

#include "library/AutoPtr.h"
#include "library/List.h"
#include "library/Str.h"
#include "support/TestServices.h"

namespace {

// Copies by index up to Num(), so unused slots of the array stay out of comparisons.
std::vector<int> Contents(const koList<int>& list) {
    std::vector<int> out;
    for (int i = 0; i < list.Num(); i++) {
        out.push_back(list[i]);
    }
    return out;
}

// Counts live instances, to see which slots the array constructs and frees.
struct Tracked {
    static int live;
    // The default value matters because the array also constructs slots that hold no element yet.
    int value = 0;
    Tracked() { live++; }
    Tracked(const Tracked& o) : value(o.value) { live++; }
    Tracked& operator=(const Tracked& o) = default;
    ~Tracked() { live--; }
};
int Tracked::live = 0;

}  // namespace

// Half the capacity again, never less than the granularity, so that filling
// a list one element at a time stays linear.
TEST(ListTest, GrowsByHalfItsCapacityAndAtLeastTheGranularity) {
    const struct {
        int granularity;
        int appends;
        std::vector<int> capacities;  // capacity after each growth
    } cases[] = {
        {16, 17, {16, 32}},
        {0, 1, {16}},  // a zero granularity becomes 16 at the first growth
        {5, 11, {5, 10, 15}},
        {16, 200, {16, 32, 48, 64, 96, 144, 208}},  // kept a multiple of the granularity
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.granularity);
        koList<int> list(c.granularity);
        EXPECT_EQ(list.NumAllocated(), 0);
        EXPECT_EQ(list.Ptr(), nullptr);
        std::vector<int> seen;
        for (int i = 0; i < c.appends; i++) {
            EXPECT_EQ(list.Append(i * 10), i);
            // Notes a capacity only when it differs from the last one seen, so the vector holds
            // the growth steps and not one entry per append.
            if (seen.empty() || seen.back() != list.NumAllocated()) {
                seen.push_back(list.NumAllocated());
            }
        }
        EXPECT_EQ(seen, c.capacities);
        EXPECT_EQ(list.Num(), c.appends);
        EXPECT_EQ(list[c.appends - 1], (c.appends - 1) * 10);
    }
}

TEST(ListTest, ResizeDropsTheTailAndZeroFreesButKeepsTheGranularity) {
    koList<int> list(8);
    for (int i = 0; i < 6; i++) {
        list.Append(i);
    }
    // Shrinking below the element count cuts the count too: six elements become four, and growing
    // to 20 later does not bring back the lost two.
    list.Resize(4);
    EXPECT_EQ(list.NumAllocated(), 4);
    EXPECT_EQ(Contents(list), (std::vector<int>{0, 1, 2, 3}));
    list.Resize(20);
    EXPECT_EQ(list.NumAllocated(), 20);
    EXPECT_EQ(Contents(list), (std::vector<int>{0, 1, 2, 3}));

    list.Resize(0);
    EXPECT_EQ(list.Num(), 0);
    EXPECT_EQ(list.NumAllocated(), 0);
    EXPECT_EQ(list.Ptr(), nullptr);
    EXPECT_EQ(list.GetGranularity(), 8);
    // The freed list starts over: the kept granularity of 8 sets the first capacity.
    list.Append(1);
    EXPECT_EQ(list.NumAllocated(), 8);
}

TEST(ListTest, InsertAndRemoveKeepOrder) {
    koList<int> list(2);
    list.Append(1);
    list.Append(3);
    EXPECT_EQ(list.Insert(2, 1), 1);   // full list grows like Append
    EXPECT_EQ(list.Insert(9, 50), 3);  // beyond count goes to the end
    EXPECT_EQ(list.Insert(0, -4), 0);  // negative goes to the front
    EXPECT_EQ(Contents(list), (std::vector<int>{0, 1, 2, 3, 9}));
    // With a granularity of 2 the three inserts meet a capacity of 2, 4 and 4 elements: the first
    // grows it to 4, the second fills it and the third grows it to 6.
    EXPECT_EQ(list.NumAllocated(), 6);

    EXPECT_TRUE(list.RemoveIndex(1));
    EXPECT_TRUE(list.Remove(9));
    // Three elements are left, so index 3 is the first one out of range. Refused removals change
    // nothing, and successful ones keep the capacity at 6.
    EXPECT_FALSE(list.RemoveIndex(3));
    EXPECT_FALSE(list.RemoveIndex(-1));
    EXPECT_FALSE(list.Remove(42));
    EXPECT_EQ(Contents(list), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(list.NumAllocated(), 6);
    EXPECT_EQ(list.FindIndex(3), 2);
    // AddUnique returns the index of an equal element if there is one, here 1 for the value 2, and
    // otherwise appends: 7 lands at index 3.
    EXPECT_EQ(list.AddUnique(2), 1);
    EXPECT_EQ(list.AddUnique(7), 3);

    koList<int> empty;
    EXPECT_FALSE(empty.RemoveIndex(0));
}

TEST(ListTest, CopiesAreIndependent) {
    koList<koStr> a(4);
    a.Append("first");
    a.Append("a text long enough to leave the inline buffer");
    koList<koStr> b(a);
    koList<koStr> c;
    c = a;
    // Changing the source after both copies were made shows that neither b nor c shares string
    // storage with it. One text is short and one long, since the two are stored differently.
    a[0] = "changed";
    a.Append(a[1]);
    EXPECT_STREQ(b[0].c_str(), "first");
    EXPECT_STREQ(c[1].c_str(), "a text long enough to leave the inline buffer");
    EXPECT_EQ(c.Num(), 2);
    EXPECT_EQ(c.GetGranularity(), 4);
    EXPECT_STREQ(a[2].c_str(), a[1].c_str());

    // Appending a list to itself must stop at the count it had at the start: two elements become
    // four, with the first text again at index 2.
    c.Append(c);
    EXPECT_EQ(c.Num(), 4);
    EXPECT_STREQ(c[2].c_str(), "first");
}

TEST(ListTest, ArrayConstructsAndDestroysEverySlot) {
    Tracked::live = 0;
    {
        koList<Tracked> list(16);
        Tracked t;
        t.value = 5;
        list.Append(t);
        // One append allocates the full granularity, and all 16 slots are constructed; t is the
        // one extra. After Resize(3) the count is 3 slots plus t.
        EXPECT_EQ(Tracked::live, 1 + 16);
        list.Resize(3);
        EXPECT_EQ(Tracked::live, 1 + 3);
        EXPECT_EQ(list[0].value, 5);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(ListTest, DeleteContentsDeletesTheObjects) {
    Tracked::live = 0;
    koList<Tracked*> list;
    for (int i = 0; i < 3; i++) {
        list.Append(new Tracked);
    }
    // Passing false deletes the objects but keeps the slots, now null, so a later call cannot
    // delete the same object twice. Passing true also frees the array; the null slots beside the
    // new object do no harm.
    list.DeleteContents(false);
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(list.Num(), 3);
    EXPECT_EQ(list[2], nullptr);

    list[0] = new Tracked;
    list.DeleteContents(true);
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(list.Num(), 0);
    EXPECT_EQ(list.NumAllocated(), 0);
}

TEST(ListTest, DefaultSortOrdersNumbersWithoutOverflow) {
    koList<int> ints;
    // INT_MIN and INT_MAX together would overflow a comparison that subtracts, and a wrapped sign
    // would put them in the wrong order.
    for (int v : {5, INT_MIN, 0, INT_MAX, -3, 5}) {
        ints.Append(v);
    }
    ints.Sort();
    EXPECT_EQ(Contents(ints), (std::vector<int>{INT_MIN, -3, 0, 5, 5, INT_MAX}));

    // Differences below one still order the elements.
    koList<float> floats;
    // Cut to an integer, the difference between 0.5 and 0.25 would be 0 and the two would count as
    // equal.
    for (float v : {0.5f, 0.25f, 0.75f, -0.1f}) {
        floats.Append(v);
    }
    floats.Sort();
    EXPECT_EQ(floats[0], -0.1f);
    EXPECT_EQ(floats[1], 0.25f);
    EXPECT_EQ(floats[3], 0.75f);

    // The comparison is positive when a is smaller, which sorts in descending order. Using two
    // tests instead of a subtraction also avoids overflow.
    ints.Sort([](const int* a, const int* b) { return (*a < *b) - (*b < *a); });
    EXPECT_EQ(ints[0], INT_MAX);
}

TEST(ListTest, StringListsSortCaseInsensitivelyWhateverTheComparison) {
    koList<koStr> list(7);
    for (const char* s : {"b", "A", "c", "_x"}) {
        list.Append(s);
    }
    // This comparison calls everything equal, so the sorted result shows that string lists do not
    // use the function they are given.
    list.Sort([](const koStr*, const koStr*) { return 0; });
    ASSERT_EQ(list.Num(), 4);
    // '_' lies below the letters of either case.
    EXPECT_STREQ(list[0].c_str(), "_x");
    // The character '_' is 95, between 'Z' at 90 and 'a' at 97. It comes first because letters are
    // compared in lower case; in upper case it would come last.
    EXPECT_STREQ(list[1].c_str(), "A");
    EXPECT_STREQ(list[2].c_str(), "b");
    EXPECT_STREQ(list[3].c_str(), "c");
    EXPECT_EQ(list.GetGranularity(), 7);
}

TEST(ListTest, PointerListsSortByTextAndPaths) {
    koStr names[] = {"dir/a.txt", "Dir/sub/x", "b", "DIR/B.txt"};
    koList<koStr*> list;
    for (koStr& s : names) {
        list.Append(&s);
    }
    // The pointers are ordered by the strings they point to, not by address; the strings
    // themselves stay where they are in names.
    list.Sort(koListSortCompare<koStr*>);
    EXPECT_STREQ(list[0]->c_str(), "b");
    EXPECT_STREQ(list[1]->c_str(), "dir/a.txt");

    // Folders before files, at every level.
    list.Sort(koListSortComparePaths<koStr*>);
    // At the top level the dir folder precedes the file b, and inside it the sub folder precedes
    // a.txt and B.txt. Upper and lower case spellings of dir count as the same folder.
    EXPECT_STREQ(list[0]->c_str(), "Dir/sub/x");
    EXPECT_STREQ(list[1]->c_str(), "dir/a.txt");
    EXPECT_STREQ(list[2]->c_str(), "DIR/B.txt");
    EXPECT_STREQ(list[3]->c_str(), "b");
}

// Records that own strings must not be moved byte-wise by the sort.
TEST(ListTest, SortKeepsRecordsHoldingStringsIntact) {
    struct Named {
        koStr name;
        int rank = 0;
    };
    koList<Named> list;
    for (int i = 0; i < 40; i++) {
        Named n;
        // 17 and 40 share no factor, so the ranks 0 to 39 each occur once, in mixed order: 0, 17,
        // 34, 11 and so on.
        n.rank = (i * 17) % 40;
        n.name = koStr("entry number ") + koStr(n.rank);
        list.Append(n);
    }
    list.Sort([](const Named* a, const Named* b) { return a->rank - b->rank; });
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(list[i].rank, i);
        // The name was built from the rank, so a match shows that both parts of the record moved
        // together.
        EXPECT_EQ(list[i].name, koStr("entry number ") + koStr(i));
    }
}

TEST(ListTest, AutoPtrOwnsOneObject) {
    Tracked::live = 0;
    {
        koAutoPtr<Tracked> p(new Tracked);
        EXPECT_EQ(Tracked::live, 1);
        // Reset deletes the object held before, so the count is back at one. Release gives the
        // object up without deleting it, and the second Reset takes it over again for the
        // destructor to delete.
        p.Reset(new Tracked);
        EXPECT_EQ(Tracked::live, 1);
        Tracked* kept = p.Release();
        EXPECT_FALSE(p);
        p.Reset(kept);
        EXPECT_TRUE(p);
    }
    EXPECT_EQ(Tracked::live, 0);
}

// Appending one of the list's own elements when the array must grow: the
// element is read before the old array goes away.
TEST(ListTest, AppendsItsOwnElementWhileGrowing) {
    // A granularity of 1 leaves no spare slot after the first append, so the second has to
    // reallocate while its argument still refers into the old array.
    koList<koStr> texts(1);
    texts.Append("first");
    texts.Append(texts[0]);
    ASSERT_EQ(texts.Num(), 2);
    EXPECT_STREQ(texts[1].c_str(), "first");

    koList<int> ints(1);
    ints.Append(41);
    ints.Append(ints[0]);
    EXPECT_EQ(Contents(ints), (std::vector<int>{41, 41}));
    EXPECT_EQ(ints.NumAllocated(), 2);
}
