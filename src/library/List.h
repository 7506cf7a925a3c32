#ifndef TW_LIBRARY_LIST_H
#define TW_LIBRARY_LIST_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

class koStr;
class koPoolStr;

// The default ordering of numeric and pointer elements. It compares instead
// of subtracting so that large or fractional differences keep their sign.
template <class T>
int koListSortCompare(const T* a, const T* b) {
    return (*b < *a) - (*a < *b);
}

// Strings and pointers to strings order case-insensitively; the path form
// puts folders before files.
template <>
int koListSortCompare<koStr>(const koStr* a, const koStr* b);
template <>
int koListSortCompare<koStr*>(koStr* const* a, koStr* const* b);
// Pooled strings order by their texts, as strings do, not by address.
template <>
int koListSortCompare<const koPoolStr*>(const koPoolStr* const* a, const koPoolStr* const* b);
template <>
int koListSortCompare<koPoolStr*>(koPoolStr* const* a, koPoolStr* const* b);
template <class T>
int koListSortComparePaths(const T* a, const T* b);
template <>
int koListSortComparePaths<koStr>(const koStr* a, const koStr* b);
template <>
int koListSortComparePaths<koStr*>(koStr* const* a, koStr* const* b);

// A growable array. The field order and widths are shared with the game
// module's copy of the library; the array comes from new[] so that element
// constructors and destructors run for every slot. Plain element types
// (nothing to construct or destroy, copied byte for byte) live in a block of
// the C heap instead, so that growing can extend the block in place: linear
// growth by the granularity would otherwise copy the whole array every step.
template <class T>
class koList {
public:
    typedef int (*cmp_t)(const T*, const T*);

    koList() : koList(16) {}
    explicit koList(int newgranularity);
    koList(const koList& other);
    ~koList();
    koList& operator=(const koList& other);

    void Clear();
    int Num() const { return count; }
    int NumAllocated() const { return capacity; }
    void SetGranularity(int newgranularity);
    int GetGranularity() const { return growStep; }

    // Bytes of element storage, and of the whole list.
    size_t Allocated() const { return static_cast<size_t>(capacity) * sizeof(T); }
    size_t Size() const { return sizeof(koList<T>) + Allocated(); }
    size_t MemoryUsed() const { return static_cast<size_t>(count) * sizeof(*elements); }

    const T& operator[](int index) const { return elements[index]; }
    T& operator[](int index) { return elements[index]; }
    T* Ptr() { return elements; }
    const T* Ptr() const { return elements; }

    void Resize(int newsize);
    void Resize(int newsize, int newgranularity);
    // Sets the number of elements in use, growing the array when needed.
    void SetNum(int newnum, bool resize = true);
    // Makes position newSize - 1 valid, filling new slots with initValue.
    void AssureSize(int newSize, const T& initValue);

    // Appends a default slot and returns it.
    T& Alloc();
    int Append(const T& obj);
    int Append(const koList& other);
    int AddUnique(const T& obj);
    int Insert(const T& obj, int index = 0);

    int FindIndex(const T& obj) const;
    T* Find(const T& obj) const;

    // Positions out of range leave the list unchanged and give false.
    bool RemoveIndex(int index);
    bool Remove(const T& obj);

    // For lists of pointers: deletes every object and nulls its slot.
    void DeleteContents(bool clear);

    void Sort(cmp_t compare = &koListSortCompare<T>);
    void Swap(koList& other);

private:
    // A function, not a constant, so that a list may be declared over a type
    // that is complete only where the list is used.
    static constexpr bool Plain() {
        return std::is_trivial<T>::value && alignof(T) <= alignof(std::max_align_t);
    }

    static T* NewArray(int n);
    static void FreeArray(T* array);

    void Grow();
    void GrowFull();

    int32_t count;
    int32_t capacity;
    int32_t growStep;
    T* elements;

    friend struct koListLayout;
};

struct koListLayout {
    static_assert(sizeof(koList<int>) == 24, "koList layout");
    static_assert(offsetof(koList<int>, count) == 0, "koList layout");
    static_assert(offsetof(koList<int>, capacity) == 4, "koList layout");
    static_assert(offsetof(koList<int>, growStep) == 8, "koList layout");
    static_assert(offsetof(koList<int>, elements) == 16, "koList layout");
};

