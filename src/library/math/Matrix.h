/*
 * Provides small fixed-size matrix value types, with the short operations written inline and the
 * longer ones only declared. The binary operators build a new matrix and the compound forms assign
 * that result back, so an operand may also be the destination. Inversion comes in pairs: the const
 * form copies the matrix, runs the in-place form on the copy and drops its success flag. The 3x3
 * type doubles as the rotation type and converts to the other rotation forms. The 4x4 type joins
 * such a rotation with a translation and is applied from the left, so the multiplication order
 * differs between the two.
 */
#ifndef TW_LIBRARY_MATH_MATRIX_H
#define TW_LIBRARY_MATH_MATRIX_H

// Square float matrices of sizes 2 to 6, stored row by row as rows of the
// matching vector type, so that each can be read as one array of N * N
// floats; shared by memory layout with the game module.
//
// M * v is the matrix times the column vector (row i of M dotted with v);
// v * M is the row vector times the matrix (v[0] * M[0] + v[1] * M[1] + ...).
// A rotation keeps the rotated axes as its rows, so a point is rotated by
// p * M.

#include <cmath>

#include "library/math/Math.h"
#include "library/math/Vector.h"

// Names are enough here because these types occur only as return types of member functions; code
// that calls such a conversion needs the full definition. koMat4 has to be announced because
// koMat3 returns it before its definition further down.
class koAngles;
class koQuat;
class koCQuat;
class koRotation;
class koMat4;

// Inverses fail when |determinant| (widened to double) is below this; the
// threshold is absolute and does not scale with the elements.
constexpr double MATRIX_INVERSE_EPSILON = 1e-14;
// Default tolerance of the IsIdentity, IsSymmetric and IsDiagonal tests. koMat2 holds it directly
// against element values, so a matrix whose elements are all around 1e-7 passes as diagonal
// whatever its shape.
constexpr float MATRIX_EPSILON = 1e-6f;

//===========================================================================
// koMat2
//===========================================================================

class koMat2 {
public:
    // Leaves the rows to the vector type's own default constructor. Do not count on zeroes; call
    // Zero or Identity, or assign every element, before reading.
    koMat2() = default;
    constexpr koMat2(const koVec2& x, const koVec2& y) : mat{x, y} {}
    constexpr koMat2(float xx, float xy, float yx, float yy) : mat{koVec2(xx, xy), koVec2(yx, yy)} {}
    // Copies the four floats, so src need not outlive the call. Being explicit, it keeps a plain
    // array from turning into a matrix unnoticed in an expression.
    explicit koMat2(const float src[2][2]) : mat{koVec2(src[0][0], src[0][1]), koVec2(src[1][0], src[1][1])} {}

    // Returns row index as a reference, so m[1][0] is the first element of the second row. The
    // index is not checked and must be 0 or 1.
    const koVec2& operator[](int index) const { return mat[index]; }
    koVec2& operator[](int index) { return mat[index]; }

    koMat2 operator-() const { return koMat2(-mat[0], -mat[1]); }
    koMat2 operator*(float a) const { return koMat2(mat[0] * a, mat[1] * a); }
    // Column-vector product. With rows (1, 2) and (3, 4) and v = (5, 6) it gives (1*5 + 2*6, 3*5 +
    // 4*6) = (17, 39).
    koVec2 operator*(const koVec2& v) const {
        return koVec2(mat[0].x * v.x + mat[0].y * v.y, mat[1].x * v.x + mat[1].y * v.y);
    }
    // Element [i][j] is row i of this matrix dotted with column j of a. The result is a new
    // object, so m *= m still reads the old elements throughout.
    koMat2 operator*(const koMat2& a) const {
        return koMat2(mat[0].x * a[0].x + mat[0].y * a[1].x, mat[0].x * a[0].y + mat[0].y * a[1].y,
                      mat[1].x * a[0].x + mat[1].y * a[1].x, mat[1].x * a[0].y + mat[1].y * a[1].y);
    }
    koMat2 operator+(const koMat2& a) const { return koMat2(mat[0] + a[0], mat[1] + a[1]); }
    koMat2 operator-(const koMat2& a) const { return koMat2(mat[0] - a[0], mat[1] - a[1]); }
    koMat2& operator*=(float a) { return *this = *this * a; }
    // Multiplies by a on the right. For row vectors v * (A * B) equals (v * A) * B, so a takes
    // effect after what this matrix already does.
    koMat2& operator*=(const koMat2& a) { return *this = *this * a; }
    koMat2& operator+=(const koMat2& a) { return *this = *this + a; }
    koMat2& operator-=(const koMat2& a) { return *this = *this - a; }

