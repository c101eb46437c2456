// SPDX-License-Identifier: MIT
// The energy of a delay line is two sums in index order, each a single chain
// of dependent additions. With the lines of a group interleaved, one load
// gives element k of W lines, one per lane, so W chains advance per
// instruction with no regrouping; a kernel keeps several groups in flight to
// cover the latency of the additions. No sum is split or reassociated.
//
// The second pass's terms, root - x, are computed as a fused negative
// multiply-add, root - x * 1.0, where the processor has one: x * 1.0 is
// exact, so the single rounding of the fused operation gives the bits of the
// subtraction, and the work moves from the adders to the multipliers.
#include "plugins/Pulsor/energy_groups.h"

#include <math.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PULSOR_GROUPS_WIDE 1
#endif

namespace {

using GroupFunc = void (*)(const EnergyGroup*, int, double*);

// Lane by lane, as filtEnergy runs a line.
void groups_plain(const EnergyGroup* groups, int count, double* out)
{
    for (int g = 0; g < count; ++g) {
        for (int i = 0; i < kEnergyLanes; ++i) {
            const double* lane = groups[g].base + i;
            const int n = groups[g].lengths[i];
            double pwr = 0.0;
            for (int k = 0; k < n; ++k) {
                pwr += lane[k * kEnergyLanes] * lane[k * kEnergyLanes];
            }
            pwr = sqrt(pwr);
            double sum = 0.0;
            for (int k = 0; k < n; ++k) {
                sum += pwr - lane[k * kEnergyLanes];
            }
            out[kEnergyLanes * g + i] = sum / n;
        }
    }
}

#if defined(__SSE2__)
namespace sse2 {
#define KERNEL_TARGET
#define OP inline __attribute__((always_inline))
using V = __m128d;
constexpr int W = 2;
OP V zero() { return _mm_setzero_pd(); }
OP V load(const double* p) { return _mm_loadu_pd(p); }
OP void store(double* p, V v) { _mm_storeu_pd(p, v); }
OP V add(V a, V b) { return _mm_add_pd(a, b); }
OP V mul(V a, V b) { return _mm_mul_pd(a, b); }
OP V gap(V r, V x) { return _mm_sub_pd(r, x); }
OP V root(V a) { return _mm_sqrt_pd(a); }
OP V divide(V a, V b) { return _mm_div_pd(a, b); }
OP V widen(const int* n) { return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(n))); }
OP V keep_below(V t, int k, V lens) { return _mm_and_pd(t, _mm_cmplt_pd(_mm_set1_pd(k), lens)); }
#include "plugins/Pulsor/energy_group_kernel.inc"
#undef OP
#undef KERNEL_TARGET

// One group at a time: its eight registers of sums are enough chains.
void run(const EnergyGroup* groups, int count, double* out)
{
    for (int g = 0; g < count; ++g) {
        energy_side_by_side<1>(groups + g, out + kEnergyLanes * g);
    }
}
}  // namespace sse2
#endif  // __SSE2__

#if defined(PULSOR_GROUPS_WIDE)
namespace avx2 {
#define KERNEL_TARGET __attribute__((target("avx2,fma")))
#define OP KERNEL_TARGET inline __attribute__((always_inline))
using V = __m256d;
constexpr int W = 4;
OP V zero() { return _mm256_setzero_pd(); }
OP V load(const double* p) { return _mm256_loadu_pd(p); }
OP void store(double* p, V v) { _mm256_storeu_pd(p, v); }
OP V add(V a, V b) { return _mm256_add_pd(a, b); }
OP V mul(V a, V b) { return _mm256_mul_pd(a, b); }
OP V gap(V r, V x) { return _mm256_fnmadd_pd(x, _mm256_set1_pd(1.0), r); }
OP V root(V a) { return _mm256_sqrt_pd(a); }
OP V divide(V a, V b) { return _mm256_div_pd(a, b); }
OP V widen(const int* n) { return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(n))); }
OP V keep_below(V t, int k, V lens)
{
    return _mm256_and_pd(t, _mm256_cmp_pd(_mm256_set1_pd(k), lens, _CMP_LT_OQ));
}
#include "plugins/Pulsor/energy_group_kernel.inc"
#undef OP

// Two groups in step (eight registers of sums); an odd last one alone.
KERNEL_TARGET void run(const EnergyGroup* groups, int count, double* out)
{
    int g = 0;
    for (; g + 2 <= count; g += 2) {
        energy_side_by_side<2>(groups + g, out + kEnergyLanes * g);
    }
    if (g < count) {
        energy_side_by_side<1>(groups + g, out + kEnergyLanes * g);
    }
}
#undef KERNEL_TARGET
}  // namespace avx2

