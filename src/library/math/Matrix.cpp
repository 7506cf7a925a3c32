/*
 * Implements the out-of-line arithmetic of the square matrix classes from 2x2 to 6x6, along with
 * conversions from 3x3 rotations to angles, quaternions and axis-angle form. The larger classes
 * are thin wrappers that pass their elements as one contiguous row-major float array to the shared
 * helpers in the unnamed namespace. Full inverses of 4x4 and up build a table of minors first and
 * then read cofactors out of it, while the fast ones invert two smaller blocks. An in-place
 * inverse returns false and leaves the matrix as it was when a determinant it divides by is too
 * close to zero, so callers must test the result.
 */
#include "library/math/Matrix.h"

#include <cmath>
#include <cstring>

#include "library/Str.h"
#include "library/math/Angles.h"
#include "library/math/Quat.h"
#include "library/math/Rotation.h"

// Shared constants that other code here copies from: Matrix_AxisRotation starts from
// mat3_identity, and the larger classes assign these in Zero and Identity. A const object at
// namespace scope has internal linkage unless an extern declaration is seen first, so other files
// can only link to them through such a declaration.
const koMat2 mat2_zero(koVec2(0, 0), koVec2(0, 0));
const koMat2 mat2_identity(koVec2(1, 0), koVec2(0, 1));
const koMat3 mat3_zero(koVec3(0, 0, 0), koVec3(0, 0, 0), koVec3(0, 0, 0));
const koMat3 mat3_identity(koVec3(1, 0, 0), koVec3(0, 1, 0), koVec3(0, 0, 1));
const koMat4 mat4_zero(koVec4(0, 0, 0, 0), koVec4(0, 0, 0, 0), koVec4(0, 0, 0, 0), koVec4(0, 0, 0, 0));
const koMat4 mat4_identity(koVec4(1, 0, 0, 0), koVec4(0, 1, 0, 0), koVec4(0, 0, 1, 0), koVec4(0, 0, 0, 1));
const koMat5 mat5_zero(koVec5(0, 0, 0, 0, 0), koVec5(0, 0, 0, 0, 0), koVec5(0, 0, 0, 0, 0), koVec5(0, 0, 0, 0, 0),
                       koVec5(0, 0, 0, 0, 0));
const koMat5 mat5_identity(koVec5(1, 0, 0, 0, 0), koVec5(0, 1, 0, 0, 0), koVec5(0, 0, 1, 0, 0),
                           koVec5(0, 0, 0, 1, 0), koVec5(0, 0, 0, 0, 1));
const koMat6 mat6_zero(koVec6(0, 0, 0, 0, 0, 0), koVec6(0, 0, 0, 0, 0, 0), koVec6(0, 0, 0, 0, 0, 0),
                       koVec6(0, 0, 0, 0, 0, 0), koVec6(0, 0, 0, 0, 0, 0), koVec6(0, 0, 0, 0, 0, 0));
const koMat6 mat6_identity(koVec6(1, 0, 0, 0, 0, 0), koVec6(0, 1, 0, 0, 0, 0), koVec6(0, 0, 1, 0, 0, 0),
                           koVec6(0, 0, 0, 1, 0, 0), koVec6(0, 0, 0, 0, 1, 0), koVec6(0, 0, 0, 0, 0, 1));

//===========================================================================
// Helpers over row-major float arrays
//===========================================================================

namespace {

bool Matrix_Singular(float det) {
    return std::fabs(static_cast<double>(det)) < MATRIX_INVERSE_EPSILON;
}

constexpr int Matrix_BitCount(unsigned mask) {
    int count = 0;
    for (; mask; mask >>= 1) {
        count += static_cast<int>(mask & 1u);
    }
    return count;
}

// The mask must not be zero, because the builtin has no defined result for it. Callers only pass
// row sets with at least two bits.
constexpr int Matrix_LowestBit(unsigned mask) {
    return __builtin_ctz(mask);
}

constexpr int Matrix_HighestBit(unsigned mask) {
    return 31 - __builtin_clz(mask);
}

// The bit masks of N elements in order of their bit count, and the row sets
// whose minors the determinant and the cofactors of an N x N matrix reach
// when every row set expands along its first (or last) row.
template <int N, bool LAST_ROW>
struct koMatrixMinorPlan {
    // The set of all N rows or columns, for example binary 1111 for N = 4.
    static constexpr unsigned ALL = (1u << N) - 1u;

    unsigned masks[1 << N] = {};
    // Masks with s bits occupy masks[firstMask[s]] up to but not including masks[firstMask[s +
    // 1]]. For N = 4 the entries are 0, 1, 5, 11, 15, 16, so the six two-bit masks sit at indices
    // 5 to 10. The extra last entry closes the range of the full mask.
    int firstMask[N + 2] = {};
    // Only the first numRowSets entries are meaningful, and they are ordered by size. For N = 4
    // with LAST_ROW there are eight: three pairs, four triples and the full set.
    unsigned rowSets[1 << N] = {};
    int rowSetSizes[1 << N] = {};
    int numRowSets = 0;

    // The plan and koMatrixMinors::Expand must remove the same row. If they disagreed, Expand
    // would read a minor that was never computed.
    static constexpr int ExpansionRow(unsigned rows) {
        return LAST_ROW ? Matrix_HighestBit(rows) : Matrix_LowestBit(rows);
    }

