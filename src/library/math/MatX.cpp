/*
 * Implements the basic part of a run-time sized float matrix: storage, element-wise arithmetic,
 * products, property tests, inverses and tri-diagonal solving. Operators that return a matrix
 * build it in temporary storage through SetTempSize, and the caller usually assigns it to a
 * lasting matrix, which copies the floats and rewinds the shared pool index. SetSize, ChangeSize,
 * SetData and SetTempSize decide who owns the floats, and ReleaseStorage reads that decision back
 * from the address and allocSize. Matrix products go to SIMDProcessor, while the generic
 * determinant and inverse factor a scratch copy with LU. The pool and its bookkeeping are static
 * and shared between matrices, with no locking here.
 */
#include "library/math/MatX.h"

#include <cstring>

#include "library/Heap.h"
#include "library/Str.h"
#include "library/math/MatX_Local.h"
#include "library/math/Matrix.h"
#include "library/math/Random.h"
#include "library/simd/Simd.h"

alignas(16) float koMatX::tempPtr[koMatX::TEMP_FLOATS];
int koMatX::tempIndex = 0;

namespace {
// Bookkeeping for the blocks handed out of tempPtr, shared by Dense_TakeTemp and
// Dense_ReleaseTemp. Assignment rewinds tempIndex but leaves this array alone, so both functions
// must be given the same one.
uint16_t matTempLive[DENSE_TEMP_GROUPS];

// The size is in floats, not bytes. A block from here goes back through Mem_Free16, which
// ReleaseStorage does for owned storage outside the pool.
float* MatX_AllocOwned(int alloc) {
    return static_cast<float*>(Mem_Alloc16(alloc * static_cast<int>(sizeof(float)), TAG_MATH_DENSE));
}

// Inverts the n x n storage in place through the fixed-size type of that size.
template <typename M>
bool MatX_FixedInverse(float* storage) {
    // The work happens in a local M, so a failed inverse leaves storage as it was. sizeof(M) sets
    // the number of bytes copied, so M must hold exactly n * n floats with no padding: 36 bytes
    // for a 3 x 3 matrix.
    M m;
    std::memcpy(m.ToFloatPtr(), storage, sizeof(M));
    if (!m.InverseSelf()) {
        return false;
    }
    std::memcpy(storage, m.ToFloatPtr(), sizeof(M));
    return true;
}
}  // namespace

// The end address counts as inside, so a block that starts there is not passed to Mem_Free16 by
// ReleaseStorage.
bool koMatX::InTempPool(const float* p) {
    return p >= tempPtr && p <= tempPtr + TEMP_FLOATS;
}

koMatX::~koMatX() {
    ReleaseStorage();
}

// Leaves the matrix without storage but keeps rows and columns, so each caller sets new storage or
// sizes afterwards. The second call on the same matrix does nothing because storage is then null.
void koMatX::ReleaseStorage() {
    if (storage == nullptr) {
        return;
    }
    if (InTempPool(storage)) {
        // The pool test comes first so that pool memory never reaches the heap. The size test
        // leaves out a caller's buffer that happens to lie in the pool (-1) and blocks of zero
        // floats, neither of which is returned.
        if (allocSize > 0) {
            Dense_ReleaseTemp(tempPtr, matTempLive, storage, allocSize);
        }
    } else if (allocSize != -1) {
        // Reached for owned heap blocks only; storage given through SetData has allocSize -1 and
        // stays with its owner.
        Mem_Free16(storage);
    }
    storage = nullptr;
    allocSize = 0;
}

// Zeroes the floats between the last element and the rounded-up size, so code that works on four
// floats at a time reads zeros there. A 3 x 3 matrix has 9 elements in 12 floats, so 9, 10 and 11
// are cleared. The storage must really hold the rounded size.
void koMatX::ClearSpare() {
    const int n = rows * columns;
    const int alloc = Dense_RoundAlloc(n);
    for (int i = n; i < alloc; i++) {
        storage[i] = 0.0f;
    }
}

//===========================================================================
// Sizing and storage
//===========================================================================

void koMatX::SetSize(int rows_, int columns_) {
    // Storage grows but never shrinks here. The old elements are not preserved: a new block starts
    // without them, and a reused block is simply read with the new row length. Use ChangeSize to
    // keep them.
    const int alloc = Dense_RoundAlloc(rows_ * columns_);
    // With allocSize -1 the caller's buffer is kept whatever the new size, so it must be large
    // enough for any size set later.
    if (allocSize != -1 && allocSize < alloc) {
        ReleaseStorage();
        storage = MatX_AllocOwned(alloc);
        allocSize = alloc;
    }
    rows = rows_;
    columns = columns_;
    ClearSpare();
}

