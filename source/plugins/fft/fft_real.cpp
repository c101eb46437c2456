// SPDX-License-Identifier: MIT
// The real FFT of N = 2n samples through one complex FFT of n points and a
// split step that separates the spectra of the even and odd samples, leaving
// the packed real spectrum (DC in float 0, Nyquist in float 1).
#include <emmintrin.h>
#include <immintrin.h>

#include <cmath>

#include "plugins/fft/fft.h"
#include "plugins/fft/fft_internal.h"

namespace pulsor::fft {
namespace {

#define PULSOR_SPLIT_INLINE inline __attribute__((always_inline))

using ComplexFn = void (*)(int n, float* a, int notinverse, const float* table);
using SplitFn = void (*)(int n, float* a, float c1, float c2, double theta);

// One bin k of the split step and its mirror n - k, with its rotation given:
// the four terms h1r, h1i, h2r, h2i in single precision, the results formed
// in double, left to right, and rounded once on store.
inline void split_one_bin(int n, float* a, int k, float c1, float c2, double wr, double wi) {
  const int p = 2 * k;
  const int q = 2 * (n - k);
  const float h1r = c1 * (a[p] + a[q]);
  const float h1i = c1 * (a[p + 1] - a[q + 1]);
  const float h2r = -c2 * (a[p + 1] + a[q + 1]);
  const float h2i = c2 * (a[p] - a[q]);
  a[p] = static_cast<float>(h1r + wr * h2r - wi * h2i);
  a[p + 1] = static_cast<float>(h1i + wr * h2i + wi * h2r);
  a[q] = static_cast<float>(h1r - wr * h2r + wi * h2i);
  a[q + 1] = static_cast<float>(-h1i + wr * h2i + wi * h2r);
}

// The split step for bins k = 1 ... n/2 - 1 together with their mirrors
// n - k. The rotation (wr, wi) ~ (cos k*theta, sin k*theta) comes from the
// two-term recurrence in double, seeded by two sines: no table, and an error
// that grows only slowly with k. The middle bin k = n/2 is its own mirror and
// is left alone.
void split_step(int n, float* a, float c1, float c2, double theta) {
  double wtemp = std::sin(0.5 * theta);
  const double wpr = -2.0 * wtemp * wtemp;
  const double wpi = std::sin(theta);
  double wr = 1.0 + wpr;
  double wi = wpi;
  for (int k = 1; k < n / 2; ++k) {
    split_one_bin(n, a, k, c1, c2, wr, wi);
    wtemp = wr;
    wr = wtemp * wpr - wi * wpi + wr;
    wi = wi * wpr + wtemp * wpi + wi;
  }
}


// The single-precision terms of bins k ... k+3 and their mirrors, lane i
// holding bin k+i and its mirror n-k-i; pa and qa point at the floats of the
// bins k ... k+3 and n-k-3 ... n-k, both ascending.
struct SplitTerms {
  float* pa;
  float* qa;
  __m128 h1r, h1i, minus_h1i, h2r, h2i;
};

inline SplitTerms load_split_terms(int n, float* a, int k, float c1, float c2) {
  const __m128 c1v = _mm_set1_ps(c1);
  const __m128 c2v = _mm_set1_ps(c2);
  const __m128 minus_c2v = _mm_set1_ps(-c2);
  float* const pa = a + 2 * k;            // bins k ... k+3, ascending
  float* const qa = a + 2 * (n - k - 3);  // bins n-k-3 ... n-k, ascending
  const __m128 m0 = _mm_loadu_ps(pa);
  const __m128 m1 = _mm_loadu_ps(pa + 4);
  const __m128 l0 = _mm_loadu_ps(qa);
  const __m128 l1 = _mm_loadu_ps(qa + 4);
  const __m128 pr = _mm_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 pi = _mm_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1));
  const __m128 qr = _mm_shuffle_ps(l1, l0, _MM_SHUFFLE(0, 2, 0, 2));
  const __m128 qi = _mm_shuffle_ps(l1, l0, _MM_SHUFFLE(1, 3, 1, 3));
  const __m128 h1r = _mm_mul_ps(c1v, _mm_add_ps(pr, qr));
  const __m128 h1i = _mm_mul_ps(c1v, _mm_sub_ps(pi, qi));
  const __m128 minus_h1i = _mm_xor_ps(h1i, _mm_set1_ps(-0.0f));  // exact negation, as -h1i
  const __m128 h2r = _mm_mul_ps(minus_c2v, _mm_add_ps(pi, qi));
  const __m128 h2i = _mm_mul_ps(c2v, _mm_sub_ps(pr, qr));
  return SplitTerms{pa, qa, h1r, h1i, minus_h1i, h2r, h2i};
}