    constexpr koMatrixMinorPlan() {
        int k = 0;
        for (int size = 0; size <= N; size++) {
            firstMask[size] = k;
            for (unsigned m = 0; m <= ALL; m++) {
                if (Matrix_BitCount(m) == size) {
                    masks[k++] = m;
                }
            }
        }
        firstMask[N + 1] = k;

        bool needed[1 << N] = {};
        // Pass -1 follows the expansion of the full determinant. The other passes start from the
        // rows left when row j is struck out, which is what the cofactors of row j need.
        for (int j = -1; j < N; j++) {
            unsigned rows = j < 0 ? ALL : ALL & ~(1u << j);
            // Follows one expansion down to a pair of rows, which Expand evaluates directly. With
            // N = 4 and LAST_ROW, striking out row 0 gives 1110 and then 0110.
            while (Matrix_BitCount(rows) >= 2) {
                needed[rows] = true;
                rows &= ~(1u << ExpansionRow(rows));
            }
        }
        // Walking masks rather than plain numbers puts smaller row sets first, so the minors a
        // larger set depends on are filled before it.
        for (int i = 0; i <= static_cast<int>(ALL); i++) {
            if (needed[masks[i]]) {
                rowSetSizes[numRowSets] = Matrix_BitCount(masks[i]);
                rowSets[numRowSets++] = masks[i];
            }
        }
    }
};

// One table for each combination of N and LAST_ROW, worked out at compile time, so building the
// minors at run time only walks finished lists.
template <int N, bool LAST_ROW>
constexpr koMatrixMinorPlan<N, LAST_ROW> matrixMinorPlan{};

// Determinants of the square submatrices chosen by row and column bit masks,
// built bottom-up from 2x2 minors so that every cofactor of the inverse
// shares them.
template <int N, bool LAST_ROW>
class koMatrixMinors {
public:
    // Fills the table for each planned row set against every column set of the same size. The
    // order of plan.rowSets matters: Expand looks up minors one size smaller, and these must
    // already be stored. The source array is read only during construction.
    explicit koMatrixMinors(const float* m) : m(m) {
        const koMatrixMinorPlan<N, LAST_ROW>& plan = matrixMinorPlan<N, LAST_ROW>;
        for (int k = 0; k < plan.numRowSets; k++) {
            const unsigned rows = plan.rowSets[k];
            const int size = plan.rowSetSizes[k];
            for (int c = plan.firstMask[size]; c < plan.firstMask[size + 1]; c++) {
                const unsigned cols = plan.masks[c];
                value[rows][cols] = Expand(rows, cols, size);
            }
        }
    }

    float Determinant() const { return value[ALL][ALL]; }

    // The adjugate times 1/det in double; false (and dst untouched) when singular.
    bool Inverse(float* dst) const {
        const float det = Determinant();
        if (Matrix_Singular(det)) {
            return false;
        }
        const double invDet = 1.0 / static_cast<double>(det);
        float result[N * N];
        for (int i = 0; i < N; i++) {
            for (int j = 0; j < N; j++) {
                // Row j and column i are struck out, not row i and column j, which gives the
                // transposed cofactor matrix directly. Element (0, 1) of the inverse therefore
                // comes from the minor without row 1 and column 0.
                float cofactor = value[ALL & ~(1u << j)][ALL & ~(1u << i)];
                // Checkerboard sign of the cofactor, negative where i + j is odd.
                if ((i + j) & 1) {
                    cofactor = -cofactor;
                }
                result[i * N + j] = static_cast<float>(static_cast<double>(cofactor) * invDet);
            }
        }
        std::memcpy(dst, result, sizeof(result));
        return true;
    }

private:
    static constexpr unsigned ALL = (1u << N) - 1u;

    float At(int r, int c) const { return m[r * N + c]; }

    float Expand(unsigned rows, unsigned cols, int size) const {
        // Base case: with exactly two bits set, the lowest and highest bits are the two rows, and
        // likewise the two columns, so the minor is a plain 2x2 determinant.
        if (size == 2) {
            const int a = __builtin_ctz(rows);
            const int b = 31 - __builtin_clz(rows);
            const int i = __builtin_ctz(cols);
            const int j = 31 - __builtin_clz(cols);
            return At(a, i) * At(b, j) - At(a, j) * At(b, i);
        }
        const int r = koMatrixMinorPlan<N, LAST_ROW>::ExpansionRow(rows);
        // The sign follows the position inside the submatrix, not in the full matrix. Expanding
        // three rows along the last one gives local row 2 and signs + - +, while four rows give
        // local row 3 and signs - + - +.
        const int localRow = LAST_ROW ? size - 1 : 0;
        const unsigned subRows = rows & ~(1u << r);
        float det = 0.0f;
        int localCol = 0;
        for (int c = 0; c < N; c++) {
            if (!(cols & (1u << c))) {
                continue;
            }
            const float term = At(r, c) * value[subRows][cols & ~(1u << c)];
            const bool negative = ((localRow + localCol) & 1) != 0;
            if (localCol == 0) {
                det = negative ? -term : term;
            } else {
                det = negative ? det - term : det + term;
            }
            // Advances only for columns that belong to the set. For columns 0, 2 and 3 the local
            // positions are 0, 1 and 2, which keeps the signs alternating across the gap.
            localCol++;
        }
        return det;
    }

    // Borrowed pointer to N * N floats; it is not freed here and has to stay valid while the
    // constructor runs.
    const float* m;
    // Indexed by row mask and then column mask. Only entries whose row set is in the plan and
    // whose column set has the same size are written; the rest stay uninitialised and must not be
    // read. For N = 6 this is 64 x 64 floats, 16 KB, inside the object.
    float value[1 << N][1 << N];
};

// dst (n x p) = a (n x m) * b (m x p), summed in order in single precision.
void Matrix_Multiply(float* dst, const float* a, const float* b, int n, int m, int p) {
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < p; j++) {
            float sum = a[i * m] * b[j];
            for (int k = 1; k < m; k++) {
                sum += a[i * m + k] * b[k * p + j];
            }
            dst[i * p + j] = sum;
        }
    }
}

