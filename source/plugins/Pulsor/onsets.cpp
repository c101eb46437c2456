// SPDX-License-Identifier: MIT
// The spectral front end: one frame becomes one level per Bark band, in dB,
// and one onset value per band, the rise of that level since the last frame.
#include <cmath>

#include "plugins/Pulsor/band_sum.h"
#include "plugins/Pulsor/onsets.h"
#include "plugins/Pulsor/window_power.h"
#include "plugins/fft/fft.h"

// audio thread: no allocation, no locks.
//
// Weight the frame with the analysis window in single precision. Window type
// 0 is rectangular and skips the multiplication.
void pulsor_window_frame(Pulsor* x)
{
    if (x->x_window != 0) {
        applyWindow(x->BufFFT, x->WindFFT, x->BufSize);
    }
}

// audio thread: no allocation, no locks.
void pulsor_transform(Pulsor* x)
{
    float* buf = x->BufFFT;

    // Pad a frame shorter than the transform with zeros.
    for (int i = x->BufSize; i < x->FFTSize; ++i) {
        buf[i] = 0.0f;
    }

    fftRealfast(x->FFTSize, buf, x->memFFT);

    // Power spectrum in place, in single precision. Ascending k reads pair
    // (2k, 2k+1) before slot k is overwritten. Power 0 joins the two real end
    // terms of the packed spectrum: DC squared plus Nyquist squared.
    powerSpectrum(buf, x->FFTSize / 2);
}

// audio thread: no allocation, no locks.
void pulsor_spectrum_front(Pulsor* x)
{
    pulsor_window_frame(x);
    pulsor_transform(x);
}

// audio thread: no allocation, no locks.
//
// Band levels: the mean power per bin of each band, divided by 60, in dB.
    // A band whose power sum is exactly 0 (or that has no bins) reads -60 dB,
    // so no logarithm of 0 is taken. The onset value is the rise of the level
    // since the previous frame; falls count as 0.
    //
    // A NaN or an infinity in the audio, or a power beyond single precision,
    // makes a level that is not finite. Stored, it would reach every delay
    // line through the onset and keep the tracker at NaN for ever. Such a band
    // keeps its previous level instead: its onset is 0, and the next frame's
    // rise is measured from the last real level, as if the bad frame had not
// been there.
void pulsor_band_level(Pulsor* x, int b, double sum)
{
    const int count = x->BufSizeBark[b];
    double level = -60.0;
    if (sum != 0.0) {
        level = 10.0 * std::log10(sum / count / 60.0);
    }
    if (!std::isfinite(level)) {
        level = x->oldInput[b];
    }
    x->curInput[b] = level;

    const double rise = level - x->oldInput[b];
    x->curRecti[b] = rise < 0.0 ? 0.0 : rise;
    x->oldInput[b] = level;
}

// Both arrays hold this frame's levels once every band is done; the exchange
// leaves the previous levels in oldInput for the next frame to measure against.
void pulsor_exchange_levels(Pulsor* x)
{
    double* levels = x->curInput;
    x->curInput = x->oldInput;
    x->oldInput = levels;
}

// audio thread: no allocation, no locks.
void pulsor_band_levels(Pulsor* x)
{
    // The sums first, then the levels: the levels' logarithms do not wait
    // for each other's sums, so they can overlap. A constructed unit has
    // fewer than 27 bands, one group.
    constexpr int kGroup = 32;
    double sums[kGroup];
    const float* power = x->BufFFT;
    for (int first = 0; first < x->numBarkBands; first += kGroup) {
        const int end = x->numBarkBands - first < kGroup ? x->numBarkBands : first + kGroup;
        for (int b = first; b < end; ++b) {
            const int count = x->BufSizeBark[b];
            sums[b - first] = pulsor_band_sum(power, count);
            power += count;
        }
        for (int b = first; b < end; ++b) {
            pulsor_band_level(x, b, sums[b - first]);
        }
    }
    pulsor_exchange_levels(x);
}

// audio thread: no allocation, no locks.
void pulsor_spectrum(Pulsor* x)
{
    pulsor_spectrum_front(x);
    pulsor_band_levels(x);
}
