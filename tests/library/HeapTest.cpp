#include <cstdint>
#include <cstring>
#include <regex>

#include "library/Heap.h"
#include "support/TestServices.h"

class HeapTest : public koServicesTest {};

namespace {

void ExpectEmptyRecord(const memoryStats_t& s) {
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.smallest, 268435455);
    EXPECT_EQ(s.largest, -1);
    EXPECT_EQ(s.totalBytes, 0);
}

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

TEST_F(HeapTest, Alloc16BlocksStartOn16ByteBoundaries) {
    void* blocks[40];
    for (int i = 0; i < 40; i++) {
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
    char* empty = Mem_CopyString(nullptr);
    EXPECT_STREQ(empty, "");
    Mem_Free(empty);
}

TEST_F(HeapTest, UnsatisfiableRequestsAreTheFatalOutOfMemory) {
    EXPECT_THROW(Mem_Alloc(-16), koTestFatalError);
    EXPECT_THROW(Mem_Alloc16(-1), koTestFatalError);
    EXPECT_THROW(Mem_ClearedAlloc(-3), koTestFatalError);
    EXPECT_THROW(local_malloc(SIZE_MAX / 2), koTestFatalError);
    ASSERT_EQ(services.common.fatals.size(), 4u);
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
    EXPECT_TRUE(SameRecord(after, total));

    Mem_ClearFrameStats();
    Mem_GetFrameStats(allocs, frees);
    ExpectEmptyRecord(allocs);
    ExpectEmptyRecord(frees);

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
    EXPECT_EQ(heap.Allocate(0), nullptr);
    void* aligned[16];
    for (int i = 0; i < 16; i++) {
        aligned[i] = heap.Allocate16(static_cast<dword>(i * 5 + 1));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned[i]) % 16, 0u);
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
    EXPECT_EQ(services.common.printed, "pages allocated : 0\n");
    services.common.printed.clear();
    heap.AllocDefragBlock();
    heap.AllocDefragBlock();  // one reserve block at a time
    EXPECT_TRUE(std::regex_match(services.common.printed, std::regex("Allocated a [0-9]+ mb defrag block\n")))
        << services.common.printed;
}