// GCC 12 warns about the undefined source operand inside its own AVX-512
// intrinsics (its bug 105593); the operand is masked off and never read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
namespace avx512 {
#define KERNEL_TARGET __attribute__((target("avx512f")))
#define OP KERNEL_TARGET inline __attribute__((always_inline))
using V = __m512d;
constexpr int W = 8;
OP V zero() { return _mm512_setzero_pd(); }
OP V load(const double* p) { return _mm512_loadu_pd(p); }
OP void store(double* p, V v) { _mm512_storeu_pd(p, v); }
OP V add(V a, V b) { return _mm512_add_pd(a, b); }
OP V mul(V a, V b) { return _mm512_mul_pd(a, b); }
OP V gap(V r, V x) { return _mm512_fnmadd_pd(x, _mm512_set1_pd(1.0), r); }
OP V root(V a) { return _mm512_sqrt_pd(a); }
OP V divide(V a, V b) { return _mm512_div_pd(a, b); }
OP V widen(const int* n) { return _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(n))); }
OP V keep_below(V t, int k, V lens)
{
    return _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(_mm512_set1_pd(k), lens, _CMP_LT_OQ), t);
}
#include "plugins/Pulsor/energy_group_kernel.inc"
#undef OP

// Pipelined (energy_pipelined): the second pass of one slab of lanes runs
// in step with the first pass of the next, with the slab's lines still in
// the first-level cache (48 KB here) from its first pass. Slabs of two
// registers (a whole group) keep four chains in flight but about one
// group's lines live: up to kShortLines a line, that is at most 24 KB.
// Longer groups take slabs of one register (half a group's lines, at most
// 22 KB on the command's bank): two chains in flight, which is as fast as
// the lines arrive from the shared cache there. Both passes of one group
// before the next ran the first pass at the rate its lines arrive and only
// then the second at its chains' latency; two or four groups in step do
// not keep their lines in the first level between the passes.
constexpr int kShortLines = 192;

KERNEL_TARGET int longest_line(const EnergyGroup& g)
{
    int longest = g.lengths[0];
    for (int i = 1; i < kEnergyLanes; ++i) {
        longest = g.lengths[i] > longest ? g.lengths[i] : longest;
    }
    return longest;
}

// Runs of short and of long groups, each through its pipeline.
KERNEL_TARGET void run(const EnergyGroup* groups, int count, double* out)
{
    int g = 0;
    while (g < count) {
        const bool short_lines = longest_line(groups[g]) <= kShortLines;
        int end = g + 1;
        while (end < count && (longest_line(groups[end]) <= kShortLines) == short_lines) {
            ++end;
        }
        if (short_lines) {
            energy_pipelined<2>(groups + g, end - g, out + kEnergyLanes * g);
        } else {
            energy_pipelined<1>(groups + g, end - g, out + kEnergyLanes * g);
        }
        g = end;
    }
}
#undef KERNEL_TARGET
}  // namespace avx512
#pragma GCC diagnostic pop

bool cpu_runs_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool cpu_runs_avx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

#endif  // PULSOR_GROUPS_WIDE

GroupFunc group_function(GroupKernel kernel)
{
    switch (kernel) {
    case GroupKernel::plain: return groups_plain;
#if defined(__SSE2__)
    case GroupKernel::sse2: return sse2::run;
#endif
#if defined(PULSOR_GROUPS_WIDE)
    case GroupKernel::avx2: return cpu_runs_avx2() ? avx2::run : nullptr;
    case GroupKernel::avx512: return cpu_runs_avx512() ? avx512::run : nullptr;
#endif
    default: return nullptr;
    }
}

// Constant-initialised to a kernel every build can run, so that a measure is
// safe even before dynamic initialisation; upgraded once, at load, to the
// widest kernel the processor runs.
#if defined(__SSE2__)
GroupFunc g_groups = sse2::run;
#else
GroupFunc g_groups = groups_plain;
#endif
#if defined(PULSOR_GROUPS_WIDE)
[[maybe_unused]] const bool g_dispatched = [] {
    if (GroupFunc f = group_function(GroupKernel::avx512)) {
        g_groups = f;
    } else if (GroupFunc f2 = group_function(GroupKernel::avx2)) {
        g_groups = f2;
    }
    return true;
}();
#endif

}  // namespace

void filtEnergyGroups(const EnergyGroup* groups, int count, double* out) { g_groups(groups, count, out); }

bool filtEnergyGroupsWith(GroupKernel kernel, const EnergyGroup* groups, int count, double* out)
{
    const GroupFunc f = group_function(kernel);
    if (f == nullptr) {
        return false;
    }
    f(groups, count, out);
    return true;
}
