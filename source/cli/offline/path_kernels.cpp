// SPDX-License-Identifier: MIT
#include "cli/offline/path_kernels.h"

#include <cstdlib>
#include <limits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cli/cpu_features.h"

namespace pulsor::cli::offline {
namespace {

constexpr double kNone = -std::numeric_limits<double>::infinity();

void plain(const double* padded, const double* step_cost, int reach, int n, double* best,
           int8_t* back) {
    for (int i = 0; i < n; ++i) {
        double top = kNone;
        int arg = 0;
        for (int d = -reach; d <= reach; ++d) {
            const double s = padded[reach + i + d] + step_cost[std::abs(d)];
            if (s > top) {
                top = s;
                arg = d;
            }
        }
        best[i] = top;
        back[i] = static_cast<int8_t>(arg);
    }
}

#if defined(__x86_64__)
// Eight indices at a time, their best kept in registers through every d;
// the last group reads up to seven values of the padding past the scores.
// max(s, b) is s where s > b and b otherwise (also when either is not a
// number): the plain loop's choice.
void sse2(const double* padded, const double* step_cost, int reach, int n, double* best,
          int8_t* back) {
    for (int i = 0; i < n; i += 8) {
        __m128d b[4], t[4];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) b[q] = _mm_set1_pd(kNone), t[q] = _mm_setzero_pd();
        for (int d = -reach; d <= reach; ++d) {
            const __m128d cost = _mm_set1_pd(step_cost[std::abs(d)]);
            const __m128d step = _mm_set1_pd(d);
            const double* from = padded + reach + i + d;
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) {
                const __m128d s = _mm_add_pd(_mm_loadu_pd(from + 2 * q), cost);
                const __m128d wins = _mm_cmpgt_pd(s, b[q]);
                b[q] = _mm_max_pd(s, b[q]);
                t[q] = _mm_or_pd(_mm_and_pd(wins, step), _mm_andnot_pd(wins, t[q]));
            }
        }
        alignas(16) double bs[8], ts[8];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) _mm_store_pd(bs + 2 * q, b[q]), _mm_store_pd(ts + 2 * q, t[q]);
        for (int k = 0; k < 8 && i + k < n; ++k)
            best[i + k] = bs[k], back[i + k] = static_cast<int8_t>(ts[k]);
    }
}

// GCC 12 warns about the undefined source operand inside its own AVX-512
// intrinsics (its bug 105593); the operand is masked off and never read.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// `G` registers of eight indices at a time, from index i on.
template <int G>
__attribute__((target("avx512f"), always_inline)) inline void avx512_group(
    const double* padded, const double* step_cost, int reach, int n, int i, double* best,
    int8_t* back) {
    __m512d b[G], t[G];
    for (int q = 0; q < G; ++q) b[q] = _mm512_set1_pd(kNone), t[q] = _mm512_setzero_pd();
    for (int d = -reach; d <= reach; ++d) {
        const __m512d cost = _mm512_set1_pd(step_cost[std::abs(d)]);
        const __m512d step = _mm512_set1_pd(d);
        const double* from = padded + reach + i + d;
        for (int q = 0; q < G; ++q) {
            const __m512d s = _mm512_add_pd(_mm512_loadu_pd(from + 8 * q), cost);
            const __mmask8 wins = _mm512_cmp_pd_mask(s, b[q], _CMP_GT_OQ);
            b[q] = _mm512_max_pd(s, b[q]);
            t[q] = _mm512_mask_mov_pd(t[q], wins, step);
        }
    }
    alignas(64) double bs[8 * G], ts[8 * G];
    for (int q = 0; q < G; ++q) _mm512_store_pd(bs + 8 * q, b[q]), _mm512_store_pd(ts + 8 * q, t[q]);
    for (int k = 0; k < 8 * G && i + k < n; ++k)
        best[i + k] = bs[k], back[i + k] = static_cast<int8_t>(ts[k]);
}

// Thirty-two indices at a time, then eight; the last group reads up to
// seven values of the padding past the scores, as the SSE2 kernel's does.
__attribute__((target("avx512f"))) void avx512(const double* padded, const double* step_cost,
                                               int reach, int n, double* best, int8_t* back) {
    int i = 0;
    for (; i + 32 <= n; i += 32) avx512_group<4>(padded, step_cost, reach, n, i, best, back);
    for (; i < n; i += 8) avx512_group<1>(padded, step_cost, reach, n, i, best, back);
}

#pragma GCC diagnostic pop
#endif

}  // namespace

PredecessorFunction predecessor_kernel(PathKernel kernel) {
    switch (kernel) {
        case PathKernel::plain:
            return plain;
#if defined(__x86_64__)
        case PathKernel::sse2:
            return sse2;
        case PathKernel::avx512:
            return runs_avx512f() ? avx512 : nullptr;
        case PathKernel::best:
            return runs_avx512f() ? avx512 : sse2;
#else
        case PathKernel::best:
            return plain;
#endif
        default:
            return nullptr;
    }
}

}  // namespace pulsor::cli::offline