// Stores the four results of bins k ... k+3 (out0: a[p], out1: a[p+1],
// out2: a[q], out3: a[q+1], lane i for bin k+i) back in place.
inline void store_split_results(const SplitTerms& t, __m128 out0, __m128 out1, __m128 out2, __m128 out3) {
  _mm_storeu_ps(t.pa, _mm_unpacklo_ps(out0, out1));
  _mm_storeu_ps(t.pa + 4, _mm_unpackhi_ps(out0, out1));
  const __m128 q01 = _mm_unpacklo_ps(out2, out3);  // bins n-k, n-k-1
  const __m128 q23 = _mm_unpackhi_ps(out2, out3);  // bins n-k-2, n-k-3
  _mm_storeu_ps(t.qa + 4, _mm_shuffle_ps(q01, q01, _MM_SHUFFLE(1, 0, 3, 2)));
  _mm_storeu_ps(t.qa, _mm_shuffle_ps(q23, q23, _MM_SHUFFLE(1, 0, 3, 2)));
}

// Bins k ... k+3 and their mirrors in vector lanes: the single-precision
// terms four bins wide, the double-precision results two bins wide. Each lane
// computes the expressions of split_one_bin; the products wr*h2r, wi*h2i,
// wr*h2i and wi*h2r are formed once and used by both results that contain
// them, which is the same value either way. wr4 and wi4 hold the rotations of
// the four bins (16-byte aligned).
inline void split_four_bins(int n, float* a, int k, float c1, float c2, const double* wr4, const double* wi4) {
  const SplitTerms t = load_split_terms(n, a, k, c1, c2);
  __m128d half[4][2];  // a[p], a[p+1], a[q], a[q+1]; lanes 0-1, then 2-3
#pragma GCC unroll 2
  for (int hh = 0; hh < 2; ++hh) {
    const __m128d d1r = _mm_cvtps_pd(hh == 0 ? t.h1r : _mm_movehl_ps(t.h1r, t.h1r));
    const __m128d d1i = _mm_cvtps_pd(hh == 0 ? t.h1i : _mm_movehl_ps(t.h1i, t.h1i));
    const __m128d minus_d1i = _mm_cvtps_pd(hh == 0 ? t.minus_h1i : _mm_movehl_ps(t.minus_h1i, t.minus_h1i));
    const __m128d d2r = _mm_cvtps_pd(hh == 0 ? t.h2r : _mm_movehl_ps(t.h2r, t.h2r));
    const __m128d d2i = _mm_cvtps_pd(hh == 0 ? t.h2i : _mm_movehl_ps(t.h2i, t.h2i));
    const __m128d vwr = _mm_load_pd(wr4 + 2 * hh);
    const __m128d vwi = _mm_load_pd(wi4 + 2 * hh);
    const __m128d wr_h2r = _mm_mul_pd(vwr, d2r);
    const __m128d wi_h2i = _mm_mul_pd(vwi, d2i);
    const __m128d wr_h2i = _mm_mul_pd(vwr, d2i);
    const __m128d wi_h2r = _mm_mul_pd(vwi, d2r);
    half[0][hh] = _mm_sub_pd(_mm_add_pd(d1r, wr_h2r), wi_h2i);
    half[1][hh] = _mm_add_pd(_mm_add_pd(d1i, wr_h2i), wi_h2r);
    half[2][hh] = _mm_add_pd(_mm_sub_pd(d1r, wr_h2r), wi_h2i);
    half[3][hh] = _mm_add_pd(_mm_add_pd(minus_d1i, wr_h2i), wi_h2r);
  }
  __m128 out[4];
#pragma GCC unroll 4
  for (int o = 0; o < 4; ++o) {
    out[o] = _mm_movelh_ps(_mm_cvtpd_ps(half[o][0]), _mm_cvtpd_ps(half[o][1]));
  }
  store_split_results(t, out[0], out[1], out[2], out[3]);
}

