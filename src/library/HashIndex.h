#ifndef TW_LIBRARY_HASHINDEX_H
#define TW_LIBRARY_HASHINDEX_H

#include <cstddef>
#include <cstdint>

#include "library/Lib.h"

// Chains of integer positions (into a parallel list) per masked integer key.
// Nothing is allocated until the first Add: an unallocated index points both
// arrays at INVALID_INDEX and masks every subscript with activeMask 0, so
// lookups answer -1 without a test. The field order and widths are shared
// with the game module's copy of the library.
class koHashIndex {
public:
    static constexpr int DEFAULT_HASH_SIZE = 1024;
    static constexpr int DEFAULT_HASH_GRANULARITY = 1024;

    koHashIndex();
    koHashIndex(const int initialHashSize, const int initialIndexSize);
    koHashIndex(const koHashIndex& other);
    ~koHashIndex();
    koHashIndex& operator=(const koHashIndex& other);

    void Init(const int initialHashSize, const int initialIndexSize);
    void Allocate(const int newHashSize, const int newIndexSize);
    void Free();
    void ResizeIndex(const int newIndexSize);

    // Bytes held by both arrays; 0 while unallocated.
    size_t Allocated() const;
    size_t Size() const { return sizeof(*this) + Allocated(); }

    void Add(const int key, const int index);
    void Remove(const int key, const int index);
    int First(const int key) const { return chainHeads[key & headMask & activeMask]; }
    int Next(const int index) const { return chainNext[index & activeMask]; }

    // Removes the entry of a list element at index and renumbers the later
    // positions, for when that element leaves the list and the rest move down.
    void RemoveIndex(const int key, const int index);

    // Empties every chain, keeping the arrays.
    void Clear();
    void SetGranularity(const int newGranularity);
    int GetHashSize() const { return headCount; }
    int GetIndexSize() const { return chainSize; }
    bool IsAllocated() const { return activeMask != 0; }

    // How evenly the positions spread over the buckets: 100 is perfect.
    int GetSpread() const;

    static int32_t INVALID_INDEX[1];

private:
    int32_t headCount;
    int32_t* chainHeads;
    int32_t chainSize;
    int32_t* chainNext;
    int32_t growStep;
    int32_t headMask;
    int32_t activeMask;

    friend struct koHashIndexLayout;
};

struct koHashIndexLayout {
    static_assert(sizeof(koHashIndex) == 48, "koHashIndex layout");
    static_assert(offsetof(koHashIndex, headCount) == 0, "koHashIndex layout");
    static_assert(offsetof(koHashIndex, chainHeads) == 8, "koHashIndex layout");
    static_assert(offsetof(koHashIndex, chainSize) == 16, "koHashIndex layout");
    static_assert(offsetof(koHashIndex, chainNext) == 24, "koHashIndex layout");
    static_assert(offsetof(koHashIndex, growStep) == 32, "koHashIndex layout");
    static_assert(offsetof(koHashIndex, headMask) == 36, "koHashIndex layout");
    static_assert(offsetof(koHashIndex, activeMask) == 40, "koHashIndex layout");
};

inline void koHashIndex::Add(const int key, const int index) {
    if (index < 0) {
        koLib::Warning("koHashIndex::Add: negative index %d", index);
        return;
    }
    if (chainHeads == INVALID_INDEX) {
        Allocate(headCount, index >= chainSize ? index + 1 : chainSize);
    } else if (index >= chainSize) {
        // Half the size again at least, so that adding positions one at a
        // time costs amortised constant time whatever the granularity.
        const int half = chainSize / 2;
        ResizeIndex(index >= chainSize + half || chainSize + half < 0 ? index + 1 : chainSize + half + 1);
    }
    const int h = key & headMask;
    chainNext[index] = chainHeads[h];
    chainHeads[h] = index;
}

inline void koHashIndex::Remove(const int key, const int index) {
    if (chainHeads == INVALID_INDEX || index < 0 || index >= chainSize) {
        return;
    }
    const int k = key & headMask;
    if (chainHeads[k] == index) {
        chainHeads[k] = chainNext[index];
    } else {
        for (int i = chainHeads[k]; i != -1; i = chainNext[i]) {
            if (chainNext[i] == index) {
                chainNext[i] = chainNext[index];
                break;
            }
        }
    }
    chainNext[index] = -1;
}

#endif