    friend koMat2 operator*(float a, const koMat2& m) { return m * a; }
    // Row-vector product, a weighted sum of the rows. With rows (1, 2) and (3, 4) and v = (5, 6)
    // it gives (5*1 + 6*3, 5*2 + 6*4) = (23, 34), not the (17, 39) of the column form.
    friend koVec2 operator*(const koVec2& v, const koMat2& m) {
        return koVec2(v.x * m[0].x + v.y * m[1].x, v.x * m[0].y + v.y * m[1].y);
    }
    // The in-place form stands for v * m, never m * v. The product is complete before the
    // assignment, so v.x is not overwritten while v.y is being computed.
    friend koVec2& operator*=(koVec2& v, const koMat2& m) { return v = v * m; }

    bool Compare(const koMat2& a) const { return mat[0].Compare(a[0]) && mat[1].Compare(a[1]); }
    bool Compare(const koMat2& a, float epsilon) const {
        return mat[0].Compare(a[0], epsilon) && mat[1].Compare(a[1], epsilon);
    }
    bool operator==(const koMat2& a) const { return Compare(a); }
    bool operator!=(const koMat2& a) const { return !Compare(a); }

    void Zero() { mat[0].Zero(), mat[1].Zero(); }
    void Identity() { *this = koMat2(1.0f, 0.0f, 0.0f, 1.0f); }
    bool IsIdentity(float epsilon = MATRIX_EPSILON) const;
    // The bound is strict: a difference equal to epsilon fails, and so does NaN. IsDiagonal below
    // accepts equality, so an epsilon of 0 works there as a test for exact zeroes but lets nothing
    // through here.
    bool IsSymmetric(float epsilon = MATRIX_EPSILON) const { return std::fabs(mat[0].y - mat[1].x) < epsilon; }
    bool IsDiagonal(float epsilon = MATRIX_EPSILON) const {
        return std::fabs(mat[0].y) <= epsilon && std::fabs(mat[1].x) <= epsilon;
    }

    float Trace() const { return mat[0].x + mat[1].y; }
    // Signed area scale of the matrix: rows (1, 2) and (3, 4) give 1*4 - 2*3 = -2. Proportional
    // rows such as (1, 2) and (2, 4) give 0, which has no inverse.
    float Determinant() const { return mat[0].x * mat[1].y - mat[0].y * mat[1].x; }
    koMat2 Transpose() const { return koMat2(mat[0].x, mat[1].x, mat[0].y, mat[1].y); }
    // Swaps the two off-diagonal elements in place; t keeps the first one, which the next line
    // overwrites. Returns the matrix itself so that calls can be chained.
    koMat2& TransposeSelf() {
        const float t = mat[0].y;
        mat[0].y = mat[1].x;
        mat[1].x = t;
        return *this;
    }
    // On failure the copy comes back unchanged.
    koMat2 Inverse() const {
        // The success flag of InverseSelf is dropped here, so a caller that must tell a singular
        // matrix from an inverted one has to call InverseSelf and test its result.
        koMat2 inv = *this;
        inv.InverseSelf();
        return inv;
    }
    bool InverseSelf();
    koMat2 InverseFast() const {
        koMat2 inv = *this;
        inv.InverseFastSelf();
        return inv;
    }
    bool InverseFastSelf();

    // Number of floats in the matrix, not of rows: the length of the array that ToFloatPtr
    // exposes.
    int GetDimension() const { return 4; }
    // Points into the matrix itself, so it is valid only as long as the matrix lives. Element
    // [i][j] is found at i * 2 + j; for example [1][0] is at 2.
    const float* ToFloatPtr() const { return mat[0].ToFloatPtr(); }
    float* ToFloatPtr() { return mat[0].ToFloatPtr(); }
    const char* ToString(int precision = 2) const;

private:
    koVec2 mat[2];
};

