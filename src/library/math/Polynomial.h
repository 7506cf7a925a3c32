#ifndef TW_LIBRARY_MATH_POLYNOMIAL_H
#define TW_LIBRARY_MATH_POLYNOMIAL_H

// Polynomial of one variable with float coefficients, the constant term
// first. Real roots come in closed form up to degree 4 and through complex
// roots (Laguerre's method with deflation and polishing) above that.

#include "library/math/Complex.h"

class koPolynomial {
public:
    koPolynomial();
    explicit koPolynomial(int d);
    koPolynomial(float a, float b);
    koPolynomial(float a, float b, float c);
    koPolynomial(float a, float b, float c, float d);
    koPolynomial(float a, float b, float c, float d, float e);
    koPolynomial(const koPolynomial& p);
    ~koPolynomial();

    koPolynomial& operator=(const koPolynomial& p);

    float operator[](int index) const { return coefficient[index]; }
    float& operator[](int index) { return coefficient[index]; }

    int GetDimension() const { return degree; }
    int GetDegree() const { return degree; }
    const float* ToFloatPtr() const { return coefficient; }
    float* ToFloatPtr() { return coefficient; }

    // Value at x by Horner's scheme.
    float GetValue(float x) const;
    // Sets the degree (at least -1) and zeroes every coefficient.
    void Zero(int d);
    // Sets the degree (at least -1); with keep the common coefficients stay,
    // new ones are 0.
    void Resize(int d, bool keep);

    // The real roots; roots needs room for degree floats. Returns their number.
    int GetRoots(float* roots) const;
    // All degree complex roots sorted by ascending real part; returns degree.
    int GetRoots(koComplex* roots) const;
    // Refines x towards a root of coef[0..degree]; returns the iterations used,
    // 81 when it did not converge.
    int Laguer(const koComplex* coef, const int degree, koComplex& x) const;

    static int GetRoots1(float a, float b, float* roots);
    static int GetRoots2(float a, float b, float c, float* roots);
    static int GetRoots3(float a, float b, float c, float d, float* roots);
    static int GetRoots4(float a, float b, float c, float d, float e, float* roots);

    const char* ToString(int precision = 2) const;

    // Runs the solvers on fixed polynomials at library start-up.
    static void Test();

private:
    int degree;
    int allocated;
    float* coefficient;
};

#endif
