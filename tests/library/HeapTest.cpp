/*
 * Tests the engine's memory layer at two levels: the process-wide Mem_ functions, and koHeap
 * objects with their own small, medium and large page allocators. The koServicesTest fixture
 * records fatal messages and printed text in services.common, so failures and heap dumps can be
 * checked as data. Mem_ tests allocate, inspect and free through the global entry points, and one
 * of them reads global counters. The koHeap tests build a local heap and follow its live block and
 * page counts until both show that memory went back.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "library/Heap.h"
#include "library/simd/Simd_Generic.h"
#include "support/TestServices.h"

class HeapTest : public koServicesTest {};

namespace {

// Checks a record that has counted nothing. The smallest size starts very high and the largest at
// -1, so the first counted block replaces both: after 100 and 40 they read 40 and 100.
void ExpectEmptyRecord(const memoryStats_t& s) {
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.smallest, 268435455);
    EXPECT_EQ(s.largest, -1);
    EXPECT_EQ(s.totalBytes, 0);
}

// Compares raw bytes, so a field added to the record is covered without a change here. That holds
// only while the struct has no padding.
bool SameRecord(const memoryStats_t& a, const memoryStats_t& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

}  // namespace

TEST_F(HeapTest, ZeroSizesGiveNullAndNullFreesAreIgnored) {
    EXPECT_EQ(Mem_Alloc(0), nullptr);
    EXPECT_EQ(Mem_Alloc16(0, 21), nullptr);
    EXPECT_EQ(Mem_ClearedAlloc(0), nullptr);
    Mem_Free(nullptr);
    Mem_Free16(nullptr);
    EXPECT_TRUE(services.common.fatals.empty());
}

TEST_F(HeapTest, ClearedAllocReturnsZeroBytes) {
    for (int size : {1, 7, 64, 4000}) {
        SCOPED_TRACE(size);
        // Dirty a block of the same size first, so a reused block would show.
        void* dirty = Mem_Alloc(size, 3);
        // The fill is nonzero in every byte, so any byte left uncleared in a reused block fails
        // the check below.
        std::memset(dirty, 0xAB, static_cast<size_t>(size));
        Mem_Free(dirty);
        const unsigned char* block = static_cast<unsigned char*>(Mem_ClearedAlloc(size));
        ASSERT_NE(block, nullptr);
        for (int i = 0; i < size; i++) {
            ASSERT_EQ(block[i], 0) << "byte " << i;
        }
        Mem_Free(const_cast<unsigned char*>(block));
    }
}

namespace {

// Records the fills that reach the selected SIMD processor.
class koRecordingSIMD : public koSIMD_Generic {
public:
    struct fill_t {
        void* dst;
        int val;
        int count;
    };
    std::vector<fill_t> fills;
    // Notes the call and then does the real fill, because the caller still relies on the memory
    // being cleared.
    void Memset(void* dst, const int val, const int count) override {
        fills.push_back({dst, val, count});
        koSIMD_Generic::Memset(dst, val, count);
    }
};

}  // namespace

TEST_F(HeapTest, ClearedAllocFillsThroughTheSimdProcessor) {
    koRecordingSIMD recorder;
    koSIMDProcessor* const saved = SIMDProcessor;
    SIMDProcessor = &recorder;
    void* block = Mem_ClearedAlloc(40);
    void* none = Mem_ClearedAlloc(0);
    // Restored before the first ASSERT, which returns from the test on failure and would leave the
    // global pointing at a dead stack object.
    SIMDProcessor = saved;

    // Two fills for two requests: the zero-size one returns null but still reaches the processor,
    // with a count of 0.
    ASSERT_EQ(recorder.fills.size(), 2u);
    EXPECT_EQ(recorder.fills[0].dst, block);
    EXPECT_EQ(recorder.fills[0].val, 0);
    EXPECT_EQ(recorder.fills[0].count, 40);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(recorder.fills[1].count, 0);
    Mem_Free(block);
}

TEST_F(HeapTest, Alloc16BlocksStartOn16ByteBoundaries) {
    void* blocks[40];
    for (int i = 0; i < 40; i++) {
        // Sizes run from 1 to 118 in steps of 3, and all blocks stay allocated until the end, so
        // alignment cannot come from one lucky address being handed out again.
        blocks[i] = Mem_Alloc16(1 + i * 3);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % 16, 0u);
    }
    for (void* b : blocks) {
        Mem_Free16(b);
    }
}

TEST_F(HeapTest, CopyStringCopiesTheTextAndItsTerminator) {
    char* copy = Mem_CopyString("textures/base_wall");
    EXPECT_STREQ(copy, "textures/base_wall");
    Mem_Free(copy);
    // A null source gives an allocated empty string, not null, so the caller has a block to free
    // here too.
    char* empty = Mem_CopyString(nullptr);
    EXPECT_STREQ(empty, "");
    Mem_Free(empty);
}

TEST_F(HeapTest, UnsatisfiableRequestsAreTheFatalOutOfMemory) {
    EXPECT_THROW(Mem_Alloc(-16), koTestFatalError);
    EXPECT_THROW(Mem_Alloc16(-1), koTestFatalError);
    EXPECT_THROW(Mem_ClearedAlloc(-3), koTestFatalError);
#if !defined(TW_SANITIZED)
    // The address sanitizer reports an impossible request instead of failing it.
    EXPECT_THROW(local_malloc(SIZE_MAX / 2), koTestFatalError);
#endif
    // Without this check the loop below would pass on an empty list. The fatal handler records
    // each text before it throws.
    ASSERT_FALSE(services.common.fatals.empty());
    for (const std::string& text : services.common.fatals) {
        EXPECT_EQ(text, "Out of memory");
    }
}

// One test, because the totals are process-wide: first their initial state,
// then that allocations leave them alone, then the counting helpers.
TEST_F(HeapTest, StatisticsStayAtTheirStartValuesOnTheCHeapPath) {
    memoryStats_t total;
    Mem_GetStats(total);
    ExpectEmptyRecord(total);

    memoryStats_t allocs;
    memoryStats_t frees;
    Mem_GetFrameStats(allocs, frees);
    EXPECT_EQ(allocs.count, 0);
    EXPECT_EQ(frees.totalBytes, 0);

    for (int i = 1; i < 50; i++) {
        Mem_Free(Mem_Alloc(i * 10));
        Mem_Free16(Mem_Alloc16(i));
    }
    memoryStats_t after;
    Mem_GetStats(after);
    // 49 rounds of both allocators were freed again, and the totals still match byte for byte: the
    // Mem_ allocators do not call the counting helpers used below.
    EXPECT_TRUE(SameRecord(after, total));

    Mem_ClearFrameStats();
    Mem_GetFrameStats(allocs, frees);
    ExpectEmptyRecord(allocs);
    ExpectEmptyRecord(frees);

    // The frame records keep allocations and frees apart: 100 + 40 gives 2 blocks and 140 bytes
    // allocated, and the free gives 1 block and 100 bytes.
    Mem_UpdateAllocStats(100);
    Mem_UpdateAllocStats(40);
    Mem_UpdateFreeStats(100);
    Mem_GetFrameStats(allocs, frees);
    EXPECT_EQ(allocs.count, 2);
    EXPECT_EQ(allocs.smallest, 40);
    EXPECT_EQ(allocs.largest, 100);
    EXPECT_EQ(allocs.totalBytes, 140);
    EXPECT_EQ(frees.count, 1);
    EXPECT_EQ(frees.totalBytes, 100);
    Mem_GetStats(after);
    // A free lowers the count and bytes of the totals but not their extremes.
    EXPECT_EQ(after.count, 1);
    // 140 bytes allocated less 100 freed. This needs the totals to be at their start values when
    // the helpers are first called.
    EXPECT_EQ(after.totalBytes, 40);
    EXPECT_EQ(after.smallest, 40);
    EXPECT_EQ(after.largest, 100);

    Mem_ClearFrameStats();
    Mem_GetFrameStats(allocs, frees);
    ExpectEmptyRecord(allocs);
    ExpectEmptyRecord(frees);
    Mem_Init();
    Mem_EnableLeakTest("game");
    Mem_AllocDefragBlock();
    Mem_Shutdown();
    EXPECT_TRUE(services.common.printed.empty());
}

TEST_F(HeapTest, HeapCountsItsBlocksAndAlignsThe16ByteOnes) {
    koHeap heap;
    void* plain = heap.Allocate(24);
    ASSERT_NE(plain, nullptr);
    // A zero size yields null and is not counted, so the live count below is 1 plain block plus 16
    // aligned ones.
    EXPECT_EQ(heap.Allocate(0), nullptr);
    void* aligned[16];
    for (int i = 0; i < 16; i++) {
        aligned[i] = heap.Allocate16(static_cast<dword>(i * 5 + 1));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned[i]) % 16, 0u);
        // Writes every requested byte, 1 to 76 per block, so a block shorter than asked would have
        // its surroundings damaged before the frees.
        std::memset(aligned[i], 0xCD, static_cast<size_t>(i * 5 + 1));
    }
    EXPECT_EQ(heap.LiveAllocations(), 17);
    EXPECT_EQ(heap.Msize(plain), 0u);
    for (void* p : aligned) {
        heap.Free16(p);
    }
    heap.Free(plain);
    heap.Free(nullptr);
    heap.Free16(nullptr);
    EXPECT_EQ(heap.LiveAllocations(), 0);

    heap.Dump();
    // Blocks from Allocate and Allocate16 use no pages, so the dump reports none even though 17
    // blocks have come and gone.
    EXPECT_EQ(services.common.printed, "pages allocated : 0\n");
    services.common.printed.clear();
    heap.AllocDefragBlock();
    heap.AllocDefragBlock();  // one reserve block at a time
    // MatchesRegex must match the whole text, so a second message from the repeated call would
    // fail. That is why the dump output is cleared first.
    EXPECT_THAT(services.common.printed, ::testing::MatchesRegex("Allocated a [0-9]+ mb defrag block\n"));
}

TEST_F(HeapTest, PageBlocksKeepTheirContentsThroughMixedFrees) {
    const dword sizes[] = {1, 7, 8, 100, 262, 263, 1000, 5000, 32768, 40000, 100000, 14, 300};
    const int count = 260;
    koHeap heap;
    std::vector<byte*> blocks(count);
    std::vector<dword> lengths(count);
    auto fill = [&](int i) {
        // A slot's size depends only on its index, so a refill asks for the same size again. The
        // step of 5 shares no factor with the 13 sizes, so 13 slots in a row use each size once:
        // slot 0 gets 1 byte, slot 1 gets 263, slot 2 gets 100000.
        lengths[i] = sizes[(i * 5) % (sizeof(sizes) / sizeof(sizes[0]))];
        blocks[i] = static_cast<byte*>(heap.PageAllocate(lengths[i]));
        // The slot number is the pattern, so a block overwritten by a neighbour shows the wrong
        // byte. Slots 256 apart share a pattern.
        std::memset(blocks[i], i & 0xFF, lengths[i]);
    };
    auto intact = [&](int i) {
        for (dword k = 0; k < lengths[i]; k++) {
            if (blocks[i][k] != (i & 0xFF)) {
                return false;
            }
        }
        return true;
    };
    for (int i = 0; i < count; i++) {
        fill(i);
    }
    // Free every third block, then refill those slots: freed space is reused
    // without touching the neighbours.
    for (int i = 0; i < count; i += 3) {
        heap.PageFree(blocks[i]);
    }
    for (int i = 0; i < count; i += 3) {
        fill(i);
    }
    for (int i = 0; i < count; i++) {
        ASSERT_TRUE(intact(i)) << "block " << i << " of " << lengths[i] << " bytes";
    }
    EXPECT_EQ(heap.LiveAllocations(), count);
    // Frees multiples of 7, then the even slots left, then the rest, so holes open in a scattered
    // order. Nulling a slot keeps it from being freed twice.
    for (int step : {7, 2, 1}) {
        for (int i = 0; i < count; i += step) {
            if (blocks[i] != nullptr) {
                heap.PageFree(blocks[i]);
                blocks[i] = nullptr;
            }
        }
    }
    EXPECT_EQ(heap.LiveAllocations(), 0);

    // Only the small pages remain: medium and large pages go back when empty.
    heap.Dump();
    const std::string& dump = services.common.printed;
    EXPECT_EQ(dump.find("medium heap"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("large heap"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(small heap active page)\n"), std::string::npos);
    EXPECT_NE(dump.find("pages allocated : " + std::to_string(heap.PagesAllocated()) + "\n"),
              std::string::npos);
}

TEST_F(HeapTest, FreedPageBlocksAreReusedAndNeighboursMerge) {
    koHeap heap;
    void* small = heap.SmallAllocate(20);
    heap.SmallFree(small);
    EXPECT_EQ(heap.SmallAllocate(22), small);  // same size class

    void* a = heap.MediumAllocate(1000);
    void* b = heap.MediumAllocate(1000);
    void* c = heap.MediumAllocate(1000);
    // One page for the small block and one shared by the three medium blocks.
    EXPECT_EQ(heap.PagesAllocated(), 2);
    heap.MediumFree(b);
    EXPECT_EQ(heap.MediumAllocate(1000), b);
    // Frees the middle block first, so the frees on either side must join with it before the page
    // is wholly empty and can be released.
    heap.MediumFree(b);
    heap.MediumFree(a);
    heap.MediumFree(c);
    EXPECT_EQ(heap.PagesAllocated(), 1);  // the small page

    void* large = heap.LargeAllocate(200000);
    EXPECT_EQ(heap.PagesAllocated(), 2);
    heap.Dump();
    EXPECT_THAT(services.common.printed,
                ::testing::ContainsRegex("0x[0-9a-f]+  bytes [0-9 ]{8}  \\(fully used by large heap\\)\n"));
    heap.LargeFree(large);
    EXPECT_EQ(heap.PagesAllocated(), 1);
    heap.ReleaseSwappedPages();
}

TEST_F(HeapTest, CorruptOrFreedPageBlocksAreFatal) {
    koHeap heap;
    byte* small = static_cast<byte*>(heap.PageAllocate(16));
    // Overwrites a header byte just before the data, which SmallFree checks before it accepts the
    // block.
    small[-2] = 40;
    EXPECT_THROW(heap.SmallFree(small), koTestFatalError);
    // Puts back a value that PageFree accepts, so the next free succeeds and the one after it
    // fails only because the block is already free.
    small[-2] = 3;
    heap.PageFree(small);
    EXPECT_THROW(heap.PageFree(small), koTestFatalError);
    ASSERT_EQ(services.common.fatals.size(), 2u);
    EXPECT_EQ(services.common.fatals[0], "SmallFree: invalid memory block");
    EXPECT_EQ(services.common.fatals[1], "koHeap::PageFree: invalid memory block");
}
