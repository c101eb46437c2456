// SPDX-License-Identifier: MIT
// The resonator bank: a logarithmic grid of tempi, one comb filter per tempo
// whose delay differs from the previous one, the same row in every band.
#ifndef PLUGINS_PULSOR_RESONATOR_BANK_H
#define PLUGINS_PULSOR_RESONATOR_BANK_H

#include "plugins/Pulsor/Pulsor.h"

// A resonator's delay for a beat period of `frames` (possibly fractional)
// frames: rounded to the nearest integer, halves away from zero, and at least
// 1. NaN gives 1.
int resonatorDelay(double frames);

// The divisor of a resonator's energy measure: (delay + 1) / 2 * (1 - alpha^delay).
double resonatorNorm(int delay, double alpha);

// Builds x->comb for x->numBarkBands bands with room for tmpNumReson records
// each, walks the tempo grid from minTempo towards maxTempo and sets
// x->numReson (at least 1). Prints the two "Number of resonators" report
// lines. Reads minTempo, maxTempo, halfTime, x_Fs, jump and numBarkBands.
//
// Returns false when an allocation fails. Then x->comb, its band arrays and
// the delay lines of the first x->numReson resonators of each band are what
// is held; nothing else (release them as teardown does).
bool pulsor_build_resonators(Pulsor* x, int tmpNumReson);

#endif  // PLUGINS_PULSOR_RESONATOR_BANK_H
