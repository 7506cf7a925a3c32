/*
 * Hands out arrays from larger base blocks, putting a header in front of each piece so that a
 * pointer leads straight back to its block. The headers form one doubly linked list in which the
 * pieces of a base block follow it in address order, and the free ones also sit in a tree sorted
 * by size. Allocation takes the smallest free block that fits, or a new base block, then splits
 * off the unused tail. Freeing joins a block with free neighbours of the same base block, so two
 * free blocks never lie side by side within one. Growing, emptiness tests and the release of base
 * blocks rely on that.
 */
#ifndef TW_LIBRARY_DYNAMICBLOCKALLOC_H
#define TW_LIBRARY_DYNAMICBLOCKALLOC_H

#include <cstdint>
#include <cstring>

#include "library/BTree.h"
#include "library/Heap.h"
#include "library/Lib.h"
#include "sys/Sys.h"

// The words every koDynamicBlockAlloc stamps into its block headers.
extern const int32_t dynamicBlockIdentifier[3];

// Throws the engine's exception with a block-check message.
[[noreturn]] void DynamicBlock_ThrowCheck(const char* message);

// Header of one block, used or free; the block's memory follows it and stays
// 16-byte aligned because the header is a multiple of 16 bytes.
template <class type>
class alignas(16) koDynamicBlock {
public:
    type* GetMemory() const {
        return reinterpret_cast<type*>(reinterpret_cast<unsigned char*>(const_cast<koDynamicBlock*>(this)) +
                                       sizeof(koDynamicBlock<type>));
    }
    // The sign only marks a base block, so a stored -960 and a stored 960 both mean 960 bytes.
    int GetSize() const { return size < 0 ? -size : size; }
    // A size of zero could not carry the sign. That does not arise for base blocks, since a
    // request of at least one element rounds up to 16 bytes or more.
    void SetSize(int s, bool isBaseBlock) { size = isBaseBlock ? -s : s; }
    bool IsBaseBlock() const { return size < 0; }
    bool IsFree() const { return node != nullptr; }
    koDynamicBlock* GetPrev() const { return prev; }
    koDynamicBlock* GetNext() const { return next; }

    int32_t identifier[3];
    void* allocator;
    int32_t size;  // bytes after the header; negated for the first block of a base block
    koDynamicBlock<type>* prev;
    koDynamicBlock<type>* next;
    koBTreeNode<koDynamicBlock<type>, int>* node;  // set exactly while the block is free
};

// A best-fit allocator of arrays carved out of base blocks of baseBlockSize
// bytes; free blocks are kept in a B-tree keyed by size.
template <class type, int baseBlockSize, int minBlockSize>
class koDynamicBlockAlloc {
public:
    typedef koDynamicBlock<type> block_t;
    static constexpr int HEADER_SIZE = (int)sizeof(block_t);

    koDynamicBlockAlloc();
    ~koDynamicBlockAlloc();
    koDynamicBlockAlloc(const koDynamicBlockAlloc&) = delete;
    koDynamicBlockAlloc& operator=(const koDynamicBlockAlloc&) = delete;

    void Init();
    void Shutdown();
    // Shutdown and FreeEmptyBaseBlocks consult this flag as it stands then, not as it stood when a
    // base block was made. Choose it before the first allocation and keep it, so that locks and
    // unlocks pair up.
    void SetLockMemory(bool lock) { lockMemory = lock; }
    // Refusing allocations only stops new base blocks. Requests that fit a free block still
    // succeed, and others return null.
    void SetAllowAllocs(bool allow) { allowAllocs = allow; }
    void FreeEmptyBaseBlocks();

    type* Alloc(const int num);
    type* Resize(type* ptr, const int num);
    void Free(type* ptr);
    // The first failed block check of ptr's block, or null when it is sound.
    const char* CheckMemory(const type* ptr) const;

