// SPDX-License-Identifier: MIT
// The energy measure of delay lines stored side by side: sixteen lines per
// group, element k of lane i at base[k * kEnergyLanes + i], so that each SIMD
// lane is one line in its own index order and no transposing is needed.
// Every result equals filtEnergy on the lane's line, bit for bit.
#ifndef PLUGINS_PULSOR_ENERGY_GROUPS_H
#define PLUGINS_PULSOR_ENERGY_GROUPS_H

constexpr int kEnergyLanes = 16;

// One group of lines. Lane i holds a line of lengths[i] >= 1 elements; from
// there up to the group's longest line its slots are zero (which adds
// nothing to the first sum, and the second sum skips them).
struct EnergyGroup {
    const double* base;
    int lengths[kEnergyLanes];
};

// out[16 * g + i] = filtEnergy of lane i of groups[g], for g < count.
// Reads only the groups.
void filtEnergyGroups(const EnergyGroup* groups, int count, double* out);

// The ways filtEnergyGroups can run: one lane at a time, two lanes per SSE2
// register, four per AVX2 register (with fused multiply-add), eight per
// AVX-512 register. filtEnergyGroups takes the widest the processor runs.
enum class GroupKernel { plain, sse2, avx2, avx512 };

// filtEnergyGroups on the given kernel, so that each can be tested on its
// own. Returns false, leaving out untouched, when this build or processor
// cannot run it.
bool filtEnergyGroupsWith(GroupKernel kernel, const EnergyGroup* groups, int count, double* out);

#endif  // PLUGINS_PULSOR_ENERGY_GROUPS_H
