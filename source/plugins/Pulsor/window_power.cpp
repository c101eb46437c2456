// SPDX-License-Identifier: MIT
// Window and power spectrum, four floats per SSE2 register, or sixteen per
// AVX-512 register where the processor has it (chosen at load). Each result
// is one multiplication (window) or two multiplications and one addition
// (power) of its own inputs, rounded as the plain loop rounds it, so only the
// number of values per instruction changes.
#include "plugins/Pulsor/window_power.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PULSOR_FRONT_AVX512 1
#endif

void applyWindowPlain(float* buf, const float* window, int n)
{
    for (int i = 0; i < n; ++i) {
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

namespace {

void window_sse2(float* buf, const float* window, int n)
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

void power_sse2(float* buf, int half)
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

#if defined(PULSOR_FRONT_AVX512)

__attribute__((target("avx512f"))) void window_avx512(float* buf, const float* window, int n)
{
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        _mm512_storeu_ps(buf + i, _mm512_mul_ps(_mm512_loadu_ps(buf + i), _mm512_loadu_ps(window + i)));
    }
    window_sse2(buf + i, window + i, n - i);
}

// Bins k .. k + 15 come from floats 2k .. 2k + 31, all read before slots
// k .. k + 15 are written; later steps read from 2k + 32 on, past every slot
// written so far, so working in place is safe. The rest goes to the SSE2
// loop, whose steps obey the same rule from bin k on.
__attribute__((target("avx512f"))) void power_avx512(float* buf, int half)
{
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    int k = 0;
    for (; k + 16 <= half; k += 16) {
        const __m512 lo = _mm512_loadu_ps(buf + 2 * k);
        const __m512 hi = _mm512_loadu_ps(buf + 2 * k + 16);
        const __m512 lo2 = _mm512_mul_ps(lo, lo);
        const __m512 hi2 = _mm512_mul_ps(hi, hi);
        const __m512 re2 = _mm512_permutex2var_ps(lo2, even, hi2);
        const __m512 im2 = _mm512_permutex2var_ps(lo2, odd, hi2);
        _mm512_storeu_ps(buf + k, _mm512_add_ps(re2, im2));
    }
    for (; k < half; ++k) {
        const float re = buf[2 * k];
        const float im = buf[2 * k + 1];
        buf[k] = re * re + im * im;
    }
}

bool cpu_runs_avx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
}

#endif  // PULSOR_FRONT_AVX512

using WindowFunc = void (*)(float*, const float*, int);
using PowerFunc = void (*)(float*, int);

// Constant-initialised to the kernels every build runs; upgraded once, at
// load, when the processor has AVX-512.
WindowFunc g_window = window_sse2;
PowerFunc g_power = power_sse2;
#if defined(PULSOR_FRONT_AVX512)
[[maybe_unused]] const bool g_dispatched = [] {
    if (cpu_runs_avx512()) {
        g_window = window_avx512;
        g_power = power_avx512;
    }
    return true;
}();
#endif

}  // namespace

void applyWindow(float* buf, const float* window, int n) { g_window(buf, window, n); }

void powerSpectrum(float* buf, int half) { g_power(buf, half); }

bool frontEndKernelsWith(FrontEndKernel kernel, WindowFunc* window, PowerFunc* power)
{
    switch (kernel) {
    case FrontEndKernel::sse2:
        *window = window_sse2;
        *power = power_sse2;
        return true;
#if defined(PULSOR_FRONT_AVX512)
    case FrontEndKernel::avx512:
        if (!cpu_runs_avx512()) return false;
        *window = window_avx512;
        *power = power_avx512;
        return true;
#endif
    default: return false;
    }
}