    int GetNumBaseBlocks() const { return numBaseBlocks; }
    int GetBaseBlockMemory() const { return baseBlockMemory; }
    int GetNumUsedBlocks() const { return numUsedBlocks; }
    int GetUsedBlockMemory() const { return usedBlockMemory; }
    int GetNumFreeBlocks() const { return numFreeBlocks; }
    int GetFreeBlockMemory() const { return freeBlockMemory; }
    int GetNumEmptyBaseBlocks() const;
    int GetNumAllocs() const { return numAllocs; }
    int GetNumResizes() const { return numResizes; }
    int GetNumFrees() const { return numFrees; }

    // For walkers that check the block list.
    const block_t* GetFirstBlock() const { return firstBlock; }
    const block_t* GetLastBlock() const { return lastBlock; }
    const koBTree<block_t, int, 4>& GetFreeTree() const { return freeTree; }

private:
    block_t* firstBlock;
    block_t* lastBlock;
    koBTree<block_t, int, 4> freeTree;
    bool allowAllocs;
    bool lockMemory;
    int32_t blockId[3];
    int numBaseBlocks;
    int baseBlockMemory;
    int numUsedBlocks;
    int usedBlockMemory;
    int numFreeBlocks;
    int freeBlockMemory;
    int numAllocs;
    int numResizes;
    int numFrees;

    void Clear();
    // Rounds up to a multiple of 16, so the header placed after the array is aligned too: 10
    // elements of 4 bytes give 40, plus 15 is 55, masked to 48.
    static int AlignedBytes(int num) {
        return (int)((((int64_t)num * (int64_t)sizeof(type)) + 15) & ~(int64_t)15);
    }
    // Must hold before AlignedBytes is called. The 64-bit product cannot wrap, and the margin
    // leaves room for the rounding and a header within a 32-bit size.
    static bool FitsSizeFields(int num) {
        return (int64_t)num * (int64_t)sizeof(type) <= (int64_t)0x7FFFFFFF - 2 * HEADER_SIZE - 16;
    }
    // Inverse of GetMemory. It is right only for the exact pointer handed out, not for one into
    // the middle of the array.
    static block_t* HeaderOf(const type* ptr) {
        return reinterpret_cast<block_t*>(
            const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(ptr) - HEADER_SIZE));
    }
    // Leaves size, prev and next alone; whoever stamps a block must set these before it is used.
    void Stamp(block_t* block) {
        memcpy(block->identifier, blockId, sizeof(blockId));
        block->allocator = this;
        block->node = nullptr;
    }
    const char* CheckBlock(const block_t* block) const;
    void CheckOrThrow(const block_t* block) const {
        const char* message = CheckBlock(block);
        if (message) {
            DynamicBlock_ThrowCheck(message);
        }
    }
    // An absorbed block's header stays behind in memory; marking it makes a
    // second free of it fail the check instead of corrupting the list.
    static void MarkAbsorbed(block_t* block) {
        block->node = reinterpret_cast<koBTreeNode<block_t, int>*>(static_cast<uintptr_t>(1));
    }

    block_t* AllocInternal(const int num);
    block_t* ResizeInternal(block_t* block, const int num);
    void FreeInternal(block_t* block);
    void LinkFreeInternal(block_t* block);
    void UnlinkFreeInternal(block_t* block);
};

template <class type, int baseBlockSize, int minBlockSize>
koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::koDynamicBlockAlloc() {
    static_assert(sizeof(block_t) % 16 == 0, "block memory stays 16-byte aligned");
    Clear();
}

template <class type, int baseBlockSize, int minBlockSize>
koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::~koDynamicBlockAlloc() {
    Shutdown();
}

// Resets the list, flags and statistics without releasing memory or touching the tree, so Shutdown
// frees the blocks first.
template <class type, int baseBlockSize, int minBlockSize>
void koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::Clear() {
    firstBlock = nullptr;
    lastBlock = nullptr;
    allowAllocs = true;
    lockMemory = false;
    // The source words are constants fixed before constructors run, so an allocator that is itself
    // a global gets them whatever the order of construction.
    memcpy(blockId, dynamicBlockIdentifier, sizeof(blockId));
    numBaseBlocks = 0;
    baseBlockMemory = 0;
    numUsedBlocks = 0;
    usedBlockMemory = 0;
    numFreeBlocks = 0;
    freeBlockMemory = 0;
    numAllocs = 0;
    numResizes = 0;
    numFrees = 0;
}

