// SPDX-License-Identifier: MIT
// The comb-filter bank: every band's onset value drives one resonator per
// candidate tempo; on decision frames each resonator's energy is measured.
#include <cmath>

#include "plugins/Pulsor/Pulsor.h"
#include "plugins/Pulsor/bank_energy.h"
#include "plugins/Pulsor/energy_shadow.h"

// The energy of one delay line: the square root of its plain sum of squares
// (not of its mean square) minus its mean value. Both sums run in index order
// in double precision; this is the reference that faster paths must match bit
// for bit.
double filtEnergy(const double* buf, int bufSize)
{
    double pwr = 0.0;
    for (int k = 0; k < bufSize; ++k) {
        pwr += buf[k] * buf[k];
    }
    pwr = std::sqrt(pwr);
    double sum = 0.0;
    for (int k = 0; k < bufSize; ++k) {
        sum += pwr - buf[k];
    }
    return sum / bufSize;
}

namespace {

// Every update touches a different delay line. Once the bank outgrows the
// caches (a bank too large for the energy's copy holds about 64 MB of rings
// or more), each update misses the caches and the TLB in turn; asking for
// the line sixteen resonators ahead keeps several misses in flight. A small
// bank stays cached and skips the extra work.
constexpr int kUpdatePrefetchAhead = 16;
constexpr int kUpdatePrefetchFromResonators = 2048;  // bands x resonators

// Each resonator overwrites the slot at its ring position with
// alpha * (the slot after it) + (1 - alpha) * onset, then steps on. The slot
// after the write position was written D - 1 frames ago (for D = 1, on the
// previous frame), so the loop delay is D - 1 frames: y(n) = alpha *
// y(n - (D - 1)) + (1 - alpha) * x(n). Bands outer, tempo indices inner.
template <bool Prefetch>
void update_bank(Pulsor* x)
{
    const int numReson = x->numReson;
    for (int b = 0; b < x->numBarkBands; ++b) {
        const double onset = x->curRecti[b];
        CombFilter* bank = x->comb[b];
        for (int r = 0; r < numReson; ++r) {
            if (Prefetch && r + kUpdatePrefetchAhead < numReson) {
                const CombFilter& ahead = bank[r + kUpdatePrefetchAhead];
                __builtin_prefetch(ahead.output + ahead.curInd, 1);
            }
            CombFilter& c = bank[r];
            const int cur = c.curInd;
            const int next = (cur + 1 == c.delay) ? 0 : cur + 1;
            c.output[cur] = c.alpha * c.output[next] + (1.0 - c.alpha) * onset;
            c.curInd = next;
        }
    }
}

// The update writing the copy too (EnergyShadowLag::eager), band by band,
// each band's records in memory order.
void update_bank_and_copy(Pulsor* x)
{
    const int numReson = x->numReson;
    const int numBands = x->numBarkBands;
    CombFilter* const* comb = x->comb;
    const double* onsets = x->curRecti;
    double* const* lanes = x->energyLanes;
    for (int b = 0; b < numBands; ++b) {
        for (int r = 0; r < numReson; ++r) {
            stepResonatorWithCopy(comb[b][r], onsets[b], lanes[static_cast<long>(r) * numBands + b]);
        }
    }
}

}  // namespace

// audio thread: no allocation, no locks.
//
// A resonator's energy depends on its own delay line only, so measuring all
// energies after all updates gives the same values as measuring each right
// after its own update; measured together, lines run side by side: from the
// interleaved copy when the record has one (energy_shadow.h), else from the
// rings, the lines of one tempo index in every band together (bank_energy.cpp).
// A large bank keeps each frame's onsets and steps the ring positions on;
// its rings and copy take the frames kept line by line as they are measured
// (stepping every ring every frame missed the caches on each ring in turn
// at the command's defaults, and so did writing the copy as well).
void pulsor_resonators(Pulsor* x, int decision)
{
    if (x->energyLanes != nullptr && x->energyLag->eager) {
        update_bank_and_copy(x);
    } else if (x->energyLanes != nullptr) {
        pulsor_keep_frame(x);
    } else if (x->numBarkBands * x->numReson >= kUpdatePrefetchFromResonators) {
        update_bank<true>(x);
    } else {
        update_bank<false>(x);
    }
    if (x->energyLanes != nullptr) {
        if (decision) {
            pulsor_shadow_energy(x);
        }
        return;
    }
    if (decision) {
        pulsor_bank_energy(x);
    }
}

// The stage written plainly, one resonator at a time with its energy right
// after its update: the reference the fast stage is tested against.
void pulsor_resonators_plain(Pulsor* x, int decision)
{
    for (int b = 0; b < x->numBarkBands; ++b) {
        const double onset = x->curRecti[b];
        CombFilter* bank = x->comb[b];
        for (int r = 0; r < x->numReson; ++r) {
            CombFilter& c = bank[r];
            const int cur = c.curInd;
            const int next = (cur + 1 == c.delay) ? 0 : cur + 1;
            c.output[cur] = c.alpha * c.output[next] + (1.0 - c.alpha) * onset;
            c.curInd = next;
            if (decision) {
                c.energy = filtEnergy(c.output, c.delay) / c.norm;
            }
        }
    }
}
