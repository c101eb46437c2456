// SPDX-License-Identifier: MIT
// Window and power spectrum, four floats per SSE2 register. Each result is
// one multiplication (window) or two multiplications and one addition
// (power) of its own inputs, rounded as the plain loop rounds it, so only the
// number of values per instruction changes.
#include "plugins/Pulsor/window_power.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void applyWindowPlain(float* buf, const float* window, int n)
{
    for (int i = 0; i < n; ++i) {
        buf[i] = buf[i] * window[i];
    }
}

void applyWindow(float* buf, const float* window, int n)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_ps(buf + i, _mm_mul_ps(_mm_loadu_ps(buf + i), _mm_loadu_ps(window + i)));
    }
#endif
    for (; i < n; ++i) {
        buf[i] = buf[i] * window[i];
    }
}

void powerSpectrumPlain(float* buf, int half)
{
    for (int k = 0; k < half; ++k) {
        const float re = buf[2 * k];
        const float im = buf[2 * k + 1];
        buf[k] = re * re + im * im;
    }
}

void powerSpectrum(float* buf, int half)
{
    int k = 0;
#if defined(__SSE2__)
    // Bins k .. k + 3 come from floats 2k .. 2k + 7, all read before slots
    // k .. k + 3 are written; later steps read from 2k + 8 on, past every
    // slot written so far (k + 4 <= 2k + 8), so working in place is safe.
    for (; k + 4 <= half; k += 4) {
        const __m128 lo = _mm_loadu_ps(buf + 2 * k);      // re0 im0 re1 im1
        const __m128 hi = _mm_loadu_ps(buf + 2 * k + 4);  // re2 im2 re3 im3
        const __m128 lo2 = _mm_mul_ps(lo, lo);
        const __m128 hi2 = _mm_mul_ps(hi, hi);
        const __m128 re2 = _mm_shuffle_ps(lo2, hi2, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im2 = _mm_shuffle_ps(lo2, hi2, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(buf + k, _mm_add_ps(re2, im2));
    }
#endif
    for (; k < half; ++k) {
        const float re = buf[2 * k];
        const float im = buf[2 * k + 1];
        buf[k] = re * re + im * im;
    }
}
