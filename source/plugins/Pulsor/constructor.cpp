// SPDX-License-Identifier: MIT
// Construction: settings, sizes, every allocation, window, bands, resonator
// bank, the configuration report and the tempo-curve buffer.
#include <stdio.h>
#include <stdlib.h>

#include "plugins/Pulsor/Pulsor.h"
#include "plugins/Pulsor/bark_bands.h"
#include "plugins/Pulsor/energy_shadow.h"
#include "plugins/Pulsor/frames.h"
#include "plugins/Pulsor/resonator_bank.h"
#include "plugins/Pulsor/settings.h"
#include "plugins/Pulsor/teardown.h"
#include "plugins/Pulsor/windows.h"

namespace {

template <typename T>
T* rtAlloc(Pulsor* x, long count)
{
    return static_cast<T*>(ft->fRTAlloc(x->mWorld, sizeof(T) * static_cast<size_t>(count)));
}

template <typename T>
T* heapAlloc(long count)
{
    return static_cast<T*>(calloc(static_cast<size_t>(count), sizeof(T)));
}

void printReport(const Pulsor* x)
{
    printf("\tMinimum Tempo = %d BPM\n", x->minTempo);
    printf("\tMaximum Tempo = %d BPM\n", x->maxTempo);
    printf("\tNumber of resonators = %d\n", x->numReson);
    printf("\tNumber of channels = %d\n", x->numBarkBands);
    printf("\tTotal resonators = %d\n", x->numReson * x->numBarkBands);
    printf("\tEchoic memory = %d ms\n", x->halfTime);
    printf("\tFFT size = %d samples\n", x->FFTSize);
    printf("\tFrame rate = %d\n", x->frameRate);
    putchar('\n');
}

void printBlockLengthWarning(int vs)
{
    printf("You have chosen a vector size of %d!\n", vs);
    puts("I recommend a smaller vector size <= 256 samples");
    puts("This will increase the CPU load!");
    puts("You can adjust the vector size in the Trovic menu under:");
    puts("Options:DSP status...:I/O Vector Size");
    puts("Please reload the object before using it...");
    putchar('\n');
}

// The tempo curve goes to the storage of one host sound buffer, bounded by
// its size. A host without any sound buffer binds nothing.
void bindTempoCurveBuffer(Pulsor* x, int setting)
{
    const World* world = x->mWorld;
    x->myList = nullptr;
    x->myListSize = 0;
    if (world->mNumSndBufs == 0 || world->mSndBufs == nullptr) return;
    uint32_t bufnum = static_cast<uint32_t>(setting);
    if (bufnum >= world->mNumSndBufs) bufnum = 0;
    const SndBuf& buffer = world->mSndBufs[bufnum];
    x->myList = buffer.data;
    if (buffer.data != nullptr && buffer.samples > 0) x->myListSize = buffer.samples;
}

// Gives back everything taken so far and leaves a silent instance.
void failConstruction(Pulsor* x)
{
    pulsor_release(x);
    x->mCalcFunc = reinterpret_cast<UnitCalcFunc>(&pulsor_silence);
    puts("Pulsor: out of memory at construction; this instance outputs silence.");
}

float input(const Pulsor* x, int index) { return x->mInBuf[index][0]; }

}  // namespace

