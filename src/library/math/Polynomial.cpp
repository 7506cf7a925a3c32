/*
 * Stores a polynomial's coefficients in a growing aligned buffer and finds its roots. Constructors
 * and assignment size the buffer through Resize, and index i holds the coefficient of x^i. The
 * real solver uses a closed form for degrees 1 to 4, the quartic resting on the cubic; higher
 * degrees run the complex solver and keep the real results. That solver alternates a Laguerre
 * search with division by the root found, then refines and sorts. Callers supply the output
 * arrays, and the solvers expect a non-zero leading coefficient.
 */
#include "library/math/Polynomial.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "library/Heap.h"
#include "library/Str.h"

namespace {

// Memory tag of the math library's allocations.
const byte POLYNOMIAL_MEMORY_TAG = 21;

const float ONE_OVER_THREE = 0.33333334f;
const float ONE_OVER_TWENTYSEVEN = 0.037037037f;

// pow gives NaN for a negative base with a fractional exponent, so the root is taken of the
// magnitude and the sign put back: -8 gives about -2.
float CubeRoot(float v) {
    if (v < 0.0f) {
        return -std::pow(-v, ONE_OVER_THREE);
    }
    return std::pow(v, ONE_OVER_THREE);
}

}  // namespace

//===========================================================================
// Storage
//===========================================================================

koPolynomial::koPolynomial() : degree(-1), allocated(0), coefficient(nullptr) {}

koPolynomial::koPolynomial(int d) : degree(-1), allocated(0), coefficient(nullptr) {
    Zero(d);
}

// Resize without keep leaves the values unset, so these constructors must write every coefficient
// themselves. (4, -5) stands for 4 - 5x.
koPolynomial::koPolynomial(float a, float b) : degree(-1), allocated(0), coefficient(nullptr) {
    Resize(1, false);
    coefficient[0] = a;
    coefficient[1] = b;
}

koPolynomial::koPolynomial(float a, float b, float c) : degree(-1), allocated(0), coefficient(nullptr) {
    Resize(2, false);
    coefficient[0] = a;
    coefficient[1] = b;
    coefficient[2] = c;
}

koPolynomial::koPolynomial(float a, float b, float c, float d)
    : degree(-1), allocated(0), coefficient(nullptr) {
    Resize(3, false);
    coefficient[0] = a;
    coefficient[1] = b;
    coefficient[2] = c;
    coefficient[3] = d;
}

koPolynomial::koPolynomial(float a, float b, float c, float d, float e)
    : degree(-1), allocated(0), coefficient(nullptr) {
    Resize(4, false);
    coefficient[0] = a;
    coefficient[1] = b;
    coefficient[2] = c;
    coefficient[3] = d;
    coefficient[4] = e;
}

// The empty state has to be in place before the assignment, because Resize reads allocated, degree
// and coefficient and frees any old buffer.
koPolynomial::koPolynomial(const koPolynomial& p) : degree(-1), allocated(0), coefficient(nullptr) {
    *this = p;
}

koPolynomial::~koPolynomial() {
    Mem_Free16(coefficient);
}

koPolynomial& koPolynomial::operator=(const koPolynomial& p) {
    // memcpy must not be given overlapping ranges, which self-assignment would do. An empty source
    // copies nothing, as its pointer may be null.
    if (this != &p) {
        Resize(p.degree, false);
        if (degree >= 0) {
            std::memcpy(coefficient, p.coefficient, (degree + 1) * sizeof(float));
        }
    }
    return *this;
}

void koPolynomial::Resize(int d, bool keep) {
    if (d < -1) {
        d = -1;
    }
    // Whole groups of four floats, 16-byte aligned.
    const int alloc = (d + 1 + 3) & ~3;
    // Degree 4 needs 5 floats and rounds up to 8; degree -1 rounds to 0 and needs no buffer.
    // Storage only grows, so a lower degree keeps the larger block for later use.
    if (alloc > allocated) {
        float* ptr =
            static_cast<float*>(Mem_Alloc16(alloc * static_cast<int>(sizeof(float)), POLYNOMIAL_MEMORY_TAG));
        if (coefficient != nullptr) {
            if (keep && degree >= 0) {
                // The smaller of the old and new degree bounds the copy.
                const int count = (degree < d ? degree : d) + 1;
                std::memcpy(ptr, coefficient, count * sizeof(float));
            }
            Mem_Free16(coefficient);
        }
        allocated = alloc;
        coefficient = ptr;
    }
    // Without keep the contents are stale or uninitialised until the caller fills them.
    if (keep) {
        for (int i = degree + 1; i <= d; i++) {
            coefficient[i] = 0.0f;
        }
    }
    // Updated last, because the copy and the zero fill above still need the old degree.
    degree = d;
}