// A list of strings sorts through pointers, case-insensitively, whatever
// comparison is passed, because a string cannot be moved byte-wise.
template <>
void koList<koStr>::Sort(cmp_t compare);

template <class T>
koList<T>::koList(int newgranularity) : count(0), capacity(0), growStep(newgranularity), elements(nullptr) {}

template <class T>
koList<T>::koList(const koList& other) : count(0), capacity(0), growStep(16), elements(nullptr) {
    *this = other;
}

template <class T>
koList<T>::~koList() {
    Clear();
}

template <class T>
T* koList<T>::NewArray(int n) {
    if constexpr (Plain()) {
        void* block = malloc(static_cast<size_t>(n) * sizeof(T));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(block);
    } else {
        return new T[n];
    }
}

template <class T>
void koList<T>::FreeArray(T* array) {
    if constexpr (Plain()) {
        free(array);
    } else {
        delete[] array;
    }
}

template <class T>
void koList<T>::Clear() {
    FreeArray(elements);
    elements = nullptr;
    count = 0;
    capacity = 0;
}

template <class T>
void koList<T>::SetGranularity(int newgranularity) {
    growStep = newgranularity;
}

template <class T>
koList<T>& koList<T>::operator=(const koList& other) {
    if (this == &other) {
        return *this;
    }
    Clear();
    count = other.count;
    capacity = other.capacity;
    growStep = other.growStep;
    if (capacity > 0) {
        elements = NewArray(capacity);
        if constexpr (Plain()) {
            if (count > 0) {
                memcpy(static_cast<void*>(elements), other.elements, static_cast<size_t>(count) * sizeof(T));
            }
        } else {
            for (int i = 0; i < count; i++) {
                elements[i] = other.elements[i];
            }
        }
    }
    return *this;
}

template <class T>
void koList<T>::Resize(int newsize) {
    if (newsize <= 0) {
        Clear();
        return;
    }
    if (newsize == capacity) {
        return;
    }
    if (newsize < count) {
        count = newsize;
    }
    if constexpr (Plain()) {
        // realloc keeps the first count elements, and grows in place when it can.
        void* block = realloc(static_cast<void*>(elements), static_cast<size_t>(newsize) * sizeof(T));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        elements = static_cast<T*>(block);
        capacity = newsize;
    } else {
        T* const temp = elements;
        const int n = count;
        T* const fresh = new T[newsize];
        for (int i = 0; i < n; i++) {
            fresh[i] = std::move(temp[i]);
        }
        elements = fresh;
        capacity = newsize;
        delete[] temp;
    }
}

template <class T>
void koList<T>::Resize(int newsize, int newgranularity) {
    growStep = newgranularity;
    Resize(newsize);
}

template <class T>
void koList<T>::SetNum(int newnum, bool resize) {
    if (newnum < 0) {
        newnum = 0;
    }
    if (resize || newnum > capacity) {
        Resize(newnum);
    }
    count = newnum;
}

template <class T>
void koList<T>::AssureSize(int newSize, const T& initValue) {
    const int newNum = newSize;
    if (newSize <= count) {
        return;
    }
    if (newSize > capacity) {
        if (growStep <= 0) {
            growStep = 16;
        }
        newSize += growStep - 1;
        newSize -= newSize % growStep;
        Resize(newSize);
    }
    for (int i = count; i < newNum; i++) {
        elements[i] = initValue;
    }
    count = newNum;
}

// An unallocated list also has count == capacity (both 0), so one test
// guards the append.
template <class T>
inline void koList<T>::Grow() {
    if (count == capacity) {
        GrowFull();
    }
}

template <class T>
void koList<T>::GrowFull() {
    if (elements == nullptr) {
        Resize(growStep);
    }
    if (count == capacity) {
        if (growStep <= 0) {
            growStep = 16;
        }
        // Growing by half the capacity (the granularity at least) keeps
        // appends amortised constant: a fixed step made filling a list from
        // a file quadratic in its length.
        const int64_t step = capacity / 2 > growStep ? capacity / 2 : growStep;
        int64_t newsize = capacity + step;
        if (newsize > INT32_MAX) {
            newsize = INT32_MAX;
        }
        Resize(static_cast<int>(newsize - newsize % growStep));
    }
}

