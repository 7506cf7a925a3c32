#ifndef TW_LIBRARY_STRPOOL_H
#define TW_LIBRARY_STRPOOL_H

#include <cstddef>
#include <cstdint>

#include "library/HashIndex.h"
#include "library/List.h"
#include "library/Str.h"

class koStrPool;

// An interned, reference-counted text. Created and destroyed only by its
// pool; holders see it through read-only pointers.
class koPoolStr : public koStr {
    friend class koStrPool;

public:
    koPoolStr() : pool(nullptr), numUsers(0) {}

    // The record plus its text's heap buffer, if any.
    size_t MemoryUsed() const { return sizeof(koPoolStr) + DynamicMemoryUsed(); }
    const koStrPool* GetPool() const { return pool; }
    int NumUsers() const { return numUsers; }

private:
    koStrPool* pool;
    mutable int numUsers;

    friend struct koPoolStrLayout;
};

// Dictionaries built by the game module's copy of the library hold these.
struct koPoolStrLayout {
    static_assert(sizeof(koPoolStr) == 56, "koPoolStr size is shared with the game module");
};

// Stores every distinct text once. Comparison and hashing are exact or
// case-insensitive by the pool's mode; in the case-insensitive mode the
// first form stored wins. Records keep their order of creation; a released
// record leaves a hole that is squeezed out before positions are read or
// once holes outnumber records, so releasing stays cheap in large pools.
class koStrPool {
public:
    koStrPool();
    ~koStrPool();
    koStrPool(const koStrPool&) = delete;
    koStrPool& operator=(const koStrPool&) = delete;

    void SetCaseSensitive(bool caseSensitive) { this->caseSensitive = caseSensitive; }
    bool IsCaseSensitive() const { return caseSensitive; }

    int Num() const { return pool.Num() - numFree; }
    const koPoolStr* operator[](int index) const {
        Compact();
        return pool[index];
    }

    const koPoolStr* AllocString(const char* string);
    // A record of another pool is allocated here by its text.
    const koPoolStr* ShareString(const koPoolStr* poolStr);
    void ReleaseString(const koPoolStr* poolStr);
    void ReleaseAll();

    size_t MemoryUsed() const;

    // Every byte mixed in (64-bit FNV-1a); with foldCase, ASCII letters are
    // folded as Icmp folds them.
    static uint64_t MixedHash(const char* string, bool foldCase) {
        uint64_t h = 0xCBF29CE484222325ull;
        for (const unsigned char* s = reinterpret_cast<const unsigned char*>(string); *s != 0; s++) {
            const unsigned int c = *s;
            h = (h ^ (foldCase && c - 'A' < 26u ? c + ('a' - 'A') : c)) * 0x100000001B3ull;
        }
        return h;
    }

private:
    static constexpr int INITIAL_HASH_SIZE = 1024;

    bool caseSensitive;
    mutable koList<koPoolStr*> pool;  // null where a record was released
    mutable koHashIndex poolHash;
    mutable int numFree;  // released positions not yet squeezed out

    void Reserve(int num);
    void Compact() const;
    void Rehash(int hashSize) const;

    // The index's own key. The text hash of the dictionaries sums weighted
    // bytes, so texts that differ only in the order of their characters
    // (entity names, numbers, vectors) collide by the thousand in a large
    // pool; this mixes every byte in. Case is folded exactly as Icmp folds
    // it, so texts equal in the case-insensitive mode share a key.
    int Hash(const char* string) const {
        const uint64_t h = MixedHash(string, !caseSensitive);
        return static_cast<int>(static_cast<uint32_t>(h ^ (h >> 32)));
    }
    int Compare(const char* a, const char* b) const {
        return caseSensitive ? koStr::Cmp(a, b) : koStr::Icmp(a, b);
    }
};

#endif