// Resizes and keeps the elements that lie in both the old and the new shape at their (i, j).
// Without makeZero the elements that are new have no defined value.
void koMatX::ChangeSize(int rows_, int columns_, bool makeZero) {
    const int alloc = Dense_RoundAlloc(rows_ * columns_);
    const int oldRows = rows;
    const int oldColumns = columns;
    const int r = oldRows < rows_ ? oldRows : rows_;

    // The rows are moved within the same block when it is large enough, or when it belongs to the
    // caller and cannot be replaced.
    if (allocSize == -1 || allocSize >= alloc) {
        // Narrower rows move towards the front, so walking forwards reads each element before
        // anything is written over it. Going from 3 to 2 columns, element (1, 0) moves from index
        // 3 to 2.
        if (columns_ < oldColumns) {
            for (int i = 0; i < r; i++) {
                for (int j = 0; j < columns_; j++) {
                    storage[i * columns_ + j] = storage[i * oldColumns + j];
                }
            }
        } else if (columns_ > oldColumns) {
            // Wider rows move towards the back, so rows and elements are walked from last to
            // first. Growing 2 x 2 to 2 x 3 moves index 3 to 4, then 2 to 3; going forwards would
            // overwrite index 3 before it was read.
            for (int i = r - 1; i >= 0; i--) {
                if (makeZero) {
                    for (int j = oldColumns; j < columns_; j++) {
                        storage[i * columns_ + j] = 0.0f;
                    }
                }
                for (int j = oldColumns - 1; j >= 0; j--) {
                    storage[i * columns_ + j] = storage[i * oldColumns + j];
                }
            }
        }
        // Added rows start after the old rows at the new row length, so this offset uses columns_
        // and not oldColumns.
        if (makeZero && rows_ > oldRows) {
            std::memset(storage + oldRows * columns_, 0,
                        static_cast<size_t>(rows_ - oldRows) * columns_ * sizeof(float));
        }
    } else {
        float* fresh = MatX_AllocOwned(alloc);
        if (makeZero) {
            std::memset(fresh, 0, static_cast<size_t>(alloc) * sizeof(float));
        }
        const int c = oldColumns < columns_ ? oldColumns : columns_;
        for (int i = 0; i < r; i++) {
            for (int j = 0; j < c; j++) {
                fresh[i * columns_ + j] = storage[i * oldColumns + j];
            }
        }
        // The old block is released only after its elements have been copied into the new one.
        ReleaseStorage();
        storage = fresh;
        allocSize = alloc;
    }
    rows = rows_;
    columns = columns_;
    ClearSpare();
}

// The matrix uses the caller's floats without taking ownership, so data must outlive this use.
// Because the spare floats are cleared, data must have room for the rounded-up count: 12 floats
// for 3 x 3.
void koMatX::SetData(int rows_, int columns_, float* data) {
    ReleaseStorage();
    storage = data;
    allocSize = -1;
    rows = rows_;
    columns = columns_;
    if (storage != nullptr) {
        ClearSpare();
    }
}

// Like SetSize, but takes the storage from the pool and falls back to the heap when the pool gives
// none. ReleaseStorage tells the two apart by address, so the rest of the class need not know
// which one was used. The elements start undefined.
void koMatX::SetTempSize(int rows_, int columns_) {
    const int alloc = Dense_RoundAlloc(rows_ * columns_);
    ReleaseStorage();
    float* p = Dense_TakeTemp(tempPtr, tempIndex, matTempLive, alloc);
    if (p == nullptr) {
        p = MatX_AllocOwned(alloc);
    }
    storage = p;
    allocSize = alloc;
    rows = rows_;
    columns = columns_;
    ClearSpare();
}

// Copies the floats and never adopts the storage of a. A matrix set up with SetData therefore
// keeps its buffer and has the values written into it.
koMatX& koMatX::operator=(const koMatX& a) {
    if (this != &a) {
        SetSize(a.rows, a.columns);
        SIMDProcessor->Copy16(storage, a.storage, a.rows * a.columns);
    }
    // Rewinds the pool even on self-assignment. This happens after the copy, when a temporary on
    // the right-hand side has been read.
    tempIndex = 0;
    return *this;
}

const char* koMatX::ToString(int precision) const {
    if (rows * columns <= 0) {
        return "";
    }
    return koStr::FloatArrayToString(storage, rows * columns, precision);
}

void koMatX::Zero() {
    SIMDProcessor->Zero16(storage, rows * columns);
}

