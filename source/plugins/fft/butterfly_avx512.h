// SPDX-License-Identifier: MIT
// The radix-2 butterfly eight complex points wide (AVX-512F), shared by the
// stage kernels and the few-pass forward transform so both run the same
// operations: t = ur*x_r + ucn*swap(x_r), x_r = x_p - t, x_p = x_p + t, with
// ur = (ur, ur) and ucn = (-uc, uc) per point (the twiddle's real and
// imaginary parts).
#pragma once

#include <immintrin.h>

namespace pulsor::fft {

__attribute__((target("avx512f"))) inline __attribute__((always_inline)) void butterfly_avx512(__m512& p, __m512& r,
                                                                                               __m512 ur, __m512 ucn) {
    const __m512 rs = _mm512_permute_ps(r, _MM_SHUFFLE(2, 3, 0, 1));
    const __m512 t = _mm512_add_ps(_mm512_mul_ps(ur, r), _mm512_mul_ps(ucn, rs));
    r = _mm512_sub_ps(p, t);
    p = _mm512_add_ps(p, t);
}

}  // namespace pulsor::fft