void koPolynomial::Zero(int d) {
    Resize(d, false);
    for (int i = 0; i <= degree; i++) {
        coefficient[i] = 0.0f;
    }
}

float koPolynomial::GetValue(float x) const {
    if (degree < 0) {
        return 0.0f;
    }
    // Starts at the highest power and folds downwards: 1 + 2x + 3x^2 at x = 2 runs 3, 8, 17.
    float y = coefficient[degree];
    for (int i = degree - 1; i >= 0; i--) {
        y = y * x + coefficient[i];
    }
    return y;
}

const char* koPolynomial::ToString(int precision) const {
    if (degree < 0) {
        return "";
    }
    return koStr::FloatArrayToString(coefficient, degree + 1, precision);
}

//===========================================================================
// Closed-form real roots; a is the constant term
//===========================================================================

int koPolynomial::GetRoots1(float a, float b, float* roots) {
    // b must be non-zero. 4 - 5x gives 0.8.
    roots[0] = -a / b;
    return 1;
}

int koPolynomial::GetRoots2(float a, float b, float c, float* roots) {
    // Dividing by the leading coefficient makes the polynomial monic, which the formulas below
    // assume; c must be non-zero.
    if (c != 1.0f) {
        const float inv = 1.0f / c;
        a *= inv;
        b *= inv;
    }
    const float ds = b * b - 4.0f * a;
    if (ds < 0.0f) {
        return 0;
    }
    // A double root is reported once here, unlike in GetRoots3. Two distinct roots come in
    // ascending order: 6 - 5x + x^2 has ds = 1 and gives 2, then 3.
    if (ds == 0.0f) {
        roots[0] = -b * 0.5f;
        return 1;
    }
    const float s = koMath::Sqrt(ds);
    roots[0] = (-b - s) * 0.5f;
    roots[1] = (s - b) * 0.5f;
    return 2;
}

// Cardano, with the trigonometric form for three real roots.
int koPolynomial::GetRoots3(float a, float b, float c, float d, float* roots) {
    if (d != 1.0f) {
        const float inv = 1.0f / d;
        a *= inv;
        b *= inv;
        c *= inv;
    }

    // Substituting x = t - c/3 removes the square term and leaves t^3 + p t + q. Each root found
    // for t then has shift subtracted to return to x.
    const float p = (3.0f * b - c * c) * ONE_OVER_THREE;
    const float q = (2.0f * c * c * c - 9.0f * b * c + 27.0f * a) * ONE_OVER_TWENTYSEVEN;
    const float halfQ = q * 0.5f;
    const float disc = p * p * p * ONE_OVER_TWENTYSEVEN + q * q * 0.25f;
    const float shift = c * ONE_OVER_THREE;

    // Three distinct real roots. A negative disc requires a negative p, so the square root below
    // has a positive argument. angle lies between 0 and pi/3, which orders the results largest,
    // smallest, middle: x^3 - 7x + 6 gives 2, -3, 1.
    if (disc < 0.0f) {
        const float r = koMath::Sqrt(-p * ONE_OVER_THREE);
        const float angle = std::atan2(koMath::Sqrt(-disc), -halfQ) * ONE_OVER_THREE;
        const float cosA = std::cos(angle);
        const float sinA = std::sin(angle);
        roots[0] = 2.0f * r * cosA - shift;
        roots[1] = -r * (cosA + koMath::SQRT_THREE * sinA) - shift;
        roots[2] = -r * (cosA - koMath::SQRT_THREE * sinA) - shift;
        return 3;
    }
    if (disc > 0.0f) {
        const float s = koMath::Sqrt(disc);
        // One real root, the sum of two cube roots. For x^3 - 8, halfQ is -4 and s is 4, so it is
        // 2 + 0.
        roots[0] = CubeRoot(s - halfQ) + CubeRoot(-halfQ - s) - shift;
        return 1;
    }
    // A repeated root is written twice and the count stays 3. In exact arithmetic x^3 - 3x + 2 has
    // u = -1 and gives -2, 1, 1.
    const float u = CubeRoot(-halfQ);
    roots[0] = 2.0f * u - shift;
    roots[1] = -u - shift;
    roots[2] = roots[1];
    return 3;
}

