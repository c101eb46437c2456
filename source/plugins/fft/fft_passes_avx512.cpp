// SPDX-License-Identifier: MIT
// The forward complex transform in few passes over the array (AVX-512F).
//
// Every butterfly is the plain kernel's, on the same operands:
//   t = ur*x_r + (-uc, uc)*swap(x_r) = (ur*re - uc*im, ur*im + uc*re);
//   x_r = x_p - t;  x_p = x_p + t
// with the same twiddle value; only the order in which independent
// butterflies run changes, and each still reads the results of the stage
// before it. So the results equal the plain kernel's bit for bit.
//
// Pass 1 joins the bit reversal and the stages of half-span 1, 2 and 4. Split
// a point's index into its top three bits r, its low three bits c and the
// bits between, m. Reversal maps (r, m, c) to (rev c, rev m, rev r), so the
// 64 points of one m (a tile: eight rows of eight consecutive points, the
// rows n/8 apart) land on the 64 points of the tile rev m, and the eight
// points that one column of a tile sends to one output row are exactly the
// eight points that the first three stages combine. A tile is loaded as
// eight registers, its columns pass the three stages lane by lane (every
// lane of a register in the same position of its group, so the twiddles are
// broadcasts), and an 8 x 8 transpose turns the columns into the output rows.
// A tile and its mirror tile are loaded before either is stored.
//
// The later passes load 2^S registers of eight consecutive points, h points
// apart, and run the stages of half-span h ... 2^(S-1) h on them in
// registers (S = 2 or 3); their twiddles are consecutive runs of the
// stage-ordered table.
#include <immintrin.h>

#include <cstring>

#include "plugins/fft/butterfly_avx512.h"
#include "plugins/fft/fft_internal.h"

namespace pulsor::fft {
namespace {

#define PULSOR_AVX512 __attribute__((target("avx512f")))
#define PULSOR_INLINE inline __attribute__((always_inline))

// GCC 12's 512-bit permutes start from an undefined register, which its
// flow analysis reports as uninitialised; every lane is written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The lane pair at w (two floats) in all eight lanes.
PULSOR_AVX512 PULSOR_INLINE __m512 broadcast_pair(const float* w) {
    double word;
    std::memcpy(&word, w, sizeof word);
    return _mm512_castpd_ps(_mm512_set1_pd(word));
}

constexpr int kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int reverse_bits(int v, int bits) {
    int r = 0;
    for (int b = 0; b < bits; ++b) {
        r |= ((v >> b) & 1) << (bits - 1 - b);
    }
    return r;
}

// The twiddles of the first three stages, broadcast: entry 0 for half-span
// 1, entries 1 and 2 for half-span 2 (q = 0, 1), entries 3 ... 6 for
// half-span 4 (q = 0 ... 3).
struct FirstTwiddles {
    __m512 ur[7];
    __m512 ucn[7];
};

PULSOR_AVX512 PULSOR_INLINE FirstTwiddles first_twiddles(const float* st) {
    FirstTwiddles w;
    int e = 0;
#pragma GCC unroll 8
    for (int h = 1; h <= 4; h *= 2) {
#pragma GCC unroll 8
        for (int q = 0; q < h; ++q, ++e) {
            w.ur[e] = broadcast_pair(st + 4 * h + 2 * q);
            w.ucn[e] = broadcast_pair(st + 6 * h + 2 * q);
        }
    }
    return w;
}

// The three stages on eight groups of eight points: y[C] holds point C of
// each group, one group per lane.
PULSOR_AVX512 PULSOR_INLINE void first_three_stages(__m512 (&y)[8], const FirstTwiddles& w) {
#pragma GCC unroll 8
    for (int c = 0; c < 8; c += 2) {
        butterfly_avx512(y[c], y[c + 1], w.ur[0], w.ucn[0]);
    }
    butterfly_avx512(y[0], y[2], w.ur[1], w.ucn[1]);
    butterfly_avx512(y[1], y[3], w.ur[2], w.ucn[2]);
    butterfly_avx512(y[4], y[6], w.ur[1], w.ucn[1]);
    butterfly_avx512(y[5], y[7], w.ur[2], w.ucn[2]);
#pragma GCC unroll 8
    for (int c = 0; c < 4; ++c) {
        butterfly_avx512(y[c], y[c + 4], w.ur[3 + c], w.ucn[3 + c]);
    }
}

// Transposes eight registers of eight points (64-bit elements): afterwards
// v[j] lane i holds what v[i] lane j held.
PULSOR_AVX512 PULSOR_INLINE void transpose8(__m512 (&v)[8]) {
    __m512d t[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
        const __m512d a = _mm512_castps_pd(v[i]);
        const __m512d b = _mm512_castps_pd(v[i + 1]);
        t[i] = _mm512_unpacklo_pd(a, b);      // a0 b0 a2 b2 a4 b4 a6 b6
        t[i + 1] = _mm512_unpackhi_pd(a, b);  // a1 b1 a3 b3 a5 b5 a7 b7
    }
    __m512d u[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 4) {
#pragma GCC unroll 8
        for (int odd = 0; odd < 2; ++odd) {
            // Rows i ... i+3 at columns (odd, odd + 4), then (odd + 2, odd + 6).
            u[i + odd] = _mm512_shuffle_f64x2(t[i + odd], t[i + 2 + odd], 0x88);
            u[i + 2 + odd] = _mm512_shuffle_f64x2(t[i + odd], t[i + 2 + odd], 0xdd);
        }
    }
    // u[0]: rows 0-3, columns 0, 4; u[1]: columns 1, 5; u[2]: 2, 6; u[3]: 3, 7;
    // u[4 ... 7] the same for rows 4-7.
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) {
        v[j] = _mm512_castpd_ps(_mm512_shuffle_f64x2(u[j], u[4 + j], 0x88));
        v[j + 4] = _mm512_castpd_ps(_mm512_shuffle_f64x2(u[j], u[4 + j], 0xdd));
    }
}

// Loads tile m (rows n/8 points apart) with y[C] = row rev3(C), and runs it
// through the first three stages and the transpose: then y[c] is the output
// row rev3(c) of tile rev m, as its points lie in memory.
PULSOR_AVX512 PULSOR_INLINE void load_tile(const float* a, int n, int m, __m512 (&y)[8]) {
    const float* base = a + 16 * m;
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) {
        y[c] = _mm512_loadu_ps(base + 2 * kRev3[c] * (n / 8));
    }
}

