#ifndef TW_LIBRARY_GEOMETRY_SCRATCH_H
#define TW_LIBRARY_GEOMETRY_SCRATCH_H

// Per-call work array of the geometry code: counts come from windings and
// meshes of any size, so the array lives in a small inline buffer and moves
// to the heap only when the count outgrows it (never a variable-length stack
// array).

template <class T, int INLINE_COUNT>
class koScratchArray {
public:
    explicit koScratchArray(int count) : data(inlineData), heapData(nullptr) {
        if (count > INLINE_COUNT) {
            heapData = new T[count];
            data = heapData;
        }
    }
    ~koScratchArray() { delete[] heapData; }
    koScratchArray(const koScratchArray&) = delete;
    koScratchArray& operator=(const koScratchArray&) = delete;

    T& operator[](int index) { return data[index]; }
    const T& operator[](int index) const { return data[index]; }
    T* Ptr() { return data; }
    const T* Ptr() const { return data; }

private:
    T* data;
    T* heapData;
    T inlineData[INLINE_COUNT];
};

#endif