// split_four_bins with the double-precision part four lanes wide (AVX): the
// same conversions, products and sums in the same order, one 256-bit
// operation where the SSE2 version takes two. Runs only after the run-time
// CPU check that selects the AVX butterfly kernel. The rotation arrays are
// only 16-byte aligned, so their four-lane loads are unaligned ones.
__attribute__((target("avx"))) inline void split_four_bins_avx(int n, float* a, int k, float c1, float c2,
                                                                const double* wr4, const double* wi4) {
  const SplitTerms t = load_split_terms(n, a, k, c1, c2);
  const __m256d d1r = _mm256_cvtps_pd(t.h1r);
  const __m256d d1i = _mm256_cvtps_pd(t.h1i);
  const __m256d minus_d1i = _mm256_cvtps_pd(t.minus_h1i);
  const __m256d d2r = _mm256_cvtps_pd(t.h2r);
  const __m256d d2i = _mm256_cvtps_pd(t.h2i);
  const __m256d vwr = _mm256_loadu_pd(wr4);
  const __m256d vwi = _mm256_loadu_pd(wi4);
  const __m256d wr_h2r = _mm256_mul_pd(vwr, d2r);
  const __m256d wi_h2i = _mm256_mul_pd(vwi, d2i);
  const __m256d wr_h2i = _mm256_mul_pd(vwr, d2i);
  const __m256d wi_h2r = _mm256_mul_pd(vwi, d2r);
  const __m128 out0 = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_add_pd(d1r, wr_h2r), wi_h2i));        // a[p]
  const __m128 out1 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(d1i, wr_h2i), wi_h2r));        // a[p+1]
  const __m128 out2 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_sub_pd(d1r, wr_h2r), wi_h2i));        // a[q]
  const __m128 out3 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(minus_d1i, wr_h2i), wi_h2r));  // a[q+1]
  store_split_results(t, out0, out1, out2, out3);
}

#define PULSOR_SPLIT_AVX512 __attribute__((target("avx512f")))

// GCC 12's 512-bit permutes start from an undefined register, which its
// flow analysis reports as uninitialised; every lane is written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Bins k ... k+7 and their mirrors (AVX-512F): the expressions of
// split_one_bin lane by lane, the single-precision terms eight bins wide
// (pr, pi, qr, qi picked out of the two loads by one permute each), the
// double-precision results eight bins wide, each pair of result rows
// interleaved back by one two-source permute. pa holds bins
// k ... k+7, qa bins n-k-7 ... n-k, both ascending; lane i pairs bin k+i with
// bin n-k-i. -h1i is formed in double by flipping the sign, the same value as
// the single-precision negation converted.
PULSOR_SPLIT_AVX512 PULSOR_SPLIT_INLINE void split_eight_bins_avx512(int n, float* a, int k, float c1, float c2,
                                                                     const double* wr8, const double* wi8) {
  float* const pa = a + 2 * k;
  float* const qa = a + 2 * (n - k - 7);
  const __m512 m = _mm512_loadu_ps(pa);
  const __m512 l = _mm512_loadu_ps(qa);
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i even_rev = _mm512_setr_epi32(14, 12, 10, 8, 6, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i odd_rev = _mm512_setr_epi32(15, 13, 11, 9, 7, 5, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256 pr = _mm512_castps512_ps256(_mm512_permutexvar_ps(even, m));
  const __m256 pi = _mm512_castps512_ps256(_mm512_permutexvar_ps(odd, m));
  const __m256 qr = _mm512_castps512_ps256(_mm512_permutexvar_ps(even_rev, l));
  const __m256 qi = _mm512_castps512_ps256(_mm512_permutexvar_ps(odd_rev, l));
  const __m256 c1v = _mm256_set1_ps(c1);
  const __m256 c2v = _mm256_set1_ps(c2);
  const __m256 minus_c2v = _mm256_set1_ps(-c2);
  const __m512d d1r = _mm512_cvtps_pd(_mm256_mul_ps(c1v, _mm256_add_ps(pr, qr)));
  const __m512d d1i = _mm512_cvtps_pd(_mm256_mul_ps(c1v, _mm256_sub_ps(pi, qi)));
  const __m512d d2r = _mm512_cvtps_pd(_mm256_mul_ps(minus_c2v, _mm256_add_ps(pi, qi)));
  const __m512d d2i = _mm512_cvtps_pd(_mm256_mul_ps(c2v, _mm256_sub_ps(pr, qr)));
  const __m512d minus_d1i =
      _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(d1i), _mm512_set1_epi64(INT64_MIN)));
  const __m512d vwr = _mm512_loadu_pd(wr8);
  const __m512d vwi = _mm512_loadu_pd(wi8);
  const __m512d wr_h2r = _mm512_mul_pd(vwr, d2r);
  const __m512d wi_h2i = _mm512_mul_pd(vwi, d2i);
  const __m512d wr_h2i = _mm512_mul_pd(vwr, d2i);
  const __m512d wi_h2r = _mm512_mul_pd(vwi, d2r);
  const __m256 out0 = _mm512_cvtpd_ps(_mm512_sub_pd(_mm512_add_pd(d1r, wr_h2r), wi_h2i));        // a[p]
  const __m256 out1 = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_add_pd(d1i, wr_h2i), wi_h2r));        // a[p+1]
  const __m256 out2 = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_sub_pd(d1r, wr_h2r), wi_h2i));        // a[q]
  const __m256 out3 = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_add_pd(minus_d1i, wr_h2i), wi_h2r));  // a[q+1]
  _mm512_storeu_ps(pa, _mm512_permutex2var_ps(_mm512_castps256_ps512(out0),
                                               _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23),
                                               _mm512_castps256_ps512(out1)));
  _mm512_storeu_ps(qa, _mm512_permutex2var_ps(_mm512_castps256_ps512(out2),
                                               _mm512_setr_epi32(7, 23, 6, 22, 5, 21, 4, 20, 3, 19, 2, 18, 1, 17, 0, 16),
                                               _mm512_castps256_ps512(out3)));
}

