// SPDX-License-Identifier: MIT
// The front end's element-wise steps, four values at a time, each with the
// plain loop it must equal bit for bit.
#ifndef PLUGINS_PULSOR_WINDOW_POWER_H
#define PLUGINS_PULSOR_WINDOW_POWER_H

// buf[i] = buf[i] * window[i] for i = 0 .. n - 1, in single precision. The
// two arrays do not overlap.
void applyWindow(float* buf, const float* window, int n);
void applyWindowPlain(float* buf, const float* window, int n);

// In place over the packed spectrum: buf[k] = buf[2k]^2 + buf[2k + 1]^2 for
// k = 0 .. half - 1, in single precision, as if in ascending k (slot k is
// written only after pairs 0 .. k have been read).
void powerSpectrum(float* buf, int half);
void powerSpectrumPlain(float* buf, int half);

#endif  // PLUGINS_PULSOR_WINDOW_POWER_H
