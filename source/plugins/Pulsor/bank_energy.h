// SPDX-License-Identifier: MIT
// The energy measure of many delay lines at once, bit for bit equal to
// filtEnergy on each line.
#ifndef PLUGINS_PULSOR_BANK_ENERGY_H
#define PLUGINS_PULSOR_BANK_ENERGY_H

#include "plugins/Pulsor/Pulsor.h"

// out[i] = filtEnergy(lines[i], lengths[i]) for i = 0 .. count - 1, each
// length at least 1. Reads only the lines.
void filtEnergyLanes(const double* const* lines, const int* lengths, int count, double* out);

// The ways filtEnergyLanes can run: one line at a time, two lines per SSE2
// register, four lines per AVX register. filtEnergyLanes takes the widest the
// processor runs.
enum class EnergyKernel { plain, sse2, avx };

// filtEnergyLanes on the given kernel, so that each can be tested on its own.
// Returns false, leaving out untouched, when this build or processor cannot
// run it.
bool filtEnergyLanesWith(EnergyKernel kernel, const double* const* lines, const int* lengths, int count,
                         double* out);

// The resonator stage as first written, each energy measured by filtEnergy
// right after its resonator's update: the reference for pulsor_resonators.
void pulsor_resonators_plain(Pulsor* x, int decision);

// Every resonator's energy, comb[b][r].energy = filtEnergy(output, delay) /
// norm, for all bands b and tempo indices r. audio thread: no allocation.
void pulsor_bank_energy(Pulsor* x);

#endif  // PLUGINS_PULSOR_BANK_ENERGY_H
