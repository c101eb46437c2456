// SPDX-License-Identifier: MIT
// The energy of a delay line is two sums in index order, each a single chain
// of dependent additions: as written, one line runs at the latency of one
// addition per element. The sums of different lines are independent, so this
// file runs several of them side by side, each lane keeping its own line's
// order and rounding; no sum is ever split or reassociated, and every result
// equals filtEnergy's bit for bit.
//
// Lines are measured in chunks of up to kLanes. Each chunk runs its second
// pass right after its first, while its lines are still in the near caches,
// so a bank larger than the caches is fetched from memory once, not twice.
// Lines of one chunk may differ in length: the common prefix runs side by
// side, the rest of each line runs on its own, still in index order.
//
// With SSE2 (every x86-64 machine), two lines share one register: at each
// step the pair of neighbours k, k + 1 of both lines is loaded, squared (or
// subtracted from the root) as contiguous pairs, and regrouped by line so that
// element k of both lines is added first and element k + 1 second.
//
// With AVX (chosen at load when the processor has it), four lines share one
// register, one line per lane. A step takes four neighbours k .. k + 3 of each
// of the four lines as 4 x 4 block and transposes it: the 128-bit halves are
// loaded so that one register holds lines a and c (elements k, k + 1) and
// another lines b and d, and one unpack per row then gives element k of all
// four lines in line order, then k + 1, and so on. The rows are squared (or
// subtracted from the roots) and added in index order.
#include "plugins/Pulsor/bank_energy.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PULSOR_ENERGY_AVX 1
#endif

namespace {

// Lines per chunk: sixteen lines keep four AVX registers of independent sums
// in flight, enough to cover the latency of the additions.
constexpr int kLanes = 16;

using ChunkFunc = void (*)(const double* const*, const int*, int, double*);

int shortest(const int* lengths, int count)
{
    int common = lengths[0];
    for (int i = 1; i < count; ++i) {
        common = lengths[i] < common ? lengths[i] : common;
    }
    return common;
}

// Each line's elements from common on, added on to its first-pass sum,
// and the root taken.
void finish_pass1(const double* const* lines, const int* lengths, int count, int common, double* pwr)
{
    for (int i = 0; i < count; ++i) {
        const double* line = lines[i];
        double s = pwr[i];
        for (int j = common; j < lengths[i]; ++j) {
            s += line[j] * line[j];
        }
        pwr[i] = std::sqrt(s);
    }
}

void finish_pass2(const double* const* lines, const int* lengths, int count, int common, const double* pwr,
                  double* sum, double* out)
{
    for (int i = 0; i < count; ++i) {
        const double* line = lines[i];
        double s = sum[i];
        for (int j = common; j < lengths[i]; ++j) {
            s += pwr[i] - line[j];
        }
        out[i] = s / lengths[i];
    }
}

void chunk_plain(const double* const* lines, const int* lengths, int count, double* out)
{
    for (int i = 0; i < count; ++i) {
        out[i] = filtEnergy(lines[i], lengths[i]);
    }
}

#if defined(__SSE2__)

// Energies of 2 * Pairs lines, lines[2p] and lines[2p + 1] sharing register p.
template <int Pairs>
void energy_pairs(const double* const* lines, const int* lengths, double* out)
{
    constexpr int kCount = 2 * Pairs;
    const int common = shortest(lengths, kCount);

    // Pass 1: sums of squares.
    __m128d acc[Pairs];
    for (int p = 0; p < Pairs; ++p) {
        acc[p] = _mm_setzero_pd();
    }
    int k = 0;
    for (; k + 2 <= common; k += 2) {
#pragma GCC unroll 4
        for (int p = 0; p < Pairs; ++p) {
            const __m128d a = _mm_loadu_pd(lines[2 * p] + k);
            const __m128d b = _mm_loadu_pd(lines[2 * p + 1] + k);
            const __m128d a2 = _mm_mul_pd(a, a);
            const __m128d b2 = _mm_mul_pd(b, b);
            acc[p] = _mm_add_pd(acc[p], _mm_unpacklo_pd(a2, b2));
            acc[p] = _mm_add_pd(acc[p], _mm_unpackhi_pd(a2, b2));
        }
    }
    if (k < common) {
        for (int p = 0; p < Pairs; ++p) {
            const __m128d v = _mm_set_pd(lines[2 * p + 1][k], lines[2 * p][k]);
            acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(v, v));
        }
    }
    double pwr[kCount];
    for (int p = 0; p < Pairs; ++p) {
        _mm_storeu_pd(pwr + 2 * p, acc[p]);
    }
    finish_pass1(lines, lengths, kCount, common, pwr);