void koMatX::Zero(int rows_, int columns_) {
    SetSize(rows_, columns_);
    Zero();
}

void koMatX::Identity() {
    Zero();
    // For a matrix that is not square, the ones stop at the shorter side.
    const int n = rows < columns ? rows : columns;
    for (int i = 0; i < n; i++) {
        (*this)[i][i] = 1.0f;
    }
}

void koMatX::Identity(int rows_, int columns_) {
    SetSize(rows_, columns_);
    Identity();
}

void koMatX::Diag(const koVecX& v) {
    Zero(v.GetSize(), v.GetSize());
    for (int i = 0; i < v.GetSize(); i++) {
        (*this)[i][i] = v[i];
    }
}

// A generator is seeded afresh on each call and elements are drawn in storage order. Each value is
// scaled by u - l and shifted by l.
void koMatX::Random(int seed, float l, float u) {
    koRandom rnd(seed);
    const float c = u - l;
    const int n = rows * columns;
    for (int i = 0; i < n; i++) {
        storage[i] = l + rnd.NextFloat() * c;
    }
}

void koMatX::Random(int rows_, int columns_, int seed, float l, float u) {
    SetSize(rows_, columns_);
    Random(seed, l, u);
}

void koMatX::Negate() {
    const int n = rows * columns;
    for (int i = 0; i < n; i++) {
        storage[i] = -storage[i];
    }
}

void koMatX::Clamp(float min, float max) {
    const int n = rows * columns;
    for (int i = 0; i < n; i++) {
        if (storage[i] < min) {
            storage[i] = min;
        } else if (storage[i] > max) {
            storage[i] = max;
        }
    }
}

koMatX& koMatX::SwapRows(int r1, int r2) {
    // Besides saving work, this keeps memcpy from being given the same row as source and
    // destination, which it does not allow.
    if (r1 == r2) {
        return *this;
    }
    koDenseScratch<float, 64> buffer(columns);
    const size_t bytes = static_cast<size_t>(columns) * sizeof(float);
    std::memcpy(buffer.Ptr(), (*this)[r1], bytes);
    std::memcpy((*this)[r1], (*this)[r2], bytes);
    std::memcpy((*this)[r2], buffer.Ptr(), bytes);
    return *this;
}

koMatX& koMatX::SwapColumns(int c1, int c2) {
    for (int i = 0; i < rows; i++) {
        float* row = (*this)[i];
        const float t = row[c1];
        row[c1] = row[c2];
        row[c2] = t;
    }
    return *this;
}

// Swapping the same pair of rows and columns keeps diagonal elements on the diagonal and a
// symmetric matrix symmetric. The matrix must have both indices in each direction.
koMatX& koMatX::SwapRowsColumns(int r1, int r2) {
    SwapRows(r1, r2);
    SwapColumns(r1, r2);
    return *this;
}

// Lowering rows first makes rows - r the number of rows below r. When r was the last row nothing
// has to move. The storage is kept at its size.
koMatX& koMatX::RemoveRow(int r) {
    rows--;
    if (r < rows) {
        std::memmove((*this)[r], (*this)[r + 1], static_cast<size_t>(rows - r) * columns * sizeof(float));
    }
    return *this;
}

// Packs the kept elements towards the front in one forward pass. The write index never passes the
// read index, so no unread element is lost: removing column 1 of a 2 x 3 matrix moves indices 0,
// 2, 3, 5 to 0, 1, 2, 3.
koMatX& koMatX::RemoveColumn(int c) {
    const int newColumns = columns - 1;
    int dst = 0;
    for (int i = 0; i < rows; i++) {
        const float* src = storage + i * columns;
        for (int j = 0; j < columns; j++) {
            if (j != c) {
                storage[dst++] = src[j];
            }
        }
    }
    // Changed only after the loop, because the source rows are located with the old row length.
    columns = newColumns;
    return *this;
}

// The same forward packing as RemoveColumn, also leaving out row r. Both counts drop by one only
// after the loop, which still needs the old ones.
koMatX& koMatX::RemoveRowColumn(int r) {
    int dst = 0;
    for (int i = 0; i < rows; i++) {
        if (i == r) {
            continue;
        }
        const float* src = storage + i * columns;
        for (int j = 0; j < columns; j++) {
            if (j != r) {
                storage[dst++] = src[j];
            }
        }
    }
    rows--;
    columns--;
    return *this;
}

void koMatX::ClearUpperTriangle() {
    for (int i = rows - 2; i >= 0; i--) {
        const int count = columns - 1 - i;
        if (count > 0) {
            std::memset(storage + i * columns + i + 1, 0, static_cast<size_t>(count) * sizeof(float));
        }
    }
}

