/*
 * Implements the arithmetic of a run-time sized float vector and the handling of its storage.
 * Operators that return a vector size it with SetTempSize, which takes a slice of a shared pool or
 * falls back to the heap, and ReleaseStorage later gives back either kind. Live counts keep a
 * slice from being handed out twice, while assignment copies the elements and rewinds the pool
 * index. Pool, index and counts are static and changed without a lock, so vectors must be used
 * from one thread at a time.
 */
#include "library/math/VecX.h"

#include <cstring>

#include "library/Heap.h"
#include "library/Str.h"
#include "library/math/MatX_Local.h"
#include "library/math/Random.h"
#include "library/simd/Simd.h"

alignas(16) float koVecX::tempPtr[koVecX::TEMP_FLOATS];
int koVecX::tempIndex = 0;

namespace {
// One count per group of four pool floats, nonzero while a slice covers that group.
uint16_t vecTempLive[DENSE_TEMP_GROUPS];
}

float* Dense_TakeTemp(float* pool, int& index, uint16_t* live, int alloc) {
    if (alloc > koVecX::TEMP_FLOATS) {
        return nullptr;
    }
    int start = index;
    // A slice does not straddle the end of the pool: at index 1020, a request for 8 floats starts
    // again at 0.
    if (start + alloc > koVecX::TEMP_FLOATS) {
        start = 0;
    }
    const int first = start / 4;
    const int last = (start + alloc) / 4;
    // The whole range is checked before any group is marked, so a refusal leaves index and counts
    // as they were. A slice of 8 floats starting at 8 covers groups 2 and 3.
    for (int g = first; g < last; g++) {
        if (live[g] != 0) {
            return nullptr;
        }
    }
    for (int g = first; g < last; g++) {
        live[g]++;
    }
    index = start + alloc;
    return pool + start;
}

void Dense_ReleaseTemp(const float* pool, uint16_t* live, const float* p, int alloc) {
    const int first = static_cast<int>(p - pool) / 4;
    const int last = first + alloc / 4;
    for (int g = first; g < last && g < DENSE_TEMP_GROUPS; g++) {
        if (live[g] != 0) {
            live[g]--;
        }
    }
}

bool koVecX::InTempPool(const float* p) {
    // The end counts as inside because a zero-length slice taken while the index stands at 1024
    // points there, and it must not reach Mem_Free16.
    return p >= tempPtr && p <= tempPtr + TEMP_FLOATS;
}

koVecX::~koVecX() {
    ReleaseStorage();
}

void koVecX::ReleaseStorage() {
    if (storage == nullptr) {
        return;
    }
    if (InTempPool(storage)) {
        // A zero-length slice marked no group and caller memory has allocSize -1, so neither has a
        // count to give back.
        if (allocSize > 0) {
            Dense_ReleaseTemp(tempPtr, vecTempLive, storage, allocSize);
        }
    } else if (allocSize != -1) {
        Mem_Free16(storage);
    }
    storage = nullptr;
    allocSize = 0;
}

void koVecX::ClearSpare() {
    const int alloc = Dense_RoundAlloc(size);
    for (int i = size; i < alloc; i++) {
        storage[i] = 0.0f;
    }
}

void koVecX::SetSize(int newSize) {
    const int alloc = Dense_RoundAlloc(newSize);
    // Growing discards the old elements, whereas ChangeSize keeps them. Caller memory, marked by
    // -1, stays in place, so it must have room for the rounded new size.
    if (allocSize != -1 && allocSize < alloc) {
        ReleaseStorage();
        storage = static_cast<float*>(Mem_Alloc16(alloc * static_cast<int>(sizeof(float)), TAG_MATH_DENSE));
        allocSize = alloc;
    }
    size = newSize;
    ClearSpare();
}

void koVecX::ChangeSize(int newSize, bool makeZero) {
    const int alloc = Dense_RoundAlloc(newSize);
    if (allocSize != -1 && allocSize < alloc) {
        float* old = storage;
        const int oldSize = size;
        float* fresh =
            static_cast<float*>(Mem_Alloc16(alloc * static_cast<int>(sizeof(float)), TAG_MATH_DENSE));
        const int keep = oldSize < newSize ? oldSize : newSize;
        if (keep > 0) {
            std::memcpy(fresh, old, static_cast<size_t>(keep) * sizeof(float));
        }
        ReleaseStorage();
        storage = fresh;
        allocSize = alloc;
        size = oldSize;
    }
    if (makeZero) {
        // size still holds the old count here and is updated only after the loop: growing from 5
        // to 7 zeroes elements 5 and 6.
        for (int i = size; i < newSize; i++) {
            storage[i] = 0.0f;
        }
    }
    size = newSize;
    ClearSpare();
}

void koVecX::SetData(int length, float* data) {
    ReleaseStorage();
    storage = data;
    allocSize = -1;
    size = length;
    if (storage != nullptr) {
        // This writes beyond length into the caller's memory: for length 5, elements 5 to 7 are
        // set to 0, so data must hold 8 floats.
        ClearSpare();
    }
}

void koVecX::SetTempSize(int newSize) {
    const int alloc = Dense_RoundAlloc(newSize);
    ReleaseStorage();
    float* p = Dense_TakeTemp(tempPtr, tempIndex, vecTempLive, alloc);
    // The pool refuses requests larger than itself and those that meet a live slice;
    // ReleaseStorage later recognises the heap block by its address.
    if (p == nullptr) {
        p = static_cast<float*>(Mem_Alloc16(alloc * static_cast<int>(sizeof(float)), TAG_MATH_DENSE));
    }
    storage = p;
    allocSize = alloc;
    size = newSize;
    ClearSpare();
}