// Prepares the tree and allows new base blocks again. The list, the statistics and the lock flag
// stay as they are.
template <class type, int baseBlockSize, int minBlockSize>
void koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::Init() {
    freeTree.Init();
    allowAllocs = true;
}

// Releases every base block, including those with arrays still in use, so pointers handed out
// earlier become invalid. The lock flag falls back to off and must be set again for later use.
template <class type, int baseBlockSize, int minBlockSize>
void koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::Shutdown() {
    // blocks inside a base block live in its memory: find the next base block
    // before letting go of this one
    block_t* block = firstBlock;
    while (block) {
        block_t* next = block->next;
        while (next && !next->IsBaseBlock()) {
            next = next->next;
        }
        if (lockMemory) {
            koLib::sys->UnlockMemory(block, baseBlockSize);
        }
        Mem_Free16(block);
        block = next;
    }
    freeTree.Shutdown();
    Clear();
}

template <class type, int baseBlockSize, int minBlockSize>
type* koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::Alloc(const int num) {
    // Counts calls, so refused requests and a Resize of a null pointer are included.
    numAllocs++;
    if (num <= 0 || !FitsSizeFields(num)) {
        return nullptr;
    }
    block_t* block = AllocInternal(num);
    if (!block) {
        return nullptr;
    }
    // The block found is already large enough, so this call only trims it and returns the tail to
    // the free blocks.
    block = ResizeInternal(block, num);
    if (!block) {
        return nullptr;
    }
    numUsedBlocks++;
    // Adds the block's real size, which may exceed the request when the tail was too small to
    // split off.
    usedBlockMemory += block->GetSize();
    return block->GetMemory();
}

// A null pointer makes this an Alloc, and a count of zero or less makes it a Free returning null.
// If growth fails, null is returned and the old array stays valid, so keep the old pointer until
// the result is known.
template <class type, int baseBlockSize, int minBlockSize>
type* koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::Resize(type* ptr, const int num) {
    numResizes++;
    if (!ptr) {
        return Alloc(num);
    }
    if (num <= 0) {
        Free(ptr);
        return nullptr;
    }
    block_t* block = HeaderOf(ptr);
    CheckOrThrow(block);
    if (!FitsSizeFields(num)) {
        return nullptr;
    }
    // The old size comes off first because ResizeInternal may change or free this block. The
    // number of used blocks stays the same, as one block replaces another.
    usedBlockMemory -= block->GetSize();
    block_t* resized = ResizeInternal(block, num);
    if (!resized) {
        // the old block is still in use
        usedBlockMemory += block->GetSize();
        return nullptr;
    }
    usedBlockMemory += resized->GetSize();
    return resized->GetMemory();
}

template <class type, int baseBlockSize, int minBlockSize>
void koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::Free(type* ptr) {
    if (!ptr) {
        return;
    }
    block_t* block = HeaderOf(ptr);
    // checked before the statistics change, so a bad free leaves them right
    CheckOrThrow(block);
    numFrees++;
    numUsedBlocks--;
    usedBlockMemory -= block->GetSize();
    FreeInternal(block);
}

template <class type, int baseBlockSize, int minBlockSize>
const char* koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::CheckMemory(const type* ptr) const {
    if (!ptr) {
        return nullptr;
    }
    return CheckBlock(HeaderOf(ptr));
}

template <class type, int baseBlockSize, int minBlockSize>
const char* koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::CheckBlock(const block_t* block) const {
    // Tested first, so a freed or absorbed block is reported as freed even though its identifier
    // and allocator still match.
    if (block->node != nullptr) {
        return "memory has been freed";
    }
    if (memcmp(block->identifier, blockId, sizeof(blockId)) != 0) {
        return "memory has invalid identifier";
    }
    // The identifier words are the same in all allocators, so only this pointer tells one
    // allocator's blocks from another's.
    if (block->allocator != static_cast<const void*>(this)) {
        return "memory was allocated with different allocator";
    }
    return nullptr;
}

