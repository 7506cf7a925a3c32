// Frame memory: per-frame records (render commands, view definitions, copies
// of 2D geometry) come from a chain of 1 MiB blocks that is rewound, not
// freed, when the frame ends.

#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "library/Heap.h"
#include "renderer/tr_local.h"
#include "renderer/tr_trisurf.h"

// size counts only base, not the header fields, so size minus used is the room left. The 16-byte
// alignment of base holds only because blocks come from Mem_Alloc16, and they must go back through
// Mem_Free16.
struct frameMemoryBlock_t {
    int size;
    int used;
    frameMemoryBlock_t* next;
    alignas(16) unsigned char base[MEMORY_BLOCK_SIZE];
};

static frameData_t smpFrameData;
frameData_t* frameData = nullptr;

static frameMemoryBlock_t* NewFrameBlock() {
    frameMemoryBlock_t* block =
        static_cast<frameMemoryBlock_t*>(Mem_Alloc16(static_cast<int>(sizeof(frameMemoryBlock_t))));
    if (block == nullptr) {
        common->FatalError("R_FrameAlloc: Mem_Alloc() failed");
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
    // Runs first because the memset below wipes the record this call is given.
    R_FreeDeferredTriSurfs(frameData);
    frameMemoryBlock_t* block = frameData->memory;
    while (block) {
        // The link is read before the block that holds it is freed.
        frameMemoryBlock_t* next = block->next;
        Mem_Free16(block);
        block = next;
    }
    std::memset(frameData, 0, sizeof(*frameData));
    frameData = nullptr;
}

void R_InitFrameData() {
    R_ShutdownFrameData();
    frameData = &smpFrameData;
    std::memset(frameData, 0, sizeof(*frameData));
    frameData->memory = NewFrameBlock();
    R_ToggleSmpFrame();
}

// Sums the bytes used up to and including the current block. Blocks past alloc are spares kept
// from a heavier frame and hold nothing for this one. The call also raises memoryHighwater.
int R_CountFrameData() {
    if (frameData == nullptr) {
        return 0;
    }
    int count = 0;
    for (frameMemoryBlock_t* block = frameData->memory; block; block = block->next) {
        count += block->used;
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
    // While surfaces are locked nothing is rewound, so the locked frame's data stays valid and new
    // allocations go in after it.
    if (r_lockSurfaces.GetBool() || frameData == nullptr) {
        return;
    }
    R_FreeDeferredTriSurfs(frameData);
    // The count has to come before the loop that zeroes used, or the high-water mark would miss
    // this frame.
    R_CountFrameData();
    for (frameMemoryBlock_t* block = frameData->memory; block; block = block->next) {
        block->used = 0;
    }
    frameData->alloc = frameData->memory;
    R_ClearCommandChain();
}

// The returned memory is 16-byte aligned, holds whatever an earlier frame left there, and is
// reused after the next rewind, so callers neither free it nor keep it.
void* R_FrameAlloc(int bytes) {
    if (frameData == nullptr) {
        common->FatalError("R_FrameAlloc: no frame data");
    }
    if (bytes < 0 || bytes > MEMORY_BLOCK_SIZE) {
        common->FatalError("R_FrameAlloc of %i exceeded MEMORY_BLOCK_SIZE", bytes);
    }
    // Rounds up to a multiple of 16 so that the next allocation starts aligned too: 20 becomes 32,
    // and 32 stays 32.
    bytes = (bytes + 15) & ~15;
    frameMemoryBlock_t* block = frameData->alloc;
    // A request never spans two blocks; the tail of the full one stays unused until the rewind.
    // The size check above ensures that the request fits an empty block.
    if (block->size - block->used < bytes) {
        if (block->next == nullptr) {
            block->next = NewFrameBlock();
        }
        block = block->next;
        block->used = 0;
        frameData->alloc = block;
    }
    void* buf = block->base + block->used;
    block->used += bytes;
    return buf;
}

void* R_ClearedFrameAlloc(int bytes) {
    void* buf = R_FrameAlloc(bytes);
    std::memset(buf, 0, static_cast<size_t>(bytes));
    return buf;
}
