#ifndef TW_LIBRARY_SCRATCHARRAY_H
#define TW_LIBRARY_SCRATCHARRAY_H

#include <new>

#include "library/Heap.h"

// Work array of one call, sized by a count that comes from data (windings,
// meshes, systems of any size): an inline buffer covers the ordinary sizes
// and a larger count moves to the heap, never to a variable-length stack
// array. ALIGNMENT aligns the storage for vector loads; the heap gives 16.
template <class T, int INLINE_COUNT, int ALIGNMENT = alignof(T)>
class koScratchArray {
    static_assert(ALIGNMENT >= (int)alignof(T) && ALIGNMENT <= 16, "scratch alignment");

public:
    explicit koScratchArray(int count) : data(inlineData), heapData(nullptr) {
        if (count > INLINE_COUNT) {
            heapData = static_cast<T*>(Mem_Alloc16(static_cast<int>(sizeof(T)) * count));
            for (int i = 0; i < count; i++) {
                new (&heapData[i]) T;
            }
            heapCount = count;
            data = heapData;
        }
    }
    ~koScratchArray() {
        if (heapData != nullptr) {
            for (int i = 0; i < heapCount; i++) {
                heapData[i].~T();
            }
            Mem_Free16(heapData);
        }
    }
    koScratchArray(const koScratchArray&) = delete;
    koScratchArray& operator=(const koScratchArray&) = delete;

    T& operator[](int index) { return data[index]; }
    const T& operator[](int index) const { return data[index]; }
    T* Ptr() { return data; }
    const T* Ptr() const { return data; }

private:
    T* data;
    T* heapData;
    int heapCount = 0;
    alignas(ALIGNMENT) T inlineData[INLINE_COUNT];
};

#endif