PULSOR_AVX512 PULSOR_INLINE void store_tile(float* a, int n, int m, const __m512 (&y)[8]) {
    float* base = a + 16 * m;
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) {
        _mm512_storeu_ps(base + 2 * kRev3[c] * (n / 8), y[c]);
    }
}

PULSOR_AVX512 void reverse_and_first_three_stages(int n, float* a, const float* st) {
    const FirstTwiddles w = first_twiddles(st);
    int bits = 0;
    while ((8 << bits) < n / 8) {
        ++bits;
    }
    const int tiles = n / 64;  // 2^bits
    for (int m = 0; m < tiles; ++m) {
        const int mirror = reverse_bits(m, bits);
        if (mirror < m) {
            continue;  // done with its mirror
        }
        __m512 y[8];
        load_tile(a, n, m, y);
        first_three_stages(y, w);
        transpose8(y);
        if (mirror == m) {
            store_tile(a, n, m, y);
            continue;
        }
        __m512 z[8];
        load_tile(a, n, mirror, z);
        store_tile(a, n, mirror, y);
        first_three_stages(z, w);
        transpose8(z);
        store_tile(a, n, m, z);
    }
}

// Stages of half-span h, 2h, ..., 2^(S-1) h (h >= 8) on blocks of 2^S h
// points. Register j holds the points p0 + j*h ... p0 + j*h + 7 of a block;
// stage s pairs j with j + 2^s (bit s of j clear), and lane i of that pair
// uses twiddle q = p0 + (j mod 2^s) h + i of the stage, eight consecutive
// entries of its run.
template <int S>
PULSOR_AVX512 PULSOR_INLINE void fused_stages(int n, float* a, const float* st, int h) {
    constexpr int kRegs = 1 << S;
    const int block = kRegs * h;
    for (int b0 = 0; b0 < n; b0 += block) {
        for (int p0 = 0; p0 < h; p0 += 8) {
            float* const base = a + 2 * (b0 + p0);
            __m512 x[kRegs];
#pragma GCC unroll 16
            for (int j = 0; j < kRegs; ++j) {
                x[j] = _mm512_loadu_ps(base + 2 * j * h);
            }
#pragma GCC unroll 4
            for (int s = 0; s < S; ++s) {
                const int span = h << s;
                const float* const ur = st + 4 * span + 2 * p0;
                const float* const ucn = st + 6 * span + 2 * p0;
#pragma GCC unroll 16
                for (int j = 0; j < kRegs; ++j) {
                    if ((j & (1 << s)) == 0) {
                        const int t = j & ((1 << s) - 1);
                        butterfly_avx512(x[j], x[j + (1 << s)], _mm512_loadu_ps(ur + 2 * t * h),
                                  _mm512_loadu_ps(ucn + 2 * t * h));
                    }
                }
            }
#pragma GCC unroll 16
            for (int j = 0; j < kRegs; ++j) {
                _mm512_storeu_ps(base + 2 * j * h, x[j]);
            }
        }
    }
}

PULSOR_AVX512 void fused_two(int n, float* a, const float* st, int h) {
    fused_stages<2>(n, a, st, h);
}
PULSOR_AVX512 void fused_three(int n, float* a, const float* st, int h) {
    fused_stages<3>(n, a, st, h);
}

#pragma GCC diagnostic pop

}  // namespace

// After pass 1, log2(n) - 3 stages remain from half-span 8: in passes of
// three, the last one or two passes of two when the count is not a multiple
// of three. (Passes of four held 16 registers of points and spilled the
// twiddles; two passes of two ran as fast. Passes of two ran faster last
// than first.)
void forward_passes_avx512(int n, float* a, const float* stage_twiddles) {
    reverse_and_first_three_stages(n, a, stage_twiddles);
    int left = 0;
    for (int m = 8; m < n; m *= 2) {
        ++left;
    }
    int h = 8;
    while (left > 0) {
        if (left != 2 && left != 4) {
            fused_three(n, a, stage_twiddles, h);
            left -= 3;
            h <<= 3;
        } else {
            fused_two(n, a, stage_twiddles, h);
            left -= 2;
            h <<= 2;
        }
    }
}

}  // namespace pulsor::fft
