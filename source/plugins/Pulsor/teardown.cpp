// SPDX-License-Identifier: MIT
#include "plugins/Pulsor/teardown.h"

#include <stdlib.h>

#include "plugins/Pulsor/energy_shadow.h"
#include "plugins/fft/fft.h"

static void rtFree(Pulsor* x, void* block)
{
    if (block != nullptr) ft->fRTFree(x->mWorld, block);
}

template <typename T>
static void heapFree(T*& block)
{
    free(block);
    block = nullptr;
}

void pulsor_release(Pulsor* x)
{
    // Not real-time: runs at construction failure and in the destructor.
    // Real-time blocks first. The transform caches twiddle tables inside
    // memFFT, so they are forgotten before the block goes back.
    if (x->memFFT != nullptr) {
        fftReleaseScratch(x->memFFT, 8L * x->FFTSize);
        rtFree(x, x->memFFT);
        x->memFFT = nullptr;
    }
    float** frames[] = {&x->Buf1, &x->Buf2, &x->BufFFT, &x->WindFFT};
    for (float** block : frames) {
        rtFree(x, *block);
        *block = nullptr;
    }
    rtFree(x, x->BufSizeBark);
    x->BufSizeBark = nullptr;

    heapFree(x->curInput);
    heapFree(x->curRecti);
    heapFree(x->oldInput);
    heapFree(x->filtEstim);
    pulsor_release_energy_shadow(x);

    // Each ring before the band array that holds its pointer; each band
    // array before comb. Records past numReson own no ring.
    if (x->comb != nullptr) {
        for (int band = 0; band < x->numBarkBands; band++) {
            if (x->comb[band] == nullptr) continue;
            for (int r = 0; r < x->numReson; r++) heapFree(x->comb[band][r].output);
            rtFree(x, x->comb[band]);
        }
        rtFree(x, x->comb);
        x->comb = nullptr;
    }
    x->numReson = 0;
}

void Pulsor_Dtor(Pulsor* x)
{
    // Host thread, after the last block; not real-time.
    pulsor_release(x);
}
