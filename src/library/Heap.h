#ifndef TW_LIBRARY_HEAP_H
#define TW_LIBRARY_HEAP_H

#include <cstddef>
#include <cstdint>

#include "library/Lib.h"

class koCmdArgs;

// Allocation statistics; the engine core shows them in its memory display.
struct memoryStats_t {
    int32_t count;
    int32_t smallest;
    int32_t largest;
    int32_t totalBytes;
};
static_assert(sizeof(memoryStats_t) == 16, "memoryStats_t layout");
static_assert(offsetof(memoryStats_t, count) == 0, "memoryStats_t layout");
static_assert(offsetof(memoryStats_t, smallest) == 4, "memoryStats_t layout");
static_assert(offsetof(memoryStats_t, largest) == 8, "memoryStats_t layout");
static_assert(offsetof(memoryStats_t, totalBytes) == 12, "memoryStats_t layout");

// A heap that can sit behind the Mem_ functions. The engine never creates
// one, so every Mem_ call goes straight to the C heap. Allocate and Free
// themselves pass to the C heap too; the page sub-allocators are reached
// through PageAllocate and PageFree.
class koHeap {
public:
    koHeap();
    ~koHeap();
    koHeap(const koHeap&) = delete;
    koHeap& operator=(const koHeap&) = delete;

    void* Allocate(const dword bytes);
    void Free(void* p);
    void* Allocate16(const dword bytes);
    void Free16(void* p);
    dword Msize(void* p);
    void Dump();
    void AllocDefragBlock();
    void ReleaseSwappedPages();

    // Small, medium or large block by size; PageFree tells them apart by the
    // marker byte in front of the block.
    void* PageAllocate(const dword bytes);
    void PageFree(void* p);
    void* SmallAllocate(const dword bytes);
    void SmallFree(void* p);
    void* MediumAllocate(const dword bytes);
    void MediumFree(void* p);
    void* LargeAllocate(const dword bytes);
    void LargeFree(void* p);

    int LiveAllocations() const { return liveAllocations; }
    int PagesAllocated() const { return pagesAllocated; }

    static constexpr dword PAGE_SIZE = 65536;
    static constexpr dword SMALL_MAX_CLASS = 32;
    static constexpr dword SMALL_MAX_REQUEST = SMALL_MAX_CLASS * 8 + 6;
    static constexpr dword MEDIUM_MAX_REQUEST = 32768;
    static constexpr dword MEDIUM_SMALLEST_FREE = 320;

private:
    struct page_s;
    struct mediumEntry_s;

    page_s* AllocatePage(const dword totalBytes);
    void FreePage(page_s* page);
    static void LinkPage(page_s*& head, page_s* page);
    static void UnlinkPage(page_s*& head, page_s* page);
    static void UpdateLargestFree(page_s* page);
    void FreePageList(page_s*& head);

    int liveAllocations;
    int pagesAllocated;
    void* defragBlock;

    page_s* swapPage;  // one freed standard page kept for reuse
    page_s* smallFirstUsedPage;
    page_s* smallCurPage;
    dword smallCurPageOffset;
    void* smallFirstFree[SMALL_MAX_CLASS + 1];
    page_s* mediumFirstFreePage;
    page_s* mediumFirstUsedPage;
    page_s* largeFirstUsedPage;
};

void Mem_Init();
void Mem_Shutdown();
void Mem_EnableLeakTest(const char* name);
void Mem_ClearFrameStats();
void Mem_GetFrameStats(memoryStats_t& allocs, memoryStats_t& frees);
void Mem_GetStats(memoryStats_t& stats);
void Mem_UpdateStats(memoryStats_t& stats, int size);
void Mem_UpdateAllocStats(int size);
void Mem_UpdateFreeStats(int size);
void Mem_AllocDefragBlock();

// The console commands "memoryDump" and "memoryDumpCompressed" (registered by
// the engine core) and an unregistered allocation listing; the C heap keeps
// nothing to show, so they print nothing.
void Mem_Dump_f(const koCmdArgs& args);
void Mem_DumpCompressed_f(const koCmdArgs& args);
void Mem_ShowMemAlloc_f(const koCmdArgs& args);

// The tag is accepted for callers that label their blocks; it is not kept.
// A zero size gives null; an exhausted heap is the fatal "Out of memory".
void* Mem_Alloc(const int size, const byte tag = 0);
void* Mem_ClearedAlloc(const int size, const byte tag = 0);
void Mem_Free(void* ptr);
char* Mem_CopyString(const char* in);
void* Mem_Alloc16(const int size, const byte tag = 0);
void Mem_Free16(void* ptr);

void* local_malloc(size_t size);

#endif
