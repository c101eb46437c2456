// SPDX-License-Identifier: MIT
// From the unit's float inputs to its integer settings: the conversion that
// is defined for every float, and the limits and size rules applied at
// construction and at every block. Pure functions; no allocation, no I/O.
#ifndef PLUGINS_PULSOR_SETTINGS_H
#define PLUGINS_PULSOR_SETTINGS_H

#include <stdint.h>

// Largest frame a request can ask for; bigger requests are reported and cut.
constexpr int kMaxRequestedFrame_samples = 8192;
// Smallest frame the unit runs with: enough bins for every band layout.
constexpr int kMinFrame_samples = 64;

// A construction input (5..13) as an int: truncated toward zero to an
// unsigned 32-bit value whose bit pattern is kept, so -7.9 gives -7 and
// 3e9 gives 3e9 - 2^32 (negative). NaN, the infinities and every value that
// 32-bit truncation cannot hold (below -2^31, or 2^32 and above) give
// INT32_MIN, which every setting's limits treat as far below range.
int settingToInt(float value);

// A per-block control as an int: truncated toward zero, saturating at the
// int range; NaN gives 0.
int controlToInt(float value);

// The limit rule of every clamped construction setting: at most lo - 1 gives
// lo; otherwise above hi gives hi.
int clampSetting(int value, int lo, int hi);

// The frame size for a request, with block length vs. Requests above 8192
// give 8192 (the caller reports them). Every result is a power of two of at
// least 64 and at least vs: a request that would otherwise be kept below 64,
// below vs, or not a power of two (zero and negative ones included) is
// rounded up to the smallest power of two that is at least vs, 64 and the
// kept request.
int frameSizeForRequest(int request, int vs);

// The hop for a request: below vs gives vs; otherwise above the frame gives
// the frame.
int hopForRequest(int request, int vs, int frame_samples);

// Frames from one tempo decision to the next: 1280 / hop rounded down,
// and at least 1 (hops above 1280 decide on every frame).
int frameRateForHop(int hop_samples);

// tempoWindow from input 4: truncated, limited to numReson - 1, then raised
// to at least 1.
int tempoWindowFromInput(float value, int numReson);

// The window type from its converted input: outside 0..6 gives 4.
int windowTypeFromSetting(int value);

#endif  // PLUGINS_PULSOR_SETTINGS_H
