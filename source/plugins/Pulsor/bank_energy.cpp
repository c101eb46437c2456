// SPDX-License-Identifier: MIT
// The energy of a delay line is two sums in index order, each a single chain
// of dependent additions: as written, one line runs at the latency of one
// addition per element. The sums of different lines are independent, so this
// file runs several of them side by side, each lane keeping its own line's
// order and rounding; no sum is ever split or reassociated, and every result
// equals filtEnergy's bit for bit.
//
// With SSE2 (every x86-64 machine), two lines share one register: at each
// step the pair of neighbours k, k + 1 of both lines is loaded, squared (or
// subtracted from the root) as contiguous pairs, and regrouped by line so that
// element k of both lines is added first and element k + 1 second. Four such
// pairs, eight lines, keep enough additions in flight to cover their latency.
// Lines of one chunk may differ in length: the common prefix runs side by
// side, the rest of each line runs on its own, still in index order.
#include "plugins/Pulsor/bank_energy.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kLanes = 8;

#if defined(__SSE2__)

// Energies of 2 * Pairs lines, lines[2p] and lines[2p + 1] sharing register p.
template <int Pairs>
void energy_pairs(const double* const* lines, const int* lengths, double* out)
{
    constexpr int kCount = 2 * Pairs;
    int common = lengths[0];
    for (int i = 1; i < kCount; ++i) {
        common = lengths[i] < common ? lengths[i] : common;
    }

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
    for (int i = 0; i < kCount; ++i) {
        const double* line = lines[i];
        double s = pwr[i];
        for (int j = common; j < lengths[i]; ++j) {
            s += line[j] * line[j];
        }
        pwr[i] = std::sqrt(s);
    }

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
    for (int i = 0; i < kCount; ++i) {
        const double* line = lines[i];
        double s = sum[i];
        for (int j = common; j < lengths[i]; ++j) {
            s += pwr[i] - line[j];
        }
        out[i] = s / lengths[i];
    }
}

#endif  // __SSE2__

// Up to kLanes lines.
void energy_chunk(const double* const* lines, const int* lengths, int count, double* out)
{
#if defined(__SSE2__)
    switch (count / 2) {
    case 4: energy_pairs<4>(lines, lengths, out); break;
    case 3: energy_pairs<3>(lines, lengths, out); break;
    case 2: energy_pairs<2>(lines, lengths, out); break;
    case 1: energy_pairs<1>(lines, lengths, out); break;
    default: break;
    }
    if (count % 2 != 0) {
        out[count - 1] = filtEnergy(lines[count - 1], lengths[count - 1]);
    }
#else
    for (int i = 0; i < count; ++i) {
        out[i] = filtEnergy(lines[i], lengths[i]);
    }
#endif
}

}  // namespace

void filtEnergyLanes(const double* const* lines, const int* lengths, int count, double* out)
{
    for (int first = 0; first < count; first += kLanes) {
        const int n = count - first < kLanes ? count - first : kLanes;
        energy_chunk(lines + first, lengths + first, n, out + first);
    }
}

void pulsor_bank_energy(Pulsor* x)
{
    // Lines are taken tempo index by tempo index, all bands of one index
    // together: they share their length, and neighbouring indices differ
    // little, so a chunk's lines mostly run side by side to their end.
    const double* lines[kLanes];
    int lengths[kLanes];
    CombFilter* owners[kLanes];
    double energies[kLanes];
    int n = 0;
    const auto flush = [&]() {
        energy_chunk(lines, lengths, n, energies);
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
