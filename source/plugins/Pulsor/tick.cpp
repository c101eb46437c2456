// SPDX-License-Identifier: MIT
// The per-frame analysis: from one frame of samples in BufFFT to an updated
// tempo, countdown and, on a predicted beat, a pulse request.
#include "plugins/Pulsor/Pulsor.h"
#include "plugins/Pulsor/energy_shadow.h"
#include "plugins/Pulsor/levels_update.h"
#include "plugins/Pulsor/onsets.h"

// audio thread: no allocation, no locks.
//
// The four stages run to completion in a fixed order. Whether this is a
// decision frame is settled once, before any stage runs: the tempo stage
// resets frameCpt and the beat stage counts it up, so asking again later in
// the tick would give a different answer.
//
// A constructed unit has the energy's copy of its delay lines; then the band
// levels and the resonator update run interleaved (levels_update.h), with
// the values the first two stages give one after the other.
void pulsor_tick(Pulsor* x)
{
    const int decision = x->frameCpt == x->frameRate;
    if (x->energyLanes != nullptr) {
        pulsor_spectrum_front(x);
        pulsor_levels_and_update(x);
        if (decision) {
            pulsor_shadow_energy(x);
        }
    } else {
        pulsor_spectrum(x);
        pulsor_resonators(x, decision);
    }
    if (decision) {
        pulsor_tempo(x);
        pulsor_phase(x);
    }
    pulsor_beat(x);
}
