#include "library/StrPool.h"

koStrPool::koStrPool()
    : caseSensitive(true), pool(16), poolHash(INITIAL_HASH_SIZE, INITIAL_HASH_SIZE), numFree(0) {}

// Records are released by ReleaseAll at the library shut-down, not here.
koStrPool::~koStrPool() {}

const koPoolStr* koStrPool::AllocString(const char* string) {
    if (string == nullptr) {
        string = "";
    }
    const int hash = Hash(string);
    for (int i = poolHash.First(hash); i != -1; i = poolHash.Next(i)) {
        if (Compare(pool[i]->c_str(), string) == 0) {
            pool[i]->numUsers++;
            return pool[i];
        }
    }
    koPoolStr* poolStr = new koPoolStr;
    *static_cast<koStr*>(poolStr) = string;
    poolStr->pool = this;
    poolStr->numUsers = 1;
    if (pool.Num() == pool.NumAllocated()) {
        Reserve(pool.Num() + 1);
    }
    poolHash.Add(hash, pool.Append(poolStr));
    // More buckets as the pool grows keep the chains short: about one text
    // a bucket, since each step along a chain of a large pool is a cache miss
    // on a record and its text, and a save or map of a million keys spent
    // most of its reading there with four a bucket.
    if (Num() > poolHash.GetHashSize()) {
        Compact();
        Rehash(poolHash.GetHashSize() * 2);
    }
    return poolStr;
}

const koPoolStr* koStrPool::ShareString(const koPoolStr* poolStr) {
    if (poolStr->pool == this) {
        poolStr->numUsers++;
        return poolStr;
    }
    return AllocString(poolStr->c_str());
}

void koStrPool::ReleaseString(const koPoolStr* poolStr) {
    // A record of another pool is not ours to count down.
    if (poolStr == nullptr || poolStr->pool != this) {
        return;
    }
    poolStr->numUsers--;
    if (poolStr->numUsers >= 1) {
        return;
    }
    const int hash = Hash(poolStr->c_str());
    for (int i = poolHash.First(hash); i != -1; i = poolHash.Next(i)) {
        if (pool[i] == poolStr) {
            delete pool[i];
            pool[i] = nullptr;
            poolHash.Remove(hash, i);
            numFree++;
            if (numFree > 64 && numFree * 2 > pool.Num()) {
                Compact();
            }
            return;
        }
    }
}

void koStrPool::ReleaseAll() {
    for (int i = 0; i < pool.Num(); i++) {
        if (pool[i] != nullptr) {
            pool[i]->numUsers = 0;
            delete pool[i];
        }
    }
    pool.Clear();
    numFree = 0;
    poolHash.Free();
    poolHash.Init(INITIAL_HASH_SIZE, INITIAL_HASH_SIZE);
}

// Squeezes out released positions, keeping the order of the others.
void koStrPool::Compact() const {
    if (numFree == 0) {
        return;
    }
    int live = 0;
    for (int i = 0; i < pool.Num(); i++) {
        if (pool[i] != nullptr) {
            pool[live++] = pool[i];
        }
    }
    pool.SetNum(live, false);
    numFree = 0;
    Rehash(poolHash.GetHashSize());
}

// A pool takes tens of thousands of texts at a level load: growing the
// record list 16 at a time would copy it thousands of times, so it grows by
// half its size, and the index's chain array with it.
void koStrPool::Reserve(int num) {
    if (num <= pool.NumAllocated()) {
        return;
    }
    int size = pool.NumAllocated() + pool.NumAllocated() / 2;
    if (size < num) {
        size = num;
    }
    size = (size + 15) & ~15;
    pool.Resize(size);
    poolHash.ResizeIndex(size);
}

// Chains every position again; the pool must be compact.
void koStrPool::Rehash(int hashSize) const {
    const int indexSize = pool.NumAllocated() > INITIAL_HASH_SIZE ? pool.NumAllocated() : INITIAL_HASH_SIZE;
    poolHash.Allocate(hashSize, indexSize);
    for (int i = 0; i < pool.Num(); i++) {
        poolHash.Add(Hash(pool[i]->c_str()), i);
    }
}

size_t koStrPool::MemoryUsed() const {
    size_t total = sizeof(pool) + static_cast<size_t>(pool.NumAllocated()) * sizeof(koPoolStr*);
    total += sizeof(poolHash) + 4 * static_cast<size_t>(poolHash.GetHashSize() + poolHash.GetIndexSize());
    for (int i = 0; i < pool.Num(); i++) {
        if (pool[i] != nullptr) {
            total += pool[i]->MemoryUsed();
        }
    }
    return total;
}
