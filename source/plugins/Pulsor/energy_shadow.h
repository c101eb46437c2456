// SPDX-License-Identifier: MIT
// A second copy of every delay line, laid out for the energy measure: the
// lines in the order the energy takes them (tempo index by tempo index, all
// bands of one index together), sixteen to a group, interleaved. Only the
// energy reads this copy; the rings keep their meaning for everything else
// (the phase search reads them) and hold the state. The update writes the
// rings alone; the copy follows them when it is next read, slot by slot
// taking what the update has written since.
#ifndef PLUGINS_PULSOR_ENERGY_SHADOW_H
#define PLUGINS_PULSOR_ENERGY_SHADOW_H

#include <limits.h>
#include <stddef.h>

#include "plugins/Pulsor/Pulsor.h"
#include "plugins/Pulsor/energy_groups.h"

// Line n = r * numBarkBands + b (resonator r of band b) is lane n % 16 of
// group n / 16; x->energyLanes[n] points at its element 0, and element k
// lies kEnergyLanes doubles after element k - 1.
inline double* energyLane(const Pulsor* x, int band, int r) { return x->energyLanes[r * x->numBarkBands + band]; }

// How far the copy lags behind the rings. Each update writes one slot of
// every ring, at its position, and steps the position on: `frames` updates
// after the copy was last brought up to date, line n's ring differs from it
// at most in the `frames` slots (mod its delay) from at[n] on.
//
// A small bank stays in the near caches, where writing each new value to
// the copy as the update goes costs less than catching up later: there the
// update writes both (eager) and the copy never lags. A large one (above
// kEagerCopyUpToLines lines) is updated in its rings alone.
struct EnergyShadowLag {
    int frames;  // updates since then, up to INT_MAX
    int* at;     // per line: its ring position then
    bool eager;  // the update writes the copy too
};

constexpr int kEagerCopyUpToLines = 512;

// One resonator's step with the copy written too: the slot at the ring
// position gets alpha * (the slot after it) + (1 - alpha) * onset, in the
// ring and in the copy (lane: the line's element 0 in the copy), and the
// position steps on. The slot after it is read from the ring: the rings
// hold the state (other code may write them), the copy only follows.
inline void stepResonatorWithCopy(CombFilter& c, double onset, double* lane)
{
    const int cur = c.curInd;
    const int next = (cur + 1 == c.delay) ? 0 : cur + 1;
    const double y = c.alpha * c.output[next] + (1.0 - c.alpha) * onset;
    c.output[cur] = y;
    lane[static_cast<long>(cur) * kEnergyLanes] = y;
    c.curInd = next;
}

// Counts one update of the rings alone; audio thread.
inline void countShadowLag(EnergyShadowLag* lag)
{
    if (lag->frames < INT_MAX) ++lag->frames;
}

// The largest copy built, in doubles (64 MB). Banks beyond it are bound by
// memory bandwidth whatever their layout, and a copy would double their
// memory (one-sample hops at high rates reach gigabytes); they keep the
// pointers null and measure their energy from the rings, with the same
// result.
constexpr size_t kMaxEnergyShadowDoubles = size_t{1} << 23;

// Construction only: allocates the copy for the first numReson resonators
// of every band (zero-filled heap blocks) and its lag record, and fills it
// from the rings, unless it would hold more than kMaxEnergyShadowDoubles. Returns false when an
// allocation fails; what was taken stays in the record for pulsor_release.
bool pulsor_build_energy_shadow(Pulsor* x);

// Not real-time: gives the blocks back and nulls their pointers; safe when
// they are null.
void pulsor_release_energy_shadow(Pulsor* x);

// Brings the whole copy up to date with the rings. audio thread: no
// allocation.
void pulsor_refresh_energy_shadow(Pulsor* x);

// Every resonator's energy from the copy, each group brought up to date
// just before it is measured: comb[b][r].energy = filtEnergy(output, delay)
// / norm. audio thread: no allocation.
void pulsor_shadow_energy(Pulsor* x);

#endif  // PLUGINS_PULSOR_ENERGY_SHADOW_H