template <class T>
T& koList<T>::Alloc() {
    Grow();
    return elements[count++];
}

template <class T>
inline int koList<T>::Append(const T& obj) {
    if (count == capacity) {
        // obj may be an element of this list, which growing moves.
        const T copy = obj;
        GrowFull();
        elements[count] = copy;
        return count++;
    }
    // The element may alias the fields: read them once, write count last.
    const int32_t n = count;
    elements[n] = obj;
    count = n + 1;
    return n;
}

template <class T>
int koList<T>::Append(const koList& other) {
    if (this == &other) {
        const koList copy(other);
        return Append(copy);
    }
    for (int i = 0; i < other.count; i++) {
        Append(other.elements[i]);
    }
    return count;
}

template <class T>
int koList<T>::AddUnique(const T& obj) {
    const int index = FindIndex(obj);
    if (index >= 0) {
        return index;
    }
    return Append(obj);
}

template <class T>
int koList<T>::Insert(const T& obj, int index) {
    Grow();
    if (index < 0) {
        index = 0;
    } else if (index > count) {
        index = count;
    }
    for (int i = count; i > index; --i) {
        elements[i] = elements[i - 1];
    }
    count++;
    elements[index] = obj;
    return index;
}

template <class T>
int koList<T>::FindIndex(const T& obj) const {
    for (int i = 0; i < count; i++) {
        if (elements[i] == obj) {
            return i;
        }
    }
    return -1;
}

template <class T>
T* koList<T>::Find(const T& obj) const {
    const int index = FindIndex(obj);
    return index >= 0 ? &elements[index] : nullptr;
}

template <class T>
bool koList<T>::RemoveIndex(int index) {
    if (elements == nullptr || index < 0 || index >= count) {
        return false;
    }
    count--;
    for (int i = index; i < count; i++) {
        elements[i] = elements[i + 1];
    }
    return true;
}

template <class T>
bool koList<T>::Remove(const T& obj) {
    const int index = FindIndex(obj);
    return index >= 0 ? RemoveIndex(index) : false;
}

template <class T>
void koList<T>::DeleteContents(bool clear) {
    static_assert(std::is_pointer<T>::value, "koList::DeleteContents needs a list of pointers");
    for (int i = 0; i < count; i++) {
        delete elements[i];
        elements[i] = nullptr;
    }
    if (clear) {
        Clear();
    }
}

// qsort moves elements byte-wise; element types that own resources or point
// into themselves are ordered through a list of pointers and reassigned.
template <class T>
void koList<T>::Sort(cmp_t compare) {
    if (elements == nullptr || count < 2) {
        return;
    }
    if constexpr (std::is_trivially_copyable<T>::value) {
        qsort_r(
            elements, static_cast<size_t>(count), sizeof(T),
            [](const void* a, const void* b, void* context) {
                return (*static_cast<cmp_t*>(context))(static_cast<const T*>(a), static_cast<const T*>(b));
            },
            &compare);
    } else {
        const T** order = new const T*[count];
        for (int i = 0; i < count; i++) {
            order[i] = &elements[i];
        }
        qsort_r(
            order, static_cast<size_t>(count), sizeof(const T*),
            [](const void* a, const void* b, void* context) {
                return (*static_cast<cmp_t*>(context))(*static_cast<const T* const*>(a),
                                                       *static_cast<const T* const*>(b));
            },
            &compare);
        T* sorted = NewArray(capacity);
        for (int i = 0; i < count; i++) {
            sorted[i] = *order[i];
        }
        delete[] order;
        FreeArray(elements);
        elements = sorted;
    }
}

template <class T>
void koList<T>::Swap(koList& other) {
    const int32_t c = count;
    const int32_t a = capacity;
    const int32_t g = growStep;
    T* e = elements;
    count = other.count;
    capacity = other.capacity;
    growStep = other.growStep;
    elements = other.elements;
    other.count = c;
    other.capacity = a;
    other.growStep = g;
    other.elements = e;
}

#endif
