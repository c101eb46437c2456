// SPDX-License-Identifier: MIT
#include "cli/offline/chain_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cli/cpu_features.h"

namespace pulsor::cli::offline {
namespace {

int plain(const double* score, const double* cost_end, int count, double& best) {
    double top = 0;
    int arg = -1;
    for (int j = 0; j < count; ++j) {
        const double s = score[j] - cost_end[-j];
        if (s > top) {
            top = s;
            arg = j;
        }
    }
    best = top;
    return arg;
}

#if defined(__x86_64__)
// GCC 12 warns about the undefined source operand inside its own AVX-512
// intrinsics (its bug 105593); the operand is masked off and never read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Lane l: candidate j + l's score, its cost read backwards; the lanes from
// `lanes` on hold +0.0 - +0.0, which never wins.
__attribute__((target("avx512f"), always_inline)) inline __m512d scores_at(const double* score,
                                                                           const double* cost_end,
                                                                           int j, int lanes) {
    const __m512i reverse = _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    const auto used = static_cast<__mmask8>((1u << lanes) - 1);
    const __m512d s = _mm512_maskz_loadu_pd(used, score + j);
    const auto reversed = static_cast<__mmask8>(used << (8 - lanes));
    const __m512d c = _mm512_maskz_loadu_pd(reversed, cost_end - j - 7);
    return _mm512_sub_pd(s, _mm512_permutexvar_pd(reverse, c));
}

// Two passes of eight candidates at a time: the largest score first, as a
// maximum is the same in any order (max(s, top) keeps top when s is not a
// number, and top starts at +0.0, so no lane holds -0.0), then the first
// candidate whose score, computed again the same way, equals it.
__attribute__((target("avx512f"))) int avx512(const double* score, const double* cost_end,
                                              int count, double& best) {
    __m512d top = _mm512_setzero_pd();
    for (int j = 0; j < count; j += 8) {
        const int lanes = count - j < 8 ? count - j : 8;
        top = _mm512_max_pd(scores_at(score, cost_end, j, lanes), top);
    }
    best = _mm512_reduce_max_pd(top);
    if (!(best > 0)) return -1;
    const __m512d target = _mm512_set1_pd(best);
    for (int j = 0;; j += 8) {
        const int lanes = count - j < 8 ? count - j : 8;
        const __mmask8 hit =
            _mm512_cmp_pd_mask(scores_at(score, cost_end, j, lanes), target, _CMP_EQ_OQ);
        if (hit) return j + __builtin_ctz(hit);
    }
}

#pragma GCC diagnostic pop
#endif

}  // namespace

ChainFunction chain_kernel(ChainKernel kernel) {
    switch (kernel) {
        case ChainKernel::plain:
            return plain;
#if defined(__x86_64__)
        case ChainKernel::avx512:
            return runs_avx512f() ? avx512 : nullptr;
        case ChainKernel::best:
            return runs_avx512f() ? avx512 : plain;
#else
        case ChainKernel::best:
            return plain;
#endif
        default:
            return nullptr;
    }
}

}  // namespace pulsor::cli::offline