// Two rows of 8 bytes with nothing between or around them. A virtual function, an extra member or
// padding would shift the elements and break the flat float view.
static_assert(sizeof(koMat2) == 8 * 2, "koMat2 layout");

extern const koMat2 mat2_zero;
extern const koMat2 mat2_identity;

//===========================================================================
// koMat3
//===========================================================================

class koMat3 {
public:
    koMat3() = default;
    constexpr koMat3(const koVec3& x, const koVec3& y, const koVec3& z) : mat{x, y, z} {}
    constexpr koMat3(float xx, float xy, float xz, float yx, float yy, float yz, float zx, float zy, float zz)
        : mat{koVec3(xx, xy, xz), koVec3(yx, yy, yz), koVec3(zx, zy, zz)} {}
    explicit koMat3(const float src[3][3])
        : mat{koVec3(src[0][0], src[0][1], src[0][2]), koVec3(src[1][0], src[1][1], src[1][2]),
              koVec3(src[2][0], src[2][1], src[2][2])} {}

    const koVec3& operator[](int index) const { return mat[index]; }
    koVec3& operator[](int index) { return mat[index]; }

    koMat3 operator-() const { return koMat3(-mat[0], -mat[1], -mat[2]); }
    koMat3 operator*(float a) const { return koMat3(mat[0] * a, mat[1] * a, mat[2] * a); }
    // A vector times a vector is their dot product, so each result component is one row dotted
    // with v.
    koVec3 operator*(const koVec3& v) const { return koVec3(mat[0] * v, mat[1] * v, mat[2] * v); }
    // Collects the result in dst rather than in place, because each element of a row still needs
    // the whole old row. For example dst[0][1] is row 0 dotted with column 1 of a.
    koMat3 operator*(const koMat3& a) const {
        koMat3 dst;
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) {
                dst[i][j] = mat[i].x * a[0][j] + mat[i].y * a[1][j] + mat[i].z * a[2][j];
            }
        }
        return dst;
    }
    koMat3 operator+(const koMat3& a) const { return koMat3(mat[0] + a[0], mat[1] + a[1], mat[2] + a[2]); }
    koMat3 operator-(const koMat3& a) const { return koMat3(mat[0] - a[0], mat[1] - a[1], mat[2] - a[2]); }
    koMat3& operator*=(float a) { return *this = *this * a; }
    // For points rotated as p * M, this appends a rotation: the old matrix acts first, then a.
    // Swapping the operands generally gives a different rotation, since 3x3 products do not
    // commute.
    koMat3& operator*=(const koMat3& a) { return *this = *this * a; }
    koMat3& operator+=(const koMat3& a) { return *this = *this + a; }
    koMat3& operator-=(const koMat3& a) { return *this = *this - a; }

    friend koMat3 operator*(float a, const koMat3& m) { return m * a; }
    // Picks out rows for unit vectors: (1, 0, 0) * m is m[0]. With rows (0, 1, 0), (-1, 0, 0), (0,
    // 0, 1), a quarter turn about z, the x axis becomes (0, 1, 0), while m * (1, 0, 0) gives (0,
    // -1, 0), the opposite turn.
    friend koVec3 operator*(const koVec3& v, const koMat3& m) {
        return koVec3(v.x * m[0].x + v.y * m[1].x + v.z * m[2].x, v.x * m[0].y + v.y * m[1].y + v.z * m[2].y,
                      v.x * m[0].z + v.y * m[1].z + v.z * m[2].z);
    }
    friend koVec3& operator*=(koVec3& v, const koMat3& m) { return v = v * m; }

    bool Compare(const koMat3& a) const {
        return mat[0].Compare(a[0]) && mat[1].Compare(a[1]) && mat[2].Compare(a[2]);
    }
    bool Compare(const koMat3& a, float epsilon) const {
        return mat[0].Compare(a[0], epsilon) && mat[1].Compare(a[1], epsilon) && mat[2].Compare(a[2], epsilon);
    }
    bool operator==(const koMat3& a) const { return Compare(a); }
    bool operator!=(const koMat3& a) const { return !Compare(a); }

    void Zero() { mat[0].Zero(), mat[1].Zero(), mat[2].Zero(); }
    void Identity() { *this = koMat3(1, 0, 0, 0, 1, 0, 0, 0, 1); }
    bool IsIdentity(float epsilon = MATRIX_EPSILON) const;
    bool IsSymmetric(float epsilon = MATRIX_EPSILON) const;
    bool IsDiagonal(float epsilon = MATRIX_EPSILON) const;
    // Goes through the Compare without an epsilon, so it has no tolerance argument to widen as
    // IsIdentity does.
    bool IsRotated() const { return !Compare(koMat3(1, 0, 0, 0, 1, 0, 0, 0, 1)); }

    // Row vector times the matrix (rotates into the rows' frame) and its
    // transpose (the rows dotted with the vector).
    koVec3 UnprojectVector(const koVec3& v) const { return v * *this; }
    // For a matrix with orthonormal rows this undoes UnprojectVector, because the transpose of
    // such a matrix is its inverse. With scaled or skewed rows the pair no longer cancels out.
    koVec3 ProjectVector(const koVec3& v) const { return *this * v; }
    // this^T * a
    koMat3 TransposeMultiply(const koMat3& a) const;
    // Makes the rows unit length and mutually orthogonal, keeping row 0's direction.
    koMat3 OrthoNormalize() const;
    koMat3& OrthoNormalizeSelf();

    float Trace() const { return mat[0].x + mat[1].y + mat[2].z; }
    float Determinant() const;
    // Passes the elements column by column to the row constructor. For a pure rotation this is
    // also the inverse, at far less cost than Inverse and without a failure case.
    koMat3 Transpose() const {
        return koMat3(mat[0].x, mat[1].x, mat[2].x, mat[0].y, mat[1].y, mat[2].y, mat[0].z, mat[1].z, mat[2].z);
    }
    // Exchanges the three pairs mirrored across the diagonal, one at a time through t; the
    // diagonal stays put. Each pair must be visited once, since a second swap would restore it.
    koMat3& TransposeSelf() {
        float t = mat[0].y;
        mat[0].y = mat[1].x;
        mat[1].x = t;
        t = mat[0].z;
        mat[0].z = mat[2].x;
        mat[2].x = t;
        t = mat[1].z;
        mat[1].z = mat[2].y;
        mat[2].y = t;
        return *this;
    }
    // Gives no sign of failure. Where the matrix may be singular, use InverseSelf and check what
    // it returns.
    koMat3 Inverse() const {
        koMat3 inv = *this;
        inv.InverseSelf();
        return inv;
    }
    bool InverseSelf();
    koMat3 InverseFast() const {
        koMat3 inv = *this;
        inv.InverseFastSelf();
        return inv;
    }
    bool InverseFastSelf();

    // Rotation conversions; the rows are the object's forward, left and up axes.
    koAngles ToAngles() const;
    koQuat ToQuat() const;
    koCQuat ToCQuat() const;
    koRotation ToRotation() const;
    koMat4 ToMat4() const;
    koVec3 ToAngularVelocity() const;

    // this = this * R: about a world axis (0 = x, 1 = y, 2 = z; others ignored).
    void RotateAbsolute(int axis, float degrees);
    // this = R * this: about the object's own axis.
    void RotateRelative(int axis, float degrees);
    // this = this * R about a unit axis.
    void RotateArbitrary(const koVec3& rotVec, float degrees);

    // Parallel-axis shift and rotation of an inertia tensor.
    koMat3 InertiaTranslate(float mass, const koVec3& centerOfMass, const koVec3& translation) const;
    koMat3& InertiaTranslateSelf(float mass, const koVec3& centerOfMass, const koVec3& translation);
    koMat3 InertiaRotate(const koMat3& rotation) const;
    koMat3& InertiaRotateSelf(const koMat3& rotation);

    int GetDimension() const { return 9; }
    // Flat view with three floats per row: element [i][j] is at i * 3 + j, so [2][1] is at 7. Rows
    // are not padded to four floats.
    const float* ToFloatPtr() const { return mat[0].ToFloatPtr(); }
    float* ToFloatPtr() { return mat[0].ToFloatPtr(); }
    const char* ToString(int precision = 2) const;