// Through one real root of the resolvent cubic.
int koPolynomial::GetRoots4(float a, float b, float c, float d, float e, float* roots) {
    if (e != 1.0f) {
        const float inv = 1.0f / e;
        a *= inv;
        b *= inv;
        c *= inv;
        d *= inv;
    }
    // x^4 + a3 x^3 + a2 x^2 + a1 x + a0
    const float a0 = a;
    const float a1 = b;
    const float a2 = c;
    const float a3 = d;

    float cubicRoots[3];
    // The resolvent is passed constant term first and already monic. GetRoots3 fills entry 0 in
    // each of its branches, so a real y is available whatever count it returns.
    GetRoots3(4.0f * a2 * a0 - a3 * a3 * a0 - a1 * a1, a3 * a1 - 4.0f * a0, -a2, 1.0f, cubicRoots);
    const float y = cubicRoots[0];

    const float m = a3 * 0.25f;
    // r2 is the square of the term that splits the quartic into two quadratics; when it is
    // negative the function reports no real roots.
    const float r2 = a3 * m - a2 + y;
    if (r2 < 0.0f) {
        return 0;
    }

    int count = 0;
    // Handled apart because the general formula for u divides by r. For x^4 - 1, y is 0, t is 4
    // and base is 0, so the first pair is 1 and -1 and the second is skipped.
    if (r2 == 0.0f) {
        const float disc = y * y - 4.0f * a0;
        if (disc < 0.0f) {
            return 0;
        }
        const float t = 2.0f * koMath::Sqrt(disc);
        const float base = 0.75f * a3 * a3 - 2.0f * a2;
        if (base + t >= 0.0f) {
            const float s = koMath::Sqrt(base + t) * 0.5f;
            roots[count++] = s - m;
            roots[count++] = -m - s;
        }
        if (base - t >= 0.0f) {
            const float s = koMath::Sqrt(base - t) * 0.5f;
            roots[count++] = s - m;
            roots[count++] = -m - s;
        }
        return count;
    }

    const float r = koMath::Sqrt(r2);
    const float base = 0.75f * a3 * a3 - r * r - 2.0f * a2;
    const float u = (4.0f * a3 * a2 - 8.0f * a1 - a3 * a3 * a3) / (4.0f * r);
    // Each quadratic contributes a pair or nothing, and a zero square root writes the same value
    // twice. For x^4 - 5x^2 + 4, y = 4 and r = 3 give base 1 and u 0, hence 2, 1, -1, -2.
    if (base + u >= 0.0f) {
        const float dd = koMath::Sqrt(base + u);
        roots[count++] = (r + dd) * 0.5f - m;
        roots[count++] = (r - dd) * 0.5f - m;
    }
    if (base - u >= 0.0f) {
        const float ee = koMath::Sqrt(base - u);
        roots[count++] = (ee - r) * 0.5f - m;
        roots[count++] = -m - (r + ee) * 0.5f;
    }
    return count;
}

int koPolynomial::GetRoots(float* roots) const {
    switch (degree) {
        case 1:
            return GetRoots1(coefficient[0], coefficient[1], roots);
        case 2:
            return GetRoots2(coefficient[0], coefficient[1], coefficient[2], roots);
        case 3:
            return GetRoots3(coefficient[0], coefficient[1], coefficient[2], coefficient[3], roots);
        case 4:
            return GetRoots4(coefficient[0], coefficient[1], coefficient[2], coefficient[3], coefficient[4],
                             roots);
        default:
            break;
    }
    // Constants and the empty polynomial have no roots to report.
    if (degree < 1) {
        return 0;
    }

    std::vector<koComplex> complexRoots(degree);
    GetRoots(complexRoots.data());
    int count = 0;
    for (int i = 0; i < degree; i++) {
        // The test is for exactly 0, so a root with even a tiny imaginary part is left out and the
        // count can be below degree.
        if (complexRoots[i].i == 0.0f) {
            roots[count++] = complexRoots[i].r;
        }
    }
    return count;
}

//===========================================================================
// Complex roots
//===========================================================================

int koPolynomial::GetRoots(koComplex* roots) const {
    if (degree < 1) {
        return 0;
    }

    // A working copy, since the division below overwrites it while the member coefficients must
    // survive for the refinement.
    std::vector<koComplex> coef(degree + 1);
    for (int i = 0; i <= degree; i++) {
        coef[i].Set(coefficient[i], 0.0f);
    }

    // Find a root of the working polynomial, then divide it out.
    for (int i = degree - 1; i >= 0; i--) {
        koComplex x(0.0f, 0.0f);
        Laguer(coef.data(), i + 1, x);
        // Drops an imaginary part that is negligible beside the real part, below 6e-6 for a real
        // part of 3, so that it does not spread into the remaining coefficients.
        if (std::fabs(x.r) * 2e-6f > std::fabs(x.i)) {
            x.i = 0.0f;
        }
        roots[i] = x;
        // Synthetic division by (t - x), with b carrying the running value. Dividing 6 - 5t + t^2
        // by its root 2 leaves -3 + t in coef[0..1]; the final b is the remainder and is dropped.
        koComplex b = coef[i + 1];
        for (int j = i; j >= 0; j--) {
            const koComplex c = coef[j];
            coef[j] = b;
            b = x * b + c;
        }
    }

    // Polish against the undeflated polynomial.
    for (int i = 0; i <= degree; i++) {
        coef[i].Set(coefficient[i], 0.0f);
    }
    // Each root already found serves as the starting guess, so this removes error that built up
    // through the successive divisions.
    for (int i = 0; i < degree; i++) {
        Laguer(coef.data(), degree, roots[i]);
    }

    // Insertion sort keeps equal real parts in their order.
    for (int i = 1; i < degree; i++) {
        const koComplex x = roots[i];
        int j = i - 1;
        for (; j >= 0 && roots[j].r > x.r; j--) {
            roots[j + 1] = roots[j];
        }
        roots[j + 1] = x;
    }
    return degree;
}

