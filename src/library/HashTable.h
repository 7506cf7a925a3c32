#ifndef TW_LIBRARY_HASHTABLE_H
#define TW_LIBRARY_HASHTABLE_H

#include <cstddef>
#include <cstdint>

#include "library/Lib.h"
#include "library/NameHash.h"
#include "library/Str.h"

template <class Type>
struct koHashTableNode {
    koStr key;
    Type value;
    koHashTableNode* next;

    koHashTableNode(const koStr& k, const Type& v, koHashTableNode* n) : key(k), value(v), next(n) {}
    koHashTableNode(const char* k, const Type& v, koHashTableNode* n) : key(k), value(v), next(n) {}
};

// Maps texts (case-sensitive) to values. Each bucket's chain is kept in
// ascending order of koStr::Cmp, so a miss stops at the first greater key.
template <class Type>
class koHashTable {
public:
    explicit koHashTable(int newtablesize = 256);
    koHashTable(const koHashTable& other);
    ~koHashTable();
    koHashTable& operator=(const koHashTable& other);

    void Set(const char* key, const Type& value);
    // Gives a pointer to the stored value through value when it is not null.
    bool Get(const char* key, Type** value = nullptr) const;
    void Clear();

    int Num() const { return entryCount; }
    int BucketCount() const { return bucketCount; }
    size_t Allocated() const {
        return sizeof(buckets[0]) * static_cast<size_t>(bucketCount) +
               sizeof(koHashTableNode<Type>) * static_cast<size_t>(entryCount);
    }
    size_t Size() const { return sizeof(*this) + Allocated(); }

private:
    void CopyFrom(const koHashTable& other);

    koHashTableNode<Type>** buckets;
    int bucketCount;
    int entryCount;
    int bucketMask;
};

// Bucket counts are masked, so anything but a power of two is raised to one.
template <class Type>
koHashTable<Type>::koHashTable(int newtablesize) {
    if (newtablesize <= 0 || (newtablesize & (newtablesize - 1)) != 0) {
        int fixed = 1;
        while (fixed < newtablesize && fixed < (1 << 30)) {
            fixed <<= 1;
        }
        koLib::Warning("koHashTable: table size %d is not a power of two, using %d", newtablesize, fixed);
        newtablesize = fixed;
    }
    bucketCount = newtablesize;
    buckets = new koHashTableNode<Type>*[bucketCount];
    for (int i = 0; i < bucketCount; i++) {
        buckets[i] = nullptr;
    }
    entryCount = 0;
    bucketMask = bucketCount - 1;
}

template <class Type>
koHashTable<Type>::koHashTable(const koHashTable& other)
    : buckets(nullptr), bucketCount(0), entryCount(0), bucketMask(-1) {
    CopyFrom(other);
}

template <class Type>
koHashTable<Type>::~koHashTable() {
    Clear();
    delete[] buckets;
}

template <class Type>
koHashTable<Type>& koHashTable<Type>::operator=(const koHashTable& other) {
    if (this != &other) {
        Clear();
        delete[] buckets;
        CopyFrom(other);
    }
    return *this;
}

// Copies chain by chain, keeping each chain's order.
template <class Type>
void koHashTable<Type>::CopyFrom(const koHashTable& other) {
    bucketCount = other.bucketCount;
    bucketMask = other.bucketMask;
    entryCount = other.entryCount;
    buckets = new koHashTableNode<Type>*[bucketCount];
    for (int i = 0; i < bucketCount; i++) {
        koHashTableNode<Type>** tail = &buckets[i];
        for (const koHashTableNode<Type>* node = other.buckets[i]; node != nullptr; node = node->next) {
            *tail = new koHashTableNode<Type>(node->key, node->value, nullptr);
            tail = &(*tail)->next;
        }
        *tail = nullptr;
    }
}

// Mends a fault: the bucket came from the text hash, a weighted sum of the
// letters, so a file (a model's node names, say) could put all its keys in
// one chain; keys are hashed with a key they cannot know.
template <class Type>
void koHashTable<Type>::Set(const char* key, const Type& value) {
    const int hash = static_cast<int>(koNameHash(key, false) & static_cast<uint64_t>(bucketMask));
    koHashTableNode<Type>** nextPtr = &buckets[hash];
    for (koHashTableNode<Type>* node = *nextPtr; node != nullptr; nextPtr = &node->next, node = *nextPtr) {
        const int s = koStr::Cmp(node->key.c_str(), key);
        if (s == 0) {
            node->value = value;
            return;
        }
        if (s > 0) {
            break;
        }
    }
    entryCount++;
    *nextPtr = new koHashTableNode<Type>(key, value, *nextPtr);
}

template <class Type>
bool koHashTable<Type>::Get(const char* key, Type** value) const {
    const int hash = static_cast<int>(koNameHash(key, false) & static_cast<uint64_t>(bucketMask));
    for (koHashTableNode<Type>* node = buckets[hash]; node != nullptr; node = node->next) {
        const int s = koStr::Cmp(node->key.c_str(), key);
        if (s == 0) {
            if (value != nullptr) {
                *value = &node->value;
            }
            return true;
        }
        if (s > 0) {
            break;
        }
    }
    if (value != nullptr) {
        *value = nullptr;
    }
    return false;
}

template <class Type>
void koHashTable<Type>::Clear() {
    for (int i = 0; i < bucketCount; i++) {
        koHashTableNode<Type>* node = buckets[i];
        while (node != nullptr) {
            koHashTableNode<Type>* next = node->next;
            delete node;
            node = next;
        }
        buckets[i] = nullptr;
    }
    entryCount = 0;
}

#endif