private:
    koVec3 mat[3];
};

// Three rows of 12 bytes make 36. Aligning koVec3 to 16 bytes would trip this and invalidate the i
// * 3 + j indexing.
static_assert(sizeof(koMat3) == 12 * 3, "koMat3 layout");

extern const koMat3 mat3_zero;
extern const koMat3 mat3_identity;

//===========================================================================
// koMat4
//===========================================================================

class koMat4 {
public:
    koMat4() = default;
    // Takes rows, not columns. A translation meant for M * (p, 1) therefore goes into the last
    // component of x, y and z, not into the vector w.
    constexpr koMat4(const koVec4& x, const koVec4& y, const koVec4& z, const koVec4& w) : mat{x, y, z, w} {}
    constexpr koMat4(float xx, float xy, float xz, float xw, float yx, float yy, float yz, float yw, float zx,
                     float zy, float zz, float zw, float wx, float wy, float wz, float ww)
        : mat{koVec4(xx, xy, xz, xw), koVec4(yx, yy, yz, yw), koVec4(zx, zy, zz, zw), koVec4(wx, wy, wz, ww)} {}
    // The rotation's rows become the upper 3x3 columns and the translation
    // the fourth column, so M * (p, 1) = p * rotation + translation.
    koMat4(const koMat3& rotation, const koVec3& translation);
    explicit koMat4(const float src[4][4]);

