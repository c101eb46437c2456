// SPDX-License-Identifier: MIT
// The band levels, then the resonator update. Summing the bands' chains
// side by side, or between resonator steps, measured slower than this plain
// order on the example and the command's banks.
#include "plugins/Pulsor/levels_update.h"

#include "plugins/Pulsor/energy_shadow.h"
#include "plugins/Pulsor/onsets.h"

// audio thread: no allocation, no locks.
void pulsor_levels_and_update(Pulsor* x)
{
    pulsor_band_levels(x);
    pulsor_resonators(x, 0);
    if (x->energyLanes != nullptr) {
        pulsor_refresh_energy_shadow(x);
    }
}
