// SPDX-License-Identifier: MIT
// The per-frame analysis: from one frame of samples in BufFFT to an updated
// tempo, countdown and, on a predicted beat, a pulse request.
#include "plugins/Pulsor/Pulsor.h"
#include "plugins/Pulsor/onsets.h"

// audio thread: no allocation, no locks.
void pulsor_tick(Pulsor* x)
{
    pulsor_window_frame(x);
    pulsor_tick_windowed(x);
}

// audio thread: no allocation, no locks.
//
// The four stages run to completion in a fixed order. Whether this is a
// decision frame is settled once, before any stage runs: the tempo stage
// resets frameCpt and the beat stage counts it up, so asking again later in
// the tick would give a different answer.
void pulsor_tick_windowed(Pulsor* x)
{
    const int decision = x->frameCpt == x->frameRate;
    pulsor_transform(x);
    pulsor_band_levels(x);
    pulsor_resonators(x, decision);
    if (decision) {
        pulsor_tempo(x);
        pulsor_phase(x);
    }
    pulsor_beat(x);
}
