// SPDX-License-Identifier: MIT
// The parts of the spectral front end (pulsor_spectrum runs them in turn),
// for paths that interleave the band levels with other work.
#ifndef PLUGINS_PULSOR_ONSETS_H
#define PLUGINS_PULSOR_ONSETS_H

#include "plugins/Pulsor/Pulsor.h"

// Window, transform and power spectrum: BufFFT's first FFTSize / 2 floats
// then hold the power of each bin.
void pulsor_spectrum_front(Pulsor* x);

// The two halves of pulsor_spectrum_front: the frame in BufFFT weighted by
// the analysis window; then the transform and the power spectrum.
void pulsor_window_frame(Pulsor* x);
void pulsor_transform(Pulsor* x);

// Band b's level, onset value and previous level from the sum of its power
// bins, added in bin order from 0.0 in double.
void pulsor_band_level(Pulsor* x, int b, double sum);

// After every band's level: curInput and oldInput change places.
void pulsor_exchange_levels(Pulsor* x);

// Every band's level and onset from the power spectrum in BufFFT (what
// pulsor_spectrum does after pulsor_spectrum_front).
void pulsor_band_levels(Pulsor* x);

#endif  // PLUGINS_PULSOR_ONSETS_H
