#ifndef TW_LIBRARY_MATH_VECX_H
#define TW_LIBRARY_MATH_VECX_H

// Float vector of run-time length. Storage is rounded up to a multiple of four
// floats with the spare floats kept at 0, so the SIMD processor can run
// four-wide over it. Storage is owned heap storage, a slice of the class's
// temporary pool (results of operators), or memory the caller provides
// (allocSize -1, never freed or reallocated).
//
// The field order and widths are read by the SIMD processor: size, allocSize,
// storage. No virtual functions.

#include <cstddef>
#include <cstdint>

#include "library/math/Math.h"

class koVecX {
public:
    static constexpr int TEMP_FLOATS = 1024;

    koVecX() : size(0), allocSize(0), storage(nullptr) {}
    explicit koVecX(int length) : size(0), allocSize(0), storage(nullptr) { SetSize(length); }
    koVecX(int length, float* data) : size(0), allocSize(0), storage(nullptr) { SetData(length, data); }
    koVecX(const koVecX& a) : size(0), allocSize(0), storage(nullptr) { *this = a; }
    koVecX(koVecX&& a) noexcept : size(a.size), allocSize(a.allocSize), storage(a.storage) {
        a.size = 0;
        a.allocSize = 0;
        a.storage = nullptr;
    }
    ~koVecX();

    float operator[](int index) const { return storage[index]; }
    float& operator[](int index) { return storage[index]; }

    // Resets the vector temporary pool: every assignment recycles it.
    koVecX& operator=(const koVecX& a);

    koVecX operator-() const;
    koVecX operator*(float a) const;
    koVecX operator/(float a) const;
    float operator*(const koVecX& a) const;
    koVecX operator-(const koVecX& a) const;
    koVecX operator+(const koVecX& a) const;
    koVecX& operator*=(float a);
    koVecX& operator/=(float a);
    koVecX& operator+=(const koVecX& a);
    koVecX& operator-=(const koVecX& a);
    friend koVecX operator*(float a, const koVecX& b) { return b * a; }

    bool Compare(const koVecX& a) const;
    bool Compare(const koVecX& a, float epsilon) const;
    bool operator==(const koVecX& a) const { return Compare(a); }
    bool operator!=(const koVecX& a) const { return !Compare(a); }

    void SetSize(int newSize);
    void ChangeSize(int newSize, bool makeZero = false);
    int GetSize() const { return size; }
    int GetDimension() const { return size; }
    int GetAllocSize() const { return allocSize; }
    void SetData(int length, float* data);
    void SetTempSize(int newSize);
    void Zero();
    void Zero(int length);
    void Random(int seed, float l = 0.0f, float u = 1.0f);
    void Random(int length, int seed, float l = 0.0f, float u = 1.0f);
    void Negate();
    void Clamp(float min, float max);
    koVecX& SwapElements(int e1, int e2);

    float Length() const;
    float LengthSqr() const;
    koVecX Normalize() const;
    float NormalizeSelf();

    const float* ToFloatPtr() const { return storage; }
    float* ToFloatPtr() { return storage; }
    const char* ToString(int precision = 2) const;

    // Whether the storage lies in the temporary pool (its end included).
    static bool InTempPool(const float* p);

    alignas(16) static float tempPtr[TEMP_FLOATS];
    static int tempIndex;

private:
    int size;       // number of elements
    int allocSize;  // floats held, -1 when the storage belongs to someone else
    float* storage;

    void ReleaseStorage();
    void ClearSpare();

    friend struct koVecXLayout;
};

struct koVecXLayout {
    static constexpr bool Check() {
        return sizeof(koVecX) == 16 && offsetof(koVecX, size) == 0 && offsetof(koVecX, allocSize) == 4 &&
               offsetof(koVecX, storage) == 8;
    }
};
static_assert(koVecXLayout::Check(), "koVecX layout");

#endif