koVecX& koVecX::operator=(const koVecX& a) {
    if (this != &a) {
        SetSize(a.size);
        SIMDProcessor->Copy16(storage, a.storage, a.size);
    }
    // Temporaries still alive keep their groups counted after the rewind, so a request that runs
    // into one gets null from Dense_TakeTemp and moves to the heap.
    tempIndex = 0;
    return *this;
}

koVecX koVecX::operator-() const {
    koVecX m;
    m.SetTempSize(size);
    for (int i = 0; i < size; i++) {
        m.storage[i] = -storage[i];
    }
    // The slice leaves with the returned vector and goes back to the pool when its holder releases
    // it or is destroyed.
    return m;
}

koVecX koVecX::operator*(float a) const {
    koVecX m;
    m.SetTempSize(size);
    for (int i = 0; i < size; i++) {
        m.storage[i] = storage[i] * a;
    }
    return m;
}

koVecX koVecX::operator/(float a) const {
    return (*this) * (1.0f / a);
}

// The loop runs over this vector's size, so a must have at least as many elements; an empty vector
// gives 0.
float koVecX::operator*(const koVecX& a) const {
    float sum = 0.0f;
    for (int i = 0; i < size; i++) {
        sum += storage[i] * a.storage[i];
    }
    return sum;
}

koVecX koVecX::operator-(const koVecX& a) const {
    koVecX m;
    m.SetTempSize(size);
    for (int i = 0; i < size; i++) {
        m.storage[i] = storage[i] - a.storage[i];
    }
    return m;
}

koVecX koVecX::operator+(const koVecX& a) const {
    koVecX m;
    m.SetTempSize(size);
    for (int i = 0; i < size; i++) {
        m.storage[i] = storage[i] + a.storage[i];
    }
    return m;
}

koVecX& koVecX::operator*=(float a) {
    for (int i = 0; i < size; i++) {
        storage[i] *= a;
    }
    return *this;
}

koVecX& koVecX::operator/=(float a) {
    return (*this) *= (1.0f / a);
}

koVecX& koVecX::operator+=(const koVecX& a) {
    for (int i = 0; i < size; i++) {
        storage[i] += a.storage[i];
    }
    return *this;
}

koVecX& koVecX::operator-=(const koVecX& a) {
    for (int i = 0; i < size; i++) {
        storage[i] -= a.storage[i];
    }
    return *this;
}

bool koVecX::Compare(const koVecX& a) const {
    if (size != a.size) {
        return false;
    }
    for (int i = 0; i < size; i++) {
        if (storage[i] != a.storage[i]) {
            return false;
        }
    }
    return true;
}

bool koVecX::Compare(const koVecX& a, float epsilon) const {
    if (size != a.size) {
        return false;
    }
    for (int i = 0; i < size; i++) {
        if (koMath::Fabs(storage[i] - a.storage[i]) > epsilon) {
            return false;
        }
    }
    return true;
}

void koVecX::Zero() {
    if (size > 0) {
        std::memset(storage, 0, static_cast<size_t>(size) * sizeof(float));
    }
}

void koVecX::Zero(int length) {
    SetSize(length);
    Zero();
}

void koVecX::Random(int seed, float l, float u) {
    // A local generator makes the values repeatable for the same seed and leaves the shared seed
    // of wyRandom alone.
    koRandom rnd(seed);
    const float c = u - l;
    for (int i = 0; i < size; i++) {
        storage[i] = l + rnd.NextFloat() * c;
    }
}

void koVecX::Random(int length, int seed, float l, float u) {
    SetSize(length);
    Random(seed, l, u);
}

void koVecX::Negate() {
    for (int i = 0; i < size; i++) {
        storage[i] = -storage[i];
    }
}

void koVecX::Clamp(float min, float max) {
    for (int i = 0; i < size; i++) {
        if (storage[i] < min) {
            storage[i] = min;
        } else if (storage[i] > max) {
            storage[i] = max;
        }
    }
}

koVecX& koVecX::SwapElements(int e1, int e2) {
    const float t = storage[e1];
    storage[e1] = storage[e2];
    storage[e2] = t;
    return *this;
}

float koVecX::LengthSqr() const {
    return (*this) * (*this);
}

float koVecX::Length() const {
    return koMath::Sqrt(LengthSqr());
}

koVecX koVecX::Normalize() const {
    koVecX m;
    m.SetTempSize(size);
    const float sqr = LengthSqr();
    // A factor of 0 makes the result for a zero vector all zeros, with no inverse root of 0 taken.
    const float inv = sqr != 0.0f ? koMath::InvSqrt(sqr) : 0.0f;
    for (int i = 0; i < size; i++) {
        m.storage[i] = storage[i] * inv;
    }
    return m;
}

float koVecX::NormalizeSelf() {
    const float sqr = LengthSqr();
    if (sqr == 0.0f) {
        return 0.0f;
    }
    const float inv = koMath::InvSqrt(sqr);
    for (int i = 0; i < size; i++) {
        storage[i] *= inv;
    }
    // sqr times its inverse root is the length before scaling: for (3, 4), 25 * 0.2 returns 5.
    return inv * sqr;
}

const char* koVecX::ToString(int precision) const {
    if (size <= 0) {
        return "";
    }
    return koStr::FloatArrayToString(storage, size, precision);
}
