// SPDX-License-Identifier: MIT
#include "plugins/Pulsor/resonator_bank.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

int resonatorDelay(double frames)
{
    // round() rounds halves away from zero. A delay of 0 would leave a ring
    // without a slot and a divisor of 0: the shortest ring is one frame.
    const double rounded = round(frames);
    if (!(rounded >= 1.0)) return 1;
    return rounded < INT_MAX ? static_cast<int>(rounded) : INT_MAX;
}

double resonatorNorm(int delay, double alpha)
{
    // The mean over j = 1 .. delay of (1 - alpha) * j * (1 + alpha + ... + alpha^(delay-1)).
    return (delay + 1) / 2.0 * (1 - pow(alpha, delay));
}

bool pulsor_build_resonators(Pulsor* x, int tmpNumReson)
{
    // Construction only: allocates the bank.
    x->numReson = 0;
    x->comb = static_cast<CombFilter**>(
        ft->fRTAlloc(x->mWorld, sizeof(CombFilter*) * static_cast<size_t>(x->numBarkBands)));
    if (x->comb == nullptr) return false;
    for (int band = 0; band < x->numBarkBands; band++) x->comb[band] = nullptr;
    for (int band = 0; band < x->numBarkBands; band++) {
        x->comb[band] = static_cast<CombFilter*>(
            ft->fRTAlloc(x->mWorld, sizeof(CombFilter) * static_cast<size_t>(tmpNumReson)));
        if (x->comb[band] == nullptr) return false;
    }

    // The grid: tmpNumReson tempi evenly spaced in log-tempo from minTempo,
    // the last one step short of maxTempo. logconst2 / tempo is the log of
    // the gain that halves an echo in halfTime ms; const1 is frames per minute.
    const double logmin = log(static_cast<double>(x->minTempo));
    const double logdiffmult = (log(static_cast<double>(x->maxTempo)) - logmin) / tmpNumReson;
    const double logconst2 = log(0.5) * 60000 / x->halfTime;
    const double const1 = static_cast<double>(x->x_Fs) / x->jump * 60000 / 1000;

    printf("\tNumber of resonators = %d\n", tmpNumReson);

    // A tempo whose beat period rounds to the delay of the previous accepted
    // tempo adds nothing: it gets no resonator, so the delays strictly fall.
    // Since every delay is at least 1 and oldDelay starts at 0, the slowest
    // tempo always gets one.
    int oldDelay = 0;
    for (int i = 0; i < tmpNumReson; i++) {
        const double tempo = exp(logmin + logdiffmult * i);
        const double alpha = exp(logconst2 / tempo);
        const int delay = resonatorDelay(const1 / tempo);
        if (delay == oldDelay) continue;
        const double norm = resonatorNorm(delay, alpha);
        for (int band = 0; band < x->numBarkBands; band++) {
            CombFilter& combtarget = x->comb[band][x->numReson];
            combtarget.tempo = tempo;
            combtarget.alpha = alpha;
            combtarget.delay = delay;
            combtarget.norm = norm;
            combtarget.curInd = 0;
            combtarget.energy = 0;
            combtarget.output = static_cast<double*>(calloc(static_cast<size_t>(delay), sizeof(double)));
            if (combtarget.output == nullptr) {
                // Give back this resonator's rings in the bands before; the
                // first numReson resonators stay for the caller to release.
                for (int done = 0; done < band; done++) {
                    free(x->comb[done][x->numReson].output);
                    x->comb[done][x->numReson].output = nullptr;
                }
                return false;
            }
        }
        x->numReson++;
        oldDelay = delay;
    }

    printf("\tNumber of resonators = %d\n", x->numReson);
    return true;
}
