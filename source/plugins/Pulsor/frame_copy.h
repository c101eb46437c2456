// SPDX-License-Identifier: MIT
// The completed frame leaves its buffer in one pass: weighted by the
// analysis window into the transform's buffer, and its overlap copied to
// the buffer of the next frame.
#ifndef PLUGINS_PULSOR_FRAME_COPY_H
#define PLUGINS_PULSOR_FRAME_COPY_H

// out[i] = frame[i] * window[i] in single precision for i < size (the plain
// samples when window is null), and carry[i - start] = frame[i] for
// start <= i < size, moved as raw 32-bit words. No two arrays overlap.
void pulsor_copy_frame(float* out, float* carry, const float* frame, const float* window, int size, int start);

// The ways pulsor_copy_frame can weight a frame: one sample at a time, or
// sixteen per AVX-512 register where the processor has it (taken at load).
// pulsor_copy_frame_with runs the given one, with a window, so that each can
// be tested on its own; it returns false, writing nothing, when this build
// or processor cannot run it.
enum class FrameCopyKernel { plain, avx512 };
bool pulsor_copy_frame_with(FrameCopyKernel kernel, float* out, float* carry, const float* frame,
                            const float* window, int size, int start);

#endif  // PLUGINS_PULSOR_FRAME_COPY_H