void koMatX::ClearLowerTriangle() {
    for (int i = 1; i < rows; i++) {
        // In a matrix with more rows than columns, the lower rows lie wholly below the diagonal;
        // the limit keeps the clearing inside the row.
        const int count = i < columns ? i : columns;
        std::memset(storage + i * columns, 0, static_cast<size_t>(count) * sizeof(float));
    }
}

// Takes the upper left size x size block. m must be a different matrix with at least that many
// rows and columns, since SetSize changes this matrix's row length before the rows are read.
void koMatX::SquareSubMatrix(const koMatX& m, int size) {
    SetSize(size, size);
    for (int i = 0; i < size; i++) {
        std::memcpy((*this)[i], m[i], static_cast<size_t>(size) * sizeof(float));
    }
}

//===========================================================================
// Arithmetic
//===========================================================================

koMatX koMatX::operator*(float a) const {
    koMatX m;
    m.SetTempSize(rows, columns);
    const int n = rows * columns;
    for (int i = 0; i < n; i++) {
        m.storage[i] = storage[i] * a;
    }
    return m;
}

koVecX koMatX::operator*(const koVecX& vec) const {
    return Multiply(vec);
}

// The result is sized before the product runs, because the SIMD routine receives it as its
// destination. The columns of this matrix must match the rows of a.
koMatX koMatX::operator*(const koMatX& a) const {
    koMatX m;
    m.SetTempSize(rows, a.columns);
    SIMDProcessor->MatX_MultiplyMatX(m, *this, a);
    return m;
}

koMatX koMatX::operator+(const koMatX& a) const {
    koMatX m;
    m.SetTempSize(rows, columns);
    const int n = rows * columns;
    for (int i = 0; i < n; i++) {
        m.storage[i] = storage[i] + a.storage[i];
    }
    return m;
}

koMatX koMatX::operator-(const koMatX& a) const {
    koMatX m;
    m.SetTempSize(rows, columns);
    const int n = rows * columns;
    for (int i = 0; i < n; i++) {
        m.storage[i] = storage[i] - a.storage[i];
    }
    return m;
}

koMatX& koMatX::operator*=(float a) {
    const int n = rows * columns;
    for (int i = 0; i < n; i++) {
        storage[i] *= a;
    }
    return *this;
}

// The product is completed in a temporary before anything is assigned, so both operands stay
// intact while they are read, even when a is this matrix. The assignment also takes on the new
// shape if a is not square.
koMatX& koMatX::operator*=(const koMatX& a) {
    *this = *this * a;
    return *this;
}

koMatX& koMatX::operator+=(const koMatX& a) {
    const int n = rows * columns;
    for (int i = 0; i < n; i++) {
        storage[i] += a.storage[i];
    }
    return *this;
}

koMatX& koMatX::operator-=(const koMatX& a) {
    const int n = rows * columns;
    for (int i = 0; i < n; i++) {
        storage[i] -= a.storage[i];
    }
    return *this;
}

// Exact comparison: 0 and -0 count as equal, and a NaN makes the result false even against itself.
bool koMatX::Compare(const koMatX& a) const {
    if (rows != a.rows || columns != a.columns) {
        return false;
    }
    const int n = rows * columns;
    for (int i = 0; i < n; i++) {
        if (storage[i] != a.storage[i]) {
            return false;
        }
    }
    return true;
}

bool koMatX::Compare(const koMatX& a, float epsilon) const {
    if (rows != a.rows || columns != a.columns) {
        return false;
    }
    const int n = rows * columns;
    for (int i = 0; i < n; i++) {
        if (koMath::Fabs(storage[i] - a.storage[i]) > epsilon) {
            return false;
        }
    }
    return true;
}

koVecX koMatX::GetRow(int r) const {
    koVecX v;
    v.SetTempSize(columns);
    for (int j = 0; j < columns; j++) {
        v[j] = (*this)[r][j];
    }
    return v;
}

koVecX koMatX::GetColumn(int c) const {
    koVecX v;
    v.SetTempSize(rows);
    for (int i = 0; i < rows; i++) {
        v[i] = (*this)[i][c];
    }
    return v;
}

koMatX koMatX::Transpose() const {
    koMatX m;
    m.SetTempSize(columns, rows);
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < columns; j++) {
            m[j][i] = (*this)[i][j];
        }
    }
    return m;
}

