// SPDX-License-Identifier: MIT
// The seven analysis windows, computed once at construction.
#ifndef PLUGINS_PULSOR_WINDOWS_H
#define PLUGINS_PULSOR_WINDOWS_H

// Fills window[0 .. n-1] with window `type` (0 rectangular, 1 Hann,
// 2 Hamming, 3 to 6 cosine sums), n >= 2, type 0..6. Writes nothing else.
void fillWindow(float* window, int n, int type);

#endif  // PLUGINS_PULSOR_WINDOWS_H
