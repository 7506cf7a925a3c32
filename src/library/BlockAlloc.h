/*
 * Alloc pops the head of the free list, adding a whole new block when the list is empty, and Free
 * pushes the element back on the head. Constructors of type run when a block is created and
 * destructors when Shutdown deletes it, so a reused element still holds what its last user left.
 * Pointers handed out die with Shutdown.
 */
#ifndef TW_LIBRARY_BLOCKALLOC_H
#define TW_LIBRARY_BLOCKALLOC_H

#include <cstddef>

// A pool of fixed-size elements handed out from blocks of blockSize elements.
// Freed elements go back on a free list; blocks are returned only at shutdown.
template <class type, int blockSize>
class koBlockAlloc {
public:
    koBlockAlloc() : blocks(nullptr), free(nullptr), total(0), active(0) {}
    ~koBlockAlloc() { Shutdown(); }
    koBlockAlloc(const koBlockAlloc&) = delete;
    koBlockAlloc& operator=(const koBlockAlloc&) = delete;

    void Shutdown();

    type* Alloc();
    void Free(type* element);

    int GetTotalCount() const { return total; }
    int GetAllocCount() const { return active; }
    int GetFreeCount() const { return total - active; }

private:
    struct element_s {
        element_s* next;  // next free element; null while in use
        type t;
    };
    struct block_s {
        element_s elements[blockSize];
        block_s* next;
    };

    block_s* blocks;
    element_s* free;
    int total;
    int active;
};

template <class type, int blockSize>
void koBlockAlloc<type, blockSize>::Shutdown() {
    while (blocks) {
        block_s* block = blocks;
        blocks = blocks->next;
        delete block;
    }
    blocks = nullptr;
    free = nullptr;
    total = 0;
    active = 0;
}

template <class type, int blockSize>
type* koBlockAlloc<type, blockSize>::Alloc() {
    if (!free) {
        block_s* block = new block_s;
        block->next = blocks;
        blocks = block;
        // Each element is pushed on the head, so the last one is handed out first: with blockSize
        // 4 the order is 3, 2, 1, 0.
        for (int i = 0; i < blockSize; i++) {
            block->elements[i].next = free;
            free = &block->elements[i];
        }
        total += blockSize;
    }
    active++;
    element_s* element = free;
    free = free->next;
    element->next = nullptr;
    return &element->t;
}

template <class type, int blockSize>
void koBlockAlloc<type, blockSize>::Free(type* t) {
    if (!t) {
        return;
    }
    // Steps back from the t member to its element_s, so t must come from Alloc.
    element_s* element =
        reinterpret_cast<element_s*>(reinterpret_cast<unsigned char*>(t) - offsetof(element_s, t));
    element->next = free;
    free = element;
    active--;
}

#endif