// Goes through a temporary, so it also works for matrices that are not square; the assignment
// swaps the two sizes.
koMatX& koMatX::TransposeSelf() {
    *this = Transpose();
    return *this;
}

float koMatX::Trace() const {
    float t = 0.0f;
    for (int i = 0; i < rows && i < columns; i++) {
        t += (*this)[i][i];
    }
    return t;
}

koVecX koMatX::Multiply(const koVecX& vec) const {
    koVecX dst;
    dst.SetTempSize(rows);
    Multiply(dst, vec);
    return dst;
}

koVecX koMatX::TransposeMultiply(const koVecX& vec) const {
    koVecX dst;
    dst.SetTempSize(columns);
    TransposeMultiply(dst, vec);
    return dst;
}

// dst must already have one element per row; it is not resized here. With no columns each result
// is an empty sum, so dst becomes zero without calling the SIMD routine.
void koMatX::Multiply(koVecX& dst, const koVecX& vec) const {
    if (columns == 0) {
        dst.Zero();
        return;
    }
    SIMDProcessor->MatX_MultiplyVecX(dst, *this, vec);
}

// The mirror case: dst needs one element per column, and a matrix without rows gives zeros.
void koMatX::TransposeMultiply(koVecX& dst, const koVecX& vec) const {
    if (rows == 0) {
        dst.Zero();
        return;
    }
    SIMDProcessor->MatX_TransposeMultiplyVecX(dst, *this, vec);
}

void koMatX::Multiply(koMatX& dst, const koMatX& a) const {
    SIMDProcessor->MatX_MultiplyMatX(dst, *this, a);
}

void koMatX::TransposeMultiply(koMatX& dst, const koMatX& a) const {
    SIMDProcessor->MatX_TransposeMultiplyMatX(dst, *this, a);
}

//===========================================================================
// Property tests
//===========================================================================

bool koMatX::IsZero(float epsilon) const {
    const int n = rows * columns;
    for (int i = 0; i < n; i++) {
        if (koMath::Fabs(storage[i]) > epsilon) {
            return false;
        }
    }
    return true;
}

bool koMatX::IsIdentity(float epsilon) const {
    if (rows != columns) {
        return false;
    }
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < columns; j++) {
            if (koMath::Fabs((*this)[i][j] - (i == j ? 1.0f : 0.0f)) > epsilon) {
                return false;
            }
        }
    }
    return true;
}

bool koMatX::IsDiagonal(float epsilon) const {
    if (rows != columns) {
        return false;
    }
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < columns; j++) {
            if (i != j && koMath::Fabs((*this)[i][j]) > epsilon) {
                return false;
            }
        }
    }
    return true;
}

bool koMatX::IsTriDiagonal(float epsilon) const {
    if (rows != columns) {
        return false;
    }
    // Elements two or more places off the diagonal are tested in mirrored pairs, (i, j) with (j,
    // i), so the upper index range covers both sides.
    for (int i = 0; i < rows - 2; i++) {
        for (int j = i + 2; j < columns; j++) {
            if (koMath::Fabs((*this)[i][j]) > epsilon || koMath::Fabs((*this)[j][i]) > epsilon) {
                return false;
            }
        }
    }
    return true;
}

bool koMatX::IsSymmetric(float epsilon) const {
    if (rows != columns) {
        return false;
    }
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < columns; j++) {
            if (koMath::Fabs((*this)[i][j] - (*this)[j][i]) > epsilon) {
                return false;
            }
        }
    }
    return true;
}

// The row-by-column product of the matrix with itself: every s of M * M
// must be the identity's, so involutions pass and general rotations fail.
bool koMatX::IsOrthogonalRow(int i, float epsilon) const {
    const float* ri = (*this)[i];
    for (int j = 0; j < columns; j++) {
        float s = ri[0] * (*this)[0][j] - (i == j ? 1.0f : 0.0f);
        for (int k = 1; k < columns; k++) {
            s += ri[k] * (*this)[k][j];
        }
        if (koMath::Fabs(s) > epsilon) {
            return false;
        }
    }
    return true;
}

bool koMatX::IsOrthogonal(float epsilon) const {
    if (rows != columns) {
        return false;
    }
    for (int i = 0; i < rows; i++) {
        if (!IsOrthogonalRow(i, epsilon)) {
            return false;
        }
    }
    return true;
}

