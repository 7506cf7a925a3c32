#include "library/Heap.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t MEM_SMALLEST_START = 0x0fffffff;

memoryStats_t mem_total_allocs = {0, MEM_SMALLEST_START, -1, 0};
memoryStats_t mem_frame_allocs = {0, 0, 0, 0};
memoryStats_t mem_frame_frees = {0, 0, 0, 0};

koHeap* mem_heap = nullptr;

// Room in front of an aligned block for the original pointer: at most 15
// bytes of alignment plus 8 more when the pointer would not fit.
constexpr dword HEAP_ALIGN_EXTRA = 24;
constexpr dword HEAP_RETRY_EXTRA = 24;
constexpr size_t HEAP_DEFRAG_START = 1024u * 1024u * 1024u;

const char* const MEM_OUT_OF_MEMORY = "Out of memory";

}  // namespace

// The C heap of the x86-64 target already hands out 16-byte aligned blocks,
// which Mem_Alloc16 relies on.
static_assert(alignof(std::max_align_t) >= 16, "Mem_Alloc16 needs 16-byte aligned malloc");

/*
===============================================================================

    koHeap

===============================================================================
*/

koHeap::koHeap() : liveAllocations(0), pagesAllocated(0), defragBlock(nullptr) {}

koHeap::~koHeap() {
    std::free(defragBlock);
    defragBlock = nullptr;
}

void* koHeap::Allocate(const dword bytes) {
    if (bytes == 0) {
        return nullptr;
    }
    void* p = std::malloc(bytes);
    if (p != nullptr) {
        liveAllocations++;
    }
    return p;
}

void koHeap::Free(void* p) {
    if (p == nullptr) {
        return;
    }
    liveAllocations--;
    std::free(p);
}

void* koHeap::Allocate16(const dword bytes) {
    byte* ptr = static_cast<byte*>(std::malloc(static_cast<size_t>(bytes) + HEAP_ALIGN_EXTRA));
    if (ptr == nullptr) {
        if (defragBlock != nullptr) {
            koLib::Printf("Freeing defragBlock on alloc of %i.\n", static_cast<int>(bytes));
            std::free(defragBlock);
            defragBlock = nullptr;
            ptr = static_cast<byte*>(
                std::malloc(static_cast<size_t>(bytes) + HEAP_ALIGN_EXTRA + HEAP_RETRY_EXTRA));
            AllocDefragBlock();
        }
        if (ptr == nullptr) {
            koLib::FatalError("%s", MEM_OUT_OF_MEMORY);
        }
    }
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(ptr) + 15) & ~static_cast<uintptr_t>(15);
    if (aligned - reinterpret_cast<uintptr_t>(ptr) < sizeof(void*)) {
        aligned += 16;
    }
    byte* alignedPtr = reinterpret_cast<byte*>(aligned);
    std::memcpy(alignedPtr - sizeof(void*), &ptr, sizeof(void*));
    liveAllocations++;
    return alignedPtr;
}

void koHeap::Free16(void* p) {
    if (p == nullptr) {
        return;
    }
    void* original;
    std::memcpy(&original, static_cast<byte*>(p) - sizeof(void*), sizeof(void*));
    liveAllocations--;
    std::free(original);
}

dword koHeap::Msize(void* /*p*/) { return 0; }

void koHeap::Dump() { koLib::Printf("pages allocated : %d\n", pagesAllocated); }

void koHeap::AllocDefragBlock() {
    if (defragBlock != nullptr) {
        return;
    }
    for (size_t size = HEAP_DEFRAG_START; size > 0; size >>= 1) {
        defragBlock = std::malloc(size);
        if (defragBlock != nullptr) {
            koLib::Printf("Allocated a %i mb defrag block\n", static_cast<int>(size / (1024 * 1024)));
            return;
        }
    }
}

void koHeap::ReleaseSwappedPages() {}

/*
===============================================================================

    Statistics

===============================================================================
*/

void Mem_UpdateStats(memoryStats_t& stats, int size) {
    stats.count++;
    if (size < stats.smallest) {
        stats.smallest = size;
    }
    if (size > stats.largest) {
        stats.largest = size;
    }
    stats.totalBytes += size;
}

void Mem_UpdateAllocStats(int size) {
    Mem_UpdateStats(mem_frame_allocs, size);
    Mem_UpdateStats(mem_total_allocs, size);
}

