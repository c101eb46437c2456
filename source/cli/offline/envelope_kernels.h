// SPDX-License-Identifier: MIT
// The onset envelope's arithmetic at one sample rate (EnvelopePlan) and the
// kernels that compute its values. The plain kernel takes one frame at a
// time. The lane kernels take several consecutive frames at once, one frame
// per SIMD lane, each lane doing every operation of the plain kernel in the
// same order and precision, so that the values are the same bits: the
// transform, the split into the real frame's spectrum, log(1 + y) and the
// band sums all run down the lanes, none across them.
#ifndef CLI_OFFLINE_ENVELOPE_KERNELS_H
#define CLI_OFFLINE_ENVELOPE_KERNELS_H

#include <cstddef>
#include <vector>

namespace pulsor::cli::offline {

struct EnvelopePlan {
    int window_length =
        0;         // samples windowed from the frame's start; the rest of the frame is zero
    int n = 2;     // real transform length, a power of two
    int hop = 1;   // samples from one frame to the next
    int bins = 1;  // bins 1..bins are analysed
    float compression = 1;                        // the log spectrum is log(1 + compression |X|)
    std::vector<float> window;                    // window_length values
    std::vector<float> rotation_re, rotation_im;  // n/2: the split into the real frame's spectrum
    std::vector<float> twiddle_re,
        twiddle_im;             // the half-length transform's roots, stage after stage
    std::vector<int> slot;      // n/2: where input element m goes (bit reversal)
    std::vector<int> band_end;  // one past the last bin of each band
};

// Writes the envelope values of `count` consecutive frames (1 ..lanes),
// frame j starting at samples[j * hop], into out[0 .. count). `previous`
// (bins + 1 values) holds the log spectrum of the frame before the first and
// is left holding the last one's. `scratch` is envelope_scratch_floats()
// floats, aligned to 64 bytes.
using EnvelopeFunction = void (*)(const EnvelopePlan& plan, float* scratch, const float* samples,
                                  int count, float* previous, float* out);

enum class EnvelopeKernel { plain, sse2, avx2, avx512, best };

struct EnvelopeKernelInfo {
    EnvelopeFunction run = nullptr;  // null: not built, or the processor cannot run it
    int lanes = 1;                   // frames per call at most
};

// `best` is the widest kernel the processor runs.
EnvelopeKernelInfo envelope_kernel(EnvelopeKernel kernel);

std::size_t envelope_scratch_floats(const EnvelopePlan& plan);

}  // namespace pulsor::cli::offline

#endif  // CLI_OFFLINE_ENVELOPE_KERNELS_H
