/*
 * Keeps chains of list positions per masked key in two arrays: chainHeads holds the first position
 * of each bucket, and chainNext holds, for each position, the one that follows it, with -1 ending
 * a chain. Init only records sizes, and Allocate creates the arrays and turns lookups on through
 * activeMask. Free goes back to the unallocated state but keeps the sizes, so a later Add can
 * allocate again. Growing the position range leaves the heads alone, because stored positions do
 * not change.
 */
#include "library/HashIndex.h"

#include <cstring>

// Shared by every unallocated index, so it must stay -1 and must never be written or deleted; the
// methods compare against its address first.
int32_t koHashIndex::INVALID_INDEX[1] = {-1};

namespace {

// Bucket counts are masked, so they must be powers of two; anything else is
// raised to the next one rather than letting a mask reach past the heads.
int HashIndex_ValidHashSize(const char* operation, int hashSize) {
    if (hashSize > 0 && (hashSize & (hashSize - 1)) == 0) {
        return hashSize;
    }
    int fixed = 1;
    // A size of 1000 doubles from 1 up to 1024, while zero and negative sizes stay at 1. The loop
    // stops at 1 << 30 because another doubling would overflow int.
    while (fixed < hashSize && fixed < (1 << 30)) {
        fixed <<= 1;
    }
    koLib::Warning("koHashIndex::%s: hash size %d is not a power of two, using %d", operation, hashSize,
                   fixed);
    return fixed;
}

void HashIndex_Fill(int32_t* array, int count) {
    for (int i = 0; i < count; i++) {
        array[i] = -1;
    }
}

}  // namespace

// Both pointers must name INVALID_INDEX before Init runs, as Init calls Free, which would
// otherwise delete garbage pointers.
koHashIndex::koHashIndex() : chainHeads(INVALID_INDEX), chainNext(INVALID_INDEX) {
    Init(DEFAULT_HASH_SIZE, DEFAULT_HASH_SIZE);
}

koHashIndex::koHashIndex(const int initialHashSize, const int initialIndexSize)
    : chainHeads(INVALID_INDEX), chainNext(INVALID_INDEX) {
    Init(initialHashSize, initialIndexSize);
}

koHashIndex::koHashIndex(const koHashIndex& other) : chainHeads(INVALID_INDEX), chainNext(INVALID_INDEX) {
    Init(other.headCount, other.chainSize);
    *this = other;
}

koHashIndex::~koHashIndex() {
    Free();
}

// Makes a deep copy, reusing an array when its size already matches. An unallocated source leaves
// this index unallocated too, with the source's sizes kept for a later Add.
koHashIndex& koHashIndex::operator=(const koHashIndex& other) {
    if (this == &other) {
        return *this;
    }
    growStep = other.growStep;
    headMask = other.headMask;
    activeMask = other.activeMask;

    if (other.chainHeads == INVALID_INDEX) {
        if (chainHeads != INVALID_INDEX) {
            delete[] chainHeads;
        }
        if (chainNext != INVALID_INDEX) {
            delete[] chainNext;
        }
        chainHeads = INVALID_INDEX;
        chainNext = INVALID_INDEX;
        headCount = other.headCount;
        chainSize = other.chainSize;
        return *this;
    }

    // A sentinel pointer forces an allocation even when the counts agree, since Init sets counts
    // without creating arrays.
    if (chainHeads == INVALID_INDEX || other.headCount != headCount) {
        if (chainHeads != INVALID_INDEX) {
            delete[] chainHeads;
        }
        headCount = other.headCount;
        chainHeads = new int32_t[headCount];
    }
    if (chainNext == INVALID_INDEX || other.chainSize != chainSize) {
        if (chainNext != INVALID_INDEX) {
            delete[] chainNext;
        }
        chainSize = other.chainSize;
        chainNext = new int32_t[chainSize > 0 ? chainSize : 1];
    }
    std::memcpy(chainHeads, other.chainHeads, static_cast<size_t>(headCount) * sizeof(chainHeads[0]));
    std::memcpy(chainNext, other.chainNext, static_cast<size_t>(chainSize) * sizeof(chainNext[0]));
    return *this;
}

// Releases any arrays first, so an index can be re-initialised in place.
void koHashIndex::Init(const int initialHashSize, const int initialIndexSize) {
    Free();
    headCount = HashIndex_ValidHashSize("Init", initialHashSize);
    chainSize = initialIndexSize > 0 ? initialIndexSize : 0;
    // A granularity set earlier is lost here, so SetGranularity has to follow Init. Allocate
    // leaves growStep as it is.
    growStep = DEFAULT_HASH_GRANULARITY;
    headMask = headCount - 1;
    activeMask = 0;
}

