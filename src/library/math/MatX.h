#ifndef TW_LIBRARY_MATH_MATX_H
#define TW_LIBRARY_MATH_MATX_H

// Float matrix of run-time size, rows stored one after the other, element
// (i, j) at i * columns + j. Storage follows the rules of koVecX: rounded up
// to four floats with cleared spare floats; owned, from the class's own
// temporary pool, or provided by the caller (allocSize -1).
//
// The dense linear algebra reports failure by its bool results only, keeps
// single-precision elements with double-precision sums and pivots, and takes
// its square roots from the table-seeded koMath::Sqrt.
//
// The field order and widths are read by the SIMD processor: rows, columns,
// allocSize, storage. No virtual functions.

#include <cstddef>
#include <cstdint>

#include "library/math/VecX.h"

class koMatX {
public:
    static constexpr int TEMP_FLOATS = 1024;

    koMatX() : rows(0), columns(0), allocSize(0), storage(nullptr) {}
    koMatX(int rows_, int columns_) : rows(0), columns(0), allocSize(0), storage(nullptr) {
        SetSize(rows_, columns_);
    }
    koMatX(int rows_, int columns_, float* data) : rows(0), columns(0), allocSize(0), storage(nullptr) {
        SetData(rows_, columns_, data);
    }
    koMatX(const koMatX& a) : rows(0), columns(0), allocSize(0), storage(nullptr) { *this = a; }
    koMatX(koMatX&& a) noexcept
        : rows(a.rows), columns(a.columns), allocSize(a.allocSize), storage(a.storage) {
        a.rows = a.columns = 0;
        a.allocSize = 0;
        a.storage = nullptr;
    }
    ~koMatX();

    const float* operator[](int row) const { return storage + static_cast<ptrdiff_t>(row) * columns; }
    float* operator[](int row) { return storage + static_cast<ptrdiff_t>(row) * columns; }

    // Resets the matrix temporary pool: every assignment recycles it.
    koMatX& operator=(const koMatX& a);

    koMatX operator*(float a) const;
    koVecX operator*(const koVecX& vec) const;
    koMatX operator*(const koMatX& a) const;
    koMatX operator+(const koMatX& a) const;
    koMatX operator-(const koMatX& a) const;
    koMatX& operator*=(float a);
    koMatX& operator*=(const koMatX& a);
    koMatX& operator+=(const koMatX& a);
    koMatX& operator-=(const koMatX& a);
    friend koMatX operator*(float a, const koMatX& m) { return m * a; }
    friend koVecX operator*(const koVecX& vec, const koMatX& m) { return m.TransposeMultiply(vec); }

    bool Compare(const koMatX& a) const;
    bool Compare(const koMatX& a, float epsilon) const;
    bool operator==(const koMatX& a) const { return Compare(a); }
    bool operator!=(const koMatX& a) const { return !Compare(a); }

    // Sizing and storage.
    void SetSize(int rows_, int columns_);
    void ChangeSize(int rows_, int columns_, bool makeZero = false);
    void SetData(int rows_, int columns_, float* data);
    void SetTempSize(int rows_, int columns_);
    int GetNumRows() const { return rows; }
    int GetNumColumns() const { return columns; }
    int GetAllocSize() const { return allocSize; }
    int GetDimension() const { return rows * columns; }
    const float* ToFloatPtr() const { return storage; }
    float* ToFloatPtr() { return storage; }
    const char* ToString(int precision = 2) const;

    void Zero();
    void Zero(int rows_, int columns_);
    void Identity();
    void Identity(int rows_, int columns_);
    void Diag(const koVecX& v);
    void Random(int seed, float l = 0.0f, float u = 1.0f);
    void Random(int rows_, int columns_, int seed, float l = 0.0f, float u = 1.0f);
    void Negate();
    void Clamp(float min, float max);
    koMatX& SwapRows(int r1, int r2);
    koMatX& SwapColumns(int c1, int c2);
    koMatX& SwapRowsColumns(int r1, int r2);
    koMatX& RemoveRow(int r);
    koMatX& RemoveColumn(int c);
    koMatX& RemoveRowColumn(int r);
    void ClearUpperTriangle();
    void ClearLowerTriangle();
    void SquareSubMatrix(const koMatX& m, int size);

    koVecX GetRow(int r) const;
    koVecX GetColumn(int c) const;
    koMatX Transpose() const;
    koMatX& TransposeSelf();
    float Trace() const;