// Inverse of a 2x2 or 3x3 block by its adjugate with a single-precision reciprocal.
bool Matrix_InvertBlock(float* inv, const float* a, int k) {
    if (k == 2) {
        const float det = a[0] * a[3] - a[1] * a[2];
        if (Matrix_Singular(det)) {
            return false;
        }
        const float r = 1.0f / det;
        inv[0] = a[3] * r;
        inv[1] = -a[1] * r;
        inv[2] = -a[2] * r;
        inv[3] = a[0] * r;
        return true;
    }
    const float c00 = a[4] * a[8] - a[5] * a[7];
    const float c10 = a[5] * a[6] - a[8] * a[3];
    const float c20 = a[7] * a[3] - a[4] * a[6];
    // The three cofactors already computed are the ones belonging to row 0, so the determinant
    // costs only three more products.
    const float det = c00 * a[0] + c10 * a[1] + c20 * a[2];
    if (Matrix_Singular(det)) {
        return false;
    }
    const float r = 1.0f / det;
    inv[0] = c00 * r;
    inv[1] = (a[7] * a[2] - a[8] * a[1]) * r;
    inv[2] = (a[5] * a[1] - a[4] * a[2]) * r;
    inv[3] = c10 * r;
    inv[4] = (a[8] * a[0] - a[6] * a[2]) * r;
    inv[5] = (a[2] * a[3] - a[5] * a[0]) * r;
    inv[6] = c20 * r;
    inv[7] = (a[6] * a[1] - a[7] * a[0]) * r;
    inv[8] = (a[4] * a[0] - a[3] * a[1]) * r;
    return true;
}

// Block inversion through the Schur complement; the leading K x K block must
// be invertible. Nothing is written before both block inverses succeed.
template <int N, int K>
bool Matrix_InverseFast(float* m) {
    // K and L must both be 2 or 3, the only sizes Matrix_InvertBlock handles. The splits in use
    // are 2+2, 3+2 and 3+3.
    constexpr int L = N - K;
    // The matrix is cut into A (top left), B (top right), C (bottom left) and D (bottom right).
    // Working on copies allows the result to overwrite m at the end.
    float A[K * K], B[K * L], C[L * K], D[L * L];
    for (int i = 0; i < K; i++) {
        for (int j = 0; j < K; j++) A[i * K + j] = m[i * N + j];
        for (int j = 0; j < L; j++) B[i * L + j] = m[i * N + K + j];
    }
    for (int i = 0; i < L; i++) {
        for (int j = 0; j < K; j++) C[i * K + j] = m[(K + i) * N + j];
        for (int j = 0; j < L; j++) D[i * L + j] = m[(K + i) * N + K + j];
    }

    float Ainv[K * K];
    if (!Matrix_InvertBlock(Ainv, A, K)) {
        return false;
    }
    float P[K * L];
    Matrix_Multiply(P, Ainv, B, K, K, L);
    float S[L * L];
    Matrix_Multiply(S, C, P, L, K, L);
    // S becomes C * Ainv * B - D, the Schur complement with its sign flipped. The flip carries
    // through to Sinv, so the off-diagonal blocks below need no negation, PC is subtracted from
    // Ainv, and the bottom right block is -Sinv.
    for (int i = 0; i < L * L; i++) {
        S[i] -= D[i];
    }
    float Sinv[L * L];
    if (!Matrix_InvertBlock(Sinv, S, L)) {
        return false;
    }
    // Q = C * Ainv. The new bottom left block is Sinv * Q, the top right is P * Sinv, and the top
    // left is Ainv - P * Sinv * Q.
    float Q[L * K];
    Matrix_Multiply(Q, C, Ainv, L, K, K);

    float newC[L * K], PC[K * K], newB[K * L];
    Matrix_Multiply(newC, Sinv, Q, L, L, K);
    Matrix_Multiply(PC, P, newC, K, L, K);
    Matrix_Multiply(newB, P, Sinv, K, L, L);

    for (int i = 0; i < K; i++) {
        for (int j = 0; j < K; j++) m[i * N + j] = Ainv[i * K + j] - PC[i * K + j];
        for (int j = 0; j < L; j++) m[i * N + K + j] = newB[i * L + j];
    }
    for (int i = 0; i < L; i++) {
        for (int j = 0; j < K; j++) m[(K + i) * N + j] = newC[i * K + j];
        for (int j = 0; j < L; j++) m[(K + i) * N + K + j] = -Sinv[i * L + j];
    }
    return true;
}

template <int N>
void Matrix_TransposeSelf(float* m) {
    for (int i = 0; i < N; i++) {
        // Starting above the diagonal swaps each pair once; a full loop would swap everything back
        // again.
        for (int j = i + 1; j < N; j++) {
            const float t = m[i * N + j];
            m[i * N + j] = m[j * N + i];
            m[j * N + i] = t;
        }
    }
}

// The tolerance applies to each element separately, and a difference of exactly epsilon still
// passes. The symmetric, diagonal and epsilon compare helpers treat their limit the same way.
bool Matrix_IsIdentity(const float* m, int n, float epsilon) {
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            if (std::fabs(m[i * n + j] - (i == j ? 1.0f : 0.0f)) > epsilon) {
                return false;
            }
        }
    }
    return true;
}

bool Matrix_IsSymmetric(const float* m, int n, float epsilon) {
    // Compares each element below the diagonal with its mirror above it, so the diagonal itself
    // needs no test.
    for (int i = 1; i < n; i++) {
        for (int j = 0; j < i; j++) {
            if (std::fabs(m[i * n + j] - m[j * n + i]) > epsilon) {
                return false;
            }
        }
    }
    return true;
}

