// SPDX-License-Identifier: MIT
#include "plugins/Pulsor/energy_shadow.h"

#include <stdint.h>
#include <stdlib.h>

namespace {

// Groups are measured a batch at a time, so that one call to the kernels
// serves several (the pipelined kernel starts and drains once a call).
constexpr int kBatchGroups = 16;

// Each group starts on a 64-byte boundary, so that no wide load straddles
// two cache lines.
constexpr uintptr_t kAlign = 64;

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

// Copies into line n's lane of the copy what its ring may hold that the
// copy does not: the slots the updates since the last refresh wrote, or the
// whole ring when they have gone round it or its position is not where they
// would have left it (then something else moved it). Records the position.
void refresh_line(const CombFilter& c, double* lane, EnergyShadowLag* lag, int n)
{
    const int frames = lag->frames;
    const int at = lag->at[n];
    int first = 0;
    int count = c.delay;
    if (frames < c.delay) {
        const int moved = at + frames < c.delay ? at + frames : at + frames - c.delay;
        if (moved == c.curInd) {
            first = at;
            count = frames;
        }
    }
    // The run of slots, split where it wraps round to slot 0.
    const int upto = first + count < c.delay ? first + count : c.delay;
    for (int k = first; k < upto; ++k) {
        lane[static_cast<long>(k) * kEnergyLanes] = c.output[k];
    }
    for (int k = 0; k < first + count - c.delay; ++k) {
        lane[static_cast<long>(k) * kEnergyLanes] = c.output[k];
    }
    lag->at[n] = c.curInd;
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
    // One block: the lag record, then its positions.
    char* lag = static_cast<char*>(calloc(1, sizeof(EnergyShadowLag) + static_cast<size_t>(lines) * sizeof(int)));
    if (lag == nullptr) return false;
    x->energyLag = reinterpret_cast<EnergyShadowLag*>(lag);
    x->energyLag->at = reinterpret_cast<int*>(lag + sizeof(EnergyShadowLag));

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
void pulsor_refresh_energy_shadow(Pulsor* x)
{
    if (x->energyLag->eager) return;
    for (int n = 0; n < lineCount(x); ++n) {
        refresh_line(x->comb[n % x->numBarkBands][n / x->numBarkBands], x->energyLanes[n], x->energyLag, n);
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
            if (!x->energyLag->eager) {
                refresh_line(*owners[n - first], x->energyLanes[n], x->energyLag, n);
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
