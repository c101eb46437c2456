// SPDX-License-Identifier: MIT
#include "plugins/Pulsor/energy_shadow.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Groups are measured a batch at a time, so that one call to the kernels
// serves several (the pipelined kernel starts and drains once a call).
constexpr int kBatchGroups = 16;

// Each group starts on a 64-byte boundary, so that no wide load straddles
// two cache lines.
constexpr uintptr_t kAlign = 64;

// The most bands a unit has (the band request's range); a record with more
// brings its lines up to date one by one.
constexpr int kIndexBands = 25;

int lineCount(const Pulsor* x) { return x->numBarkBands * x->numReson; }

int lineDelay(const Pulsor* x, int n) { return x->comb[n % x->numBarkBands][n / x->numBarkBands].delay; }

// A group's slots per lane: its longest line.
int groupLength(const Pulsor* x, int group)
{
    const int first = group * kEnergyLanes;
    const int end = first + kEnergyLanes < lineCount(x) ? first + kEnergyLanes : lineCount(x);
    int longest = 1;
    for (int n = first; n < end; ++n) {
        longest = lineDelay(x, n) > longest ? lineDelay(x, n) : longest;
    }
    return longest;
}

// One step of a line: the slot at `at` of its ring and its copy's `slot`
// take alpha * (the ring's slot `next`) + gain * onset.
inline void step_line(double alpha, double gain, double* ring, double* slot, double onset, int at, int next)
{
    const double y = alpha * ring[next] + gain * onset;
    ring[at] = y;
    *slot = y;
}

// Line n (resonator c, its lane of the copy) takes the frames kept: frame
// j's step writes alpha * (the slot after it) + (1 - alpha) * onset to the
// slot at (at[n] + j) mod delay, in the ring and in the copy, in frame
// order, so that a step reads what the steps before it wrote. Records the
// position.
void refresh_line(const CombFilter& c, double* lane, EnergyShadowLag* lag, int n)
{
    const int frames = lag->frames;
    const int bands = lag->bands;
    const double* onset = lag->onsets + n % bands;
    const double alpha = c.alpha;
    const double gain = 1.0 - c.alpha;
    double* const ring = c.output;
    int at = lag->at[n];
    for (int j = 0; j < frames; ++j) {
        const int next = (at + 1 == c.delay) ? 0 : at + 1;
        step_line(alpha, gain, ring, lane + static_cast<long>(at) * kEnergyLanes, onset[static_cast<long>(j) * bands],
                  at, next);
        at = next;
    }
    lag->at[n] = at;
}

// Whether the records of tempo index r share line n0's ring position, delay
// and gain (bit for bit) in every band, as the update keeps a unit's bank.
bool index_in_step(const Pulsor* x, int r, int n0)
{
    const CombFilter& first = x->comb[0][r];
    for (int b = 1; b < x->numBarkBands; ++b) {
        const CombFilter& c = x->comb[b][r];
        if (x->energyLag->at[n0 + b] != x->energyLag->at[n0] || c.delay != first.delay ||
            memcmp(&c.alpha, &first.alpha, sizeof first.alpha) != 0) {
            return false;
        }
    }
    return true;
}