bool Matrix_IsDiagonal(const float* m, int n, float epsilon) {
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            if (i != j && std::fabs(m[i * n + j]) > epsilon) {
                return false;
            }
        }
    }
    return true;
}

// Exact comparison by float rules: 0.0 equals -0.0, and a NaN makes the matrices unequal even when
// both hold it.
bool Matrix_Compare(const float* a, const float* b, int count) {
    for (int i = 0; i < count; i++) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

bool Matrix_Compare(const float* a, const float* b, int count, float epsilon) {
    for (int i = 0; i < count; i++) {
        if (std::fabs(a[i] - b[i]) > epsilon) {
            return false;
        }
    }
    return true;
}

}  // namespace

//===========================================================================
// koMat2
//===========================================================================

bool koMat2::IsIdentity(float epsilon) const {
    return Matrix_IsIdentity(ToFloatPtr(), 2, epsilon);
}

bool koMat2::InverseSelf() {
    const float det = mat[0].x * mat[1].y - mat[0].y * mat[1].x;
    if (Matrix_Singular(det)) {
        return false;
    }
    const double invDet = 1.0 / static_cast<double>(det);
    // All four elements are saved first because the writes below overwrite them. For rows (4, 7)
    // and (2, 6) the determinant is 10 and the result is (0.6, -0.7) and (-0.2, 0.4).
    const float a = mat[0].x, b = mat[0].y, c = mat[1].x, d = mat[1].y;
    mat[0].x = static_cast<float>(static_cast<double>(d) * invDet);
    mat[0].y = static_cast<float>(static_cast<double>(-b) * invDet);
    mat[1].x = static_cast<float>(static_cast<double>(-c) * invDet);
    mat[1].y = static_cast<float>(static_cast<double>(a) * invDet);
    return true;
}

// At this size the direct formula is already short, so the fast and the full inverse give
// identical results.
bool koMat2::InverseFastSelf() {
    return InverseSelf();
}

const char* koMat2::ToString(int precision) const {
    return koStr::FloatArrayToString(ToFloatPtr(), 4, precision);
}

//===========================================================================
// koMat3
//===========================================================================

bool koMat3::IsIdentity(float epsilon) const {
    return Matrix_IsIdentity(ToFloatPtr(), 3, epsilon);
}

bool koMat3::IsSymmetric(float epsilon) const {
    return Matrix_IsSymmetric(ToFloatPtr(), 3, epsilon);
}

bool koMat3::IsDiagonal(float epsilon) const {
    return Matrix_IsDiagonal(ToFloatPtr(), 3, epsilon);
}

// Multiplies the transpose of this matrix by a without building the transpose: column i of this is
// combined with column j of a. When this matrix is orthonormal, that equals multiplying by its
// inverse.
koMat3 koMat3::TransposeMultiply(const koMat3& a) const {
    koMat3 dst;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            dst[i][j] = mat[0][i] * a[0][j] + mat[1][i] * a[1][j] + mat[2][i] * a[2][j];
        }
    }
    return dst;
}

koMat3 koMat3::OrthoNormalize() const {
    koMat3 ortho = *this;
    ortho.OrthoNormalizeSelf();
    return ortho;
}

// Row 0 keeps its direction, row 1 is only bent to be perpendicular to it, and the old row 2 is
// ignored. Row 2 has to be computed before row 1, because it needs the original row 1. The result
// is right-handed whatever the input was; rows 0 and 1 must be nonzero and not parallel.
koMat3& koMat3::OrthoNormalizeSelf() {
    mat[0].Normalize();
    mat[2].Cross(mat[0], mat[1]);
    mat[2].Normalize();
    mat[1].Cross(mat[2], mat[0]);
    mat[1].Normalize();
    return *this;
}

float koMat3::Determinant() const {
    const koVec3* m = mat;
    return (m[2][2] * m[1][1] - m[1][2] * m[2][1]) * m[0][0] - (m[2][2] * m[1][0] - m[1][2] * m[2][0]) * m[0][1] +
           (m[2][1] * m[1][0] - m[2][0] * m[1][1]) * m[0][2];
}

bool koMat3::InverseSelf() {
    koVec3* m = mat;
    // Each cRC is the value for row R, column C of the inverse before scaling, so the
    // transposition is already in the names. All nine are computed before the first Set, which
    // would otherwise destroy elements still needed.
    const float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const float c10 = m[1][2] * m[2][0] - m[2][2] * m[1][0];
    const float c20 = m[2][1] * m[1][0] - m[1][1] * m[2][0];
    const float det = c00 * m[0][0] + c10 * m[0][1] + c20 * m[0][2];
    if (Matrix_Singular(det)) {
        return false;
    }
    const double r = 1.0 / static_cast<double>(det);
    const float c01 = m[2][1] * m[0][2] - m[2][2] * m[0][1];
    const float c02 = m[1][2] * m[0][1] - m[1][1] * m[0][2];
    const float c11 = m[2][2] * m[0][0] - m[2][0] * m[0][2];
    const float c12 = m[0][2] * m[1][0] - m[1][2] * m[0][0];
    const float c21 = m[2][0] * m[0][1] - m[2][1] * m[0][0];
    const float c22 = m[1][1] * m[0][0] - m[1][0] * m[0][1];
    auto scaled = [r](float c) { return static_cast<float>(static_cast<double>(c) * r); };
    m[0].Set(scaled(c00), scaled(c01), scaled(c02));
    m[1].Set(scaled(c10), scaled(c11), scaled(c12));
    m[2].Set(scaled(c20), scaled(c21), scaled(c22));
    return true;
}

