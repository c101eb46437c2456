// SPDX-License-Identifier: MIT
// The front end's element-wise steps, several values at a time, each with
// the plain loop it must equal bit for bit.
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

// The ways applyWindow and powerSpectrum can run (SSE2 on every x86-64
// machine, or plain loops elsewhere; AVX-512): they take the widest the
// processor runs. frontEndKernelsWith gives the given kernel's two
// functions, so that each can be tested on its own, or returns false when
// this build or processor cannot run it.
enum class FrontEndKernel { sse2, avx512 };
bool frontEndKernelsWith(FrontEndKernel kernel, void (**window)(float*, const float*, int),
                         void (**power)(float*, int));

#endif  // PLUGINS_PULSOR_WINDOW_POWER_H