void koHashIndex::Allocate(const int newHashSize, const int newIndexSize) {
    Free();
    headCount = HashIndex_ValidHashSize("Allocate", newHashSize);
    chainSize = newIndexSize > 0 ? newIndexSize : 0;
    chainHeads = new int32_t[headCount];
    HashIndex_Fill(chainHeads, headCount);
    // One slot even for an empty chain array, so it never aliases INVALID_INDEX.
    chainNext = new int32_t[chainSize > 0 ? chainSize : 1];
    HashIndex_Fill(chainNext, chainSize > 0 ? chainSize : 1);
    headMask = headCount - 1;
    // With all bits set, this mask no longer alters subscripts, so First and Next reach the real
    // arrays.
    activeMask = -1;
}

void koHashIndex::Free() {
    if (chainHeads != INVALID_INDEX) {
        delete[] chainHeads;
        chainHeads = INVALID_INDEX;
    }
    if (chainNext != INVALID_INDEX) {
        delete[] chainNext;
        chainNext = INVALID_INDEX;
    }
    activeMask = 0;
}

// Only grows. While unallocated it just records the rounded size, which the first Add passes to
// Allocate.
void koHashIndex::ResizeIndex(const int newIndexSize) {
    if (newIndexSize <= chainSize) {
        return;
    }
    int newSize = newIndexSize;
    // With a step of 1024, a request for 1500 leaves 476, so 548 is added to reach 2048.
    const int mod = newSize % growStep;
    if (mod != 0) {
        newSize += growStep - mod;
    }
    if (chainNext == INVALID_INDEX) {
        chainSize = newSize;
        return;
    }
    int32_t* oldChain = chainNext;
    chainNext = new int32_t[newSize];
    std::memcpy(chainNext, oldChain, static_cast<size_t>(chainSize) * sizeof(chainNext[0]));
    HashIndex_Fill(chainNext + chainSize, newSize - chainSize);
    delete[] oldChain;
    chainSize = newSize;
}

size_t koHashIndex::Allocated() const {
    if (chainHeads == INVALID_INDEX) {
        return 0;
    }
    return static_cast<size_t>(headCount) * sizeof(chainHeads[0]) +
           static_cast<size_t>(chainSize) * sizeof(chainNext[0]);
}

// The key must be the one the position was added with, or Remove searches the wrong bucket and the
// position stays linked.
void koHashIndex::RemoveIndex(const int key, const int index) {
    if (chainHeads == INVALID_INDEX || index < 0 || index >= chainSize) {
        return;
    }
    Remove(key, index);
    // Tracks the highest position still in use, so the shift below stops there. Removing 1 from
    // positions 0 to 3 turns stored 2 and 3 into 1 and 2, moves slots 2 and 3 down by one, and
    // leaves slot 3 at -1.
    int max = index;
    for (int i = 0; i < headCount; i++) {
        if (chainHeads[i] >= index) {
            if (chainHeads[i] > max) {
                max = chainHeads[i];
            }
            chainHeads[i]--;
        }
    }
    for (int i = 0; i < chainSize; i++) {
        if (chainNext[i] >= index) {
            if (chainNext[i] > max) {
                max = chainNext[i];
            }
            chainNext[i]--;
        }
    }
    for (int i = index; i < max; i++) {
        chainNext[i] = chainNext[i + 1];
    }
    chainNext[max] = -1;
}

void koHashIndex::Clear() {
    if (chainHeads != INVALID_INDEX) {
        HashIndex_Fill(chainHeads, headCount);
        HashIndex_Fill(chainNext, chainSize);
    }
}

void koHashIndex::SetGranularity(const int newGranularity) {
    // ResizeIndex divides by this value, so zero is refused and the old step stays in force.
    if (newGranularity <= 0) {
        koLib::Warning("koHashIndex::SetGranularity: granularity %d must be positive", newGranularity);
        return;
    }
    growStep = newGranularity;
}

int koHashIndex::GetSpread() const {
    if (chainHeads == INVALID_INDEX) {
        return 100;
    }
    int totalItems = 0;
    int* numHashItems = new int[headCount];
    for (int i = 0; i < headCount; i++) {
        numHashItems[i] = 0;
        for (int index = chainHeads[i]; index >= 0; index = chainNext[index]) {
            numHashItems[i]++;
        }
        totalItems += numHashItems[i];
    }
    // Returning here also keeps the final division away from a total of zero.
    if (totalItems <= 1) {
        delete[] numHashItems;
        return 100;
    }
    const int average = totalItems / headCount;
    int error = 0;
    for (int i = 0; i < headCount; i++) {
        int e = numHashItems[i] - average;
        if (e < 0) {
            e = -e;
        }
        // A difference of one is forgiven, since the average is rounded down. Four buckets holding
        // 5, 1, 1 and 1 average 2; only the first counts, with an error of 2, so the result is 100
        // - 200 / 8 = 75.
        if (e > 1) {
            error += e - 1;
        }
    }
    delete[] numHashItems;
    return 100 - (error * 100 / totalItems);
}