bool koMat3::InverseFastSelf() {
    return InverseSelf();
}

koMat4 koMat3::ToMat4() const {
    return koMat4(*this, koVec3(0.0f, 0.0f, 0.0f));
}

const char* koMat3::ToString(int precision) const {
    return koStr::FloatArrayToString(ToFloatPtr(), 9, precision);
}

//---------------------------------------------------------------------------
// Rotation conversions
//---------------------------------------------------------------------------

koAngles koMat3::ToAngles() const {
    float s = mat[0][2];
    // Rounding can push the element slightly past 1, where asin would return NaN.
    if (s > 1.0f) {
        s = 1.0f;
    } else if (s < -1.0f) {
        s = -1.0f;
    }
    const float theta = std::asin(s);
    float pitch, yaw, roll;
    // Near a pitch of 90 degrees either way, the elements used for yaw and roll here all shrink
    // toward zero and atan2 would return mostly noise.
    if (std::cos(theta) > 8192.0f * koMath::FLOAT_EPSILON) {
        pitch = -theta;
        yaw = std::atan2(mat[0][1], mat[0][0]);
        roll = std::atan2(mat[1][2], mat[2][2]);
    } else {
        // Looking straight up or down: yaw and roll turn about the same axis.
        pitch = -theta;
        yaw = -std::atan2(mat[1][0], mat[1][1]);
        roll = 0.0f;
    }
    return koAngles(pitch * koMath::M_RAD2DEG, yaw * koMath::M_RAD2DEG, roll * koMath::M_RAD2DEG);
}

koQuat koMat3::ToQuat() const {
    static const int next[3] = {1, 2, 0};
    const float trace = mat[0][0] + mat[1][1] + mat[2][2];
    if (trace > 0.0f) {
        // For a rotation matrix t equals 4 * w * w, so t * s is w and s is 1 / (4 * w). The
        // identity has trace 3, giving t = 4, s = 0.25 and w = 1.
        const float t = trace + 1.0f;
        const float s = koMath::InvSqrt(t) * 0.5f;
        return koQuat((mat[2][1] - mat[1][2]) * s, (mat[0][2] - mat[2][0]) * s, (mat[1][0] - mat[0][1]) * s, t * s);
    }
    // Largest diagonal element first keeps t at 1 or more near 180 degrees.
    int i = 0;
    if (mat[1][1] > mat[0][0]) {
        i = 1;
    }
    if (mat[2][2] > mat[i][i]) {
        i = 2;
    }
    // Taking j and k in cyclic order after i keeps the signs of the differences the same for all
    // three choices. A half turn about x has diagonal (1, -1, -1): i is 0, t is 4, s is 0.25, and
    // the result is x = 1 with w = 0.
    const int j = next[i];
    const int k = next[j];
    const float t = (mat[i][i] - (mat[j][j] + mat[k][k])) + 1.0f;
    const float s = koMath::InvSqrt(t) * 0.5f;
    koQuat q;
    q[i] = t * s;
    // The chosen component q[i] comes out positive, so w takes whatever sign is left and can be
    // negative. ToCQuat and ToRotation both have to cope with that.
    q.w = (mat[k][j] - mat[j][k]) * s;
    q[j] = (mat[i][j] + mat[j][i]) * s;
    q[k] = (mat[i][k] + mat[k][i]) * s;
    return q;
}

// Only x, y and z are passed on, so the sign of w would be lost. A quaternion and its negation
// describe the same rotation, so flipping all components makes the dropped w nonnegative.
koCQuat koMat3::ToCQuat() const {
    const koQuat q = ToQuat();
    if (q.w < 0.0f) {
        return koCQuat(-q.x, -q.y, -q.z);
    }
    return koCQuat(q.x, q.y, q.z);
}

koRotation koMat3::ToRotation() const {
    const koQuat q = ToQuat();
    koRotation r;
    r.origin.Zero();
    r.vec.Set(q.x, q.y, q.z);
    // With no turn the axis is undefined, so z is used with angle 0. This test and the one for -1
    // below also keep acos within its domain when w has drifted through rounding.
    if (q.w >= 1.0f) {
        r.vec.Set(0.0f, 0.0f, 1.0f);
        r.angle = 0.0f;
    } else {
        const float angle = q.w <= -1.0f ? koMath::PI : std::acos(q.w);
        if (std::fabs(angle) < 1e-10f) {
            r.vec.Set(0.0f, 0.0f, 1.0f);
            r.angle = 0.0f;
        } else {
            const float lengthSqr = r.vec.x * r.vec.x + r.vec.y * r.vec.y + r.vec.z * r.vec.z;
            if (lengthSqr != 0.0f) {
                r.vec *= koMath::InvSqrt(lengthSqr);
            }
            // Has to follow the normalisation, since it works on a unit vector.
            r.vec.SnapAxialNormal();
            // acos(w) is half the turn.
            r.angle = angle * (koMath::M_RAD2DEG + koMath::M_RAD2DEG);
        }
    }
    // Stores the source matrix with the rotation and marks it as valid, so it must match the vec
    // and angle set above.
    r.axis = *this;
    r.axisCached = true;
    return r;
}

// The axis scaled by the turn in radians, with no time step involved. A half turn about x gives
// (pi, 0, 0), and the identity gives a zero vector because its angle is 0.
koVec3 koMat3::ToAngularVelocity() const {
    const koRotation r = ToRotation();
    return r.GetVec() * (r.GetAngle() * koMath::M_DEG2RAD);
}

