// SPDX-License-Identifier: MIT
// A band's power sum. The plain loop is one chain of dependent additions,
// one bin at a time, so a wide band costs its width times the latency of an
// addition. The AVX-512 kernel takes sixteen bins at a time and adds their
// sum t, formed in any order, to the running sum s in one step, but only
// where that step provably gives the chain's bits; elsewhere it runs the
// chain itself over those sixteen bins.
//
// Why a step is exact. Let every bin of the step be finite with its sign
// clear, s finite with its sign clear, and let 2^g divide s and every bin
// (g at most the exponent of each one's last place). Every partial sum of
// the chain is then a multiple of 2^g no larger than s + (bins' exact sum).
// If that total is below 2^(g+53), each partial sum is a multiple of 2^g
// below 2^53 * 2^g, a double, so no addition of the chain rounds and the
// chain ends at the exact total. The kernel checks the computed r = s + t
// against 2^(g+53) instead: if any addition of t's tree or of s + t had
// reached 2^(g+53) exactly or beyond, its rounded value would too, and every
// later sum of non-negative terms would stay there, so r < 2^(g+53) means
// that no addition rounded, t is exact and r is the exact total.
//
// Why a step adds nothing. If every bin is below half a unit in s's last
// place, each s + p lies within half a unit above s and rounds back to s
// (ties excluded), so the chain leaves s as it is.
#include "plugins/Pulsor/band_sum.h"

#include <stdint.h>
#include <string.h>

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PULSOR_BAND_SUM_WIDE 1
#endif

namespace {

using SumFunc = double (*)(const float*, int);

double sum_plain(const float* power, int count)
{
    double sum = 0.0;
    for (int k = 0; k < count; ++k) {
        sum += static_cast<double>(power[k]);
    }
    return sum;
}

#if defined(PULSOR_BAND_SUM_WIDE)

// GCC 12's 512-bit shuffles and conversions start from an undefined
// register, which its flow analysis reports as uninitialised; every lane
// is written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

inline uint64_t bits_of(double d)
{
    uint64_t u;
    memcpy(&u, &d, sizeof u);
    return u;
}

inline double double_of(uint64_t u)
{
    double d;
    memcpy(&d, &u, sizeof d);
    return d;
}

inline float float_of(uint32_t u)
{
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

constexpr uint32_t kFloatInfinityBits = 0x7f800000u;
constexpr uint64_t kDoubleInfinityBits = 0x7ff0000000000000ull;
constexpr uint64_t kDoubleMantissa = (1ull << 52) - 1;

// The exponent e of the largest power of two 2^e dividing the non-zero
// finite non-negative double with these bits.
inline int double_grid(uint64_t bits)
{
    const int biased = static_cast<int>(bits >> 52);
    uint64_t mantissa = bits & kDoubleMantissa;
    int last_place = -1074;
    if (biased != 0) {
        mantissa |= 1ull << 52;
        last_place = biased - 1075;
    }
    return last_place + __builtin_ctzll(mantissa);
}

// 2^(grid + 53) for a grid in -1074 .. 104: a normal double.
inline double grid_bound(int grid) { return double_of(static_cast<uint64_t>(grid + 1076) << 52); }

// The smallest last place among floats whose smallest non-zero word is low.
inline int float_grid(uint32_t low)
{
    const int biased = static_cast<int>(low >> 23);
    return (biased > 0 ? biased : 1) - 150;
}

__attribute__((target("avx512f"))) inline __mmask16 lanes_at(int i, int count)
{
    const int left = count - i;
    return static_cast<__mmask16>(left < 16 ? (1u << left) - 1u : 0xffffu);
}

// The sum of eight doubles, halving the width at each step (the sum's
// order does not matter where it is used).
__attribute__((target("avx512f"))) inline double sum_of(__m512d v)
{
    const __m256d h = _mm256_add_pd(_mm512_castpd512_pd256(v), _mm512_extractf64x4_pd(v, 1));
    const __m128d q = _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
    return _mm_cvtsd_f64(_mm_add_sd(q, _mm_unpackhi_pd(q, q)));
}

// Whether the sixteen bins v (bits `bins`, largest `top`) can be added to s
// as one step, exactly; if so *s becomes the chain's result over them.
__attribute__((target("avx512f"))) inline bool add_step(double* s, __m512 v, __m512i bins, uint32_t top)
{
    const uint64_t sbits = bits_of(*s);
    if (top >= kFloatInfinityBits || sbits >= kDoubleInfinityBits) {
        return false;  // a NaN, an infinity or a sign among them
    }
    // The smallest non-zero bin has the smallest last place: zeros become
    // the largest word on the way.
    int grid =
        float_grid(_mm512_reduce_min_epu32(_mm512_sub_epi32(bins, _mm512_set1_epi32(1))) + 1u);
    if (sbits != 0) {
        const int sgrid = double_grid(sbits);
        grid = sgrid < grid ? sgrid : grid;
    }
    const __m512d lo = _mm512_cvtps_pd(_mm512_castps512_ps256(v));
    const __m512d hi = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
    const double total = *s + sum_of(_mm512_add_pd(lo, hi));
    if (total < grid_bound(grid)) {
        *s = total;
        return true;
    }
    // Half a unit in s's last place is 2^(biased exponent - 53) in bits.
    const int sbiased = static_cast<int>(sbits >> 52);
    return sbiased > 53 &&
           static_cast<double>(float_of(top)) < double_of(static_cast<uint64_t>(sbiased - 53) << 52);
}

// The whole band as one step from s = 0 (the common case: its bins span
// less than about 2^30 from its total down to its smallest): sets *sum and
// returns true when that step is exact.
__attribute__((target("avx512f"))) bool whole_band(const float* power, int count, double* sum)
{
    __m512d acc_lo = _mm512_setzero_pd();
    __m512d acc_hi = _mm512_setzero_pd();
    __m512i top = _mm512_setzero_si512();
    __m512i low = _mm512_set1_epi32(-1);
    const __m512i one = _mm512_set1_epi32(1);
    for (int i = 0; i < count; i += 16) {
        const __m512 v = _mm512_maskz_loadu_ps(lanes_at(i, count), power + i);
        const __m512i bins = _mm512_castps_si512(v);
        top = _mm512_max_epu32(top, bins);
        low = _mm512_min_epu32(low, _mm512_sub_epi32(bins, one));
        acc_lo = _mm512_add_pd(acc_lo, _mm512_cvtps_pd(_mm512_castps512_ps256(v)));
        acc_hi = _mm512_add_pd(acc_hi, _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1))));
    }
    const uint32_t top_word = _mm512_reduce_max_epu32(top);
    if (top_word == 0) {
        *sum = 0.0;
        return true;
    }
    if (top_word >= kFloatInfinityBits) {
        return false;
    }
    const double total = sum_of(_mm512_add_pd(acc_lo, acc_hi));
    if (total < grid_bound(float_grid(_mm512_reduce_min_epu32(low) + 1u))) {
        *sum = total;
        return true;
    }
    return false;
}

