// SPDX-License-Identifier: MIT
// A second copy of every delay line, laid out for the energy measure: the
// lines in the order the energy takes them (tempo index by tempo index, all
// bands of one index together), sixteen to a group, interleaved. Only the
// energy reads this copy; the rings keep their meaning for everything else
// (the phase search reads them) and hold the state. On a large bank the
// rings and the copy take a run of frames at once when they are next read.
#ifndef PLUGINS_PULSOR_ENERGY_SHADOW_H
#define PLUGINS_PULSOR_ENERGY_SHADOW_H

#include <stddef.h>

#include "plugins/Pulsor/Pulsor.h"
#include "plugins/Pulsor/energy_groups.h"

// Line n = r * numBarkBands + b (resonator r of band b) is lane n % 16 of
// group n / 16; x->energyLanes[n] points at its element 0, and element k
// lies kEnergyLanes doubles after element k - 1.
inline double* energyLane(const Pulsor* x, int band, int r) { return x->energyLanes[r * x->numBarkBands + band]; }

// How far the copy and the rings lag behind the frames run. A small bank
// stays in the near caches, where writing each new value to the rings and
// the copy as the update goes costs least: there the update writes both
// (eager) and nothing lags. A large one (above kEagerCopyUpToLines lines)
// does not fit them: stepping every ring once a frame missed the caches on
// each ring in turn. Its update only keeps the onsets of each frame and
// steps every ring position on; the rings and the copy take the kept frames
// together, line by line, when they are next measured (at the decision, or
// when kKeptFrames are kept), each line's steps run one after another in
// its own ring. Each step is the one the update would have made, on the
// same operands in the same order, so the rings come out with the same
// bits; the phase search reads them after the decision's measure. Between
// two measures the bank's state is its rings and the frames kept, so only
// the stage itself may step a large bank's rings or move their positions.
//
// Line n = r * bands + b: `frames` frames kept, frame j's onset of band b at
// onsets[j * bands + b]; at[n] is line n's ring position when it last took
// its frames, so frame j writes its slot (at[n] + j) mod delay.
struct EnergyShadowLag {
    int frames;       // frames kept, up to kKeptFrames
    int bands;        // onsets per frame
    int* at;          // per line: its ring position then
    double* onsets;   // kKeptFrames rows of `bands` onsets
    bool* inStep;     // per tempo index: its bands share ring position, delay and gain,
                      // as at the last measure; the update steps their positions as one
    bool eager;       // the update writes the rings and the copy as it goes
};

// The frames a large bank keeps before its rings must take them: past the
// ten that a hop of 128 samples puts between two decisions.
constexpr int kKeptFrames = 32;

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

// Keeps this frame's onsets and steps every ring position on, as the
// update would; when kKeptFrames are already kept, the rings and the copy
// take them first. audio thread: no allocation.
void pulsor_keep_frame(Pulsor* x);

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

// Brings the whole copy up to date with the rings, and on a large bank the
// rings and the copy with the frames kept. audio thread: no allocation.
void pulsor_refresh_energy_shadow(Pulsor* x);

// Every resonator's energy from the copy, each group brought up to date
// (with its rings, on a large bank) just before it is measured:
// comb[b][r].energy = filtEnergy(output, delay) / norm. audio thread: no
// allocation.
void pulsor_shadow_energy(Pulsor* x);

#endif  // PLUGINS_PULSOR_ENERGY_SHADOW_H
