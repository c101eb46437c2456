// SPDX-License-Identifier: MIT
// The complex radix-2 decimation-in-time FFT: bit reversal, twiddle lookup,
// log2(n) butterfly stages, and the 1/n scaling of the inverse.
//
// Every butterfly computes exactly
//   tr = ur*Re(x_r) - uc*Im(x_r);  tc = ur*Im(x_r) + uc*Re(x_r);
//   x_r = x_p - (tr, tc);          x_p = x_p + (tr, tc)
// in single precision, with the twiddle (ur, uc) read from the cached table.
// The vector kernels run several independent butterflies side by side (lanes
// of one stage, or two stages fused on the points a group keeps in registers)
// and never regroup an expression, so their results equal the plain kernel's
// bit for bit. Two identities are used, both exact in IEEE arithmetic:
// a - b == a + (-b), and (-u)*x == -(u*x). Widths beyond SSE2 run only after
// a run-time CPU check, and no kernel uses fused multiply-adds.
//
// The vector loops also advance the real transform's rotation chain
// (RotationChain) when one is passed: the chain is a serial run of dependent
// double operations that would otherwise stall the split step, and here it
// fills the processor's idle slots instead. The AVX loops take one step per
// iteration, so that no loop waits on the chain's latency; the SSE2 fused
// loops take three.
#include <emmintrin.h>
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "plugins/fft/fft.h"
#include "plugins/fft/butterfly_avx512.h"
#include "plugins/fft/fft_internal.h"

namespace pulsor::fft {
namespace {

using StagesFn = void (*)(int n, float* a, const float* tw, RotationChain* chain);

// The reference kernel, with the classic loop structure and float indices:
// mmax = 2h, istep = 2*mmax, NQmq = 2s (twiddle stride in floats), uNQmq the
// float index of the current twiddle.
void stages_plain(int n, float* a, const float* tw, RotationChain* /*chain*/) {
  const int nf = 2 * n;
  int NQmq = n;
  for (int mmax = 2; nf > mmax; mmax *= 2, NQmq >>= 1) {
    const int istep = 2 * mmax;
    int uNQmq = 0;
    for (int m = 0; m < mmax; m += 2, uNQmq += NQmq) {
      const float ur = tw[uNQmq];
      const float uc = tw[uNQmq + 1];
      for (int i = m; i < nf; i += istep) {
        const int j = i + mmax;
        const float tr = ur * a[j] - uc * a[j + 1];
        const float tc = ur * a[j + 1] + uc * a[j];
        a[j] = a[i] - tr;
        a[j + 1] = a[i + 1] - tc;
        a[i] = a[i] + tr;
        a[i + 1] = a[i + 1] + tc;
      }
    }
  }
}

#define PULSOR_INLINE inline __attribute__((always_inline))

// --- SSE2: two butterflies per register pair -------------------------------
//
// A register holds two points (re0, im0, re1, im1). ur2 = (ur0, ur0, ur1, ur1)
// and ucn2 = (-uc0, uc0, -uc1, uc1), so lane by lane
// ur*R + ucn*swap(R) = (ur*re - uc*im, ur*im + uc*re) = (tr, tc).

PULSOR_INLINE void bfly_sse(__m128& p, __m128& r, __m128 ur2, __m128 ucn2) {
  const __m128 rs = _mm_shuffle_ps(r, r, _MM_SHUFFLE(2, 3, 0, 1));
  const __m128 t = _mm_add_ps(_mm_mul_ps(ur2, r), _mm_mul_ps(ucn2, rs));
  r = _mm_sub_ps(p, t);
  p = _mm_add_ps(p, t);
}

// Twiddle pair for the lanes: the (ur, uc) pairs at floats i0 and i1, read
// as two 64-bit words and spread into (ur0, ur0, ur1, ur1) and
// (-uc0, uc0, -uc1, uc1); the sign flip is an exact negation.
PULSOR_INLINE double twiddle_word(const float* w) {
  double word;
  std::memcpy(&word, w, sizeof word);
  return word;
}

PULSOR_INLINE void spread_pair_sse(__m128 pairs, __m128& ur2, __m128& ucn2) {
  const __m128 sign = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
  ur2 = _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 2, 0, 0));
  ucn2 = _mm_xor_ps(_mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(3, 3, 1, 1)), sign);
}