    // Pass 2: sums of (root - element). root holds both lines' roots for
    // the odd last step; root_a and root_b repeat one line's root for the
    // contiguous pairs.
    __m128d root[Pairs];
    __m128d root_a[Pairs];
    __m128d root_b[Pairs];
    for (int p = 0; p < Pairs; ++p) {
        acc[p] = _mm_setzero_pd();
        root[p] = _mm_loadu_pd(pwr + 2 * p);
        root_a[p] = _mm_set1_pd(pwr[2 * p]);
        root_b[p] = _mm_set1_pd(pwr[2 * p + 1]);
    }
    k = 0;
    for (; k + 2 <= common; k += 2) {
#pragma GCC unroll 4
        for (int p = 0; p < Pairs; ++p) {
            const __m128d a = _mm_sub_pd(root_a[p], _mm_loadu_pd(lines[2 * p] + k));
            const __m128d b = _mm_sub_pd(root_b[p], _mm_loadu_pd(lines[2 * p + 1] + k));
            acc[p] = _mm_add_pd(acc[p], _mm_unpacklo_pd(a, b));
            acc[p] = _mm_add_pd(acc[p], _mm_unpackhi_pd(a, b));
        }
    }
    if (k < common) {
        for (int p = 0; p < Pairs; ++p) {
            const __m128d v = _mm_set_pd(lines[2 * p + 1][k], lines[2 * p][k]);
            acc[p] = _mm_add_pd(acc[p], _mm_sub_pd(root[p], v));
        }
    }
    double sum[kCount];
    for (int p = 0; p < Pairs; ++p) {
        _mm_storeu_pd(sum + 2 * p, acc[p]);
    }
    finish_pass2(lines, lengths, kCount, common, pwr, sum, out);
}

// Up to kLanes lines, eight at a time in four pairs (more pairs than that
// outgrow the sixteen SSE registers and run slower); an odd last line on its
// own.
void chunk_sse2(const double* const* lines, const int* lengths, int count, double* out)
{
    constexpr int kGroup = 8;
    for (int first = 0; first < count; first += kGroup) {
        const int n = count - first < kGroup ? count - first : kGroup;
        const double* const* l = lines + first;
        const int* len = lengths + first;
        double* o = out + first;
        switch (n / 2) {
        case 4: energy_pairs<4>(l, len, o); break;
        case 3: energy_pairs<3>(l, len, o); break;
        case 2: energy_pairs<2>(l, len, o); break;
        case 1: energy_pairs<1>(l, len, o); break;
        default: break;
        }
        if (n % 2 != 0) {
            o[n - 1] = filtEnergy(l[n - 1], len[n - 1]);
        }
    }
}

#endif  // __SSE2__

#if defined(PULSOR_ENERGY_AVX)

// Elements k, k + 1 of line lo in the low half, of line hi in the high half.
__attribute__((target("avx"), always_inline)) inline __m256d load_halves(const double* lo, const double* hi, int k)
{
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lo + k)), _mm_loadu_pd(hi + k), 1);
}

// Elements k .. k + 3 of lines a, b, c, d as four rows, row j holding element
// k + j of the four lines in that order.
__attribute__((target("avx"), always_inline)) inline void load_block(const double* const* l, int k, __m256d& row0,
                                                      __m256d& row1, __m256d& row2, __m256d& row3)
{
    const __m256d ac01 = load_halves(l[0], l[2], k);
    const __m256d bd01 = load_halves(l[1], l[3], k);
    const __m256d ac23 = load_halves(l[0], l[2], k + 2);
    const __m256d bd23 = load_halves(l[1], l[3], k + 2);
    row0 = _mm256_unpacklo_pd(ac01, bd01);
    row1 = _mm256_unpackhi_pd(ac01, bd01);
    row2 = _mm256_unpacklo_pd(ac23, bd23);
    row3 = _mm256_unpackhi_pd(ac23, bd23);
}

