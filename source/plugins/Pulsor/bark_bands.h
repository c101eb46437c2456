// SPDX-License-Identifier: MIT
// The Bark band layout: how many bands an instance has and how many
// power-spectrum bins each takes. Computed once at construction.
#ifndef PLUGINS_PULSOR_BARK_BANDS_H
#define PLUGINS_PULSOR_BARK_BANDS_H

// Bark value of a frequency held in single precision, in double.
double barkOfFrequency(float frequency_hz);

// The band count for `requested` bands (1..25) at sample rate fs: the request
// scaled by the part of the Bark scale below fs / 2, rounded down, at least 1.
int barkBandCount(int requested, float fs_hz);

// Walks the fft_size / 2 power bins and stores in sizes[0 ..] how many bins
// each band takes, lowest band first; `requested` fixes the band width,
// `count` (from barkBandCount) the number of bands. Returns the number of
// bands filled: `count`, or fewer when there are too few bins to close
// count - 1 bands (then the last filled band takes every remaining bin).
// Every filled entry is at least 1 and they add up to fft_size / 2.
// Writes at most `count` entries.
int fillBarkBands(int* sizes, int count, int requested, float fs_hz, int fft_size);

#endif  // PLUGINS_PULSOR_BARK_BANDS_H