bool koMatX::IsOrthonormal(float epsilon) const {
    if (rows != columns) {
        return false;
    }
    for (int i = 0; i < rows; i++) {
        if (!IsOrthogonalRow(i, epsilon)) {
            return false;
        }
        // Starting at -1 makes len the squared length of column i minus one. Epsilon thus limits
        // the error of the squared length: a column of length 1.1 gives 0.21.
        float len = (*this)[0][i] * (*this)[0][i] - 1.0f;
        for (int k = 1; k < rows; k++) {
            len += (*this)[k][i] * (*this)[k][i];
        }
        if (koMath::Fabs(len) > epsilon) {
            return false;
        }
    }
    return true;
}

// Tests whether every principal minor is positive, by recursion on the first element. It must be
// positive, and both the matrix without row and column 0 and the Schur complement of that element
// must pass as well. Each level makes two calls of size n - 1, so the work roughly doubles with
// each added row.
bool koMatX::IsPMatrix(float epsilon) const {
    if (rows != columns) {
        return false;
    }
    if (rows == 0) {
        return true;
    }
    if ((*this)[0][0] <= epsilon) {
        return false;
    }
    if (rows == 1) {
        return true;
    }
    const int n = rows - 1;
    koScratchMatX b(n, n);
    for (int i = 1; i < rows; i++) {
        for (int j = 1; j < columns; j++) {
            b[i - 1][j - 1] = (*this)[i][j];
        }
    }
    if (!b.IsPMatrix(epsilon)) {
        return false;
    }
    // For rows (1, 2) and (2, 1), the remaining block 1 passes, but the Schur complement is 1 - 2
    // * 2 = -3, so the matrix fails. b can be reused because the first recursive call is finished
    // with it.
    for (int i = 1; i < rows; i++) {
        const float d = (*this)[i][0] / (*this)[0][0];
        for (int j = 1; j < columns; j++) {
            b[i - 1][j - 1] = (*this)[i][j] - d * (*this)[0][j];
        }
    }
    return b.IsPMatrix(epsilon);
}

bool koMatX::IsZMatrix(float epsilon) const {
    if (rows != columns) {
        return false;
    }
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < columns; j++) {
            if (i != j && (*this)[i][j] > epsilon) {
                return false;
            }
        }
    }
    return true;
}

namespace {
// b = m + m^T, in a copy made by assignment.
void MatX_Symmetrise(koMatX& b, const koMatX& m) {
    // The quadratic form of a matrix depends only on its symmetric part, so the definiteness tests
    // work on this sum. The sum is twice that part, so their epsilon is compared with doubled
    // values. b must not be m, which is still read while b is written.
    b = m;
    const int n = m.GetNumRows();
    for (int i = 0; i < n; i++) {
        for (int j = i; j < n; j++) {
            const float s = m[i][j] + m[j][i];
            b[i][j] = s;
            b[j][i] = s;
        }
    }
}

// One step of Gaussian elimination: it leaves the Schur complement of pivot i in the rows and
// columns after i. b[i][i] must not be zero. Row i keeps its entries, and the multiplier is taken
// before the entry it comes from is cleared.
void MatX_EliminateBelow(koMatX& b, int i) {
    const int n = b.GetNumRows();
    const float d = 1.0f / b[i][i];
    for (int j = i + 1; j < n; j++) {
        const float s = d * b[j][i];
        b[j][i] = 0.0f;
        for (int k = i + 1; k < n; k++) {
            b[j][k] -= s * b[i][k];
        }
    }
}
}  // namespace

bool koMatX::IsPositiveDefinite(float epsilon) const {
    if (rows != columns) {
        return false;
    }
    const int n = rows;
    koScratchMatX b(n, n);
    MatX_Symmetrise(b, *this);
    for (int i = 0; i < n; i++) {
        // Every diagonal element still to come is tested, not just the pivot, which can reject
        // early. For rows (1, 2) and (2, 1) the sum is (2, 4) and (4, 2): both diagonals pass at
        // first, then elimination gives 2 - 2 * 4 = -6 and the test fails.
        for (int j = i; j < n; j++) {
            if (b[j][j] <= epsilon) {
                return false;
            }
        }
        MatX_EliminateBelow(b, i);
    }
    return true;
}

bool koMatX::IsSymmetricPositiveDefinite(float epsilon) const {
    if (rows != columns) {
        return false;
    }
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < columns; j++) {
            if (koMath::Fabs((*this)[i][j] - (*this)[j][i]) > epsilon) {
                return false;
            }
        }
    }
    // The factorisation overwrites its matrix, so it runs on a copy. Epsilon applies only to the
    // symmetry test above; the factorisation alone decides definiteness.
    koScratchMatX copy(rows, columns);
    copy = *this;
    return copy.Cholesky_Factor();
}