// Builds a matrix meant for row vectors: axis 2 with 90 degrees turns row 0 into (0, 1, 0).
// Positive angles about axes 0, 1 and 2 read back from ToAngles as positive roll, pitch and yaw.
// Any other axis yields the identity.
static koMat3 Matrix_AxisRotation(int axis, float degrees) {
    const float a = degrees * koMath::M_DEG2RAD;
    const float s = std::sin(a);
    const float c = std::cos(a);
    koMat3 r = mat3_identity;
    switch (axis) {
        case 0:
            r[1].Set(0.0f, c, s);
            r[2].Set(0.0f, -s, c);
            break;
        case 1:
            r[0].Set(c, 0.0f, -s);
            r[2].Set(s, 0.0f, c);
            break;
        case 2:
            r[0].Set(c, s, 0.0f);
            r[1].Set(-s, c, 0.0f);
            break;
        default:
            break;
    }
    return r;
}

// Multiplying on the right turns each row as a vector, so the rotation is about the fixed outer
// axes. An axis outside 0 to 2 changes nothing.
void koMat3::RotateAbsolute(int axis, float degrees) {
    if (axis < 0 || axis > 2) {
        return;
    }
    *this = *this * Matrix_AxisRotation(axis, degrees);
}

// Multiplying on the left mixes the rows with one another, so the rotation is about the matrix's
// own axes. The only difference from RotateAbsolute is this order.
void koMat3::RotateRelative(int axis, float degrees) {
    if (axis < 0 || axis > 2) {
        return;
    }
    *this = Matrix_AxisRotation(axis, degrees) * *this;
}

// Rotates about a fixed outer axis given by rotVec, which must have unit length for the matrices
// below to be pure rotations.
void koMat3::RotateArbitrary(const koVec3& rotVec, float degrees) {
    const float x = rotVec.x, y = rotVec.y, z = rotVec.z;
    for (int axis = 0; axis < 3; axis++) {
        bool axial = true;
        for (int other = 0; other < 3; other++) {
            if (other != axis && rotVec[other] != 0.0f) {
                axial = false;
            }
        }
        // Exact coordinate axes go to RotateAbsolute; turning about a negative axis is the same as
        // turning the other way about the positive one. This also catches the unit x axis, for
        // which d below would be 0 and the divisions by it would fail.
        if (axial && std::fabs(rotVec[axis]) == 1.0f) {
            RotateAbsolute(axis, rotVec[axis] > 0.0f ? degrees : -degrees);
            return;
        }
    }

    const float d = koMath::Sqrt(y * y + z * z);
    // As row-vector products, rx carries rotVec into the xz plane as (x, 0, d), and ry then
    // carries that to (0, 0, 1). For (0.6, 0, 0.8), d is 0.8, rx is the identity, and ry gives z =
    // 0.36 + 0.64 = 1.
    const koMat3 rx(1.0f, 0.0f, 0.0f, 0.0f, z / d, y / d, 0.0f, -y / d, z / d);
    const koMat3 ry(d, 0.0f, x, 0.0f, 1.0f, 0.0f, -x, 0.0f, d);
    koMat3 rxInv = rx;
    rxInv.InverseSelf();
    koMat3 ryInv = ry;
    ryInv.InverseSelf();
    // With rotVec lying on z, the turn is a plain z rotation. Afterwards the two alignments are
    // undone in reverse order, which puts rotVec back where it was.
    const koMat3 rz = Matrix_AxisRotation(2, degrees);
    *this = *this * (rx * ry * rz * ryInv * rxInv);
}

//---------------------------------------------------------------------------
// Inertia tensors
//---------------------------------------------------------------------------

koMat3 koMat3::InertiaTranslate(float mass, const koVec3& centerOfMass, const koVec3& translation) const {
    koMat3 m = *this;
    m.InertiaTranslateSelf(mass, centerOfMass, translation);
    return m;
}

koMat3& koMat3::InertiaTranslateSelf(float mass, const koVec3& centerOfMass, const koVec3& translation) {
    const koVec3& c = centerOfMass;
    const koVec3 n = centerOfMass + translation;
    // Symmetric correction built from the centre before (c) and after (n) the translation. With a
    // zero translation the two are equal and the tensor stays unchanged.
    koMat3 t;
    t[0][0] = (c.y * c.y + c.z * c.z) - (n.y * n.y + n.z * n.z);
    t[1][1] = (c.x * c.x + c.z * c.z) - (n.x * n.x + n.z * n.z);
    t[2][2] = (c.x * c.x + c.y * c.y) - (n.x * n.x + n.y * n.y);
    t[0][1] = t[1][0] = n.x * n.y - c.x * c.y;
    t[0][2] = t[2][0] = n.x * n.z - c.x * c.z;
    t[1][2] = t[2][1] = n.y * n.z - c.y * c.z;
    *this += t * mass;
    return *this;
}

// For a rotation whose rows are the local axes, this re-expresses a tensor given in local axes in
// the outer ones. The transpose stands in for the inverse, so rotation must be orthonormal.
koMat3 koMat3::InertiaRotate(const koMat3& rotation) const {
    return rotation.Transpose() * *this * rotation;
}

koMat3& koMat3::InertiaRotateSelf(const koMat3& rotation) {
    *this = InertiaRotate(rotation);
    return *this;
}

//===========================================================================
// koMat4
//===========================================================================

koMat4::koMat4(const koMat3& rotation, const koVec3& translation) {
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            // The rotation is transposed because koMat3 keeps its axes in rows, while koMat4
            // multiplies column vectors. Rotation row 0 becomes column 0 here, and the translation
            // fills the last column.
            mat[i][j] = rotation[j][i];
        }
        mat[i][3] = translation[i];
    }
    mat[3].Set(0.0f, 0.0f, 0.0f, 1.0f);
}

