// SPDX-License-Identifier: MIT
// The block functions the constructor can install.
#ifndef PLUGINS_PULSOR_FRAMES_H
#define PLUGINS_PULSOR_FRAMES_H

#include "plugins/Pulsor/Pulsor.h"

// Block function of an instance whose construction failed: writes
// mFullRate.mBufLength zeros to output 0 and reads nothing else.
void pulsor_silence(Pulsor* unit, int wrongNumSamples);

#endif  // PLUGINS_PULSOR_FRAMES_H
