#ifndef TW_LIBRARY_GEOMETRY_JOINTTRANSFORM_H
#define TW_LIBRARY_GEOMETRY_JOINTTRANSFORM_H

// The two forms of a skeleton joint's transform. Arrays of both cross to the
// game module, so their layouts are fixed.

#include <cstddef>

#include "library/math/Matrix.h"
#include "library/math/Quat.h"
#include "library/math/Vector.h"

class koJointQuat {
public:
    koQuat rotation;
    koVec3 translation;
    float unused;  // pads the record to 32 bytes; nothing reads it
};

static_assert(sizeof(koJointQuat) == 32, "koJointQuat layout");
static_assert(offsetof(koJointQuat, rotation) == 0, "koJointQuat layout");
static_assert(offsetof(koJointQuat, translation) == 16, "koJointQuat layout");

// A 3x4 matrix stored row by row: the left 3x3 block is the rotation with the
// joint's axes as its columns (the transpose of the koMat3 of the same
// rotation), column 3 the translation. The bottom row (0 0 0 1) is implied.
class koJointMat {
public:
    float elements[12];

    float& e(int r, int c) { return elements[4 * r + c]; }
    float e(int r, int c) const { return elements[4 * r + c]; }

    void SetRotation(const koMat3& m);
    void SetTranslation(const koVec3& t);
    void Set(const koJointQuat& q) {
        SetRotation(q.rotation.ToMat3());
        SetTranslation(q.translation);
    }
    koMat3 ToMat3() const {
        return koMat3(elements[0], elements[4], elements[8], elements[1], elements[5], elements[9], elements[2], elements[6], elements[10]);
    }
    koVec3 ToVec3() const { return koVec3(elements[3], elements[7], elements[11]); }
    koJointQuat ToJointQuat() const;

    // The skinning transform: v.w scales the translation.
    koVec3 operator*(const koVec4& v) const {
        return koVec3(elements[0] * v.x + elements[1] * v.y + elements[2] * v.z + elements[3] * v.w,
                      elements[4] * v.x + elements[5] * v.y + elements[6] * v.z + elements[7] * v.w,
                      elements[8] * v.x + elements[9] * v.y + elements[10] * v.z + elements[11] * v.w);
    }

    // this = a o b (b applied first); safe when this is a or b.
    void SetComposition(const koJointMat& a, const koJointMat& b);
    // this = inverse(a) o b for a with an orthonormal rotation; safe when this
    // is a or b.
    void SetInverseComposition(const koJointMat& a, const koJointMat& b);

    const float* ToFloatPtr() const { return elements; }
    float* ToFloatPtr() { return elements; }
};

static_assert(sizeof(koJointMat) == 48, "koJointMat layout");

inline void koJointMat::SetRotation(const koMat3& m) {
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            elements[4 * r + c] = m[c][r];
        }
    }
}

inline void koJointMat::SetTranslation(const koVec3& t) {
    elements[3] = t.x;
    elements[7] = t.y;
    elements[11] = t.z;
}

inline void koJointMat::SetComposition(const koJointMat& a, const koJointMat& b) {
    float out[12];
    for (int r = 0; r < 3; r++) {
        const float* ar = a.elements + 4 * r;
        for (int c = 0; c < 3; c++) {
            out[4 * r + c] = ar[0] * b.elements[c] + ar[1] * b.elements[4 + c] + ar[2] * b.elements[8 + c];
        }
        out[4 * r + 3] = ar[0] * b.elements[3] + ar[1] * b.elements[7] + ar[2] * b.elements[11] + ar[3];
    }
    for (int i = 0; i < 12; i++) {
        elements[i] = out[i];
    }
}

inline void koJointMat::SetInverseComposition(const koJointMat& a, const koJointMat& b) {
    float out[12];
    const float t0 = b.elements[3] - a.elements[3];
    const float t1 = b.elements[7] - a.elements[7];
    const float t2 = b.elements[11] - a.elements[11];
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            out[4 * r + c] = a.elements[r] * b.elements[c] + a.elements[4 + r] * b.elements[4 + c] + a.elements[8 + r] * b.elements[8 + c];
        }
        out[4 * r + 3] = a.elements[r] * t0 + a.elements[4 + r] * t1 + a.elements[8 + r] * t2;
    }
    for (int i = 0; i < 12; i++) {
        elements[i] = out[i];
    }
}

#endif