// The split step with every rotation in wr_at/wi_at, eight bins at a time,
// the rest in the AVX four-bin groups and one by one.
PULSOR_SPLIT_AVX512 void split_step_from_avx512(int n, float* a, float c1, float c2, const double* wr_at,
                                                const double* wi_at) {
  const int last = n / 2 - 1;  // bins 1 ... last
  int k = 1;
  for (; k + 7 <= last; k += 8) {
    split_eight_bins_avx512(n, a, k, c1, c2, wr_at + k - 1, wi_at + k - 1);
  }
  for (; k + 3 <= last; k += 4) {
    split_four_bins_avx(n, a, k, c1, c2, wr_at + k - 1, wi_at + k - 1);
  }
  for (; k <= last; ++k) {
    split_one_bin(n, a, k, c1, c2, wr_at[k - 1], wi_at[k - 1]);
  }
}

#pragma GCC diagnostic pop

// The split step with every rotation already in wr_at/wi_at (bin k at k-1),
// the four-bin groups in their SSE2 or AVX form.
template <bool kAvx>
PULSOR_SPLIT_INLINE void split_step_from_body(int n, float* a, float c1, float c2, const double* wr_at,
                                              const double* wi_at) {
  const int last = n / 2 - 1;  // bins 1 ... last
  int k = 1;
  for (; k + 3 <= last; k += 4) {
    if constexpr (kAvx) {
      split_four_bins_avx(n, a, k, c1, c2, wr_at + k - 1, wi_at + k - 1);
    } else {
      split_four_bins(n, a, k, c1, c2, wr_at + k - 1, wi_at + k - 1);
    }
  }
  for (; k <= last; ++k) {
    split_one_bin(n, a, k, c1, c2, wr_at[k - 1], wi_at[k - 1]);
  }
}

void split_step_from(int n, float* a, float c1, float c2, const double* wr_at, const double* wi_at) {
  split_step_from_body<false>(n, a, c1, c2, wr_at, wi_at);
}

__attribute__((target("avx"))) void split_step_from_avx(int n, float* a, float c1, float c2,
                                                         const double* wr_at, const double* wi_at) {
  split_step_from_body<true>(n, a, c1, c2, wr_at, wi_at);
}

