/*
 * Provides the Mem_ allocation functions, which go through mem_heap when it is set and straight to
 * malloc otherwise, and treat exhausted memory as fatal. koHeap offers two separate routes:
 * Allocate and Allocate16 wrap malloc, while PageAllocate sorts requests by size into small,
 * medium and large blocks placed in pages. The byte in front of a page block tells PageFree which
 * of the three made it. A block must return through the counterpart of the function that gave it
 * out, with mem_heap set or unset as it was then, because the routes lay out their blocks
 * differently.
 */
#include "library/Heap.h"

#include <cstdlib>
#include <cstring>

#include "library/simd/Simd.h"

namespace {

// Starting value for a smallest size, so the first smaller one replaces it. The largest size
// starts at -1 for the same reason and so accepts even 0.
constexpr int32_t MEM_SMALLEST_START = 0x0fffffff;

memoryStats_t mem_total_allocs = {0, MEM_SMALLEST_START, -1, 0};
memoryStats_t mem_frame_allocs = {0, 0, 0, 0};
memoryStats_t mem_frame_frees = {0, 0, 0, 0};

// Null is a valid state: the Mem_ functions then use the C heap directly and keep no statistics.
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

namespace {

// Markers stored in the byte just before the caller's data. Freeing overwrites the marker with
// HEAP_INVALID_ALLOC, so a second PageFree of the block ends in the fatal default case as long as
// that byte is intact.
constexpr byte HEAP_SMALL_ALLOC = 0xAA;
constexpr byte HEAP_MEDIUM_ALLOC = 0xBB;
constexpr byte HEAP_LARGE_ALLOC = 0xCC;
constexpr byte HEAP_INVALID_ALLOC = 0xDD;
constexpr dword HEAP_SMALL_HEADER = 2;

// Adds 7 and clears the low three bits: 65 becomes 72, while 64 stays 64.
constexpr size_t HeapAlign8(size_t n) {
    return (n + 7) & ~static_cast<size_t>(7);
}

}  // namespace

// Sits at the start of the page's own malloc block, so freeing the header frees the page. Only
// medium pages use largestFree and firstFree; in the others they stay 0 and null.
struct koHeap::page_s {
    byte* data;  // aligned to 8
    dword dataSize;
    page_s* prev;
    page_s* next;
    dword largestFree;
    void* firstFree;
};

// Blocks of a medium page, in address order and, when free, in the page's
// free chain. The header's last byte is the block's marker.
struct koHeap::mediumEntry_s {
    page_s* page;
    dword size;  // header included
    mediumEntry_s* prev;
    mediumEntry_s* next;
    mediumEntry_s* prevFree;
    mediumEntry_s* nextFree;
    dword freeBlock;
};

namespace {

constexpr dword HEAP_PAGE_HEADER = static_cast<dword>(HeapAlign8(sizeof(void*) * 4 + 16));
// Comes to 65 rounded up to 72 with 8-byte pointers. The struct must be strictly smaller than
// this, which leaves the last byte free for the marker.
constexpr dword HEAP_MEDIUM_HEADER = static_cast<dword>(HeapAlign8(sizeof(void*) * 6 + 16 + 1));
// The first 8 bytes hold the page pointer and the last one holds the marker.
constexpr dword HEAP_LARGE_HEADER = 16;

}  // namespace

koHeap::koHeap()
    : liveAllocations(0),
      pagesAllocated(0),
      defragBlock(nullptr),
      swapPage(nullptr),
      smallFirstUsedPage(nullptr),
      smallCurPage(nullptr),
      smallCurPageOffset(0),
      mediumFirstFreePage(nullptr),
      mediumFirstUsedPage(nullptr),
      largeFirstUsedPage(nullptr) {
    static_assert(sizeof(page_s) <= HEAP_PAGE_HEADER, "page header");
    static_assert(sizeof(mediumEntry_s) < HEAP_MEDIUM_HEADER, "medium header");
    for (void*& head : smallFirstFree) {
        head = nullptr;
    }
}

// Releases pages whole, whatever blocks are still live in them. Blocks from Allocate and
// Allocate16 are on no list and survive the heap.
koHeap::~koHeap() {
    FreePageList(smallFirstUsedPage);
    FreePageList(mediumFirstFreePage);
    FreePageList(mediumFirstUsedPage);
    FreePageList(largeFirstUsedPage);
    // The current small page joins smallFirstUsedPage only once it is full, so it has to be freed
    // separately, as does the spare page.
    std::free(smallCurPage);
    std::free(swapPage);
    std::free(defragBlock);
}

void koHeap::FreePageList(page_s*& head) {
    while (head != nullptr) {
        page_s* next = head->next;
        std::free(head);
        head = next;
    }
}

// Returns null both for zero bytes and on failure, and leaves it to the caller to tell them apart.
// The block carries no marker, so it must go to Free and not to PageFree.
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

// Over-allocates, moves the pointer up to a 16-byte boundary and stores malloc's pointer in the 8
// bytes in front, where Free16 finds it.
void* koHeap::Allocate16(const dword bytes) {
    byte* ptr = static_cast<byte*>(std::malloc(static_cast<size_t>(bytes) + HEAP_ALIGN_EXTRA));
    if (ptr == nullptr) {
        if (defragBlock != nullptr) {
            koLib::Printf("Freeing defragBlock on alloc of %i.\n", static_cast<int>(bytes));
            // The reserve is given up first so that the request can use its room. A new reserve,
            // possibly smaller, is taken only after the retry.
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
    // A gap under 8 bytes cannot hold the pointer, so the block moves up by another 16. A malloc
    // result already on a boundary has gap 0 and moves 16; one that is 8 past a boundary has gap 8
    // and stays put. The largest gap is 7 + 16 = 23, within HEAP_ALIGN_EXTRA.
    if (aligned - reinterpret_cast<uintptr_t>(ptr) < sizeof(void*)) {
        aligned += 16;
    }
    byte* alignedPtr = reinterpret_cast<byte*>(aligned);
    std::memcpy(alignedPtr - sizeof(void*), &ptr, sizeof(void*));
    liveAllocations++;
    return alignedPtr;
}

// Takes only blocks from Allocate16, as it reads the original pointer from the bytes in front of
// p.
void koHeap::Free16(void* p) {
    if (p == nullptr) {
        return;
    }
    void* original;
    std::memcpy(&original, static_cast<byte*>(p) - sizeof(void*), sizeof(void*));
    liveAllocations--;
    std::free(original);
}

dword koHeap::Msize(void* /*p*/) {
    return 0;
}

void koHeap::Dump() {
    const struct {
        page_s* head;
        const char* format;
    } lists[] = {
        {smallFirstUsedPage, "%p  bytes %-8d  (in use by small heap)\n"},
        {smallCurPage, "%p  bytes %-8d  (small heap active page)\n"},
        {mediumFirstUsedPage, "%p  bytes %-8d  (completely used by medium heap)\n"},
        {mediumFirstFreePage, "%p  bytes %-8d  (partially used by medium heap)\n"},
        {largeFirstUsedPage, "%p  bytes %-8d  (fully used by large heap)\n"},
    };
    for (const auto& list : lists) {
        for (page_s* page = list.head; page != nullptr; page = page->next) {
            koLib::Printf(list.format, static_cast<void*>(page->data), static_cast<int>(page->dataSize));
            if (list.head == smallCurPage) {
                break;
            }
        }
    }
    koLib::Printf("pages allocated : %d\n", pagesAllocated);
}

// Holds one big block in reserve for Allocate16 to give up when malloc fails. Starts at 1 GB and
// halves until a request succeeds; if none does, defragBlock stays null. Does nothing while a
// reserve is held.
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

void koHeap::ReleaseSwappedPages() {
    std::free(swapPage);
    swapPage = nullptr;
}

/*
    Pages
*/

koHeap::page_s* koHeap::AllocatePage(const dword totalBytes) {
    page_s* page;
    // The spare page fits only requests for exactly PAGE_SIZE, the size FreePage keeps.
    if (totalBytes == PAGE_SIZE && swapPage != nullptr) {
        page = swapPage;
        swapPage = nullptr;
    } else {
        page = static_cast<page_s*>(std::malloc(totalBytes));
        if (page == nullptr) {
            koLib::FatalError("%s", MEM_OUT_OF_MEMORY);
        }
    }
    // The whole header is set again because a page taken from swapPage still has its old links and
    // free chain.
    page->data = reinterpret_cast<byte*>(page) + HEAP_PAGE_HEADER;
    page->dataSize = totalBytes - HEAP_PAGE_HEADER;
    page->prev = nullptr;
    page->next = nullptr;
    page->largestFree = 0;
    page->firstFree = nullptr;
    pagesAllocated++;
    return page;
}

// The page must already be unlinked from its list. One page of PAGE_SIZE is kept as a spare, so
// that a block allocated and freed repeatedly at a page's edge does not go to malloc each time.
// The spare does not count in pagesAllocated.
void koHeap::FreePage(page_s* page) {
    pagesAllocated--;
    if (page->dataSize == PAGE_SIZE - HEAP_PAGE_HEADER && swapPage == nullptr) {
        swapPage = page;
        return;
    }
    std::free(page);
}

void koHeap::LinkPage(page_s*& head, page_s* page) {
    page->prev = nullptr;
    page->next = head;
    if (head != nullptr) {
        head->prev = page;
    }
    head = page;
}

// The head must belong to the list that holds the page: for a first page it is overwritten, so a
// wrong head would lose that other list.
void koHeap::UnlinkPage(page_s*& head, page_s* page) {
    if (page->prev != nullptr) {
        page->prev->next = page->next;
    } else {
        head = page->next;
    }
    if (page->next != nullptr) {
        page->next->prev = page->prev;
    }
    page->prev = page->next = nullptr;
}

// Walks the free chain again after each change, since taking or merging a block may remove the
// largest one. Gives 0 when nothing is free.
void koHeap::UpdateLargestFree(page_s* page) {
    dword largest = 0;
    for (mediumEntry_s* e = static_cast<mediumEntry_s*>(page->firstFree); e != nullptr; e = e->nextFree) {
        if (e->size > largest) {
            largest = e->size;
        }
    }
    page->largestFree = largest;
}

void* koHeap::PageAllocate(const dword bytes) {
    if (bytes == 0) {
        return nullptr;
    }
    liveAllocations++;
    if (bytes <= SMALL_MAX_REQUEST) {
        return SmallAllocate(bytes);
    }
    if (bytes <= MEDIUM_MAX_REQUEST) {
        return MediumAllocate(bytes);
    }
    return LargeAllocate(bytes);
}

void koHeap::PageFree(void* p) {
    if (p == nullptr) {
        return;
    }
    // Reads the marker just before the data, so p must be exactly the pointer PageAllocate
    // returned.
    switch (static_cast<byte*>(p)[-1]) {
        case HEAP_SMALL_ALLOC:
            SmallFree(p);
            break;
        case HEAP_MEDIUM_ALLOC:
            MediumFree(p);
            break;
        case HEAP_LARGE_ALLOC:
            LargeFree(p);
            break;
        default:
            koLib::FatalError("koHeap::PageFree: invalid memory block");
    }
    liveAllocations--;
}

/*
    Small blocks: a class byte and a marker in front, one free list per class.
*/

void* koHeap::SmallAllocate(const dword bytes) {
    if (bytes > SMALL_MAX_REQUEST) {
        return MediumAllocate(bytes);
    }
    // Rounds data plus the 2-byte header up to a multiple of 8. Requests of 5 and 8 bytes both get
    // 14 usable bytes in class 1, and 15 bytes get 22 in class 2. The minimum of 14 leaves room
    // for the free list's pointer.
    const dword size = bytes < 8 ? 14 : ((bytes + HEAP_SMALL_HEADER + 7) & ~7u) - HEAP_SMALL_HEADER;
    const dword sizeClass = size / 8;
    byte* block = static_cast<byte*>(smallFirstFree[sizeClass]);
    if (block != nullptr) {
        // A free block keeps the next free pointer in its first data bytes. It is copied with
        // memcpy because the data starts 2 bytes past an 8-byte boundary. The class byte from the
        // first allocation is still in place, so only the marker is renewed.
        std::memcpy(&smallFirstFree[sizeClass], block, sizeof(void*));
        block[-1] = HEAP_SMALL_ALLOC;
        return block;
    }
    const dword needed = size + HEAP_SMALL_HEADER;
    // What is left at the end of the old page is not used again. The page goes on the used list so
    // that the destructor can find it.
    if (smallCurPage == nullptr || smallCurPageOffset + needed > smallCurPage->dataSize) {
        if (smallCurPage != nullptr) {
            LinkPage(smallFirstUsedPage, smallCurPage);
        }
        smallCurPage = AllocatePage(PAGE_SIZE);
        smallCurPageOffset = 0;
    }
    block = smallCurPage->data + smallCurPageOffset;
    smallCurPageOffset += needed;
    block[0] = static_cast<byte>(sizeClass);
    block[1] = HEAP_SMALL_ALLOC;
    return block + HEAP_SMALL_HEADER;
}

// Pushes the block on the front of its class's list. Small pages are not returned before the heap
// is destroyed, even when all their blocks are free.
void koHeap::SmallFree(void* p) {
    byte* block = static_cast<byte*>(p);
    const dword sizeClass = block[-2];
    if (sizeClass > SMALL_MAX_CLASS) {
        koLib::FatalError("SmallFree: invalid memory block");
    }
    block[-1] = HEAP_INVALID_ALLOC;
    std::memcpy(block, &smallFirstFree[sizeClass], sizeof(void*));
    smallFirstFree[sizeClass] = block;
}

/*
    Medium blocks: first fit over the pages with room, carved from the end of
    a free block; freeing merges with free neighbours.
*/

void* koHeap::MediumAllocate(const dword bytes) {
    // A request of 300 bytes rounds to 304 and takes 376 with the header.
    const dword size = static_cast<dword>(HeapAlign8(bytes)) + HEAP_MEDIUM_HEADER;
    if (bytes > MEDIUM_MAX_REQUEST || size > PAGE_SIZE - HEAP_PAGE_HEADER) {
        return LargeAllocate(bytes);
    }
    page_s* page = mediumFirstFreePage;
    // Only pages with room are searched. Those on the used list may still have a small free block,
    // but it is passed over until a free raises their largestFree.
    while (page != nullptr && page->largestFree < size) {
        page = page->next;
    }
    if (page == nullptr) {
        page = AllocatePage(PAGE_SIZE);
        mediumEntry_s* e = reinterpret_cast<mediumEntry_s*>(page->data);
        e->page = page;
        // A new page starts as one free block over all its data, which the code below then splits
        // like any other.
        e->size = page->dataSize & ~7u;
        e->prev = e->next = nullptr;
        e->prevFree = e->nextFree = nullptr;
        e->freeBlock = 1;
        page->firstFree = e;
        page->largestFree = e->size;
        LinkPage(mediumFirstFreePage, page);
    }

    mediumEntry_s* e = static_cast<mediumEntry_s*>(page->firstFree);
    // Needs no null test, because largestFree promises a block that fits. A stale largestFree
    // would run this off the end of the chain.
    while (e->size < size) {
        e = e->nextFree;
    }
    mediumEntry_s* used;
    // Splits only if the rest can hold a header and 8 bytes, 80 in all. For a size of 376, a free
    // block of 456 is split, while one of 448 is handed out whole and the spare 72 bytes go with
    // it.
    if (e->size - size >= HEAP_MEDIUM_HEADER + 8) {
        // Carving from the end leaves the free block's address and its free chain links as they
        // were; only its size and its next neighbour change.
        e->size -= size;
        used = reinterpret_cast<mediumEntry_s*>(reinterpret_cast<byte*>(e) + e->size);
        used->page = page;
        used->size = size;
        used->prev = e;
        used->next = e->next;
        if (e->next != nullptr) {
            e->next->prev = used;
        }
        e->next = used;
    } else {
        if (e->prevFree != nullptr) {
            e->prevFree->nextFree = e->nextFree;
        } else {
            page->firstFree = e->nextFree;
        }
        if (e->nextFree != nullptr) {
            e->nextFree->prevFree = e->prevFree;
        }
        used = e;
    }
    used->prevFree = used->nextFree = nullptr;
    used->freeBlock = 0;

    UpdateLargestFree(page);
    if (page->largestFree < MEDIUM_SMALLEST_FREE) {
        UnlinkPage(mediumFirstFreePage, page);
        LinkPage(mediumFirstUsedPage, page);
    }
    byte* data = reinterpret_cast<byte*>(used) + HEAP_MEDIUM_HEADER;
    data[-1] = HEAP_MEDIUM_ALLOC;
    return data;
}

// Merges with free neighbours on both sides, so no two adjacent blocks of a page are ever both
// free. A page that becomes entirely free is given up.
void koHeap::MediumFree(void* p) {
    byte* data = static_cast<byte*>(p);
    mediumEntry_s* e = reinterpret_cast<mediumEntry_s*>(data - HEAP_MEDIUM_HEADER);
    page_s* page = e->page;
    // Read before any merging, since it tells which of the two page lists holds the page and
    // UpdateLargestFree changes the value.
    const bool wasFull = page->largestFree < MEDIUM_SMALLEST_FREE;
    data[-1] = HEAP_INVALID_ALLOC;
    e->freeBlock = 1;

    // The next block leaves the free chain before it is absorbed, as its header becomes plain data
    // inside this one.
    mediumEntry_s* next = e->next;
    if (next != nullptr && next->freeBlock) {
        if (next->prevFree != nullptr) {
            next->prevFree->nextFree = next->nextFree;
        } else {
            page->firstFree = next->nextFree;
        }
        if (next->nextFree != nullptr) {
            next->nextFree->prevFree = next->prevFree;
        }
        e->size += next->size;
        e->next = next->next;
        if (next->next != nullptr) {
            next->next->prev = e;
        }
    }
    // The previous block is already in the free chain, so it just grows and this block is not
    // linked. Its size by now includes the next block, so all three can become one.
    if (e->prev != nullptr && e->prev->freeBlock) {
        mediumEntry_s* prev = e->prev;
        prev->size += e->size;
        prev->next = e->next;
        if (e->next != nullptr) {
            e->next->prev = prev;
        }
        e = prev;
    } else {
        e->prevFree = nullptr;
        e->nextFree = static_cast<mediumEntry_s*>(page->firstFree);
        if (e->nextFree != nullptr) {
            e->nextFree->prevFree = e;
        }
        page->firstFree = e;
    }

    UpdateLargestFree(page);
    if (wasFull && page->largestFree >= MEDIUM_SMALLEST_FREE) {
        UnlinkPage(mediumFirstUsedPage, page);
        LinkPage(mediumFirstFreePage, page);
    }
    // With no neighbour on either side, the free block is the whole page. It must come off its
    // list before FreePage, which may free the memory or keep it as the spare.
    if (e->prev == nullptr && e->next == nullptr) {
        UnlinkPage(page->largestFree < MEDIUM_SMALLEST_FREE ? mediumFirstUsedPage : mediumFirstFreePage,
                   page);
        FreePage(page);
    }
}

/*
    Large blocks: a page of their own, its address in front of the block.
*/

void* koHeap::LargeAllocate(const dword bytes) {
    // Added up as size_t so that a request near the dword limit cannot wrap to a tiny page. The
    // headers take 48 + 16 bytes, so requests above 0xffffffbf are refused.
    const size_t total = static_cast<size_t>(HEAP_PAGE_HEADER) + HEAP_LARGE_HEADER + bytes;
    if (total > 0xffffffffu) {
        koLib::FatalError("%s", MEM_OUT_OF_MEMORY);
    }
    page_s* page = AllocatePage(static_cast<dword>(total));
    LinkPage(largeFirstUsedPage, page);
    // LargeFree gets back to the page through this copy of its address, 16 bytes before the
    // caller's data.
    std::memcpy(page->data, &page, sizeof(page));
    byte* data = page->data + HEAP_LARGE_HEADER;
    data[-1] = HEAP_LARGE_ALLOC;
    return data;
}

void koHeap::LargeFree(void* p) {
    byte* data = static_cast<byte*>(p);
    page_s* page;
    std::memcpy(&page, data - HEAP_LARGE_HEADER, sizeof(page));
    data[-1] = HEAP_INVALID_ALLOC;
    UnlinkPage(largeFirstUsedPage, page);
    FreePage(page);
}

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
    // The frame record counts frees on their own, while the totals are net: count and bytes go
    // down, but the smallest and largest sizes keep what they have seen.
    Mem_UpdateStats(mem_frame_frees, size);
    mem_total_allocs.count--;
    mem_total_allocs.totalBytes -= size;
}

void Mem_GetStats(memoryStats_t& stats) {
    stats = mem_total_allocs;
}

void Mem_GetFrameStats(memoryStats_t& allocs, memoryStats_t& frees) {
    allocs = mem_frame_allocs;
    frees = mem_frame_frees;
}

// Starts a new frame's figures. The running totals are left untouched.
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
        // Cleared before the delete, so no Mem_ function can reach a heap that is being torn down.
        // Blocks from Mem_Alloc can still be freed afterwards, as they come straight from malloc,
        // but those from Mem_Alloc16 must be freed before this.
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
    // malloc may return null for zero bytes, which is not a failure.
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
        // The size has to be asked for before the block is freed.
        Mem_UpdateFreeStats(static_cast<int>(mem_heap->Msize(ptr)));
        mem_heap->Free(ptr);
        return;
    }
    std::free(ptr);
}

// The fill goes through the selected SIMD processor; blocks cleared before the
// library has started one still come back zeroed.
void* Mem_ClearedAlloc(const int size, const byte tag) {
    void* mem = Mem_Alloc(size, tag);
    if (SIMDProcessor != nullptr) {
        SIMDProcessor->Memset(mem, 0, size);
    } else if (mem != nullptr) {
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
    // Taken from malloc directly, so the copy is not counted in the heap's statistics. The extra
    // byte carries the terminator.
    char* out = static_cast<char*>(local_malloc(length + 1));
    std::memcpy(out, in, length + 1);
    return out;
}

// Needs no null test on the heap's result, because Allocate16 reports exhaustion itself.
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
    // Without a heap the block is a plain malloc block with no stored pointer in front, which is
    // why Mem_Free16 then passes it to free unchanged.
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
