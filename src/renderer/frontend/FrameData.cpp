// Frame memory: per-frame records (render commands, view definitions, copies
// of 2D geometry) come from a chain of 1 MiB blocks that is rewound, not
// freed, when the frame ends.

#include <climits>
#include <cstring>

#include "framework/AssetMemory.h"
#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "library/Heap.h"
#include "library/simd/Simd.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/models/tr_trisurf.h"

// Hands out short-lived memory by moving a fill mark through linked blocks, so an allocation costs
// little more than an addition. R_InitFrameData has to run first; R_FrameAlloc then fills the
// block at frameData->alloc and steps along the chain, which grows when it runs out.
// R_ToggleSmpFrame sets the marks back, after which earlier pointers must not be used.
// koFrameScratch sits on top and turns to a heap block for requests too big for a frame block.
struct frameMemoryBlock_t {
    frameMemoryBlock_t* next;
    int size;
    int used;
    alignas(16) unsigned char base[MEMORY_BLOCK_SIZE];
};

frameData_t* frameData = nullptr;

static frameMemoryBlock_t* NewFrameBlock(const char* failure) {
    frameMemoryBlock_t* block =
        static_cast<frameMemoryBlock_t*>(Mem_Alloc16(static_cast<int>(sizeof(frameMemoryBlock_t))));
    if (block == nullptr) {
        common->FatalError("%s", failure);
    }
    block->size = MEMORY_BLOCK_SIZE;
    block->used = 0;
    block->next = nullptr;
    return block;
}

void R_ShutdownFrameData() {
    if (frameData == nullptr) {
        return;
    }
    R_FreeDeferredTriSurfs(frameData);
    frameMemoryBlock_t* block = frameData->memory;
    while (block) {
        // The link lives inside the block, so it is read before the block is freed.
        frameMemoryBlock_t* next = block->next;
        Mem_Free16(block);
        block = next;
    }
    Mem_Free(frameData);
    frameData = nullptr;
}

void R_InitFrameData() {
    R_ShutdownFrameData();
    frameData = static_cast<frameData_t*>(Mem_ClearedAlloc(static_cast<int>(sizeof(frameData_t))));
    frameData->memory = NewFrameBlock("R_InitFrameData: Mem_Alloc() failed");
    frameData->alloc = frameData->memory;
    frameData->memoryHighwater = 0;
    // Works on memory and alloc, so both are set before this call.
    R_ToggleSmpFrame();
}

int R_CountFrameData() {
    if (frameData == nullptr) {
        return 0;
    }
    int count = 0;
    for (frameMemoryBlock_t* block = frameData->memory; block; block = block->next) {
        count += block->used;
        // Blocks after the current one hold nothing from this frame, so the sum ends here.
        if (block == frameData->alloc) {
            break;
        }
    }
    if (count > frameData->memoryHighwater) {
        frameData->memoryHighwater = count;
    }
    return count;
}

void R_ToggleSmpFrame() {
    if (r_lockSurfaces.GetBool() || frameData == nullptr) {
        return;
    }
    R_FreeDeferredTriSurfs(frameData);
    // Records the high-water mark, so it must run before the marks below are zeroed.
    R_CountFrameData();
    for (frameMemoryBlock_t* block = frameData->memory; block; block = block->next) {
        block->used = 0;
    }
    frameData->alloc = frameData->memory;
    R_ClearCommandChain();
}

void* R_FrameAlloc(int bytes) {
    if (frameData == nullptr) {
        common->FatalError("R_FrameAlloc: no frame data");
    }
    // Always at least one byte more, rounded to 16; a negative request is as
    // unservable as an oversized one.
    if (bytes < 0 || bytes >= MEMORY_BLOCK_SIZE) {
        common->FatalError("R_FrameAlloc of %i exceeded MEMORY_BLOCK_SIZE",
                           bytes < 0 ? bytes : (bytes + 16) & ~15);
    }
    // Requests of 0 and 15 take 16 bytes, 16 takes 32, and the largest allowed, 1048575, takes
    // exactly one whole block. Multiples of 16 keep the next address aligned.
    bytes = (bytes + 16) & ~15;
    frameMemoryBlock_t* block = frameData->alloc;
    if (block->size - block->used >= bytes) {
        void* buf = block->base + block->used;
        block->used += bytes;
        return buf;
    }
    // The rest of the current block stays unused until the rewind. A block left from an earlier
    // frame is reused before a new one is allocated.
    if (block->next == nullptr) {
        block->next = NewFrameBlock("R_FrameAlloc: Mem_Alloc() failed");
    }
    block = block->next;
    frameData->alloc = block;
    block->used = bytes;
    return block->base;
}

void* R_ClearedFrameAlloc(int bytes) {
    void* buf = R_FrameAlloc(bytes);
    SIMDProcessor->Memset(buf, 0, bytes);
    return buf;
}

void R_FrameFree(void*) {}

int R_FrameBlockCount() {
    int count = 0;
    for (frameMemoryBlock_t* block = frameData ? frameData->memory : nullptr; block; block = block->next) {
        count++;
    }
    return count;
}

int R_FrameBlockUsed(int blockNum) {
    frameMemoryBlock_t* block = frameData ? frameData->memory : nullptr;
    for (; block && blockNum > 0; blockNum--) {
        block = block->next;
    }
    // -1 means no such block, which differs from the 0 of an empty one.
    return block ? block->used : -1;
}

void* koFrameScratch::Alloc(int64_t bytes, bool cleared) {
    if (bytes <= 0 || bytes > INT_MAX / 2) {
        return nullptr;
    }
    // The margin of 16 keeps the rounded size within one block, so R_FrameAlloc cannot hit its
    // fatal size check from here.
    if (bytes + 16 < MEMORY_BLOCK_SIZE) {
        const int size = static_cast<int>(bytes);
        return cleared ? R_ClearedFrameAlloc(size) : R_FrameAlloc(size);
    }
    if (capacity < bytes) {
        // The old block goes first, so its size no longer counts when Fits is asked. Its contents
        // are not carried over, and a refusal leaves the scratch empty.
        Release();
        if (!koAssetMemory::Fits(bytes)) {
            return nullptr;
        }
        heap = Mem_Alloc16(static_cast<int>(bytes));
        capacity = bytes;
        koAssetMemory::Count(bytes);
    }
    if (cleared) {
        std::memset(heap, 0, static_cast<size_t>(bytes));
    }
    return heap;
}

void koFrameScratch::Release() {
    Mem_Free16(heap);
    koAssetMemory::Count(-capacity);
    heap = nullptr;
    capacity = 0;
}