    koVecX Multiply(const koVecX& vec) const;
    koVecX TransposeMultiply(const koVecX& vec) const;
    void Multiply(koVecX& dst, const koVecX& vec) const;
    void TransposeMultiply(koVecX& dst, const koVecX& vec) const;
    void Multiply(koMatX& dst, const koMatX& a) const;
    void TransposeMultiply(koMatX& dst, const koMatX& a) const;

    // Property tests; epsilon is an absolute tolerance.
    bool IsSquare() const { return rows == columns; }
    bool IsZero(float epsilon = 0.0f) const;
    bool IsIdentity(float epsilon = 0.0f) const;
    bool IsDiagonal(float epsilon = 0.0f) const;
    bool IsTriDiagonal(float epsilon = 0.0f) const;
    bool IsSymmetric(float epsilon = 0.0f) const;
    bool IsOrthogonal(float epsilon = 0.0f) const;
    bool IsOrthonormal(float epsilon = 0.0f) const;
    bool IsPMatrix(float epsilon = 0.0f) const;
    bool IsZMatrix(float epsilon = 0.0f) const;
    bool IsPositiveDefinite(float epsilon = 0.0f) const;
    bool IsSymmetricPositiveDefinite(float epsilon = 0.0f) const;
    bool IsPositiveSemiDefinite(float epsilon = 0.0f) const;
    bool IsSymmetricPositiveSemiDefinite(float epsilon = 0.0f) const;

    // Determinants and inverses; the generic forms go through LU.
    float Determinant() const;
    koMatX Inverse() const;
    bool InverseSelf();
    float DeterminantGeneric() const;
    bool InverseSelfGeneric();
    bool LowerTriangularInverse();
    bool UpperTriangularInverse();

    // Direct updates.
    void Update_RankOne(const koVecX& v, const koVecX& w, float alpha);
    void Update_RankOneSymmetric(const koVecX& v, float alpha);
    void Update_RowColumn(const koVecX& v, const koVecX& w, int r);
    void Update_RowColumnSymmetric(const koVecX& v, int r);
    void Update_Increment(const koVecX& v, const koVecX& w);
    void Update_IncrementSymmetric(const koVecX& v);
    void Update_Decrement(int r);

    // Inverses kept current under the same changes.
    bool Inverse_GaussJordan();
    bool Inverse_UpdateRankOne(const koVecX& v, const koVecX& w, float alpha);
    bool Inverse_UpdateRowColumn(const koVecX& v, const koVecX& w, int r);
    bool Inverse_UpdateIncrement(const koVecX& v, const koVecX& w);
    bool Inverse_UpdateDecrement(const koVecX& v, const koVecX& w, int r);
    void Inverse_Solve(koVecX& x, const koVecX& b) const;

    // Tri-diagonal matrices.
    void TriDiagonal_ClearTriangles();
    bool TriDiagonal_Solve(koVecX& x, const koVecX& b) const;
    void TriDiagonal_Inverse(koMatX& inv) const;

    // LU with optional partial pivoting.
    bool LU_Factor(int* index, float* det = nullptr);
    bool LU_UpdateRankOne(const koVecX& v, const koVecX& w, float alpha, int* index);
    bool LU_UpdateRowColumn(const koVecX& v, const koVecX& w, int r, int* index);
    bool LU_UpdateIncrement(const koVecX& v, const koVecX& w, int* index);
    bool LU_UpdateDecrement(const koVecX& v, const koVecX& w, const koVecX& u, int r, int* index);
    void LU_Solve(koVecX& x, const koVecX& b, const int* index) const;
    void LU_Inverse(koMatX& inv, const int* index) const;
    void LU_UnpackFactors(koMatX& L, koMatX& U) const;
    void LU_MultiplyFactors(koMatX& m, const int* index) const;

