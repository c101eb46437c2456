// SPDX-License-Identifier: MIT
// The band levels and the resonator update of one frame, in one call.
#ifndef PLUGINS_PULSOR_LEVELS_UPDATE_H
#define PLUGINS_PULSOR_LEVELS_UPDATE_H

#include "plugins/Pulsor/Pulsor.h"

// After pulsor_spectrum_front: the band-level part of pulsor_spectrum, then
// the update of pulsor_resonators on an ordinary frame, the energy's copy
// (if any) brought up to date with it. audio thread: no allocation.
void pulsor_levels_and_update(Pulsor* x);

#endif  // PLUGINS_PULSOR_LEVELS_UPDATE_H