PULSOR_INLINE void twiddle_pair_sse(const float* tw, int i0, int i1, __m128& ur2, __m128& ucn2) {
  spread_pair_sse(_mm_castpd_ps(_mm_set_pd(twiddle_word(tw + i1), twiddle_word(tw + i0))), ur2, ucn2);
}

// Stages h = 1 and h = 2 fused: each group of four points is loaded once,
// passes both stages in registers and is stored once. n >= 4.
PULSOR_INLINE void first_two_stages_sse(int n, float* a, const float* tw) {
  __m128 ur_a;
  __m128 ucn_a;
  __m128 ur_b;
  __m128 ucn_b;
  twiddle_pair_sse(tw, 0, 0, ur_a, ucn_a);  // h = 1: value 0 in both lanes
  twiddle_pair_sse(tw, 0, n / 2, ur_b, ucn_b);  // h = 2: values 0 and n/4
  for (int i = 0; i < 2 * n; i += 8) {
    const __m128 x01 = _mm_loadu_ps(a + i);
    const __m128 x23 = _mm_loadu_ps(a + i + 4);
    __m128 p = _mm_movelh_ps(x01, x23);  // x0, x2
    __m128 r = _mm_movehl_ps(x23, x01);  // x1, x3
    bfly_sse(p, r, ur_a, ucn_a);
    __m128 p2 = _mm_movelh_ps(p, r);  // y0, y1
    __m128 r2 = _mm_movehl_ps(r, p);  // y2, y3
    bfly_sse(p2, r2, ur_b, ucn_b);
    _mm_storeu_ps(a + i, p2);
    _mm_storeu_ps(a + i + 4, r2);
  }
}

// One stage of half-span h >= 2 (mmax = 2h floats), two twiddles at a time,
// each pair loaded once for its whole group loop.
PULSOR_INLINE void stage_sse(int n, float* a, const float* tw, int mmax, int NQmq) {
  const int nf = 2 * n;
  const int istep = 2 * mmax;
  for (int m = 0; m < mmax; m += 4) {
    const int u0 = (m / 2) * NQmq;
    __m128 ur2;
    __m128 ucn2;
    twiddle_pair_sse(tw, u0, u0 + NQmq, ur2, ucn2);
    for (int i = m; i < nf; i += istep) {
      __m128 p = _mm_loadu_ps(a + i);
      __m128 r = _mm_loadu_ps(a + i + mmax);
      bfly_sse(p, r, ur2, ucn2);
      _mm_storeu_ps(a + i, p);
      _mm_storeu_ps(a + i + mmax, r);
    }
  }
}