    const koVec4& operator[](int index) const { return mat[index]; }
    koVec4& operator[](int index) { return mat[index]; }

    koMat4 operator-() const { return koMat4(-mat[0], -mat[1], -mat[2], -mat[3]); }
    koMat4 operator*(float a) const { return koMat4(mat[0] * a, mat[1] * a, mat[2] * a, mat[3] * a); }
    // Plain four-component product without a division by w, unlike the koVec3 overload below. A
    // direction passed with w = 0 picks up nothing from the fourth column, so a translation there
    // does not move it.
    koVec4 operator*(const koVec4& v) const { return koVec4(mat[0] * v, mat[1] * v, mat[2] * v, mat[3] * v); }
    // The point (v, 1) transformed and divided by its w (no division when w is 1 or 0).
    koVec3 operator*(const koVec3& v) const;
    // Used on column vectors, (A * B) * p equals A * (B * p), so the right-hand matrix acts first.
    // This is the reverse of koMat3 rotations applied as p * M.
    koMat4 operator*(const koMat4& a) const;
    koMat4 operator+(const koMat4& a) const {
        return koMat4(mat[0] + a[0], mat[1] + a[1], mat[2] + a[2], mat[3] + a[3]);
    }
    koMat4 operator-(const koMat4& a) const {
        return koMat4(mat[0] - a[0], mat[1] - a[1], mat[2] - a[2], mat[3] - a[3]);
    }
    koMat4& operator*=(float a) { return *this = *this * a; }
    koMat4& operator*=(const koMat4& a) { return *this = *this * a; }
    koMat4& operator+=(const koMat4& a) { return *this = *this + a; }
    koMat4& operator-=(const koMat4& a) { return *this = *this - a; }

    friend koMat4 operator*(float a, const koMat4& m) { return m * a; }
    // Row-vector form, equal to the transposed matrix times v. For a matrix built from a rotation
    // and a translation, the translation lies in the fourth column and so only enters r.w; use m *
    // v to move a point.
    friend koVec4 operator*(const koVec4& v, const koMat4& m) {
        koVec4 r;
        for (int j = 0; j < 4; j++) {
            r[j] = v.x * m[0][j] + v.y * m[1][j] + v.z * m[2][j] + v.w * m[3][j];
        }
        return r;
    }
    friend koVec4& operator*=(koVec4& v, const koMat4& m) { return v = v * m; }

    bool Compare(const koMat4& a) const;
    bool Compare(const koMat4& a, float epsilon) const;
    bool operator==(const koMat4& a) const { return Compare(a); }
    bool operator!=(const koMat4& a) const { return !Compare(a); }

    void Zero() { mat[0].Zero(), mat[1].Zero(), mat[2].Zero(), mat[3].Zero(); }
    void Identity();
    bool IsIdentity(float epsilon = MATRIX_EPSILON) const;
    bool IsSymmetric(float epsilon = MATRIX_EPSILON) const;
    bool IsDiagonal(float epsilon = MATRIX_EPSILON) const;