void Pulsor_Ctor(Pulsor* x)
{
    // Host thread: every allocation of the instance happens here, and
    // nothing after it returns.
    //
    // Every owned pointer starts null, so that a failure at any step gives
    // back exactly what was taken and the destructor stays safe.
    x->curInput = x->curRecti = x->oldInput = x->filtEstim = nullptr;
    x->comb = nullptr;
    x->energyShadow = nullptr;
    x->energyLanes = nullptr;
    x->energyLag = nullptr;
    x->Buf1 = x->Buf2 = x->BufFFT = x->WindFFT = x->memFFT = nullptr;
    x->BufBark = nullptr;
    x->BufSizeBark = nullptr;
    x->myList = nullptr;
    x->myListSize = 0;
    x->numReson = 0;
    x->numBarkBands = 0;
    x->FFTSize = 0;

    const int vs = x->mWorld->mFullRate.mBufLength;
    x->x_Fs = static_cast<float>(x->mWorld->mFullRate.mSampleRate);

    x->makebeat = 0;
    x->BufWritePos = 0;
    x->tempoIndex = 0;
    x->frameCpt = 0;
    x->indexPhase = 0;
    x->absTempoIndex = 0;
    x->thresh = 1.0;
    x->phaselock = 0.8;
    x->tempolock = 1.0;
    x->tempoWindow = 1;
    x->strength = 0.0;
    x->x_window = 4;

    // Settings: truncated, then limited. The tempo bounds are put in order
    // after both are limited.
    x->minTempo = clampSetting(settingToInt(input(x, 5)), 20, 300);
    x->maxTempo = clampSetting(settingToInt(input(x, 6)), 20, 300);
    if (x->maxTempo < x->minTempo) {
        const int lower = x->maxTempo;
        x->maxTempo = x->minTempo;
        x->minTempo = lower;
    }
    const int tmpNumReson = clampSetting(settingToInt(input(x, 7)), 3, 300);
    const int requestedBands = clampSetting(settingToInt(input(x, 8)), 1, 25);
    x->halfTime = clampSetting(settingToInt(input(x, 9)), 1000, 20000);

    // Frame, hop, decision period and overlap. The frame always holds a
    // whole block, so the hop lies between the block length and the frame.
    const int requestedFrame = settingToInt(input(x, 10));
    if (requestedFrame > kMaxRequestedFrame_samples) puts("   Maximum FFT size is 8192 samples! ");
    x->BufSize = frameSizeForRequest(requestedFrame, vs);
    x->FFTSize = x->BufSize;
    x->x_hop = hopForRequest(settingToInt(input(x, 11)), vs, x->BufSize);
    x->jump = x->x_hop;
    x->frameRate = frameRateForHop(x->x_hop);
    x->x_overlap = x->BufSize - x->x_hop > 0 ? x->BufSize - x->x_hop : 0;

    x->mCalcFunc = reinterpret_cast<UnitCalcFunc>(&Pulsor_next);

    if (ft == nullptr) return failConstruction(x);
    x->memFFT = rtAlloc<float>(x, 8L * x->FFTSize);
    if (x->memFFT == nullptr) return failConstruction(x);

    x->numBarkBands = barkBandCount(requestedBands, x->x_Fs);
    x->Buf1 = rtAlloc<float>(x, x->BufSize);
    x->Buf2 = rtAlloc<float>(x, x->BufSize);
    x->BufFFT = rtAlloc<float>(x, x->FFTSize);
    x->WindFFT = rtAlloc<float>(x, x->BufSize);
    x->BufSizeBark = rtAlloc<int>(x, x->numBarkBands);
    if (!x->Buf1 || !x->Buf2 || !x->BufFFT || !x->WindFFT || !x->BufSizeBark) return failConstruction(x);

    x->x_window = windowTypeFromSetting(settingToInt(input(x, 12)));
    fillWindow(x->WindFFT, x->BufSize, x->x_window);
    x->numBarkBands =
        fillBarkBands(x->BufSizeBark, x->numBarkBands, requestedBands, x->x_Fs, x->FFTSize);

    x->curInput = heapAlloc<double>(x->numBarkBands);
    x->curRecti = heapAlloc<double>(x->numBarkBands);
    x->oldInput = heapAlloc<double>(x->numBarkBands);
    x->filtEstim = heapAlloc<double>(tmpNumReson);
    if (!x->curInput || !x->curRecti || !x->oldInput || !x->filtEstim) return failConstruction(x);

    if (!pulsor_build_resonators(x, tmpNumReson)) return failConstruction(x);
    if (!pulsor_build_energy_shadow(x)) return failConstruction(x);

    printReport(x);
    if (vs > 256) printBlockLengthWarning(vs);

    x->tempoInd1 = 0;
    x->tempoInd2 = x->numReson - 1;
    bindTempoCurveBuffer(x, settingToInt(input(x, 13)));
}
