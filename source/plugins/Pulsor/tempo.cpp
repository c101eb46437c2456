// SPDX-License-Identifier: MIT
// Tempo estimation on decision frames: the band-averaged resonator energies
// inside the tempo window, their linear trend removed, and the index that
// stands out most above it, with a strength.
#include "plugins/Pulsor/Pulsor.h"

namespace {

// Start values of the running maximum and minimum of the residues, and the
// strength that replaces an all-equal window's spread of 0: +-1e12 and 1e-12,
// each as the nearest single-precision value.
constexpr double kResidueSentinel = 999999995904.0;
constexpr double kFlatSpread = 9.999999960041972e-13;

}  // namespace

// Fits a least-squares line through numPoints values at abscissae 0, 1, ...,
// subtracts it, scales the residues by 100 and maps them onto 0..1 in place.
// Sets unit->strength to 5 times the residues' spread and returns the index
// of the largest residue (the first among equals).
//
// A single value has no slope (0 / 0). It is normalised to 0 and keeps the
// strength that the untouched sentinels give, 5 * (-1e12 - 1e12), so that no
// threshold above it ever lets such a decision emit a pulse; the curve stays
// finite.
int linReg(Pulsor* unit, double* vector, int numPoints)
{
    if (numPoints < 2) {
        for (int i = 0; i < numPoints; ++i) {
            vector[i] = 0.0;
        }
        unit->strength = (-kResidueSentinel - kResidueSentinel) * 5.0;
        return 0;
    }

    // Sums in index order, each from 0.0.
    const double n = numPoints;
    double sumx = 0.0;
    double sumy = 0.0;
    double sumxx = 0.0;
    double sumxy = 0.0;
    for (int i = 0; i < numPoints; ++i) {
        const double xi = i;
        sumx += xi;
        sumy += vector[i];
        sumxx += xi * xi;
        sumxy += xi * vector[i];
    }
    const double sxx = sumxx - sumx * sumx / n;
    const double sxy = sumxy - sumx * sumy / n;
    const double slope = sxy / sxx;
    const double intercept = (sumy - slope * sumx) / n;

    // Detrend and scale; the maximum and minimum are tracked independently,
    // each replaced only by a strictly greater (smaller) value.
    double maximum = -kResidueSentinel;
    double minimum = kResidueSentinel;
    int best = 0;
    for (int i = 0; i < numPoints; ++i) {
        const double residue = (vector[i] - (intercept + slope * i)) * 100.0;
        vector[i] = residue;
        if (residue > maximum) {
            maximum = residue;
            best = i;
        }
        if (residue < minimum) {
            minimum = residue;
        }
    }

    double spread = maximum - minimum;
    if (spread == 0.0) {
        spread = kFlatSpread;
    }
    for (int i = 0; i < numPoints; ++i) {
        vector[i] = (vector[i] - minimum) / spread;
    }
    unit->strength = spread * 5.0;
    return best;
}

// audio thread: no allocation, no locks; writes the bound sound buffer.
void pulsor_tempo(Pulsor* x)
{
    const int last = x->numReson - 1;

    // While tempolock is below 1 the window follows the previous choice,
    // clipped to the bank; otherwise it stays where it is. The half-width is
    // kept to 1..numReson-1, as the block function stores it, so a stale or
    // unset value can never push the window off the bank.
    if (x->tempolock < 1.0) {
        int half = x->tempoWindow;
        if (half > last) {
            half = last;
        }
        if (half < 1) {
            half = 1;
        }
        const int lower = x->absTempoIndex - half;
        const int upper = x->absTempoIndex + half;
        x->tempoInd1 = lower < 0 ? 0 : lower;
        x->tempoInd2 = upper > last ? last : upper;
    }

    // Band average of each resonator's energy inside the window: bands summed
    // in order from 0.0, then divided by the band count.
    for (int i = x->tempoInd1; i <= x->tempoInd2; ++i) {
        double sum = 0.0;
        for (int b = 0; b < x->numBarkBands; ++b) {
            sum += x->comb[b][i].energy;
        }
        x->filtEstim[i] = sum / x->numBarkBands;
    }

    x->frameCpt = 0;
    x->tempoIndex = linReg(x, x->filtEstim + x->tempoInd1, x->tempoInd2 - x->tempoInd1 + 1);
    x->absTempoIndex = x->tempoIndex + x->tempoInd1;

    // Publish the whole curve, one float per resonator index, but never more
    // than the bound buffer holds.
    if (x->myList != nullptr) {
        int count = x->numReson;
        if (count > x->myListSize) {
            count = x->myListSize;
        }
        for (int i = 0; i < count; ++i) {
            x->myList[i] = static_cast<float>(x->filtEstim[i]);
        }
    }
}