template <class type, int baseBlockSize, int minBlockSize>
int koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::GetNumEmptyBaseBlocks() const {
    int count = 0;
    for (const block_t* block = firstBlock; block; block = block->next) {
        // Because free neighbours are joined, a wholly free base block is one free block followed
        // by the next base block or the end of the list.
        if (block->IsBaseBlock() && block->IsFree() && (!block->next || block->next->IsBaseBlock())) {
            count++;
        }
    }
    return count;
}

template <class type, int baseBlockSize, int minBlockSize>
void koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::FreeEmptyBaseBlocks() {
    block_t* next;
    for (block_t* block = firstBlock; block; block = next) {
        next = block->next;
        if (block->IsBaseBlock() && block->IsFree() && (!next || next->IsBaseBlock())) {
            // The tree node refers to this block, so it must go before the memory does.
            UnlinkFreeInternal(block);
            if (block->prev) {
                block->prev->next = next;
            } else {
                firstBlock = next;
            }
            if (next) {
                next->prev = block->prev;
            } else {
                lastBlock = block->prev;
            }
            if (lockMemory) {
                koLib::sys->UnlockMemory(block, baseBlockSize);
            }
            numBaseBlocks--;
            // The block spans its whole base block again, so header plus size equals what
            // AllocInternal added.
            baseBlockMemory -= HEADER_SIZE + block->GetSize();
            Mem_Free16(block);
        }
    }
}

// Returns a block that is in the list but not in the free tree, often larger than asked. The
// caller trims it through ResizeInternal and keeps the used-block statistics.
template <class type, int baseBlockSize, int minBlockSize>
koDynamicBlock<type>* koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::AllocInternal(const int num) {
    const int alignedBytes = AlignedBytes(num);
    block_t* block = freeTree.FindSmallestLargerEqual(alignedBytes);
    if (block) {
        UnlinkFreeInternal(block);
        return block;
    }
    if (!allowAllocs) {
        return nullptr;
    }
    // An oversized request gets a base block of its own: with a baseBlockSize of 1024 and headers
    // of 64 bytes, 2000 bytes need 2064.
    const int allocSize =
        alignedBytes + HEADER_SIZE > baseBlockSize ? alignedBytes + HEADER_SIZE : baseBlockSize;
    block = static_cast<block_t*>(Mem_Alloc16(allocSize));
    // Only the first baseBlockSize bytes are locked, also for a larger block;
    // every unlock gives back exactly that range.
    if (lockMemory) {
        koLib::sys->LockMemory(block, baseBlockSize);
    }
    Stamp(block);
    block->SetSize(allocSize - HEADER_SIZE, true);
    block->next = nullptr;
    // A new base block goes at the end of the list, so it never separates the pieces of an earlier
    // one.
    block->prev = lastBlock;
    if (lastBlock) {
        lastBlock->next = block;
    } else {
        firstBlock = block;
    }
    lastBlock = block;
    numBaseBlocks++;
    baseBlockMemory += allocSize;
    return block;
}