koMat4::koMat4(const float src[4][4]) {
    // Copies row by row and relies on the vector type holding nothing but its floats, as the
    // ToFloatPtr helpers do too.
    std::memcpy(mat, src, sizeof(mat));
}

koVec3 koMat4::operator*(const koVec3& v) const {
    // Homogeneous weight of the result, taking the input's fourth component as 1. With a last row
    // of (0, 0, 0, 1) it is 1 and the division is skipped; a weight of 0 has no finite point, so
    // the undivided values are returned.
    const float s = mat[3].x * v.x + mat[3].y * v.y + mat[3].z * v.z + mat[3].w;
    koVec3 r;
    for (int i = 0; i < 3; i++) {
        r[i] = mat[i].x * v.x + mat[i].y * v.y + mat[i].z * v.z + mat[i].w;
    }
    if (s == 0.0f || s == 1.0f) {
        return r;
    }
    return r * (1.0f / s);
}

koMat4 koMat4::operator*(const koMat4& a) const {
    koMat4 dst;
    Matrix_Multiply(dst.ToFloatPtr(), ToFloatPtr(), a.ToFloatPtr(), 4, 4, 4);
    return dst;
}

bool koMat4::Compare(const koMat4& a) const {
    return Matrix_Compare(ToFloatPtr(), a.ToFloatPtr(), 16);
}

bool koMat4::Compare(const koMat4& a, float epsilon) const {
    return Matrix_Compare(ToFloatPtr(), a.ToFloatPtr(), 16, epsilon);
}

void koMat4::Identity() {
    *this = mat4_identity;
}

bool koMat4::IsIdentity(float epsilon) const {
    return Matrix_IsIdentity(ToFloatPtr(), 4, epsilon);
}

bool koMat4::IsSymmetric(float epsilon) const {
    return Matrix_IsSymmetric(ToFloatPtr(), 4, epsilon);
}

bool koMat4::IsDiagonal(float epsilon) const {
    return Matrix_IsDiagonal(ToFloatPtr(), 4, epsilon);
}

// Builds the whole table of minors, including those only the inverse reads, so a caller wanting
// both should not call this just to test for singularity: InverseSelf makes that check itself.
float koMat4::Determinant() const {
    koMatrixMinors<4, true> minors(ToFloatPtr());
    return minors.Determinant();
}

koMat4 koMat4::Transpose() const {
    koMat4 t = *this;
    return t.TransposeSelf();
}

koMat4& koMat4::TransposeSelf() {
    Matrix_TransposeSelf<4>(ToFloatPtr());
    return *this;
}

bool koMat4::InverseSelf() {
    koMatrixMinors<4, true> minors(ToFloatPtr());
    // Source and destination are the same storage, which works because the minors are complete
    // before anything is written.
    return minors.Inverse(ToFloatPtr());
}

// Splits into 2x2 blocks and needs the top left one to be invertible. A matrix can have a nonzero
// determinant and still fail here, for example one that swaps the first two rows with the last
// two, whereas InverseSelf handles it.
bool koMat4::InverseFastSelf() {
    return Matrix_InverseFast<4, 2>(ToFloatPtr());
}

const char* koMat4::ToString(int precision) const {
    return koStr::FloatArrayToString(ToFloatPtr(), 16, precision);
}

//===========================================================================
// koMat5
//===========================================================================

koMat5::koMat5(const float src[5][5]) {
    std::memcpy(mat, src, sizeof(mat));
}

koMat5 koMat5::operator-() const {
    return *this * -1.0f;
}

koMat5 koMat5::operator*(float a) const {
    koMat5 dst;
    for (int i = 0; i < 25; i++) dst.ToFloatPtr()[i] = ToFloatPtr()[i] * a;
    return dst;
}

koVec5 koMat5::operator*(const koVec5& v) const {
    koVec5 r;
    Matrix_Multiply(r.ToFloatPtr(), ToFloatPtr(), v.ToFloatPtr(), 5, 5, 1);
    return r;
}

// Treats v as a row vector, so it gives the same result as multiplying the transposed matrix by v
// as a column.
koVec5 operator*(const koVec5& v, const koMat5& m) {
    koVec5 r;
    Matrix_Multiply(r.ToFloatPtr(), v.ToFloatPtr(), m.ToFloatPtr(), 1, 5, 5);
    return r;
}

koMat5 koMat5::operator*(const koMat5& a) const {
    koMat5 dst;
    Matrix_Multiply(dst.ToFloatPtr(), ToFloatPtr(), a.ToFloatPtr(), 5, 5, 5);
    return dst;
}

koMat5 koMat5::operator+(const koMat5& a) const {
    koMat5 dst;
    for (int i = 0; i < 25; i++) dst.ToFloatPtr()[i] = ToFloatPtr()[i] + a.ToFloatPtr()[i];
    return dst;
}

koMat5 koMat5::operator-(const koMat5& a) const {
    koMat5 dst;
    for (int i = 0; i < 25; i++) dst.ToFloatPtr()[i] = ToFloatPtr()[i] - a.ToFloatPtr()[i];
    return dst;
}

bool koMat5::Compare(const koMat5& a) const {
    return Matrix_Compare(ToFloatPtr(), a.ToFloatPtr(), 25);
}

bool koMat5::Compare(const koMat5& a, float epsilon) const {
    return Matrix_Compare(ToFloatPtr(), a.ToFloatPtr(), 25, epsilon);
}

void koMat5::Zero() {
    *this = mat5_zero;
}

void koMat5::Identity() {
    *this = mat5_identity;
}

bool koMat5::IsIdentity(float epsilon) const {
    return Matrix_IsIdentity(ToFloatPtr(), 5, epsilon);
}