// Two stages fused, half-spans h and 2h (mmax = 2h floats): the four points
// p, p+h, p+2h, p+3h go through stage h (pairs (p, p+h) and (p+2h, p+3h),
// twiddle q of stage h) and then stage 2h (pairs (p, p+2h) with twiddle q and
// (p+h, p+3h) with twiddle q+h of stage 2h) before they are stored.
PULSOR_INLINE void two_stages_sse(int n, float* a, const float* tw, int mmax, int NQmq, RotationChain& shared) {
  RotationChain chain = shared;  // a local copy stays in registers
  const int nf = 2 * n;
  const int istep = 4 * mmax;
  const int NQmq2 = NQmq / 2;
  for (int m = 0; m < mmax; m += 4) {
    const int q = m / 2;
    __m128 ur_a;
    __m128 ucn_a;
    __m128 ur_b;
    __m128 ucn_b;
    __m128 ur_c;
    __m128 ucn_c;
    twiddle_pair_sse(tw, q * NQmq, (q + 1) * NQmq, ur_a, ucn_a);
    twiddle_pair_sse(tw, q * NQmq2, (q + 1) * NQmq2, ur_b, ucn_b);
    twiddle_pair_sse(tw, (q + mmax / 2) * NQmq2, (q + 1 + mmax / 2) * NQmq2, ur_c, ucn_c);
    for (int i = m; i < nf; i += istep) {
      chain.step();  // this loop body outlasts three steps of the chain
      chain.step();
      chain.step();
      __m128 x0 = _mm_loadu_ps(a + i);
      __m128 x1 = _mm_loadu_ps(a + i + mmax);
      __m128 x2 = _mm_loadu_ps(a + i + 2 * mmax);
      __m128 x3 = _mm_loadu_ps(a + i + 3 * mmax);
      bfly_sse(x0, x1, ur_a, ucn_a);
      bfly_sse(x2, x3, ur_a, ucn_a);
      bfly_sse(x0, x2, ur_b, ucn_b);
      bfly_sse(x1, x3, ur_c, ucn_c);
      _mm_storeu_ps(a + i, x0);
      _mm_storeu_ps(a + i + mmax, x1);
      _mm_storeu_ps(a + i + 2 * mmax, x2);
      _mm_storeu_ps(a + i + 3 * mmax, x3);
    }
  }
  shared = chain;
}

// After the fused first two stages, log2(n) - 2 stages remain. When their
// count is odd, the single stage runs first, at h = 4, where it needs only
// two twiddle loads; the rest go in fused pairs.
bool odd_stage_count_after_two(int n) {
  int stages = 0;
  for (int m = 4; m < n; m *= 2) {
    ++stages;
  }
  return (stages & 1) != 0;
}

// Stage order: h = 1 and 2 fused; h = 4 alone when the number of stages is
// odd; then stages (h, 2h) fused in pairs. Every butterfly still reads the
// results of the stage before it, so the order of results is unchanged.
PULSOR_INLINE void stages_sse_body(int n, float* a, const float* tw, RotationChain& chain) {
  if (n < 4) {
    stages_plain(n, a, tw, &chain);
    return;
  }
  first_two_stages_sse(n, a, tw);
  int mmax = 8;
  int NQmq = n / 4;
  if (odd_stage_count_after_two(n)) {
    stage_sse(n, a, tw, mmax, NQmq);
    mmax *= 2;
    NQmq /= 2;
  }
  for (; mmax < 2 * n; mmax *= 4, NQmq /= 4) {
    two_stages_sse(n, a, tw, mmax, NQmq, chain);
  }
}

void stages_sse2(int n, float* a, const float* tw, RotationChain* chain) { stages_sse_body(n, a, tw, *chain); }


// --- AVX: four butterflies per register pair ---------------------------------
//
// Same lanes as SSE2, doubled: (re0, im0, ... re3, im3), twiddles q ... q+3.
// Stages h = 1 and 2 keep the SSE2 code (VEX-encoded here), since their
// partners sit inside one 256-bit register.

__attribute__((target("avx"))) PULSOR_INLINE void bfly_avx(__m256& p, __m256& r, __m256 ur4, __m256 ucn4) {
  const __m256 rs = _mm256_permute_ps(r, _MM_SHUFFLE(2, 3, 0, 1));
  const __m256 t = _mm256_add_ps(_mm256_mul_ps(ur4, r), _mm256_mul_ps(ucn4, rs));
  r = _mm256_sub_ps(p, t);
  p = _mm256_add_ps(p, t);
}

