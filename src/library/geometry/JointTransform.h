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
    float mat[12];

    float& e(int r, int c) { return mat[4 * r + c]; }
    float e(int r, int c) const { return mat[4 * r + c]; }

    void SetRotation(const koMat3& m);
    void SetTranslation(const koVec3& t);
    void Set(const koJointQuat& q) {
        SetRotation(q.rotation.ToMat3());
        SetTranslation(q.translation);
    }
    koMat3 ToMat3() const {
        return koMat3(mat[0], mat[4], mat[8], mat[1], mat[5], mat[9], mat[2], mat[6], mat[10]);
    }
    koVec3 ToVec3() const { return koVec3(mat[3], mat[7], mat[11]); }
    koJointQuat ToJointQuat() const;

    // The skinning transform: v.w scales the translation.
    koVec3 operator*(const koVec4& v) const {
        return koVec3(mat[0] * v.x + mat[1] * v.y + mat[2] * v.z + mat[3] * v.w,
                      mat[4] * v.x + mat[5] * v.y + mat[6] * v.z + mat[7] * v.w,
                      mat[8] * v.x + mat[9] * v.y + mat[10] * v.z + mat[11] * v.w);
    }

    // this = a o b (b applied first); safe when this is a or b.
    void SetComposition(const koJointMat& a, const koJointMat& b);
    // this = inverse(a) o b for a with an orthonormal rotation; safe when this
    // is a or b.
    void SetInverseComposition(const koJointMat& a, const koJointMat& b);

    const float* ToFloatPtr() const { return mat; }
    float* ToFloatPtr() { return mat; }
};

static_assert(sizeof(koJointMat) == 48, "koJointMat layout");

inline void koJointMat::SetRotation(const koMat3& m) {
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            mat[4 * r + c] = m[c][r];
        }
    }
}

inline void koJointMat::SetTranslation(const koVec3& t) {
    mat[3] = t.x;
    mat[7] = t.y;
    mat[11] = t.z;
}

inline void koJointMat::SetComposition(const koJointMat& a, const koJointMat& b) {
    float out[12];
    for (int r = 0; r < 3; r++) {
        const float* ar = a.mat + 4 * r;
        for (int c = 0; c < 3; c++) {
            out[4 * r + c] = ar[0] * b.mat[c] + ar[1] * b.mat[4 + c] + ar[2] * b.mat[8 + c];
        }
        out[4 * r + 3] = ar[0] * b.mat[3] + ar[1] * b.mat[7] + ar[2] * b.mat[11] + ar[3];
    }
    for (int i = 0; i < 12; i++) {
        mat[i] = out[i];
    }
}

inline void koJointMat::SetInverseComposition(const koJointMat& a, const koJointMat& b) {
    float out[12];
    const float t0 = b.mat[3] - a.mat[3];
    const float t1 = b.mat[7] - a.mat[7];
    const float t2 = b.mat[11] - a.mat[11];
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            out[4 * r + c] = a.mat[r] * b.mat[c] + a.mat[4 + r] * b.mat[4 + c] + a.mat[8 + r] * b.mat[8 + c];
        }
        out[4 * r + 3] = a.mat[r] * t0 + a.mat[4 + r] * t1 + a.mat[8 + r] * t2;
    }
    for (int i = 0; i < 12; i++) {
        mat[i] = out[i];
    }
}

#endif
