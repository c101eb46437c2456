// SPDX-License-Identifier: MIT
// Phase tracking and beat emission: where in the chosen tempo's delay lines
// the band-averaged output peaks, and the countdown from there to each
// predicted beat.
#include <climits>
#include <cmath>
#include <cstdio>

#include "plugins/Pulsor/Pulsor.h"

namespace {

// D * phaselock truncated toward zero, saturating at the int range; a NaN
// gives INT_MIN, which scans nothing.
int phaseSpan(int delay, double phaselock)
{
    const double span = delay * phaselock;
    if (std::isnan(span)) {
        return INT_MIN;
    }
    if (span >= 2147483647.0) {
        return INT_MAX;
    }
    if (span <= -2147483648.0) {
        return INT_MIN;
    }
    return static_cast<int>(span);
}

}  // namespace

// audio thread: no allocation, no locks.
//
// Runs on decision frames after the tempo choice. The scan starts at the ring
// position the next frame overwrites, the oldest value, so scan position i
// holds the value written D - 1 - i frames ago. The band average at each
// position is summed in double and rounded to single after every addition,
// then divided in single. The first strictly greater peak sets the countdown.
// The scan runs only while the countdown is below the span. Positions from D
// on repeat earlier ones and can never be strictly greater, so the scan stops
// after D positions however large phaselock makes the span.
void pulsor_phase(Pulsor* x)
{
    const int r = x->absTempoIndex;
    const CombFilter& chosen = x->comb[0][r];
    const int delay = chosen.delay;
    const int span = phaseSpan(delay, x->phaselock);
    if (span <= x->indexPhase) {
        return;
    }
    const int positions = span < delay ? span : delay;

    float best = 0.0f;
    int cpt = chosen.curInd;
    for (int i = 0; i < positions; ++i) {
        float phase = 0.0f;
        for (int b = 0; b < x->numBarkBands; ++b) {
            phase = static_cast<float>(static_cast<double>(phase) + x->comb[b][r].output[cpt]);
        }
        phase = phase / static_cast<float>(x->numBarkBands);
        if (phase > best) {
            best = phase;
            x->indexPhase = i;
        }
        cpt = (cpt == delay - 1) ? 0 : cpt + 1;
    }
}

// audio thread: no allocation, no locks; prints two lines per beat event.
//
// Every frame counts the frame counter up and the countdown down. The
// countdown reaching exactly 0 is a beat event: a pulse is requested if the
// strength exceeds the threshold, the event is reported, and the countdown
// reloads with the chosen resonator's delay. Both counters stop at the end of
// the int range instead of overflowing: a countdown far below 0 behaves as
// any other negative one, and a frame counter far above the decision period
// never meets it again either way.
void pulsor_beat(Pulsor* x)
{
    if (x->frameCpt < INT_MAX) {
        x->frameCpt += 1;
    }
    if (x->indexPhase > INT_MIN) {
        x->indexPhase -= 1;
    }
    if (x->indexPhase != 0) {
        return;
    }

    const CombFilter& chosen = x->comb[0][x->absTempoIndex];
    if (x->strength > x->thresh) {
        x->makebeat = 1;
    }
    printf("beat! %d %f %f\n", x->makebeat, x->strength, x->thresh);
    printf("absTempoIndex %d TempoInd1  %d TempoInd2 %d Tempo %f\n", x->absTempoIndex,
           x->tempoInd1, x->tempoInd2, chosen.tempo);
    x->indexPhase = chosen.delay;
}
