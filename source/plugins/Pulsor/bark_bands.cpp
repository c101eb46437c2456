// SPDX-License-Identifier: MIT
#include "plugins/Pulsor/bark_bands.h"

#include <math.h>

// Bark(22050 Hz) written with six decimals: the reference that the band
// width and the band count are measured against. The formula itself gives a
// little more at 22050 Hz; the constant is used as written.
static const double kReferenceBark = 24.740177;

// Zwicker and Terhardt's critical-band rate, arc tangents in radians.
double barkOfFrequency(float frequency_hz)
{
    const double f = frequency_hz;
    const double q = f / 7500;
    return 13 * atan(0.76 * f / 1000) + 3.5 * atan(q * q);
}

int barkBandCount(int requested, float fs_hz)
{
    // Here the quotient f / 7500 and its square are formed in single
    // precision, so the count matches the layout that the unit has always
    // reported.
    const float nyquist = fs_hz / 2;
    const float q = nyquist / 7500;
    const float q2 = q * q;
    const double bark = 13 * atan(0.76 * static_cast<double>(nyquist) / 1000) +
                        3.5 * atan(static_cast<double>(q2));
    const double count = requested * bark / kReferenceBark;
    // The arc tangents keep the count below 27; the comparison also turns a
    // NaN from a nonsensical sample rate into one band.
    if (!(count >= 1.0)) return 1;
    return static_cast<int>(count);
}

int fillBarkBands(int* sizes, int count, int requested, float fs_hz, int fft_size)
{
    // Bin i stands for i * fs / fft_size Hz (single precision). A band closes
    // when the truncated Bark value of a bin passes its upper bound; at most
    // one band closes per bin, so where the Bark value climbs faster than one
    // band width per bin the following bins each make a band of one bin.
    const double barkSize = kReferenceBark / requested;
    const float freqmult = fs_hz / static_cast<float>(fft_size);
    const int bins = fft_size / 2;
    int band = 0;
    int sizeband = 0;
    double currBarkMax = barkSize;
    for (int i = 0; i < bins; i++) {
        const double bark = barkOfFrequency(static_cast<float>(i) * freqmult);
        // Bark values lie within +-26; only a NaN sample rate needs a guard.
        const int barkFloor = bark == bark ? static_cast<int>(bark) : 0;
        if (barkFloor > currBarkMax && band < count - 1) {
            sizes[band] = sizeband;
            band++;
            sizeband = 0;
            currBarkMax += barkSize;
        }
        sizeband++;
    }
    // The last band takes every remaining bin. When too few bins closed the
    // bands before it, it is the band after the last one closed, and the
    // count shrinks to the bands that hold bins.
    sizes[band] = sizeband;
    return band + 1;
}