// A zero pivot is acceptable only when its whole row and column of the
// remaining block vanish; the block is the Schur complement of the pivots
// eliminated so far, so singular semi-definite matrices pass.
bool koMatX::IsPositiveSemiDefinite(float epsilon) const {
    if (rows != columns) {
        return false;
    }
    const int n = rows;
    koScratchMatX b(n, n);
    MatX_Symmetrise(b, *this);
    for (int i = 0; i < n; i++) {
        for (int j = i; j < n; j++) {
            if (b[j][j] < -epsilon) {
                return false;
            }
            if (b[j][j] > epsilon) {
                continue;
            }
            // Mends a fault: only the part not yet eliminated is tested; the
            // pivot rows above keep their entries, which failed every singular
            // semi-definite matrix.
            for (int k = i; k < n; k++) {
                if (koMath::Fabs(b[j][k]) > epsilon || koMath::Fabs(b[k][j]) > epsilon) {
                    return false;
                }
            }
        }
        // A pivot this small has passed the scan above, so its remaining row and column are
        // already within epsilon of zero. Skipping it also avoids dividing by it. For a 2 x 2
        // matrix of ones the sum holds twos, the second pivot becomes 2 - 1 * 2 = 0, and the
        // matrix passes.
        if (b[i][i] <= epsilon) {
            continue;
        }
        MatX_EliminateBelow(b, i);
    }
    return true;
}

bool koMatX::IsSymmetricPositiveSemiDefinite(float epsilon) const {
    if (rows != columns) {
        return false;
    }
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < columns; j++) {
            if (koMath::Fabs((*this)[i][j] - (*this)[j][i]) > epsilon) {
                return false;
            }
        }
    }
    return IsPositiveSemiDefinite(epsilon);
}

//===========================================================================
// Determinants and inverses
//===========================================================================

bool koMatX::LowerTriangularInverse() {
    for (int i = 0; i < rows; i++) {
        float* mi = (*this)[i];
        double d = mi[i];
        if (d == 0.0) {
            return false;
        }
        d = 1.0 / d;
        mi[i] = static_cast<float>(d);
        // Ascending j matters: the sum needs the original mi[k] from k = j on, and only entries
        // before j have been replaced. For rows (2, 0) and (4, 1), row 0 becomes 0.5 and the entry
        // below it -(4 * 0.5) * 1 = -2.
        for (int j = 0; j < i; j++) {
            double sum = 0.0;
            for (int k = j; k < i; k++) {
                sum -= mi[k] * (*this)[k][j];
            }
            mi[j] = static_cast<float>(sum * d);
        }
    }
    return true;
}

// The mirror of LowerTriangularInverse: rows run from the bottom up and j from the last column
// down, so the inverted rows below and the original entries left of j are there when needed. A
// zero diagonal likewise stops it part way.
bool koMatX::UpperTriangularInverse() {
    for (int i = rows - 1; i >= 0; i--) {
        float* mi = (*this)[i];
        double d = mi[i];
        if (d == 0.0) {
            return false;
        }
        d = 1.0 / d;
        mi[i] = static_cast<float>(d);
        for (int j = rows - 1; j > i; j--) {
            double sum = 0.0;
            for (int k = j; k > i; k--) {
                sum -= mi[k] * (*this)[k][j];
            }
            mi[j] = static_cast<float>(sum * d);
        }
    }
    return true;
}

// Chosen by rows alone and meant for square matrices; the 2 x 2 formula reads storage directly
// with a row length of two.
float koMatX::Determinant() const {
    switch (rows) {
        case 1:
            return storage[0];
        case 2:
            return storage[0] * storage[3] - storage[1] * storage[2];
        default:
            return DeterminantGeneric();
    }
}

koMatX koMatX::Inverse() const {
    koMatX inv;
    inv.SetTempSize(rows, columns);
    std::memcpy(inv.storage, storage, static_cast<size_t>(rows) * columns * sizeof(float));
    inv.InverseSelf();
    return inv;
}