// One step of the first pass for four lines: acc plus the squares of
// elements k .. k + 3, in index order; the same for element k alone.
__attribute__((target("avx"), always_inline)) inline __m256d add_squares4(__m256d acc, const double* const* l, int k)
{
    __m256d r0, r1, r2, r3;
    load_block(l, k, r0, r1, r2, r3);
    acc = _mm256_add_pd(acc, _mm256_mul_pd(r0, r0));
    acc = _mm256_add_pd(acc, _mm256_mul_pd(r1, r1));
    acc = _mm256_add_pd(acc, _mm256_mul_pd(r2, r2));
    return _mm256_add_pd(acc, _mm256_mul_pd(r3, r3));
}

__attribute__((target("avx"), always_inline)) inline __m256d add_squares1(__m256d acc, const double* const* l, int k)
{
    const __m256d v = _mm256_set_pd(l[3][k], l[2][k], l[1][k], l[0][k]);
    return _mm256_add_pd(acc, _mm256_mul_pd(v, v));
}

// One step of the second pass: acc plus (root - element) for elements
// k .. k + 3 in index order; the same for element k alone.
__attribute__((target("avx"), always_inline)) inline __m256d add_gaps4(__m256d acc, __m256d root,
                                                                      const double* const* l, int k)
{
    __m256d r0, r1, r2, r3;
    load_block(l, k, r0, r1, r2, r3);
    acc = _mm256_add_pd(acc, _mm256_sub_pd(root, r0));
    acc = _mm256_add_pd(acc, _mm256_sub_pd(root, r1));
    acc = _mm256_add_pd(acc, _mm256_sub_pd(root, r2));
    return _mm256_add_pd(acc, _mm256_sub_pd(root, r3));
}

__attribute__((target("avx"), always_inline)) inline __m256d add_gaps1(__m256d acc, __m256d root,
                                                                      const double* const* l, int k)
{
    const __m256d v = _mm256_set_pd(l[3][k], l[2][k], l[1][k], l[0][k]);
    return _mm256_add_pd(acc, _mm256_sub_pd(root, v));
}

// Energies of 4 * Quads lines, lines[4q] .. lines[4q + 3] sharing register q.
// All registers step together up to the shortest line of the chunk; each
// register then goes on alone up to the shortest of its own four lines (in a
// bank, the four lines of a register rarely span more than two lengths), and
// only what is left after that runs one line at a time.
template <int Quads>
__attribute__((target("avx"))) void energy_quads(const double* const* lines, const int* lengths, double* out)
{
    constexpr int kCount = 4 * Quads;
    int own[Quads];
    for (int q = 0; q < Quads; ++q) {
        own[q] = shortest(lengths + 4 * q, 4);
    }
    int common = own[0];
    for (int q = 1; q < Quads; ++q) {
        common = own[q] < common ? own[q] : common;
    }
    const int together = common - common % 4;

    // Pass 1: sums of squares.
    __m256d acc[Quads];
    for (int q = 0; q < Quads; ++q) {
        acc[q] = _mm256_setzero_pd();
    }
    for (int k = 0; k < together; k += 4) {
#pragma GCC unroll 4
        for (int q = 0; q < Quads; ++q) {
            acc[q] = add_squares4(acc[q], lines + 4 * q, k);
        }
    }
    double pwr[kCount];
    for (int q = 0; q < Quads; ++q) {
        const double* const* l = lines + 4 * q;
        int k = together;
        for (; k + 4 <= own[q]; k += 4) {
            acc[q] = add_squares4(acc[q], l, k);
        }
        for (; k < own[q]; ++k) {
            acc[q] = add_squares1(acc[q], l, k);
        }
        _mm256_storeu_pd(pwr + 4 * q, acc[q]);
        finish_pass1(l, lengths + 4 * q, 4, own[q], pwr + 4 * q);
    }

    // Pass 2: sums of (root - element), the roots in line order like the rows.
    __m256d root[Quads];
    for (int q = 0; q < Quads; ++q) {
        acc[q] = _mm256_setzero_pd();
        root[q] = _mm256_loadu_pd(pwr + 4 * q);
    }
    for (int k = 0; k < together; k += 4) {
#pragma GCC unroll 4
        for (int q = 0; q < Quads; ++q) {
            acc[q] = add_gaps4(acc[q], root[q], lines + 4 * q, k);
        }
    }
    for (int q = 0; q < Quads; ++q) {
        const double* const* l = lines + 4 * q;
        int k = together;
        for (; k + 4 <= own[q]; k += 4) {
            acc[q] = add_gaps4(acc[q], root[q], l, k);
        }
        for (; k < own[q]; ++k) {
            acc[q] = add_gaps1(acc[q], root[q], l, k);
        }
        double sum[4];
        _mm256_storeu_pd(sum, acc[q]);
        finish_pass2(l, lengths + 4 * q, 4, own[q], pwr + 4 * q, sum, out + 4 * q);
    }
}