int koPolynomial::Laguer(const koComplex* coef, const int degree, koComplex& x) const {
    const int MT = 10;
    const int MAX_ITERATIONS = MT * 8;
    // Fractional steps that break limit cycles every MT iterations.
    static const float frac[] = {0.0f, 0.5f, 0.25f, 0.75f, 0.13f, 0.38f, 0.62f, 0.88f, 1.0f};

    for (int i = 1; i <= MAX_ITERATIONS; i++) {
        koComplex b = coef[degree];
        koComplex d(0.0f, 0.0f);
        koComplex f(0.0f, 0.0f);
        float err = b.Abs();
        const float abx = x.Abs();
        for (int j = degree - 1; j >= 0; j--) {
            // The order matters, as each line uses the previous value of the next variable. At the
            // end b is the polynomial at x, d its first derivative and f half its second
            // derivative.
            f = x * f + d;
            d = x * d + b;
            b = x * b + coef[j];
            err = b.Abs() + abx * err;
        }
        // err estimates the size of rounding error in b, so a value below this bound cannot be
        // usefully improved.
        if (b.Abs() < err * 1e-6f) {
            return i;
        }

        const koComplex g = d / b;
        const koComplex g2 = g * g;
        const koComplex h = g2 - 2.0f * f / b;
        const koComplex sq = (static_cast<float>(degree - 1) * (static_cast<float>(degree) * h - g2)).Sqrt();
        const koComplex gp = g + sq;
        const koComplex gm = g - sq;
        const float abp = gp.Abs();
        const float abm = gm.Abs();
        // The larger denominator gives the smaller step and avoids cancellation between g and sq.
        const koComplex gx = abp < abm ? gm : gp;

        koComplex dx;
        if ((abp > abm ? abp : abm) > 0.0f) {
            dx = static_cast<float>(degree) / gx;
        } else {
            // Both denominators vanished, as for x^3 - 1 started at 0. This steps a distance of 1
            // + |x| in a direction that changes with i.
            dx = std::exp(std::log(1.0f + abx)) *
                 koComplex(std::cos(static_cast<float>(i)), std::sin(static_cast<float>(i)));
        }

        const koComplex x1 = x - dx;
        // The step is too small to change x in float precision.
        if (x == x1) {
            return i;
        }
        if (i % MT != 0) {
            x = x1;
        } else {
            // Iteration 10 takes half a step and iteration 80 a full one. The table needs an entry
            // for each index up to MAX_ITERATIONS / MT.
            x -= frac[i / MT] * dx;
        }
    }
    return MAX_ITERATIONS + 1;
}

//===========================================================================
// Self-test
//===========================================================================

void koPolynomial::Test() {
    // Four entries are enough for the highest degree used below. The results are not compared with
    // anything.
    float roots[4];
    koComplex complexRoots[4];

    koPolynomial p(4.0f, -5.0f);
    p.GetRoots(roots);

    p = koPolynomial(3.0f, 4.0f, -5.0f);
    p.GetRoots(roots);

    // A leading coefficient of 1 skips the scaling in GetRoots3; the next cubic, led by 5, goes
    // through it.
    p = koPolynomial(-2.0f, 3.0f, 4.0f, 1.0f);
    p.GetRoots(roots);

    p = koPolynomial(-2.0f, 3.0f, 4.0f, 5.0f);
    p.GetRoots(roots);

    // Five coefficients make the buffer grow from 4 to 8 floats, which the later cubics reuse.
    p = koPolynomial(1.0f, 2.0f, 3.0f, 4.0f, -5.0f);
    p.GetRoots(roots);

    p = koPolynomial(-2.0f, 3.0f, 4.0f, 1.0f);
    // The argument type selects the complex overload, so the same two cubics now exercise Laguer,
    // division and sorting.
    p.GetRoots(complexRoots);

    p = koPolynomial(-2.0f, 3.0f, 4.0f, 5.0f);
    p.GetRoots(complexRoots);
}