    // Sums the diagonal, including mat[3].w. A matrix made from a rotation and a translation has 1
    // there, so its trace is that of the rotation plus 1.
    float Trace() const { return mat[0].x + mat[1].y + mat[2].z + mat[3].w; }
    float Determinant() const;
    koMat4 Transpose() const;
    koMat4& TransposeSelf();
    // Works on a copy and leaves this matrix as it was; the flag from InverseSelf is lost.
    koMat4 Inverse() const {
        koMat4 inv = *this;
        inv.InverseSelf();
        return inv;
    }
    bool InverseSelf();
    koMat4 InverseFast() const {
        koMat4 inv = *this;
        inv.InverseFastSelf();
        return inv;
    }
    bool InverseFastSelf();

    int GetDimension() const { return 16; }
    // Sixteen consecutive floats, row after row: the fourth column, where a translation sits, is
    // at 3, 7, 11 and 15, not at 12 to 14.
    const float* ToFloatPtr() const { return mat[0].ToFloatPtr(); }
    float* ToFloatPtr() { return mat[0].ToFloatPtr(); }
    const char* ToString(int precision = 2) const;

private:
    koVec4 mat[4];
};

static_assert(sizeof(koMat4) == 16 * 4, "koMat4 layout");

extern const koMat4 mat4_zero;
extern const koMat4 mat4_identity;

//===========================================================================
// koMat5
//===========================================================================

class koMat5 {
public:
    koMat5() = default;
    constexpr koMat5(const koVec5& v0, const koVec5& v1, const koVec5& v2, const koVec5& v3, const koVec5& v4)
        : mat{v0, v1, v2, v3, v4} {}
    explicit koMat5(const float src[5][5]);

    const koVec5& operator[](int index) const { return mat[index]; }
    koVec5& operator[](int index) { return mat[index]; }

    koMat5 operator-() const;
    koMat5 operator*(float a) const;
    koVec5 operator*(const koVec5& v) const;
    koMat5 operator*(const koMat5& a) const;
    koMat5 operator+(const koMat5& a) const;
    koMat5 operator-(const koMat5& a) const;
    koMat5& operator*=(float a) { return *this = *this * a; }
    koMat5& operator*=(const koMat5& a) { return *this = *this * a; }
    koMat5& operator+=(const koMat5& a) { return *this = *this + a; }
    koMat5& operator-=(const koMat5& a) { return *this = *this - a; }

    friend koMat5 operator*(float a, const koMat5& m) { return m * a; }
    // Only declared here, as a friend so that its definition can read the private rows. It is the
    // row-vector form, the counterpart of the member operator above.
    friend koVec5 operator*(const koVec5& v, const koMat5& m);
    friend koVec5& operator*=(koVec5& v, const koMat5& m) { return v = v * m; }

    bool Compare(const koMat5& a) const;
    bool Compare(const koMat5& a, float epsilon) const;
    bool operator==(const koMat5& a) const { return Compare(a); }
    bool operator!=(const koMat5& a) const { return !Compare(a); }

    void Zero();
    void Identity();
    bool IsIdentity(float epsilon = MATRIX_EPSILON) const;
    bool IsSymmetric(float epsilon = MATRIX_EPSILON) const;
    bool IsDiagonal(float epsilon = MATRIX_EPSILON) const;

    // The vector type names its last two components s and t, so the diagonal runs through x, y, z,
    // s, t.
    float Trace() const { return mat[0].x + mat[1].y + mat[2].z + mat[3].s + mat[4].t; }
    float Determinant() const;
    koMat5 Transpose() const;
    koMat5& TransposeSelf();
    // Copies 25 floats before inverting. InverseSelf avoids the copy and also reports whether it
    // succeeded.
    koMat5 Inverse() const {
        koMat5 inv = *this;
        inv.InverseSelf();
        return inv;
    }
    bool InverseSelf();
    koMat5 InverseFast() const {
        koMat5 inv = *this;
        inv.InverseFastSelf();
        return inv;
    }
    bool InverseFastSelf();