// Inverts in place, by closed formula for sizes 1 and 2, through the fixed-size types for 3 to 6
// and through LU otherwise. On false the elements are unchanged, because each path writes only
// after its test has passed.
bool koMatX::InverseSelf() {
    switch (rows) {
        case 1: {
            if (static_cast<double>(koMath::Fabs(storage[0])) < 1e-14) {
                return false;
            }
            storage[0] = 1.0f / storage[0];
            return true;
        }
        case 2: {
            const float det = storage[0] * storage[3] - storage[1] * storage[2];
            if (static_cast<double>(koMath::Fabs(det)) < 1e-14) {
                return false;
            }
            const double invDet = 1.0 / det;
            // storage[0] is overwritten first but is still needed for the last element. For (1, 2,
            // 3, 4) the determinant is -2 and the result is (-2, 1, 1.5, -0.5).
            const float a = storage[0];
            storage[0] = static_cast<float>(storage[3] * invDet);
            storage[1] = static_cast<float>(-storage[1] * invDet);
            storage[2] = static_cast<float>(-storage[2] * invDet);
            storage[3] = static_cast<float>(a * invDet);
            return true;
        }
        case 3:
            return MatX_FixedInverse<koMat3>(storage);
        case 4:
            return MatX_FixedInverse<koMat4>(storage);
        case 5:
            return MatX_FixedInverse<koMat5>(storage);
        case 6:
            return MatX_FixedInverse<koMat6>(storage);
        default:
            return InverseSelfGeneric();
    }
}

// LU_Factor works in place, hence the copy. A failed factorisation is reported as determinant 0.
float koMatX::DeterminantGeneric() const {
    koScratchMatX copy(rows, columns);
    copy = *this;
    koDenseScratch<int, 64> index(rows);
    float det;
    if (!copy.LU_Factor(index.Ptr(), &det)) {
        return 0.0f;
    }
    return det;
}

// Factors once, then solves for each unit vector; solution i is column i of the inverse. Results
// can go straight into this matrix because the factors live in the copy.
bool koMatX::InverseSelfGeneric() {
    koScratchMatX copy(rows, columns);
    copy = *this;
    koDenseScratch<int, 64> index(rows);
    if (!copy.LU_Factor(index.Ptr(), nullptr)) {
        return false;
    }
    const int n = rows;
    koScratchVecX x(n);
    koScratchVecX b(n);
    b.Zero();
    for (int i = 0; i < n; i++) {
        b[i] = 1.0f;
        copy.LU_Solve(x, b, index.Ptr());
        for (int j = 0; j < n; j++) {
            (*this)[j][i] = x[j];
        }
        // Returns b to all zeros so that the next pass again has a single 1.
        b[i] = 0.0f;
    }
    return true;
}

//===========================================================================
// Tri-diagonal matrices
//===========================================================================

void koMatX::TriDiagonal_ClearTriangles() {
    for (int i = 0; i < rows - 2; i++) {
        for (int j = i + 2; j < columns; j++) {
            (*this)[i][j] = 0.0f;
            (*this)[j][i] = 0.0f;
        }
    }
}

// Forward elimination and back substitution along the three diagonals, in time linear in n; other
// elements are never read. Rows are not swapped, so a zero pivot gives false, with x possibly
// partly written. An empty system succeeds.
bool koMatX::TriDiagonal_Solve(koVecX& x, const koVecX& b) const {
    const int n = rows;
    if (n == 0) {
        return true;
    }
    koScratchVecX t(n);
    float d = (*this)[0][0];
    if (d == 0.0f) {
        return false;
    }
    d = 1.0f / d;
    x[0] = b[0] * d;
    // d holds the reciprocal of the current pivot and t[i] the scaled element above the diagonal,
    // kept for the way back; t[0] is unused. For rows (2, 1) and (1, 2) with b = (3, 3): x[0] =
    // 1.5, t[1] = 0.5, the next pivot is 1.5 and x[1] = 1.
    for (int i = 1; i < n; i++) {
        t[i] = (*this)[i - 1][i] * d;
        d = (*this)[i][i] - (*this)[i][i - 1] * t[i];
        if (d == 0.0f) {
            return false;
        }
        d = 1.0f / d;
        x[i] = (b[i] - (*this)[i][i - 1] * x[i - 1]) * d;
    }
    // Runs upwards because x[i] needs the final x[i + 1]. In the same example x[0] = 1.5 - 0.5 * 1
    // = 1.
    for (int i = n - 2; i >= 0; i--) {
        x[i] = x[i] - t[i + 1] * x[i + 1];
    }
    return true;
}

// Builds the inverse a column at a time from unit vectors, as InverseSelfGeneric does, but
// eliminates anew for each column. inv must be another matrix, since this one is read until the
// last column is done.
void koMatX::TriDiagonal_Inverse(koMatX& inv) const {
    const int n = rows;
    inv.SetSize(rows, columns);
    koScratchVecX x(n);
    koScratchVecX b(n);
    x.Zero();
    b.Zero();
    for (int i = 0; i < n; i++) {
        b[i] = 1.0f;
        TriDiagonal_Solve(x, b);
        for (int j = 0; j < n; j++) {
            inv[j][i] = x[j];
        }
        b[i] = 0.0f;
    }
}
