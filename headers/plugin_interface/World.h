/* SPDX-License-Identifier: MIT */
/* The host's world: its full-rate timing and its sound buffers. */
#ifndef PLUGIN_INTERFACE_WORLD_H
#define PLUGIN_INTERFACE_WORLD_H

#include <stdint.h>

#include "plugin_interface/SndBuf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Timing of one calculation rate. */
typedef struct Rate {
    double mSampleRate; /* Hz */
    int mBufLength;     /* samples per block, at least 1 */
} Rate;

typedef struct World {
    Rate mFullRate;       /* the audio rate every unit block runs at */
    uint32_t mNumSndBufs; /* entries in mSndBufs; may be 0 */
    SndBuf* mSndBufs;     /* the host's sound buffers, from 0; null when there are none */
} World;

#ifdef __cplusplus
}
#endif

#endif /* PLUGIN_INTERFACE_WORLD_H */