    int GetDimension() const { return 25; }
    const float* ToFloatPtr() const { return mat[0].ToFloatPtr(); }
    float* ToFloatPtr() { return mat[0].ToFloatPtr(); }
    const char* ToString(int precision = 2) const;

private:
    koVec5 mat[5];
};

// Five rows of 20 bytes, 100 in total, so element [i][j] is at i * 5 + j in the flat view.
static_assert(sizeof(koMat5) == 20 * 5, "koMat5 layout");

extern const koMat5 mat5_zero;
extern const koMat5 mat5_identity;

//===========================================================================
// koMat6
//===========================================================================

class koMat6 {
public:
    koMat6() = default;
    constexpr koMat6(const koVec6& v0, const koVec6& v1, const koVec6& v2, const koVec6& v3, const koVec6& v4,
                     const koVec6& v5)
        : mat{v0, v1, v2, v3, v4, v5} {}
    // Four 3x3 blocks: top left, top right, bottom left, bottom right.
    koMat6(const koMat3& m0, const koMat3& m1, const koMat3& m2, const koMat3& m3);
    explicit koMat6(const float src[6][6]);

    const koVec6& operator[](int index) const { return mat[index]; }
    koVec6& operator[](int index) { return mat[index]; }

    koMat6 operator-() const;
    koMat6 operator*(float a) const;
    koVec6 operator*(const koVec6& v) const;
    koMat6 operator*(const koMat6& a) const;
    koMat6 operator+(const koMat6& a) const;
    koMat6 operator-(const koMat6& a) const;
    koMat6& operator*=(float a) { return *this = *this * a; }
    koMat6& operator*=(const koMat6& a) { return *this = *this * a; }
    koMat6& operator+=(const koMat6& a) { return *this = *this + a; }
    koMat6& operator-=(const koMat6& a) { return *this = *this - a; }

    friend koMat6 operator*(float a, const koMat6& m) { return m * a; }
    // Kept apart from the member operator because the operand order matters: the two agree for
    // every v only when the matrix is symmetric.
    friend koVec6 operator*(const koVec6& v, const koMat6& m);
    friend koVec6& operator*=(koVec6& v, const koMat6& m) { return v = v * m; }

    bool Compare(const koMat6& a) const;
    bool Compare(const koMat6& a, float epsilon) const;
    bool operator==(const koMat6& a) const { return Compare(a); }
    bool operator!=(const koMat6& a) const { return !Compare(a); }

    void Zero();
    void Identity();
    bool IsIdentity(float epsilon = MATRIX_EPSILON) const;
    bool IsSymmetric(float epsilon = MATRIX_EPSILON) const;
    bool IsDiagonal(float epsilon = MATRIX_EPSILON) const;

    // A 3x3 block: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
    koMat3 SubMat3(int n) const;
    // The diagonal crosses just the top left and bottom right blocks, so apart from rounding this
    // equals the traces of SubMat3(0) and SubMat3(3) added together.
    float Trace() const { return mat[0][0] + mat[1][1] + mat[2][2] + mat[3][3] + mat[4][4] + mat[5][5]; }
    float Determinant() const;
    koMat6 Transpose() const;
    koMat6& TransposeSelf();
    koMat6 Inverse() const {
        koMat6 inv = *this;
        inv.InverseSelf();
        return inv;
    }
    bool InverseSelf();
    koMat6 InverseFast() const {
        koMat6 inv = *this;
        inv.InverseFastSelf();
        return inv;
    }
    bool InverseFastSelf();

    int GetDimension() const { return 36; }
    // Element [i][j] is at i * 6 + j, so a 3x3 block is not contiguous: the rows of the bottom
    // left one start at 18, 24 and 30.
    const float* ToFloatPtr() const { return mat[0].ToFloatPtr(); }
    float* ToFloatPtr() { return mat[0].ToFloatPtr(); }
    const char* ToString(int precision = 2) const;

private:
    koVec6 mat[6];
};

// Six rows of 24 bytes, 144 in total; padding in koVec6 would break the flat view.
static_assert(sizeof(koMat6) == 24 * 6, "koMat6 layout");

extern const koMat6 mat6_zero;
extern const koMat6 mat6_identity;

#endif