void Mem_UpdateFreeStats(int size) {
    Mem_UpdateStats(mem_frame_frees, size);
    mem_total_allocs.count--;
    mem_total_allocs.totalBytes -= size;
}

void Mem_GetStats(memoryStats_t& stats) { stats = mem_total_allocs; }

void Mem_GetFrameStats(memoryStats_t& allocs, memoryStats_t& frees) {
    allocs = mem_frame_allocs;
    frees = mem_frame_frees;
}

void Mem_ClearFrameStats() {
    mem_frame_allocs.count = mem_frame_frees.count = 0;
    mem_frame_allocs.smallest = mem_frame_frees.smallest = MEM_SMALLEST_START;
    mem_frame_allocs.largest = mem_frame_frees.largest = -1;
    mem_frame_allocs.totalBytes = mem_frame_frees.totalBytes = 0;
}

/*
===============================================================================

    Start-up, shut-down and commands

===============================================================================
*/

void Mem_Init() {}

void Mem_Shutdown() {
    if (mem_heap != nullptr) {
        koHeap* heap = mem_heap;
        mem_heap = nullptr;
        delete heap;
    }
}

void Mem_EnableLeakTest(const char* /*name*/) {}

void Mem_AllocDefragBlock() {
    if (mem_heap != nullptr) {
        mem_heap->AllocDefragBlock();
    }
}

void Mem_Dump_f(const koCmdArgs& /*args*/) {}

void Mem_DumpCompressed_f(const koCmdArgs& /*args*/) {}

void Mem_ShowMemAlloc_f(const koCmdArgs& /*args*/) {}

/*
===============================================================================

    Allocation

===============================================================================
*/

void* local_malloc(size_t size) {
    void* p = std::malloc(size);
    if (p == nullptr && size != 0) {
        koLib::FatalError("%s", MEM_OUT_OF_MEMORY);
    }
    return p;
}

// A negative size is a request the heap can never meet; it ends the program
// like any other exhausted heap instead of wrapping to a huge size_t.
void* Mem_Alloc(const int size, const byte /*tag*/) {
    if (size == 0) {
        return nullptr;
    }
    if (size < 0) {
        koLib::FatalError("%s", MEM_OUT_OF_MEMORY);
    }
    if (mem_heap != nullptr) {
        void* mem = mem_heap->Allocate(static_cast<dword>(size));
        if (mem == nullptr) {
            koLib::FatalError("%s", MEM_OUT_OF_MEMORY);
        }
        Mem_UpdateAllocStats(static_cast<int>(mem_heap->Msize(mem)));
        return mem;
    }
    void* mem = std::malloc(static_cast<size_t>(size));
    if (mem == nullptr) {
        koLib::FatalError("%s", MEM_OUT_OF_MEMORY);
    }
    return mem;
}

void Mem_Free(void* ptr) {
    if (ptr == nullptr) {
        return;
    }
    if (mem_heap != nullptr) {
        Mem_UpdateFreeStats(static_cast<int>(mem_heap->Msize(ptr)));
        mem_heap->Free(ptr);
        return;
    }
    std::free(ptr);
}

void* Mem_ClearedAlloc(const int size, const byte tag) {
    void* mem = Mem_Alloc(size, tag);
    if (mem != nullptr) {
        std::memset(mem, 0, static_cast<size_t>(size));
    }
    return mem;
}

// A null text copies as the empty text.
char* Mem_CopyString(const char* in) {
    if (in == nullptr) {
        in = "";
    }
    const size_t length = std::strlen(in);
    char* out = static_cast<char*>(local_malloc(length + 1));
    std::memcpy(out, in, length + 1);
    return out;
}

void* Mem_Alloc16(const int size, const byte tag) {
    if (size == 0) {
        return nullptr;
    }
    if (size < 0) {
        koLib::FatalError("%s", MEM_OUT_OF_MEMORY);
    }
    if (mem_heap != nullptr) {
        void* mem = mem_heap->Allocate16(static_cast<dword>(size));
        Mem_UpdateAllocStats(static_cast<int>(mem_heap->Msize(mem)));
        return mem;
    }
    return Mem_Alloc(size, tag);
}

void Mem_Free16(void* ptr) {
    if (ptr == nullptr) {
        return;
    }
    if (mem_heap != nullptr) {
        Mem_UpdateFreeStats(static_cast<int>(mem_heap->Msize(ptr)));
        mem_heap->Free16(ptr);
        return;
    }
    std::free(ptr);
}