// The split step under the AVX kernel, finishing the rotation chain that the
// complex FFT has run part of (up to `bins` steps in all): each group of four
// bins takes one more step of the chain, and as many as it needs before its
// own bins, so that the chain's latency overlaps the arithmetic of bins whose
// rotations are ready. When there are more bins than the rotation arrays
// hold, they are a ring: a step is taken only when the slot it writes holds a
// rotation of a bin already done.
__attribute__((target("avx"))) void split_step_chained_avx(int n, float* a, float c1, float c2, int bins,
                                                            RotationChain& shared) {
  RotationChain chain = shared;  // a local copy stays in registers
  chain.count = bins;
  const double* wr_at = chain.wr_at;
  const double* wi_at = chain.wi_at;
  const int ring = chain.mask + 1;
  const int last = n / 2 - 1;  // bins 1 ... last
  int k = 1;
  for (; k + 3 <= last; k += 4) {
    // Slot done & mask holds bin done + 1 - ring, free once that is below k.
    if (chain.done < k - 1 + ring) {
      chain.step();
    }
    while (chain.done < k + 3) {
      chain.step();
    }
    const int at = (k - 1) & chain.mask;  // a multiple of 4: the group is contiguous
    split_four_bins_avx(n, a, k, c1, c2, wr_at + at, wi_at + at);
  }
  chain.finish();  // the bins left need at most 3 slots, none of them reused
  for (; k <= last; ++k) {
    const int at = (k - 1) & chain.mask;
    split_one_bin(n, a, k, c1, c2, wr_at[at], wi_at[at]);
  }
  shared = chain;
}

// The split step when nobody has run the rotation chain ahead: the chain runs
// one group of four bins ahead of the arithmetic, into two alternating groups
// on the stack, so that its latency and the lane arithmetic overlap. The
// four-bin groups take the AVX form when the AVX kernel is selected.
template <bool kAvx>
PULSOR_SPLIT_INLINE void split_step_runahead(int n, float* a, float c1, float c2, double theta) {
  alignas(16) double wr_at[2][4];
  alignas(16) double wi_at[2][4];
  RotationChain chain = start_chain(theta, nullptr, nullptr, 4, 4);
  const auto advance_into = [&chain](double* wr_out, double* wi_out) {
    chain.wr_at = wr_out;
    chain.wi_at = wi_out;
    chain.done = 0;
    chain.finish();
  };
  const int last = n / 2 - 1;  // bins 1 ... last
  int k = 1;
  int cur = 0;
  if (k + 3 <= last) {
    advance_into(wr_at[cur], wi_at[cur]);
  }
  while (k + 3 <= last) {
    const bool more = k + 7 <= last;
    if (more) {
      advance_into(wr_at[1 - cur], wi_at[1 - cur]);
    }
    if constexpr (kAvx) {
      split_four_bins_avx(n, a, k, c1, c2, wr_at[cur], wi_at[cur]);
    } else {
      split_four_bins(n, a, k, c1, c2, wr_at[cur], wi_at[cur]);
    }
    k += 4;
    if (more) {
      cur = 1 - cur;
    }
  }
  for (; k <= last; ++k) {
    split_one_bin(n, a, k, c1, c2, chain.wr, chain.wi);
    const double wtemp = chain.wr;
    chain.wr = wtemp * chain.wpr - chain.wi * chain.wpi + chain.wr;
    chain.wi = chain.wi * chain.wpr + wtemp * chain.wpi + chain.wi;
  }
}

void split_step_sse2(int n, float* a, float c1, float c2, double theta) {
  split_step_runahead<false>(n, a, c1, c2, theta);
}

__attribute__((target("avx"))) void split_step_avx(int n, float* a, float c1, float c2, double theta) {
  split_step_runahead<true>(n, a, c1, c2, theta);
}

// Rotations of up to this many bins are run ahead during the complex FFT of
// the forward transform (16 KiB of stack). Beyond it the AVX split step
// carries the chain on in the same arrays, used as a ring; the SSE2 one runs
// its own chain. A power of two.
constexpr int kMaxChainBins = 1024;

constexpr double kPi = 3.141592653589793;

// The forward transform's last step: DC and Nyquist from bin 0 of the
// complex transform, in single precision.
inline void forward_dc_and_nyquist(float* a) {
  const float h1r = a[0];
  a[0] = h1r + a[1];
  a[1] = h1r - a[1];
}

// Both directions around a complex transform, with the table of (n,
// notinverse) given.
void run_real(int n, float* a, int notinverse, const float* table, ComplexFn complex_fft, SplitFn split) {
  if (notinverse != 0) {
    complex_fft(n, a, notinverse, table);
    split(n, a, 0.5f, -0.5f, kPi / static_cast<double>(n));
    forward_dc_and_nyquist(a);
  } else {
    const float c1 = 0.5f;
    split(n, a, c1, 0.5f, -kPi / static_cast<double>(n));
    const float h1r = a[0];
    a[0] = c1 * (h1r + a[1]);
    a[1] = c1 * (h1r - a[1]);
    complex_fft(n, a, 0, table);
  }
}

