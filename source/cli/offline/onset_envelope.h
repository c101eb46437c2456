// SPDX-License-Identifier: MIT
// The onset envelope the offline mode places beats on: the rise of the log
// spectrum from one 10 ms step to the next, averaged inside a few bands of
// equal width on the Bark scale and summed over the bands, so that the low
// bands (where the kick and the bass mark the beat) weigh as much as the
// many bins of the high ones.
#ifndef CLI_OFFLINE_ONSET_ENVELOPE_H
#define CLI_OFFLINE_ONSET_ENVELOPE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/offline/envelope_kernels.h"

namespace pulsor::cli::offline {

struct OnsetEnvelope {
    double step_s = 0;          // time between values
    double first_s = 0;         // time of value 0 (the centre of the first frame)
    std::vector<float> values;  // >= 0, one per step
};

// Builds the envelope from samples given in pieces of any length, so that
// it can ride along with another pass over a stream. A stream shorter than
// one analysis frame gives an empty envelope. Every kernel gives the same
// values (the default: the fastest one the processor runs).
class OnsetEnvelopeBuilder {
public:
    explicit OnsetEnvelopeBuilder(double sample_rate, EnvelopeKernel kernel = EnvelopeKernel::best);
    ~OnsetEnvelopeBuilder();
    void add(const float* samples, int64_t count);
    // The envelope of every sample added so far.
    const OnsetEnvelope& envelope();

private:
    struct Analyser;
    void analyse(bool to_end);
    std::unique_ptr<Analyser> analyser_;
    std::vector<float> pending_;  // samples from the start of the next frame on
    OnsetEnvelope envelope_;
};

}  // namespace pulsor::cli::offline

#endif  // CLI_OFFLINE_ONSET_ENVELOPE_H
