// SPDX-License-Identifier: MIT
// The onset envelope the offline mode places beats on: the rise of the log
// spectrum from one 10 ms step to the next, averaged inside a few bands of
// equal width on the Bark scale and summed over the bands, so that the low
// bands (where the kick and the bass mark the beat) weigh as much as the
// many bins of the high ones.
#ifndef CLI_OFFLINE_ONSET_ENVELOPE_H
#define CLI_OFFLINE_ONSET_ENVELOPE_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/audio_in.h"

namespace pulsor::cli::offline {

struct OnsetEnvelope {
    double step_s = 0;          // time between values
    double first_s = 0;         // time of value 0 (the centre of the first frame)
    std::vector<float> values;  // >= 0, one per step
};

// Reads `source` to its end. Returns false with `error` set on a read error;
// a stream shorter than one analysis frame gives an empty envelope.
bool onset_envelope(SampleSource& source, OnsetEnvelope& envelope, std::string& error);

}  // namespace pulsor::cli::offline

#endif  // CLI_OFFLINE_ONSET_ENVELOPE_H