void complex_fast(int n, float* a, int notinverse, const float* table) {
  // No chain to advance: an empty one keeps the kernels' steps no-ops.
  RotationChain idle{0.0, 0.0, 0.0, 0.0, nullptr, nullptr, 0, 0, 0};
  fftComplexWithChain(n, a, notinverse, table, &idle);
}

// The public real transform once its table is selected.
PULSOR_SPLIT_INLINE void realfft_with(int n, float* a, int notinverse, const float* table) {
  const int bins = n / 2 - 1;
  // The AVX-512 butterflies come with the AVX split step.
  const bool avx = active_kernel() == Kernel::avx || active_kernel() == Kernel::avx512;
  // Forward, a size with a rotation table: the split step reads it.
  const Rotations rotations = notinverse != 0 && bins >= 4 ? forward_rotations(n) : Rotations{nullptr, nullptr};
  if (rotations.wr != nullptr) {
    complex_fast(n, a, notinverse, table);
    if (active_kernel() == Kernel::avx512) {
      split_step_from_avx512(n, a, 0.5f, -0.5f, rotations.wr, rotations.wi);
    } else if (avx) {
      split_step_from_avx(n, a, 0.5f, -0.5f, rotations.wr, rotations.wi);
    } else {
      split_step_from(n, a, 0.5f, -0.5f, rotations.wr, rotations.wi);
    }
    forward_dc_and_nyquist(a);
    return;
  }
  if (notinverse == 0 || (bins > kMaxChainBins && !avx) || bins < 4) {
    run_real(n, a, notinverse, table, complex_fast, avx ? split_step_avx : split_step_sse2);
    return;
  }
  // Forward, larger: the split step's rotations are computed during the
  // complex FFT.
  alignas(16) double wr_at[kMaxChainBins];
  alignas(16) double wi_at[kMaxChainBins];
  // The complex FFT fills the arrays at most once over.
  RotationChain chain = start_chain(kPi / static_cast<double>(n), wr_at, wi_at,
                                    bins < kMaxChainBins ? bins : kMaxChainBins, kMaxChainBins);
  fftComplexWithChain(n, a, notinverse, table, &chain);
  if (avx) {
    split_step_chained_avx(n, a, 0.5f, -0.5f, bins, chain);
  } else {
    chain.finish();
    split_step_from(n, a, 0.5f, -0.5f, wr_at, wi_at);
  }
  forward_dc_and_nyquist(a);
}

}  // namespace

// The table is selected before anything is written, so that a refused call
// (no table to be had) leaves all 2n floats as they were in both directions.
void realfftPlain(int n, float* a, int notinverse, float* PtrMemory) {
  if (!is_power_of_two(n)) {
    return;
  }
  const TableUse use = maketwiddle(n, notinverse, PtrMemory);
  if (use.table != nullptr) {
    run_real(n, a, notinverse, use.table, fftComplexPlainWith, split_step);
  }
  release_twiddle(use);
}

}  // namespace pulsor::fft

extern "C" void realfft(int n, float* a, int notinverse, float* PtrMemory) {
  using namespace pulsor::fft;
  if (!is_power_of_two(n)) {
    return;
  }
  const TableUse use = maketwiddle(n, notinverse, PtrMemory);
  if (use.table != nullptr) {
    realfft_with(n, a, notinverse, use.table);
  }
  release_twiddle(use);
}

// N real samples are n = N/2 complex points. N must be a power of two of at
// least 2; any other N leaves the array untouched (N = 1 would otherwise ask
// for a transform of zero points over one float).
extern "C" void fftRealfast(int n, float* r, float* PtrMemory) {
  if (n >= 2 && pulsor::fft::is_power_of_two(n)) {
    realfft(n / 2, r, 1, PtrMemory);
  }
}

extern "C" void ifftRealfast(int n, float* rc, float* PtrMemory) {
  if (n >= 2 && pulsor::fft::is_power_of_two(n)) {
    realfft(n / 2, rc, 0, PtrMemory);
  }
}