#if defined(__SSE2__)
// Tempo index r's lines take the frames kept two bands at a time, when its
// bands are in step: they share the slot, the gain and the onsets' row, and
// lines n and n + 1 with n even are neighbouring lanes of one group, so such
// a pair's step is one two-lane step and its slots of the copy one 16-byte
// store. A line without a partner (the first when r * bands is odd, the
// last when the rest is odd) steps alone; with an even band count
// (Singles false) every line has one. Each lane's operations are
// refresh_line's, in its order.
template <bool Singles>
void refresh_band_pairs(Pulsor* x, int r)
{
    EnergyShadowLag* lag = x->energyLag;
    const int bands = x->numBarkBands;
    const int n0 = r * bands;
    double* rings[kIndexBands];
    double* lanes[kIndexBands];
    for (int b = 0; b < bands; ++b) {
        rings[b] = x->comb[b][r].output;
        lanes[b] = x->energyLanes[n0 + b];
    }
    const CombFilter& c = x->comb[0][r];
    const __m128d alpha = _mm_set1_pd(c.alpha);
    const __m128d gain = _mm_set1_pd(1.0 - c.alpha);
    const double alpha1 = c.alpha;
    const double gain1 = 1.0 - c.alpha;
    const double* onset = lag->onsets;
    const int first = Singles ? n0 % 2 : 0;                      // bands before the first pair
    const int last = Singles ? first + (bands - first) / 2 * 2 : bands;  // band after the last pair
    int at = lag->at[n0];
    // Frame by frame, every band in turn: the bands' rings are read side by
    // side, so that their misses overlap, and each row of the copy is
    // written whole.
    for (int j = 0; j < lag->frames; ++j, onset += bands) {
        const int next = (at + 1 == c.delay) ? 0 : at + 1;
        const long slot = static_cast<long>(at) * kEnergyLanes;
        for (int b = 0; b < first; ++b) {
            step_line(alpha1, gain1, rings[b], lanes[b] + slot, onset[b], at, next);
        }
        for (int b = first; b < last; b += 2) {
            const __m128d old = _mm_loadh_pd(_mm_load_sd(rings[b] + next), rings[b + 1] + next);
            const __m128d y = _mm_add_pd(_mm_mul_pd(alpha, old), _mm_mul_pd(gain, _mm_loadu_pd(onset + b)));
            _mm_storel_pd(rings[b] + at, y);
            _mm_storeh_pd(rings[b + 1] + at, y);
            _mm_storeu_pd(lanes[b] + slot, y);
        }
        for (int b = last; b < bands; ++b) {
            step_line(alpha1, gain1, rings[b], lanes[b] + slot, onset[b], at, next);
        }
        at = next;
    }
    for (int b = 0; b < bands; ++b) {
        lag->at[n0 + b] = at;
    }
}
#endif

// Every band's line of tempo index r takes the frames kept, and the index
// is marked in step or not for the update's positions.
void refresh_index(Pulsor* x, int r)
{
    EnergyShadowLag* lag = x->energyLag;
    const int bands = x->numBarkBands;
    const int n0 = r * bands;
    lag->inStep[r] = index_in_step(x, r, n0);
#if defined(__SSE2__)
    if (lag->inStep[r] && bands <= kIndexBands) {
        if (bands % 2 == 0) {
            refresh_band_pairs<false>(x, r);
        } else {
            refresh_band_pairs<true>(x, r);
        }
        return;
    }
#endif
    for (int b = 0; b < bands; ++b) {
        refresh_line(x->comb[b][r], x->energyLanes[n0 + b], lag, n0 + b);
    }
}

}  // namespace

bool pulsor_build_energy_shadow(Pulsor* x)
{
    // Construction only: allocates the copy and its line table.
    const int lines = lineCount(x);
    const int groups = (lines + kEnergyLanes - 1) / kEnergyLanes;
    size_t total = 0;
    for (int g = 0; g < groups; ++g) {
        total += static_cast<size_t>(groupLength(x, g)) * kEnergyLanes;
    }
    if (total > kMaxEnergyShadowDoubles) return true;
    x->energyShadow = static_cast<double*>(calloc(total + kAlign / sizeof(double), sizeof(double)));
    if (x->energyShadow == nullptr) return false;
    x->energyLanes = static_cast<double**>(calloc(static_cast<size_t>(lines), sizeof(double*)));
    if (x->energyLanes == nullptr) return false;
    // One block: the lag record, the kept onsets, then the positions.
    const size_t onsetBytes = sizeof(double) * kKeptFrames * static_cast<size_t>(x->numBarkBands);
    const size_t atBytes = sizeof(int) * static_cast<size_t>(lines);
    char* lag = static_cast<char*>(
        calloc(1, sizeof(EnergyShadowLag) + onsetBytes + atBytes + static_cast<size_t>(x->numReson)));
    if (lag == nullptr) return false;
    x->energyLag = reinterpret_cast<EnergyShadowLag*>(lag);
    x->energyLag->onsets = reinterpret_cast<double*>(lag + sizeof(EnergyShadowLag));
    x->energyLag->at = reinterpret_cast<int*>(lag + sizeof(EnergyShadowLag) + onsetBytes);
    x->energyLag->inStep = reinterpret_cast<bool*>(lag + sizeof(EnergyShadowLag) + onsetBytes + atBytes);
    x->energyLag->bands = x->numBarkBands;

    // A group holds a multiple of sixteen doubles (128 bytes), so every group
    // after an aligned first one is aligned too.
    const uintptr_t raw = reinterpret_cast<uintptr_t>(x->energyShadow);
    double* base = reinterpret_cast<double*>((raw + kAlign - 1) & ~(kAlign - 1));
    for (int g = 0; g < groups; ++g) {
        for (int i = 0; i < kEnergyLanes && g * kEnergyLanes + i < lines; ++i) {
            x->energyLanes[g * kEnergyLanes + i] = base + i;
        }
        base += static_cast<size_t>(groupLength(x, g)) * kEnergyLanes;
    }
    for (int n = 0; n < lines; ++n) {
        const CombFilter& c = x->comb[n % x->numBarkBands][n / x->numBarkBands];
        for (int k = 0; k < c.delay; ++k) {
            x->energyLanes[n][static_cast<size_t>(k) * kEnergyLanes] = c.output[k];
        }
        x->energyLag->at[n] = c.curInd;
    }
    for (int r = 0; r < x->numReson; ++r) {
        x->energyLag->inStep[r] = index_in_step(x, r, r * x->numBarkBands);
    }
    x->energyLag->frames = 0;
    x->energyLag->eager = lines <= kEagerCopyUpToLines;
    return true;
}