// Up to kLanes lines, in fours; the last one to three lines through SSE2.
__attribute__((target("avx"))) void chunk_avx(const double* const* lines, const int* lengths, int count,
                                              double* out)
{
    static_assert(kLanes <= 16, "chunk_avx handles up to four quads");
    switch (count / 4) {
    case 4: energy_quads<4>(lines, lengths, out); break;
    case 3: energy_quads<3>(lines, lengths, out); break;
    case 2: energy_quads<2>(lines, lengths, out); break;
    case 1: energy_quads<1>(lines, lengths, out); break;
    default: break;
    }
    const int done = count - count % 4;
    if (done < count) {
        chunk_sse2(lines + done, lengths + done, count - done, out + done);
    }
}

bool cpu_has_avx()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}

#endif  // PULSOR_ENERGY_AVX

ChunkFunc chunk_function(EnergyKernel kernel)
{
    switch (kernel) {
    case EnergyKernel::plain: return chunk_plain;
#if defined(__SSE2__)
    case EnergyKernel::sse2: return chunk_sse2;
#endif
#if defined(PULSOR_ENERGY_AVX)
    case EnergyKernel::avx: return cpu_has_avx() ? chunk_avx : nullptr;
#endif
    default: return nullptr;
    }
}

// Constant-initialised to a kernel every build can run, so that a measure
// is safe even before dynamic initialisation; upgraded once, at load, to the
// widest kernel the processor runs.
#if defined(__SSE2__)
ChunkFunc g_chunk = chunk_sse2;
#else
ChunkFunc g_chunk = chunk_plain;
#endif
#if defined(PULSOR_ENERGY_AVX)
[[maybe_unused]] const bool g_dispatched = [] {
    if (cpu_has_avx()) {
        g_chunk = chunk_avx;
    }
    return true;
}();
#endif

void lanes_with(ChunkFunc chunk, const double* const* lines, const int* lengths, int count, double* out)
{
    for (int first = 0; first < count; first += kLanes) {
        const int n = count - first < kLanes ? count - first : kLanes;
        chunk(lines + first, lengths + first, n, out + first);
    }
}

}  // namespace

void filtEnergyLanes(const double* const* lines, const int* lengths, int count, double* out)
{
    lanes_with(g_chunk, lines, lengths, count, out);
}

bool filtEnergyLanesWith(EnergyKernel kernel, const double* const* lines, const int* lengths, int count,
                         double* out)
{
    const ChunkFunc chunk = chunk_function(kernel);
    if (chunk == nullptr) {
        return false;
    }
    lanes_with(chunk, lines, lengths, count, out);
    return true;
}

void pulsor_bank_energy(Pulsor* x)
{
    // Lines are taken tempo index by tempo index, all bands of one index
    // together: they share their length, and neighbouring indices differ
    // little, so a chunk's lines mostly run side by side to their end.
    const ChunkFunc chunk = g_chunk;
    const double* lines[kLanes];
    int lengths[kLanes];
    CombFilter* owners[kLanes];
    double energies[kLanes];
    int n = 0;
    const auto flush = [&]() {
        chunk(lines, lengths, n, energies);
        for (int i = 0; i < n; ++i) {
            owners[i]->energy = energies[i] / owners[i]->norm;
        }
        n = 0;
    };
    for (int r = 0; r < x->numReson; ++r) {
        for (int b = 0; b < x->numBarkBands; ++b) {
            CombFilter* c = &x->comb[b][r];
            lines[n] = c->output;
            lengths[n] = c->delay;
            owners[n] = c;
            if (++n == kLanes) {
                flush();
            }
        }
    }
    if (n > 0) {
        flush();
    }
}