// Twiddles q ... q+3 of a stage: the four (ur, uc) pairs at floats i0,
// i0 + stride, ... are gathered as 64-bit words, then spread into
// (ur, ur, ...) and (-uc, uc, ...); the sign flip is an exact negation.
__attribute__((target("avx"))) PULSOR_INLINE void spread_quad_avx(double w0, double w1, double w2, double w3,
                                                                   __m256& ur4, __m256& ucn4) {
  const __m256 pairs = _mm256_castpd_ps(_mm256_set_pd(w3, w2, w1, w0));
  const __m256 sign = _mm256_castsi256_ps(_mm256_set_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
  ur4 = _mm256_moveldup_ps(pairs);
  ucn4 = _mm256_xor_ps(_mm256_movehdup_ps(pairs), sign);
}

__attribute__((target("avx"))) PULSOR_INLINE void twiddle_quad_avx(const float* tw, int i0, int stride,
                                                                    __m256& ur4, __m256& ucn4) {
  const float* w = tw + i0;
  spread_quad_avx(twiddle_word(w), twiddle_word(w + stride), twiddle_word(w + 2 * stride),
                  twiddle_word(w + 3 * stride), ur4, ucn4);
}

// One stage of half-span h >= 4, four twiddles at a time.
__attribute__((target("avx"))) PULSOR_INLINE void stage_avx(int n, float* a, const float* tw, int mmax, int NQmq,
                                                             RotationChain& shared) {
  RotationChain chain = shared;  // a local copy stays in registers
  const int nf = 2 * n;
  const int istep = 2 * mmax;
  for (int m = 0; m < mmax; m += 8) {
    __m256 ur4;
    __m256 ucn4;
    twiddle_quad_avx(tw, (m / 2) * NQmq, NQmq, ur4, ucn4);
    for (int i = m; i < nf; i += istep) {
      chain.step();
      __m256 p = _mm256_loadu_ps(a + i);
      __m256 r = _mm256_loadu_ps(a + i + mmax);
      bfly_avx(p, r, ur4, ucn4);
      _mm256_storeu_ps(a + i, p);
      _mm256_storeu_ps(a + i + mmax, r);
    }
  }
  shared = chain;
}

// Stages h and 2h fused (h >= 4), as two_stages_sse with four lanes.
__attribute__((target("avx"))) PULSOR_INLINE void two_stages_avx(int n, float* a, const float* tw, int mmax,
                                                                  int NQmq, RotationChain& shared) {
  RotationChain chain = shared;  // a local copy stays in registers
  const int nf = 2 * n;
  const int istep = 4 * mmax;
  const int NQmq2 = NQmq / 2;
  for (int m = 0; m < mmax; m += 8) {
    const int q = m / 2;
    __m256 ur_a;
    __m256 ucn_a;
    __m256 ur_b;
    __m256 ucn_b;
    __m256 ur_c;
    __m256 ucn_c;
    twiddle_quad_avx(tw, q * NQmq, NQmq, ur_a, ucn_a);
    twiddle_quad_avx(tw, q * NQmq2, NQmq2, ur_b, ucn_b);
    twiddle_quad_avx(tw, (q + mmax / 2) * NQmq2, NQmq2, ur_c, ucn_c);
    for (int i = m; i < nf; i += istep) {
      chain.step();
      __m256 x0 = _mm256_loadu_ps(a + i);
      __m256 x1 = _mm256_loadu_ps(a + i + mmax);
      __m256 x2 = _mm256_loadu_ps(a + i + 2 * mmax);
      __m256 x3 = _mm256_loadu_ps(a + i + 3 * mmax);
      bfly_avx(x0, x1, ur_a, ucn_a);
      bfly_avx(x2, x3, ur_a, ucn_a);
      bfly_avx(x0, x2, ur_b, ucn_b);
      bfly_avx(x1, x3, ur_c, ucn_c);
      _mm256_storeu_ps(a + i, x0);
      _mm256_storeu_ps(a + i + mmax, x1);
      _mm256_storeu_ps(a + i + 2 * mmax, x2);
      _mm256_storeu_ps(a + i + 3 * mmax, x3);
    }
  }
  shared = chain;
}

// Stages h = 1 and h = 2 fused on two groups of four points (one register
// each). Stage 1 pairs neighbours, all with twiddle value 0; stage 2 pairs
// points two apart, with twiddle values 0 and n/4 in turn. n >= 8.
__attribute__((target("avx"))) PULSOR_INLINE void first_two_stages_avx(int n, float* a, const float* tw,
                                                                        RotationChain& shared) {
  RotationChain chain = shared;  // a local copy stays in registers
  __m256 ur_a;
  __m256 ucn_a;
  __m256 ur_b;
  __m256 ucn_b;
  const double w0 = twiddle_word(tw);
  const double wq = twiddle_word(tw + n / 2);  // value n/4
  spread_quad_avx(w0, w0, w0, w0, ur_a, ucn_a);
  spread_quad_avx(w0, wq, w0, wq, ur_b, ucn_b);
  for (int i = 0; i < 2 * n; i += 16) {
    chain.step();
    const __m256 g0 = _mm256_loadu_ps(a + i);      // x0 x1 x2 x3
    const __m256 g1 = _mm256_loadu_ps(a + i + 8);  // x4 x5 x6 x7
    __m256 p = _mm256_shuffle_ps(g0, g1, _MM_SHUFFLE(1, 0, 1, 0));  // x0 x4 x2 x6
    __m256 r = _mm256_shuffle_ps(g0, g1, _MM_SHUFFLE(3, 2, 3, 2));  // x1 x5 x3 x7
    bfly_avx(p, r, ur_a, ucn_a);
    const __m256d pd = _mm256_castps_pd(p);
    const __m256d rd = _mm256_castps_pd(r);
    const __m256 y0123 = _mm256_castpd_ps(_mm256_unpacklo_pd(pd, rd));  // y0 y1 y2 y3
    const __m256 y4567 = _mm256_castpd_ps(_mm256_unpackhi_pd(pd, rd));  // y4 y5 y6 y7
    __m256 p2 = _mm256_permute2f128_ps(y0123, y4567, 0x20);  // y0 y1 y4 y5
    __m256 r2 = _mm256_permute2f128_ps(y0123, y4567, 0x31);  // y2 y3 y6 y7
    bfly_avx(p2, r2, ur_b, ucn_b);
    _mm256_storeu_ps(a + i, _mm256_permute2f128_ps(p2, r2, 0x20));      // z0 z1 z2 z3
    _mm256_storeu_ps(a + i + 8, _mm256_permute2f128_ps(p2, r2, 0x31));  // z4 z5 z6 z7
  }
  shared = chain;
}

__attribute__((target("avx"))) void stages_avx(int n, float* a, const float* tw, RotationChain* chain) {
  if (n < 8) {
    stages_sse_body(n, a, tw, *chain);
    return;
  }
  first_two_stages_avx(n, a, tw, *chain);
  int mmax = 8;
  int NQmq = n / 4;
  if (odd_stage_count_after_two(n)) {
    stage_avx(n, a, tw, mmax, NQmq, *chain);
    mmax *= 2;
    NQmq /= 2;
  }
  for (; mmax < 2 * n; mmax *= 4, NQmq /= 4) {
    two_stages_avx(n, a, tw, mmax, NQmq, *chain);
  }
}

// --- AVX-512: eight butterflies per register pair ---------------------------
//
// The AVX lanes doubled again: (re0, im0, ... re7, im7), twiddles q ... q+7.
// Stages of half-span 8 and above run sixteen floats wide; the first stages,
// whose partners sit inside one register, keep the AVX code. Foundation
// instructions only (the sign flip is an integer xor, exact as a negation).

#define PULSOR_AVX512 __attribute__((target("avx512f")))

// GCC 12's 512-bit permutes start from an undefined register, which its
// flow analysis reports as uninitialised; every lane is written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Twiddles q ... q+7 of a stage: the eight (ur, uc) pairs at floats i0,
// i0 + stride, ... as 64-bit words, spread into (ur, ur, ...) and
// (-uc, uc, ...).
PULSOR_AVX512 PULSOR_INLINE void twiddle_octet_avx512(const float* tw, int i0, int stride, __m512& ur8,
                                                       __m512& ucn8) {
  const float* w = tw + i0;
  const __m512 pairs = _mm512_castpd_ps(_mm512_set_pd(
      twiddle_word(w + 7 * stride), twiddle_word(w + 6 * stride), twiddle_word(w + 5 * stride),
      twiddle_word(w + 4 * stride), twiddle_word(w + 3 * stride), twiddle_word(w + 2 * stride),
      twiddle_word(w + stride), twiddle_word(w)));
  const __m512i sign = _mm512_set1_epi64(static_cast<long long>(0x80000000ULL));
  ur8 = _mm512_permute_ps(pairs, _MM_SHUFFLE(2, 2, 0, 0));
  ucn8 = _mm512_castsi512_ps(
      _mm512_xor_si512(_mm512_castps_si512(_mm512_permute_ps(pairs, _MM_SHUFFLE(3, 3, 1, 1))), sign));
}

// Stages h and 2h fused (h >= 8), as two_stages_avx with eight lanes.
PULSOR_AVX512 PULSOR_INLINE void two_stages_avx512(int n, float* a, const float* tw, int mmax, int NQmq,
                                                    RotationChain& shared) {
  RotationChain chain = shared;  // a local copy stays in registers
  const int nf = 2 * n;
  const int istep = 4 * mmax;
  const int NQmq2 = NQmq / 2;
  for (int m = 0; m < mmax; m += 16) {
    const int q = m / 2;
    __m512 ur_a;
    __m512 ucn_a;
    __m512 ur_b;
    __m512 ucn_b;
    __m512 ur_c;
    __m512 ucn_c;
    twiddle_octet_avx512(tw, q * NQmq, NQmq, ur_a, ucn_a);
    twiddle_octet_avx512(tw, q * NQmq2, NQmq2, ur_b, ucn_b);
    twiddle_octet_avx512(tw, (q + mmax / 2) * NQmq2, NQmq2, ur_c, ucn_c);
    for (int i = m; i < nf; i += istep) {
      chain.step();
      __m512 x0 = _mm512_loadu_ps(a + i);
      __m512 x1 = _mm512_loadu_ps(a + i + mmax);
      __m512 x2 = _mm512_loadu_ps(a + i + 2 * mmax);
      __m512 x3 = _mm512_loadu_ps(a + i + 3 * mmax);
      butterfly_avx512(x0, x1, ur_a, ucn_a);
      butterfly_avx512(x2, x3, ur_a, ucn_a);
      butterfly_avx512(x0, x2, ur_b, ucn_b);
      butterfly_avx512(x1, x3, ur_c, ucn_c);
      _mm512_storeu_ps(a + i, x0);
      _mm512_storeu_ps(a + i + mmax, x1);
      _mm512_storeu_ps(a + i + 2 * mmax, x2);
      _mm512_storeu_ps(a + i + 3 * mmax, x3);
    }
  }
  shared = chain;
}

// The AVX order of stages; the fused pairs whose first half-span is 8 or
// more run sixteen floats wide.
PULSOR_AVX512 void stages_avx512(int n, float* a, const float* tw, RotationChain* chain) {
  if (n < 8) {
    stages_sse_body(n, a, tw, *chain);
    return;
  }
  first_two_stages_avx(n, a, tw, *chain);
  int mmax = 8;
  int NQmq = n / 4;
  if (odd_stage_count_after_two(n)) {
    stage_avx(n, a, tw, mmax, NQmq, *chain);
    mmax *= 2;
    NQmq /= 2;
  }
  for (; mmax < 2 * n; mmax *= 4, NQmq /= 4) {
    if (mmax >= 16) {
      two_stages_avx512(n, a, tw, mmax, NQmq, *chain);
    } else {
      two_stages_avx(n, a, tw, mmax, NQmq, *chain);
    }
  }
}

#pragma GCC diagnostic pop

// --- Kernel choice ---------------------------------------------------------------

bool cpu_has_avx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}

