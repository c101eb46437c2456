// SPDX-License-Identifier: MIT
// The block path: frame assembly, the per-block controls and the pulse.
#include <string.h>

#include "plugins/Pulsor/frame_copy.h"
#include "plugins/Pulsor/frames.h"
#include "plugins/Pulsor/settings.h"

void pulsor_perform(float* in, Pulsor* x, int n)
{
    // audio thread: no allocation, no locks.
    //
    // Samples move as raw 32-bit words (memcpy), never converted. The
    // constructor guarantees overlap + n <= BufSize, so the carried rest of
    // the block always fits in Buf2.
    const int bufsize = x->BufSize;
    const int overlap = x->x_overlap;
    const int overlapindex = bufsize - overlap;
    float* TmpBuf = x->Buf1;

    int index = 0;
    if (x->BufWritePos < bufsize && n > 0) {
        int room = bufsize - x->BufWritePos;
        index = n < room ? n : room;
        memcpy(x->Buf1 + x->BufWritePos, in, sizeof(float) * static_cast<size_t>(index));
        x->BufWritePos += index;
    }
    if (x->BufWritePos < bufsize) return;

    // The frame is full. Its last `overlap` samples and the rest of this
    // block start the next frame in Buf2; the frame itself goes to BufFFT,
    // weighted by the window on the way.
    const int carried = n - index;
    pulsor_copy_frame(x->BufFFT, x->Buf2, x->Buf1, x->x_window != 0 ? x->WindFFT : nullptr, bufsize, overlapindex);
    if (carried > 0) {
        memcpy(x->Buf2 + overlap, in + index, sizeof(float) * static_cast<size_t>(carried));
    }
    x->BufWritePos = overlap + carried;
    pulsor_tick_windowed(x);

    // Exchange, never shift: Buf1 now holds the start of the next frame,
    // Buf2 the frame just analysed.
    x->Buf1 = x->Buf2;
    x->Buf2 = TmpBuf;
}

void Pulsor_next(Pulsor* unit, int wrongNumSamples)
{
    // audio thread: no allocation, no locks.
    //
    // The world's block length counts, not the host's argument. The frame
    // completed in this block is analysed before the controls are taken, so
    // it sees the previous block's controls.
    (void)wrongNumSamples;
    const int numSamples = unit->mWorld->mFullRate.mBufLength;
    pulsor_perform(unit->mInBuf[0], unit, numSamples);

    unit->thresh = unit->mInBuf[1][0];
    unit->phaselock = unit->mInBuf[2][0];
    unit->tempolock = unit->mInBuf[3][0];
    unit->tempoWindow = tempoWindowFromInput(unit->mInBuf[4][0], unit->numReson);

    float* out = unit->mOutBuf[0];
    for (int i = 0; i < numSamples; i++) out[i] = 0.0f;
    if (unit->makebeat > 0.5) {
        out[numSamples - 1] = 1.0f;
        unit->makebeat = 0;
    }
}

void pulsor_silence(Pulsor* unit, int wrongNumSamples)
{
    // audio thread: no allocation, no locks.
    (void)wrongNumSamples;
    const int numSamples = unit->mWorld->mFullRate.mBufLength;
    float* out = unit->mOutBuf[0];
    for (int i = 0; i < numSamples; i++) out[i] = 0.0f;
}
