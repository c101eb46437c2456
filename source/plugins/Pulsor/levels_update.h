// SPDX-License-Identifier: MIT
// The band levels and the resonator update of one frame, interleaved.
#ifndef PLUGINS_PULSOR_LEVELS_UPDATE_H
#define PLUGINS_PULSOR_LEVELS_UPDATE_H

#include "plugins/Pulsor/Pulsor.h"

// After pulsor_spectrum_front, for a record with the energy's copy of the
// lines: what the band-level part of pulsor_spectrum and then the update of
// pulsor_resonators do, with the same values and bits. audio thread: no
// allocation.
void pulsor_levels_and_update(Pulsor* x);

#endif  // PLUGINS_PULSOR_LEVELS_UPDATE_H