void pulsor_release_energy_shadow(Pulsor* x)
{
    free(x->energyLanes);
    x->energyLanes = nullptr;
    free(x->energyLag);
    x->energyLag = nullptr;
    free(x->energyShadow);
    x->energyShadow = nullptr;
}

// audio thread: no allocation, no locks.
void pulsor_keep_frame(Pulsor* x)
{
    EnergyShadowLag* lag = x->energyLag;
    if (lag->frames == kKeptFrames) pulsor_refresh_energy_shadow(x);
    const int bands = x->numBarkBands;
    double* row = lag->onsets + static_cast<long>(lag->frames) * bands;
    for (int b = 0; b < bands; ++b) {
        row[b] = x->curRecti[b];
    }
    ++lag->frames;
    CombFilter* const* comb = x->comb;
    const int numReson = x->numReson;
    for (int r = 0; r < numReson; ++r) {
        if (lag->inStep[r]) {
            // One position for every band: stepped once, stored in each.
            const CombFilter& c = comb[0][r];
            const int next = (c.curInd + 1 == c.delay) ? 0 : c.curInd + 1;
            for (int b = 0; b < bands; ++b) {
                comb[b][r].curInd = next;
            }
            continue;
        }
        for (int b = 0; b < bands; ++b) {
            CombFilter& c = comb[b][r];
            c.curInd = (c.curInd + 1 == c.delay) ? 0 : c.curInd + 1;
        }
    }
}

// audio thread: no allocation, no locks.
void pulsor_refresh_energy_shadow(Pulsor* x)
{
    if (x->energyLag->eager) return;
    for (int r = 0; r < x->numReson; ++r) {
        refresh_index(x, r);
    }
    x->energyLag->frames = 0;
}

// audio thread: no allocation, no locks.
//
// The lines are walked in their shadow order, tempo index by tempo index and
// band by band within one, a batch of groups at a time.
void pulsor_shadow_energy(Pulsor* x)
{
    const int lines = lineCount(x);
    const int bands = x->numBarkBands;
    EnergyGroup batch[kBatchGroups];
    double energies[kBatchGroups * kEnergyLanes];
    CombFilter* owners[kBatchGroups * kEnergyLanes];
    int r = 0;
    int b = 0;
    for (int first = 0; first < lines; first += kBatchGroups * kEnergyLanes) {
        const int end = first + kBatchGroups * kEnergyLanes < lines ? first + kBatchGroups * kEnergyLanes : lines;
        // Each batch is brought up to date just before it is measured, so
        // that the slots written stay in the near caches for the kernel.
        for (int n = first; n < end; ++n) {
            owners[n - first] = &x->comb[b][r];
            // A tempo index's lines are brought up to date together, at
            // its first band: before any of them is measured.
            if (!x->energyLag->eager && b == 0) {
                refresh_index(x, r);
            }
            if (++b == bands) {
                b = 0;
                ++r;
            }
        }
        const int count = (end - first + kEnergyLanes - 1) / kEnergyLanes;
        for (int g = 0; g < count; ++g) {
            EnergyGroup& group = batch[g];
            group.base = x->energyLanes[first + g * kEnergyLanes];
            // Lanes past the last line are all zero; they take lane 0's
            // length, which stays within the group.
            for (int i = 0; i < kEnergyLanes; ++i) {
                const int m = g * kEnergyLanes + i;
                group.lengths[i] = first + m < end ? owners[m]->delay : group.lengths[0];
            }
        }
        filtEnergyGroups(batch, count, energies);
        for (int m = 0; m < end - first; ++m) {
            owners[m]->energy = energies[m] / owners[m]->norm;
        }
    }
    x->energyLag->frames = 0;
}