    // QR by Householder reflections; the updates work on explicit Q and R.
    bool QR_Factor(koVecX& c, koVecX& d);
    void QR_Rotate(koMatX& R, int i, float a, float b);
    bool QR_UpdateRankOne(koMatX& R, const koVecX& v, const koVecX& w, float alpha);
    bool QR_UpdateRowColumn(koMatX& R, const koVecX& v, const koVecX& w, int r);
    bool QR_UpdateIncrement(koMatX& R, const koVecX& v, const koVecX& w);
    bool QR_UpdateDecrement(koMatX& R, const koVecX& v, const koVecX& w, int r);
    void QR_Solve(koVecX& x, const koVecX& b, const koVecX& c, const koVecX& d) const;
    void QR_Solve(koVecX& x, const koVecX& b, const koMatX& R) const;
    void QR_Inverse(koMatX& inv, const koVecX& c, const koVecX& d) const;
    void QR_UnpackFactors(koMatX& Q, koMatX& R, const koVecX& c, const koVecX& d) const;
    void QR_MultiplyFactors(koMatX& m, const koVecX& c, const koVecX& d) const;

    // Singular value decomposition.
    bool SVD_Factor(koVecX& w, koMatX& V);
    void SVD_Solve(koVecX& x, const koVecX& b, const koVecX& w, const koMatX& V) const;
    void SVD_Inverse(koMatX& inv, const koVecX& w, const koMatX& V) const;
    void SVD_MultiplyFactors(koMatX& m, const koVecX& w, const koMatX& V) const;
    void SVD_BiDiag(koVecX& w, koVecX& e, float& anorm);
    void SVD_InitialWV(koVecX& w, koMatX& V, koVecX& e);
    float Pythag(float a, float b) const;

    // Cholesky, A = L * L^T.
    bool Cholesky_Factor();
    bool Cholesky_UpdateRankOne(const koVecX& v, float alpha, int offset = 0);
    bool Cholesky_UpdateRowColumn(const koVecX& v, int r);
    bool Cholesky_UpdateIncrement(const koVecX& v);
    bool Cholesky_UpdateDecrement(const koVecX& v, int r);
    void Cholesky_Solve(koVecX& x, const koVecX& b) const;
    void Cholesky_Inverse(koMatX& inv) const;
    void Cholesky_MultiplyFactors(koMatX& m) const;

    // A = L * D * L^T without pivoting.
    bool LDLT_Factor();
    bool LDLT_UpdateRankOne(const koVecX& v, float alpha, int offset = 0);
    bool LDLT_UpdateRowColumn(const koVecX& v, int r);
    bool LDLT_UpdateIncrement(const koVecX& v);
    bool LDLT_UpdateDecrement(const koVecX& v, int r);
    void LDLT_Solve(koVecX& x, const koVecX& b) const;
    void LDLT_Inverse(koMatX& inv) const;
    void LDLT_UnpackFactors(koMatX& L, koMatX& D) const;
    void LDLT_MultiplyFactors(koMatX& m) const;

    // Eigen solvers.
    bool Eigen_SolveSymmetricTriDiagonal(koVecX& eigenValues);
    bool Eigen_SolveSymmetric(koVecX& eigenValues);
    bool Eigen_Solve(koVecX& realEigenValues, koVecX& imaginaryEigenValues);
    void Eigen_SortIncreasing(koVecX& eigenValues);
    void Eigen_SortDecreasing(koVecX& eigenValues);
    void HouseholderReduction(koVecX& diag, koVecX& subd);
    bool QL(koVecX& diag, koVecX& subd);
    void HessenbergReduction(koMatX& H);
    bool HessenbergToRealSchur(koMatX& H, koVecX& realEigenValues, koVecX& imaginaryEigenValues);
    void ComplexDivision(float xr, float xi, float yr, float yi, float& cdivr, float& cdivi) const;

    // Checks the factorisations, updates, inverses and eigen solvers against
    // direct recomputation and warns about each one that disagrees.
    static void Test();

    // Whether the storage lies in the temporary pool (its end included).
    static bool InTempPool(const float* p);

    alignas(16) static float tempPtr[TEMP_FLOATS];
    static int tempIndex;

private:
    int rows;
    int columns;
    int allocSize;  // floats held, -1 when the storage belongs to someone else
    float* storage;

    void ReleaseStorage();
    void ClearSpare();
    bool IsOrthogonalRow(int i, float epsilon) const;

    friend struct koMatXLayout;
};

struct koMatXLayout {
    static constexpr bool Check() {
        return sizeof(koMatX) == 24 && offsetof(koMatX, rows) == 0 && offsetof(koMatX, columns) == 4 &&
               offsetof(koMatX, allocSize) == 8 && offsetof(koMatX, storage) == 16;
    }
};
static_assert(koMatXLayout::Check(), "koMatX layout");

#endif
