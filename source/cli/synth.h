// SPDX-License-Identifier: MIT
// A small drum machine for tracks with known beats: kick, snare and hi-hat
// patterns over a list of tempo sections, with optional swing and noise.
#ifndef CLI_SYNTH_H
#define CLI_SYNTH_H

#include <cstdint>
#include <vector>

namespace pulsor::cli {

struct Section {
    double seconds;  // length of the section
    double bpm;      // its tempo; beats fall on quarter notes
};

struct DrumTrack {
    std::vector<float> samples;  // mono
    std::vector<double> beats_s;  // the quarter-note times
};

// Sections follow each other without a gap; the first beat is at 0.5 s.
// swing delays every second eighth-note hi-hat by that fraction of an eighth;
// noise_level is the RMS of white noise added throughout. Deterministic for
// a given seed.
DrumTrack synthesise_drums(const std::vector<Section>& sections, double sample_rate,
                           double swing = 0.0, double noise_level = 0.0, uint32_t seed = 1);

}  // namespace pulsor::cli

#endif  // CLI_SYNTH_H
