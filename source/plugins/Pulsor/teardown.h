// SPDX-License-Identifier: MIT
// Giving back what an instance owns.
#ifndef PLUGINS_PULSOR_TEARDOWN_H
#define PLUGINS_PULSOR_TEARDOWN_H

#include "plugins/Pulsor/Pulsor.h"

// Returns every block the record holds, each to the allocator it came from,
// and nulls its pointer: the real-time blocks through ft->fRTFree, the heap
// blocks through free, the delay lines of the first numReson resonators of
// each band before their band's array, each band's array before comb.
// Safe on a half-built record (null pointers are skipped) and when called
// twice. The transform's cached tables inside memFFT are forgotten first.
void pulsor_release(Pulsor* x);

#endif  // PLUGINS_PULSOR_TEARDOWN_H
