/*
 * Tests an element pool, a B-tree and a variable-size allocator that keeps its free blocks in a
 * tree ordered by size. Two walkers do most of the checking: WalkTree verifies a tree's links and
 * keys, and WalkAllocator compares an allocator's block list, free tree and counters with one
 * another. The random tests run many operations beside a simple model and call the walkers at
 * intervals. Their seeds are fixed, so a failing step number can be reproduced.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "library/BTree.h"
#include "library/BlockAlloc.h"
#include "library/DynamicBlockAlloc.h"
#include "support/TestServices.h"

namespace {

// The 4 is the limit on children per node that WalkTree asserts.
typedef koBTree<int, int, 4> IntTree;
typedef koBTreeNode<int, int> IntNode;

// Checks the tree's structure; returns the keys of its leaves in order, or
// fails the test.
std::vector<int> WalkTree(const IntNode* root) {
    std::vector<int> keys;
    if (!root) {
        return keys;
    }
    // The ASSERT macros return from the enclosing function and so need one that returns void,
    // which WalkTree does not. A failure ends only the current Node call; the callers above it
    // walk on, so the returned keys may then be incomplete.
    struct Walker {
        std::vector<int>& keys;
        void Node(const IntNode* node, const IntNode* parent, bool isRoot) {
            ASSERT_EQ(node->parent, parent);
            // An object marks a leaf. The tests add each value under itself as key, which is why
            // the two can be compared.
            if (node->object) {
                ASSERT_EQ(node->numChildren, 0);
                ASSERT_EQ(*node->object, node->key);
                keys.push_back(node->key);
                return;
            }
            // The root is exempt because a tree with one element cannot give it two children.
            if (!isRoot) {
                ASSERT_GE(node->numChildren, 2) << "inner node below the root with a single child";
            }
            ASSERT_LE(node->numChildren, 4);
            int count = 0;
            const IntNode* prev = nullptr;
            for (const IntNode* c = node->firstChild; c; prev = c, c = c->next) {
                ASSERT_EQ(c->prev, prev);
                // Equal keys may stand side by side, so the order is not strict.
                if (prev) {
                    ASSERT_LE(prev->key, c->key);
                }
                Node(c, node, false);
                count++;
            }
            ASSERT_EQ(node->lastChild, prev);
            ASSERT_EQ(count, node->numChildren);
            // Leaves 3, 5 and 8 under one node give it the key 8. An empty root has no last child
            // to compare with.
            if (node->lastChild) {
                ASSERT_EQ(node->key, node->lastChild->key) << "inner key is the largest key below it";
            }
        }
    } walker{keys};
    walker.Node(root, nullptr, true);
    return keys;
}

// 65536 is the size of an ordinary base block in bytes, room for 16384 ints before headers are
// counted.
typedef koDynamicBlockAlloc<int, 65536, 1024> IntAlloc;
typedef koDynamicBlock<int> IntBlock;

// Walks the block list and the free tree of an allocator and checks every
// invariant and statistic.
void WalkAllocator(const IntAlloc& a) {
    const int H = IntAlloc::HEADER_SIZE;
    int used = 0, usedBytes = 0, freeCount = 0, freeBytes = 0, baseCount = 0, baseBytes = 0;
    std::multiset<int> freeSizes;
    const IntBlock* prev = nullptr;
    for (const IntBlock* b = a.GetFirstBlock(); b; prev = b, b = b->GetNext()) {
        ASSERT_EQ(b->GetPrev(), prev);
        // GetSize counts the bytes behind the header only, so the step from one block to the next
        // is H plus the size.
        ASSERT_EQ(b->GetSize() % 16, 0);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(b->GetMemory()) % 16, 0u);
        ASSERT_EQ(b->allocator, &a);
        // The assertion also guarantees that prev is not null in the else branch below, where it
        // is dereferenced.
        if (!prev) {
            ASSERT_TRUE(b->IsBaseBlock());
        }
        if (b->IsBaseBlock()) {
            baseCount++;
        } else {
            // blocks tile their base block without gaps
            ASSERT_EQ(reinterpret_cast<const unsigned char*>(b),
                      reinterpret_cast<const unsigned char*>(prev) + H + prev->GetSize());
            // This holds only inside one base block. Two free blocks on either side of a base
            // block's start stay separate, as their memory need not be contiguous.
            ASSERT_FALSE(prev->IsFree() && b->IsFree()) << "two adjacent free blocks";
        }
        // Base block memory includes the header of each block cut from it, whereas the used and
        // free totals leave headers out.
        baseBytes += H + b->GetSize();
        if (b->IsFree()) {
            // A free block and its tree leaf point at each other. This checks the link from the
            // block, the loop over the leaves checks it from the other end.
            ASSERT_EQ(b->node->object, b);
            ASSERT_EQ(b->node->key, b->GetSize());
            freeCount++;
            freeBytes += b->GetSize();
            freeSizes.insert(b->GetSize());
        } else {
            used++;
            usedBytes += b->GetSize();
        }
    }
    // After the loop prev is the last block, or null for an empty list.
    ASSERT_EQ(a.GetLastBlock(), prev);
    EXPECT_EQ(used, a.GetNumUsedBlocks());
    EXPECT_EQ(usedBytes, a.GetUsedBlockMemory());
    EXPECT_EQ(freeCount, a.GetNumFreeBlocks());
    EXPECT_EQ(freeBytes, a.GetFreeBlockMemory());
    EXPECT_EQ(baseCount, a.GetNumBaseBlocks());
    EXPECT_EQ(baseBytes, a.GetBaseBlockMemory());

    // the tree holds exactly the free blocks, in size order
    std::multiset<int> treeSizes;
    const auto& tree = a.GetFreeTree();
    if (tree.GetRoot()) {
        int last = -1;
        // Starting from the root gives the first leaf, and each leaf then leads to the next.
        for (auto* leaf = tree.GetNextLeaf(tree.GetRoot()); leaf; leaf = tree.GetNextLeaf(leaf)) {
            ASSERT_LE(last, leaf->key);
            last = leaf->key;
            ASSERT_EQ(leaf->object->node, leaf);
            treeSizes.insert(leaf->key);
        }
    }
    // Comparing multisets finds a free block missing from the tree as well as a leaf left behind,
    // even where several blocks share a size.
    EXPECT_EQ(treeSizes, freeSizes);
}

}  // namespace

TEST(AllocatorTest, BlockAllocRecyclesElements) {
    koBlockAlloc<int, 4> pool;
    int* a = pool.Alloc();
    EXPECT_EQ(pool.GetTotalCount(), 4);
    int* b = pool.Alloc();
    EXPECT_LT(b, a);  // a new block's last element goes out first
    EXPECT_EQ(pool.GetAllocCount(), 2);
    pool.Free(a);
    // The element freed last is handed out first.
    EXPECT_EQ(pool.Alloc(), a);
    // Two elements are out at this point, so three more make five. That exceeds the first block of
    // four and brings in a second one, for a total of eight.
    for (int i = 0; i < 3; i++) {
        pool.Alloc();
    }
    EXPECT_EQ(pool.GetTotalCount(), 8);
    EXPECT_EQ(pool.GetAllocCount(), 5);
    // Shutdown takes back everything, including the five elements still in use.
    pool.Shutdown();
    EXPECT_EQ(pool.GetTotalCount(), 0);
    EXPECT_EQ(pool.GetAllocCount(), 0);
}

TEST(AllocatorTest, BTreeFindsSmallestLargerOrEqual) {
    IntTree tree;
    tree.Init();
    int values[] = {5, 5, 7};
    for (int& v : values) {
        tree.Add(&v, v);
    }
    // Either of the two fives may be returned, so the value is compared. The 7 exists once and can
    // be checked by address.
    EXPECT_EQ(*tree.FindSmallestLargerEqual(5), 5);
    EXPECT_EQ(tree.FindSmallestLargerEqual(6), &values[2]);
    EXPECT_EQ(tree.FindSmallestLargerEqual(8), nullptr);
    EXPECT_EQ(*tree.FindLargestSmallerEqual(6), 5);
    EXPECT_EQ(tree.FindLargestSmallerEqual(4), nullptr);
}

TEST(AllocatorTest, BTreeStaysOrderedUnderRandomAddAndRemove) {
    IntTree tree;
    tree.Init();
    std::mt19937 rng(7);
    std::vector<int*> objects;
    std::vector<IntNode*> nodes;
    std::multiset<int> expected;
    for (int step = 0; step < 20000; step++) {
        // About two steps in three add, so the tree grows over the run, and with only 500 possible
        // keys it holds many duplicates.
        if (nodes.empty() || rng() % 3 != 0) {
            int* value = new int((int)(rng() % 500));
            objects.push_back(value);
            nodes.push_back(tree.Add(value, *value));
            expected.insert(*value);
        } else {
            const size_t i = rng() % nodes.size();
            // Erasing through an iterator removes one copy; erasing by value would drop every
            // equal key. The object is read here, so this has to come before the delete.
            expected.erase(expected.find(*objects[i]));
            // The node kept from Add is handed back here, so a leaf must keep its address while
            // other elements come and go.
            tree.Remove(nodes[i]);
            delete objects[i];
            // The last entry fills the gap in both vectors, which keeps an object and its node at
            // the same index.
            objects[i] = objects.back();
            nodes[i] = nodes.back();
            objects.pop_back();
            nodes.pop_back();
        }
        // A full walk is too slow for each step. Small trees are walked each time, since that is
        // where the root gains and loses levels.
        if (step % 251 == 0 || nodes.size() < 8) {
            const std::vector<int> keys = WalkTree(tree.GetRoot());
            ASSERT_EQ(keys, std::vector<int>(expected.begin(), expected.end())) << "step " << step;
            // Keys end at 499 and probes at 519, so the case without a result is tried too.
            const int probe = (int)(rng() % 520);
            auto it = expected.lower_bound(probe);
            int* found = tree.FindSmallestLargerEqual(probe);
            if (it == expected.end()) {
                ASSERT_EQ(found, nullptr);
            } else {
                ASSERT_NE(found, nullptr);
                ASSERT_EQ(*found, *it);
            }
        }
    }
    for (int* o : objects) {
        delete o;
    }
}

TEST(AllocatorTest, DynamicBlockAllocKeepsItsInvariantsOverRandomOperations) {
    koTestServices services;
    IntAlloc a;
    a.Init();
    std::mt19937 rng(12345);
    struct Live {
        int* p;
        int count;
        int tag;
    };
    std::vector<Live> live;
    // Marking the first and last element reveals blocks that overlap. The count is at least 1, so
    // the last index is valid.
    auto fill = [](const Live& l) {
        l.p[0] = l.tag;
        l.p[l.count - 1] = l.tag;
    };
    auto intact = [](const Live& l) { return l.p[0] == l.tag && l.p[l.count - 1] == l.tag; };
    // Out of a hundred requests about sixty are for up to 64 ints, thirty-five for up to 4000 and
    // five for 16000 to 35999.
    auto randomCount = [&]() -> int {
        const unsigned r = rng() % 100;
        if (r < 60) {
            return 1 + (int)(rng() % 64);
        }
        if (r < 95) {
            return 1 + (int)(rng() % 4000);
        }
        return 16000 + (int)(rng() % 20000);  // beyond a base block
    };
    int tag = 0;
    for (int step = 0; step < 100000; step++) {
        const unsigned op = rng() % 10;
        // An empty list forces an allocation because the other branches pick an index modulo its
        // size. With 3000 blocks live, an op below 4 falls through and frees instead, which bounds
        // the memory in use.
        if (live.empty() || (op < 4 && live.size() < 3000)) {
            Live l{nullptr, randomCount(), ++tag};
            l.p = a.Alloc(l.count);
            ASSERT_NE(l.p, nullptr);
            fill(l);
            live.push_back(l);
        } else if (op < 7) {
            const size_t i = rng() % live.size();
            ASSERT_TRUE(intact(live[i])) << "step " << step;
            a.Free(live[i].p);
            live[i] = live.back();
            live.pop_back();
        } else {
            Live& l = live[rng() % live.size()];
            ASSERT_TRUE(intact(l)) << "step " << step;
            // Resize may move the block, so the old element is read first. Afterwards only the
            // first element is compared, since shrinking can cut off the last.
            const int first = l.p[0];
            const int newCount = randomCount();
            l.p = a.Resize(l.p, newCount);
            ASSERT_NE(l.p, nullptr);
            ASSERT_EQ(l.p[0], first);
            l.count = newCount;
            fill(l);
        }
        if (step % 97 == 0) {
            WalkAllocator(a);
            // A failed assertion in the walker returns only from the walker, so the test has to
            // stop itself.
            if (HasFatalFailure()) {
                FAIL() << "step " << step;
            }
        }
    }
    WalkAllocator(a);
    for (const Live& l : live) {
        ASSERT_TRUE(intact(l));
        a.Free(l.p);
    }
    WalkAllocator(a);
    EXPECT_EQ(a.GetNumUsedBlocks(), 0);
    // With nothing in use, each base block must have merged back into a single free block.
    EXPECT_EQ(a.GetNumEmptyBaseBlocks(), a.GetNumBaseBlocks());
    a.FreeEmptyBaseBlocks();
    EXPECT_EQ(a.GetNumBaseBlocks(), 0);
    EXPECT_EQ(a.GetBaseBlockMemory(), 0);
    EXPECT_EQ(a.GetNumFreeBlocks(), 0);
    EXPECT_EQ(a.GetFirstBlock(), nullptr);
}

TEST(AllocatorTest, DynamicBlockAllocEdgeCases) {
    koTestServices services;
    const int H = IntAlloc::HEADER_SIZE;
    IntAlloc a;
    a.Init();

    EXPECT_EQ(a.Alloc(0), nullptr);
    EXPECT_EQ(a.Alloc(-3), nullptr);
    // Refused requests are still counted as allocations, though they obtain no memory.
    EXPECT_EQ(a.GetNumAllocs(), 2);
    EXPECT_EQ(a.GetNumBaseBlocks(), 0);

    // a request beyond the base block size gets a base block of its own
    int* big = a.Alloc(20000);
    EXPECT_EQ(a.GetNumBaseBlocks(), 1);
    // 20000 ints are 80000 bytes, already a multiple of 16, plus one header. Nothing is left over
    // to become a free block.
    EXPECT_EQ(a.GetBaseBlockMemory(), 80000 + H);
    EXPECT_EQ(a.GetNumFreeBlocks(), 0);

    // adjacent blocks freed in either order end as one free block
    int* x = a.Alloc(256);
    int* y = a.Alloc(256);
    int* z = a.Alloc(256);
    EXPECT_EQ(a.GetNumBaseBlocks(), 2);
    // 256 ints after x comes y's own header, and H / 4 is its size in ints.
    EXPECT_EQ(y, x + 256 + H / 4);
    a.Free(y);
    a.Free(x);
    EXPECT_EQ(a.GetNumFreeBlocks(), 2);  // x+y, and the tail after z
    x = a.Alloc(256);
    y = a.Alloc(256);
    a.Free(x);
    a.Free(y);
    EXPECT_EQ(a.GetNumFreeBlocks(), 2);
    WalkAllocator(a);

    // a free block never merges across the start of another base block
    a.Free(big);
    EXPECT_EQ(a.GetNumFreeBlocks(), 3);
    EXPECT_EQ(a.GetNumEmptyBaseBlocks(), 1);
    WalkAllocator(a);

    // growing the last used block of a base block annexes its free successor
    int* grown = a.Resize(z, 2000);
    // The same address shows that z grew from 1024 to 8000 bytes without being copied.
    EXPECT_EQ(grown, z);
    EXPECT_EQ(a.GetNumResizes(), 1);
    WalkAllocator(a);

    // a second free is caught, also after the block merged into a neighbour
    int* p = a.Alloc(16);
    int* q = a.Alloc(16);
    a.Free(p);
    try {
        a.Free(p);
        FAIL() << "double free not caught";
    } catch (const koException& e) {
        EXPECT_STREQ(e.message, "memory has been freed");
    }
    a.Free(q);  // merges into p's block
    // q is no longer a block of its own, yet the header in front of it must still show that it was
    // freed.
    EXPECT_THROW(a.Free(q), koException);
    EXPECT_THROW(a.Resize(q, 4), koException);
    WalkAllocator(a);

    IntAlloc other;
    other.Init();
    int* foreign = other.Alloc(8);
    try {
        a.Free(foreign);
        FAIL();
    } catch (const koException& e) {
        EXPECT_STREQ(e.message, "memory was allocated with different allocator");
    }
    int junk[64] = {};
    try {
        // Pointing halfway into the array leaves 128 zero bytes in front, where a block header
        // would be expected.
        a.Free(junk + 32);
        FAIL();
    } catch (const koException& e) {
        EXPECT_STREQ(e.message, "memory has invalid identifier");
    }
    other.Free(foreign);

    // without allocations allowed only free blocks are handed out
    a.SetAllowAllocs(false);
    // 400000 bytes would need a new base block, while 400 bytes fit a free block that already
    // exists.
    EXPECT_EQ(a.Alloc(100000), nullptr);
    EXPECT_NE(a.Alloc(100), nullptr);
    a.Shutdown();
    EXPECT_EQ(a.GetNumBaseBlocks(), 0);
    EXPECT_NE(a.Alloc(100), nullptr);  // allocations allowed again
}

// Records the ranges the allocator locks and unlocks.
class LockRecordingSys : public koTestSys {
public:
    // Multisets ignore the order of the calls but notice a range locked or unlocked twice.
    std::multiset<std::pair<void*, int>> locked;
    std::multiset<std::pair<void*, int>> unlocked;
    bool LockMemory(void* ptr, int bytes) override {
        locked.insert({ptr, bytes});
        return true;
    }
    bool UnlockMemory(void* ptr, int bytes) override {
        unlocked.insert({ptr, bytes});
        return true;
    }
};

TEST(AllocatorTest, DynamicBlockAllocUnlocksWhatItLocked) {
    koTestServices services;
    LockRecordingSys sys;
    koSys* saved = koLib::sys;
    // sys is local, so the old pointer must be back before it goes out of scope. The checks in
    // between are EXPECTs, which do not return early and skip the restore.
    koLib::sys = &sys;
    for (const bool purge : {false, true}) {
        SCOPED_TRACE(purge ? "FreeEmptyBaseBlocks" : "Shutdown");
        sys.locked.clear();
        sys.unlocked.clear();
        IntAlloc a;
        a.Init();
        // Locking is switched on before the first allocation, so both base blocks are locked when
        // they are obtained.
        a.SetLockMemory(true);
        int* small = a.Alloc(16);    // splits its base block
        int* big = a.Alloc(100000);  // a base block larger than the locked range
        if (purge) {
            a.Free(small);
            a.Free(big);
            a.FreeEmptyBaseBlocks();
            EXPECT_EQ(a.GetNumBaseBlocks(), 0);
        } else {
            a.Shutdown();
        }
        EXPECT_EQ(sys.locked.size(), 2u);
        // Pointer and size must both match. After the split the first block is smaller than the
        // range that was locked, so its current size would be the wrong one to unlock.
        EXPECT_EQ(sys.unlocked, sys.locked);
    }
    koLib::sys = saved;
}
