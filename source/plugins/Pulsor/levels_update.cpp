// SPDX-License-Identifier: MIT
// A band's level sums its power bins in bin order: one chain of dependent
// additions, as long as the band is wide. The widest band (the highest, a
// few hundred bins) takes most of the levels' time waiting on that chain,
// while the resonators of every other band, whose onsets are known by then,
// wait for nothing. So the other bands go first; then the widest band's
// chain runs a few bins at a time with the update of one tempo index of the
// other bands between the steps, work the processor overlaps with the
// chain's latency; its own resonators follow once its level is known. Each
// sum keeps its order, and each resonator's step is the same arithmetic on
// the same values, so nothing changes but the time.
#include "plugins/Pulsor/levels_update.h"

#include "plugins/Pulsor/energy_shadow.h"
#include "plugins/Pulsor/onsets.h"

namespace {

double band_sum(const float* power, int count)
{
    double sum = 0.0;
    for (int k = 0; k < count; ++k) {
        sum += static_cast<double>(power[k]);
    }
    return sum;
}

// What the update reads of the record, held in locals: the resonators'
// int stores (their ring positions) could otherwise alias the record's int
// fields and force every one of them to be read again after each step.
struct Bank {
    CombFilter* const* comb;
    double* const* lanes;
    const double* onsets;
    int bands;
};

// Every band but `skip` at tempo index r.
inline void step_index_except(const Bank& bank, int r, int skip)
{
    double* const* lanes = bank.lanes + static_cast<long>(r) * bank.bands;
    for (int b = 0; b < bank.bands; ++b) {
        if (b != skip) {
            stepResonatorWithCopy(bank.comb[b][r], bank.onsets[b], lanes[b]);
        }
    }
}

}  // namespace

// audio thread: no allocation, no locks.
void pulsor_levels_and_update(Pulsor* x)
{
    const float* power = x->BufFFT;
    const int bands = x->numBarkBands;
    const int numReson = x->numReson;
    const Bank bank{x->comb, x->energyLanes, x->curRecti, bands};

    int widest = 0;
    int widest_start = 0;
    for (int b = 0, bin = 0; b < bands; bin += x->BufSizeBark[b], ++b) {
        if (x->BufSizeBark[b] > x->BufSizeBark[widest]) {
            widest = b;
            widest_start = bin;
        }
    }
    for (int b = 0, bin = 0; b < bands; bin += x->BufSizeBark[b], ++b) {
        if (b != widest) {
            pulsor_band_level(x, b, band_sum(power + bin, x->BufSizeBark[b]));
        }
    }

    // The widest band's chain, `step` bins between tempo indices, so that
    // the indices spread over the whole chain.
    const int count = x->BufSizeBark[widest];
    const float* bins = power + widest_start;
    const int step = count / numReson > 1 ? count / numReson : 1;
    double sum = 0.0;
    int k = 0;
    int r = 0;
    for (; r < numReson && k + step <= count; ++r) {
        for (int j = 0; j < step; ++j) {
            sum += static_cast<double>(bins[k + j]);
        }
        k += step;
        step_index_except(bank, r, widest);
    }
    for (; k < count; ++k) {
        sum += static_cast<double>(bins[k]);
    }
    for (; r < numReson; ++r) {
        step_index_except(bank, r, widest);
    }
    pulsor_band_level(x, widest, sum);

    const double onset = x->curRecti[widest];
    CombFilter* row = x->comb[widest];
    double* const* lanes = x->energyLanes + widest;
    for (int i = 0; i < numReson; ++i) {
        stepResonatorWithCopy(row[i], onset, lanes[static_cast<long>(i) * bands]);
    }
    pulsor_exchange_levels(x);
}
