/* SPDX-License-Identifier: MIT */
/* The leading part of every unit instance record, filled by the host. */
#ifndef PLUGIN_INTERFACE_UNIT_H
#define PLUGIN_INTERFACE_UNIT_H

#include <stdint.h>

#include "plugin_interface/World.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Unit;

/* The block function: processes mFullRate.mBufLength samples of every input
 * into every output. The sample count argument is advisory. */
typedef void (*UnitCalcFunc)(struct Unit* unit, int inNumSamples);

typedef struct Unit {
    World* mWorld;         /* read: the world the instance runs in */
    uint32_t mNumInputs;   /* entries in mInBuf */
    uint32_t mNumOutputs;  /* entries in mOutBuf */
    float** mInBuf;        /* read: one block (audio) or one value (control) per input */
    float** mOutBuf;       /* read: one block of room per output */
    UnitCalcFunc mCalcFunc; /* written by the constructor: the block function */
} Unit;

#ifdef __cplusplus
}
#endif

#endif /* PLUGIN_INTERFACE_UNIT_H */
