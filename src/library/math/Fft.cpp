#include "library/math/Fft.h"

#include <cmath>

#include "library/math/Math.h"

void koFFT::FFT1D(cpxFloat_t* data, int n, int direction, int stride) {
    if (n < 1) {
        return;
    }
    auto at = [data, stride](int k) -> cpxFloat_t& { return data[static_cast<ptrdiff_t>(k) * stride]; };

    int j = 0;
    for (int i = 0; i < n; i++) {
        if (i < j) {
            const cpxFloat_t t = at(i);
            at(i) = at(j);
            at(j) = t;
        }
        int m = n / 2;
        while (m >= 1 && j >= m) {
            j -= m;
            m /= 2;
        }
        j += m;
    }
    if (n == 1) {
        return;
    }

    // Twiddle factors by the trigonometric recurrence: two sines per pass.
    for (int mmax = 1; mmax < n; mmax *= 2) {
        const double theta = static_cast<double>(direction) * static_cast<double>(koMath::PI) / mmax;
        const double wtemp = std::sin(static_cast<float>(0.5 * theta));
        const double wpr = -2.0 * wtemp * wtemp;
        const double wpi = std::sin(static_cast<float>(theta));
        double wr = 1.0;
        double wi = 0.0;
        for (int m = 0; m < mmax; m++) {
            for (int i = m; i < n; i += 2 * mmax) {
                cpxFloat_t& ei = at(i);
                cpxFloat_t& ej = at(i + mmax);
                const float tr = static_cast<float>(wr * ej.re - wi * ej.im);
                const float ti = static_cast<float>(wi * ej.re + wr * ej.im);
                ej.re = ei.re - tr;
                ej.im = ei.im - ti;
                ei.re = ei.re + tr;
                ei.im = ei.im + ti;
            }
            const double oldWr = wr;
            wr = wr * wpr - wi * wpi + wr;
            wi = wi + (oldWr * wpi + wpr * wi);
        }
    }
}

void koFFT::FFT2D(cpxFloat_t* data, int n, int direction) {
    for (int r = 0; r < n; r++) {
        FFT1D(data + static_cast<ptrdiff_t>(r) * n, n, direction, 1);
    }
    for (int c = 0; c < n; c++) {
        FFT1D(data + c, n, direction, n);
    }
}

void koFFT::FFT3D(cpxFloat_t* data, int n, int direction) {
    const ptrdiff_t slice = static_cast<ptrdiff_t>(n) * n;
    for (int s = 0; s < n; s++) {
        FFT2D(data + s * slice, n, direction);
    }
    for (ptrdiff_t k = 0; k < slice; k++) {
        FFT1D(data + k, n, direction, static_cast<int>(slice));
    }
}