bool koMat5::IsSymmetric(float epsilon) const {
    return Matrix_IsSymmetric(ToFloatPtr(), 5, epsilon);
}

bool koMat5::IsDiagonal(float epsilon) const {
    return Matrix_IsDiagonal(ToFloatPtr(), 5, epsilon);
}

float koMat5::Determinant() const {
    koMatrixMinors<5, false> minors(ToFloatPtr());
    return minors.Determinant();
}

koMat5 koMat5::Transpose() const {
    koMat5 t = *this;
    return t.TransposeSelf();
}

koMat5& koMat5::TransposeSelf() {
    Matrix_TransposeSelf<5>(ToFloatPtr());
    return *this;
}

bool koMat5::InverseSelf() {
    koMatrixMinors<5, false> minors(ToFloatPtr());
    return minors.Inverse(ToFloatPtr());
}

// Uses a leading 3x3 block and a trailing 2x2 one, so the result depends on the 3x3 corner being
// invertible.
bool koMat5::InverseFastSelf() {
    return Matrix_InverseFast<5, 3>(ToFloatPtr());
}

const char* koMat5::ToString(int precision) const {
    return koStr::FloatArrayToString(ToFloatPtr(), 25, precision);
}

//===========================================================================
// koMat6
//===========================================================================

koMat6::koMat6(const koMat3& m0, const koMat3& m1, const koMat3& m2, const koMat3& m3) {
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            mat[i][j] = m0[i][j];
            mat[i][j + 3] = m1[i][j];
            mat[i + 3][j] = m2[i][j];
            mat[i + 3][j + 3] = m3[i][j];
        }
    }
}

koMat6::koMat6(const float src[6][6]) {
    std::memcpy(mat, src, sizeof(mat));
}

koMat6 koMat6::operator-() const {
    return *this * -1.0f;
}

koMat6 koMat6::operator*(float a) const {
    koMat6 dst;
    for (int i = 0; i < 36; i++) dst.ToFloatPtr()[i] = ToFloatPtr()[i] * a;
    return dst;
}

koVec6 koMat6::operator*(const koVec6& v) const {
    koVec6 r;
    Matrix_Multiply(r.ToFloatPtr(), ToFloatPtr(), v.ToFloatPtr(), 6, 6, 1);
    return r;
}

koVec6 operator*(const koVec6& v, const koMat6& m) {
    koVec6 r;
    Matrix_Multiply(r.ToFloatPtr(), v.ToFloatPtr(), m.ToFloatPtr(), 1, 6, 6);
    return r;
}

koMat6 koMat6::operator*(const koMat6& a) const {
    koMat6 dst;
    Matrix_Multiply(dst.ToFloatPtr(), ToFloatPtr(), a.ToFloatPtr(), 6, 6, 6);
    return dst;
}

koMat6 koMat6::operator+(const koMat6& a) const {
    koMat6 dst;
    for (int i = 0; i < 36; i++) dst.ToFloatPtr()[i] = ToFloatPtr()[i] + a.ToFloatPtr()[i];
    return dst;
}

koMat6 koMat6::operator-(const koMat6& a) const {
    koMat6 dst;
    for (int i = 0; i < 36; i++) dst.ToFloatPtr()[i] = ToFloatPtr()[i] - a.ToFloatPtr()[i];
    return dst;
}

bool koMat6::Compare(const koMat6& a) const {
    return Matrix_Compare(ToFloatPtr(), a.ToFloatPtr(), 36);
}

bool koMat6::Compare(const koMat6& a, float epsilon) const {
    return Matrix_Compare(ToFloatPtr(), a.ToFloatPtr(), 36, epsilon);
}

void koMat6::Zero() {
    *this = mat6_zero;
}

void koMat6::Identity() {
    *this = mat6_identity;
}

bool koMat6::IsIdentity(float epsilon) const {
    return Matrix_IsIdentity(ToFloatPtr(), 6, epsilon);
}

bool koMat6::IsSymmetric(float epsilon) const {
    return Matrix_IsSymmetric(ToFloatPtr(), 6, epsilon);
}

bool koMat6::IsDiagonal(float epsilon) const {
    return Matrix_IsDiagonal(ToFloatPtr(), 6, epsilon);
}

// n must be 0 to 3, counted row by row. For n = 2 the block starts at row 3, column 0, which is
// the m2 block of the four-matrix constructor.
koMat3 koMat6::SubMat3(int n) const {
    const int r = (n / 2) * 3;
    const int c = (n % 2) * 3;
    return koMat3(mat[r][c], mat[r][c + 1], mat[r][c + 2], mat[r + 1][c], mat[r + 1][c + 1], mat[r + 1][c + 2],
                  mat[r + 2][c], mat[r + 2][c + 1], mat[r + 2][c + 2]);
}

float koMat6::Determinant() const {
    koMatrixMinors<6, false> minors(ToFloatPtr());
    return minors.Determinant();
}

koMat6 koMat6::Transpose() const {
    koMat6 t = *this;
    return t.TransposeSelf();
}

koMat6& koMat6::TransposeSelf() {
    Matrix_TransposeSelf<6>(ToFloatPtr());
    return *this;
}

bool koMat6::InverseSelf() {
    koMatrixMinors<6, false> minors(ToFloatPtr());
    return minors.Inverse(ToFloatPtr());
}

// Both blocks are 3x3. A singular top left block makes this fail even when InverseSelf would
// succeed.
bool koMat6::InverseFastSelf() {
    return Matrix_InverseFast<6, 3>(ToFloatPtr());
}

const char* koMat6::ToString(int precision) const {
    return koStr::FloatArrayToString(ToFloatPtr(), 36, precision);
}