// Grows or shrinks a used block to fit num elements and returns where it now lives, or null with
// the old block untouched when no memory could be had. The used-block statistics are left to the
// callers.
template <class type, int baseBlockSize, int minBlockSize>
koDynamicBlock<type>* koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::ResizeInternal(block_t* block,
                                                                                             const int num) {
    CheckOrThrow(block);
    const int alignedBytes = AlignedBytes(num);

    if (alignedBytes > block->GetSize()) {
        block_t* nextBlock = block->next;
        // One neighbour is enough to look at, since the block after a free one is in use or starts
        // another base block. A base block is a separate allocation and cannot be joined.
        if (nextBlock && !nextBlock->IsBaseBlock() && nextBlock->IsFree() &&
            (int64_t)block->GetSize() + HEADER_SIZE + nextBlock->GetSize() >= alignedBytes) {
            // Must precede the joining, as the tree and the statistics still hold the neighbour
            // under its old size.
            UnlinkFreeInternal(nextBlock);
            block->SetSize(block->GetSize() + HEADER_SIZE + nextBlock->GetSize(), block->IsBaseBlock());
            block->next = nextBlock->next;
            if (nextBlock->next) {
                nextBlock->next->prev = block;
            } else {
                lastBlock = block;
            }
            MarkAbsorbed(nextBlock);
        } else {
            block_t* oldBlock = block;
            block = AllocInternal(num);
            if (!block) {
                return nullptr;
            }
            // Elements move as raw bytes, with no constructors or assignments run. The old size is
            // the smaller one here, so the copy fits the new block.
            memcpy(block->GetMemory(), oldBlock->GetMemory(), (size_t)oldBlock->GetSize());
            FreeInternal(oldBlock);
        }
    }

    const int minSize = minBlockSize > (int)sizeof(type) ? minBlockSize : (int)sizeof(type);
    // The difference goes negative when not even a header fits, which also keeps the block whole.
    // With 64-byte headers and a minimum of 32, a 960-byte block trimmed to 48 leaves 848 and is
    // split; one of 128 leaves 16 and is not.
    if (block->GetSize() - alignedBytes - HEADER_SIZE < minSize) {
        return block;
    }
    block_t* newBlock =
        reinterpret_cast<block_t*>(reinterpret_cast<unsigned char*>(block) + HEADER_SIZE + alignedBytes);
    Stamp(newBlock);
    newBlock->SetSize(block->GetSize() - alignedBytes - HEADER_SIZE, false);
    newBlock->next = block->next;
    newBlock->prev = block;
    if (newBlock->next) {
        newBlock->next->prev = newBlock;
    } else {
        lastBlock = newBlock;
    }
    block->next = newBlock;
    // Shrinks the block only after the tail's size was worked out from the old one.
    block->SetSize(alignedBytes, block->IsBaseBlock());
    // Going through FreeInternal joins the tail with a free block behind it. The block in front
    // has no tree node, so it is not absorbed.
    FreeInternal(newBlock);
    return block;
}

// Joins the block with a free follower, then with a free predecessor, and puts the result in the
// tree once, under its final size. Used-block statistics are the caller's business.
template <class type, int baseBlockSize, int minBlockSize>
void koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::FreeInternal(block_t* block) {
    CheckOrThrow(block);

    block_t* nextBlock = block->next;
    if (nextBlock && !nextBlock->IsBaseBlock() && nextBlock->IsFree()) {
        UnlinkFreeInternal(nextBlock);
        block->SetSize(block->GetSize() + HEADER_SIZE + nextBlock->GetSize(), block->IsBaseBlock());
        block->next = nextBlock->next;
        if (nextBlock->next) {
            nextBlock->next->prev = block;
        } else {
            lastBlock = block;
        }
        MarkAbsorbed(nextBlock);
    }

    block_t* prevBlock = block->prev;
    // A base block's predecessor belongs to another allocation, so it is never joined backwards.
    if (!block->IsBaseBlock() && prevBlock && prevBlock->IsFree()) {
        UnlinkFreeInternal(prevBlock);
        prevBlock->SetSize(prevBlock->GetSize() + HEADER_SIZE + block->GetSize(), prevBlock->IsBaseBlock());
        prevBlock->next = block->next;
        if (block->next) {
            block->next->prev = prevBlock;
        } else {
            lastBlock = prevBlock;
        }
        MarkAbsorbed(block);
        LinkFreeInternal(prevBlock);
    } else {
        LinkFreeInternal(block);
    }
}

template <class type, int baseBlockSize, int minBlockSize>
void koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::LinkFreeInternal(block_t* block) {
    // The size is the tree key, so it must not change until UnlinkFreeInternal has removed the
    // node.
    block->node = freeTree.Add(block, block->GetSize());
    numFreeBlocks++;
    freeBlockMemory += block->GetSize();
}

template <class type, int baseBlockSize, int minBlockSize>
void koDynamicBlockAlloc<type, baseBlockSize, minBlockSize>::UnlinkFreeInternal(block_t* block) {
    freeTree.Remove(block->node);
    // Clearing the node marks the block as in use, which CheckBlock requires before it can be
    // resized or freed.
    block->node = nullptr;
    numFreeBlocks--;
    freeBlockMemory -= block->GetSize();
}

#endif