bool cpu_has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0;
}

StagesFn kernel_function(Kernel k) {
  switch (k) {
    case Kernel::plain: return stages_plain;
    case Kernel::sse2: return stages_sse2;
    case Kernel::avx: return stages_avx;
    case Kernel::avx512: return stages_avx512;
  }
  return stages_plain;
}

// SSE2 is part of every x86-64 processor. These two are constant-initialised,
// so a transform is safe even before dynamic initialisation has run; the
// upgrade to the widest kernel the processor runs happens once, at load.
Kernel g_kernel = Kernel::sse2;
StagesFn g_stages = stages_sse2;
[[maybe_unused]] const bool g_dispatched = [] {
  if (cpu_has_avx512()) {
    g_kernel = Kernel::avx512;
    g_stages = stages_avx512;
  } else if (cpu_has_avx()) {
    g_kernel = Kernel::avx;
    g_stages = stages_avx;
  }
  return true;
}();

// The transform around a butterfly kernel, with its table given. The bit
// reversal does not depend on the table, so doing it after the lookup
// changes no result.
void run_complex_with(int n, float* a, int notinverse, const float* tw, StagesFn stages, RotationChain* chain) {
  // The forward AVX-512 passes take no chain steps: they run only when no
  // chain is waiting for them (the real transforms with a chain are larger).
  if (stages == stages_avx512 && notinverse != 0 && (chain == nullptr || chain->done >= chain->count)) {
    if (const float* stage_twiddles = forward_stage_twiddles(n)) {
      forward_passes_avx512(n, a, stage_twiddles);
      return;
    }
  }
  if (n <= 512) {
    bitrev512(a, n);
  } else if (stages == stages_plain) {
    bitrev_loop(a, n);
  } else {
    bitrev_blocked(a, n);
  }
  stages(n, a, tw, chain);
  if (notinverse == 0) {
    const float scale = 1.0f / static_cast<float>(n);
    for (int i = 0; i < 2 * n; ++i) {
      a[i] = a[i] * scale;
    }
  }
}