__attribute__((target("avx512f"))) double sum_avx512(const float* power, int count)
{
    double sum = 0.0;
    if (whole_band(power, count, &sum)) {
        return sum;
    }
    for (int i = 0; i < count; i += 16) {
        const int width = count - i < 16 ? count - i : 16;
        const __m512 v = _mm512_maskz_loadu_ps(lanes_at(i, count), power + i);
        const __m512i bins = _mm512_castps_si512(v);
        const uint32_t top = _mm512_reduce_max_epu32(bins);
        // Sixteen +0.0 leave any sum as it is.
        if (top == 0 || add_step(&sum, v, bins, top)) {
            continue;
        }
        for (int k = i; k < i + width; ++k) {
            sum += static_cast<double>(power[k]);
        }
    }
    return sum;
}

#pragma GCC diagnostic pop

#endif  // PULSOR_BAND_SUM_WIDE

SumFunc sum_function(BandSumKernel kernel)
{
    switch (kernel) {
    case BandSumKernel::plain: return sum_plain;
#if defined(PULSOR_BAND_SUM_WIDE)
    case BandSumKernel::avx512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") ? sum_avx512 : nullptr;
#endif
    default: return nullptr;
    }
}

// Constant-initialised to the plain loop, upgraded once at load.
SumFunc g_sum = sum_plain;
[[maybe_unused]] const bool g_dispatched = [] {
    if (SumFunc f = sum_function(BandSumKernel::avx512)) {
        g_sum = f;
    }
    return true;
}();

}  // namespace

double pulsor_band_sum(const float* power, int count) { return g_sum(power, count); }

bool pulsor_band_sum_with(BandSumKernel kernel, const float* power, int count, double* sum)
{
    const SumFunc f = sum_function(kernel);
    if (f == nullptr) {
        return false;
    }
    *sum = f(power, count);
    return true;
}
