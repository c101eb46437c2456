// SPDX-License-Identifier: MIT
// 16-bit PCM frames as the tool's mono floats, exactly: one channel as
// s / 32768, two as the mean of their floats, (l + r) / 65536. Every kernel
// gives these values (each is exact in a float), the wider ones more frames
// at a time.
#ifndef CLI_PCM16_H
#define CLI_PCM16_H

#include <cstdint>

namespace pulsor::cli {

using Pcm16Function = void (*)(const short* in, int64_t frames, float* out);

enum class Pcm16Kernel { plain, sse2, avx512, best };

// Null when the kernel is not built or the processor cannot run it; `best`
// is the widest one it runs.
Pcm16Function scale_mono_kernel(Pcm16Kernel kernel);
Pcm16Function mix_stereo_kernel(Pcm16Kernel kernel);

}  // namespace pulsor::cli

#endif  // CLI_PCM16_H