// The table is looked up first: when no table can be had (a miss with a
// null block) the data stay untouched instead of half transformed.
void run_complex(int n, float* a, int notinverse, float* PtrMemory, StagesFn stages, RotationChain* chain) {
  if (!is_power_of_two(n)) {
    return;
  }
  const TableUse use = maketwiddle(n, notinverse, PtrMemory);
  if (use.table != nullptr) {
    run_complex_with(n, a, notinverse, use.table, stages, chain);
  }
  release_twiddle(use);
}

}  // namespace

Kernel active_kernel() { return g_kernel; }

bool force_kernel_for_tests(Kernel k) {
  if ((k == Kernel::avx && !cpu_has_avx()) || (k == Kernel::avx512 && !cpu_has_avx512())) {
    return false;
  }
  g_kernel = k;
  g_stages = kernel_function(k);
  return true;
}

void fftComplexPlain(int n, float* a, int notinverse, float* PtrMemory) {
  run_complex(n, a, notinverse, PtrMemory, stages_plain, nullptr);
}

void fftComplexPlainWith(int n, float* a, int notinverse, const float* table) {
  run_complex_with(n, a, notinverse, table, stages_plain, nullptr);
}

void fftComplexWithChain(int n, float* a, int notinverse, const float* table, RotationChain* chain) {
  run_complex_with(n, a, notinverse, table, g_stages, chain);
}

}  // namespace pulsor::fft

extern "C" void fftComplex(int n, float* a, int notinverse, float* PtrMemory) {
  // No chain to advance: an empty one keeps the kernels' steps no-ops.
  pulsor::fft::RotationChain idle{0.0, 0.0, 0.0, 0.0, nullptr, nullptr, 0, 0, 0};
  pulsor::fft::run_complex(n, a, notinverse, PtrMemory, pulsor::fft::g_stages, &idle);
}
