// SPDX-License-Identifier: MIT
// The ranges the Pulsor unit applies to its settings, computed ahead of
// construction so that the tool can say which requested values will change,
// and the tempo grid that a given configuration produces.
#ifndef CLI_UNIT_LIMITS_H
#define CLI_UNIT_LIMITS_H

#include <string>
#include <vector>

#include "host/pulsor_settings.h"

namespace pulsor::cli {

// The configuration the unit ends up with for `requested` at a block length.
// Bands are the requested count; the unit scales it to the sample rate later.
struct EffectiveSettings {
    int min_bpm = 0;
    int max_bpm = 0;
    int resonators = 0;  // requested grid size, before equal delays are merged
    int bands = 0;
    int half_life_ms = 0;
    int frame = 0;       // samples
    int hop = 0;         // samples
    int window = 0;
    int tempo_window = 0;  // before the unit limits it to the resonator count
};

// A requested value that the unit will not use as given.
struct Adjustment {
    std::string option;  // e.g. "--min-bpm"
    double requested = 0;
    double used = 0;
    std::string range;   // e.g. "20..300"
};

EffectiveSettings effective_settings(const host::PulsorSettings& s, int block_length,
                                     std::vector<Adjustment>* adjustments = nullptr);

// Brings the controls (threshold, phase lock, tempo lock) into the ranges of
// the shared parameter table, and replaces a window type the unit does not
// define by the tool's default, noting each change. The unit itself would
// take them as given (or fall back to another window).
void clamp_controls(host::PulsorSettings& s, std::vector<Adjustment>* adjustments);

// One line for standard error describing an adjustment.
std::string describe(const Adjustment& a);

// Frames must suit the transform (a power of two from 128 to 8192) and hold at
// least one block; the unit leaves other sizes undefined, so front ends refuse them.
bool frame_usable(const EffectiveSettings& e, int block_length);

// Values this large cannot be meant and would not survive the unit's
// conversion to an integer; every finite value below is passed on and
// clamped by the unit.
constexpr double kLargestSetting = 1e9;

// The longest block the tool runs the unit with, in samples.
constexpr int kMaxBlockLength = 8192;

// The unit's frame size rule for a requested size at a block length.
int frame_size_for(int requested, int block_length);

// Tempo of every resonator, in BPM, slowest first: the log-spaced grid from
// min_bpm towards max_bpm, keeping one tempo per distinct delay in frames.
std::vector<double> tempo_grid(double sample_rate, int hop, int min_bpm, int max_bpm,
                               int grid_size);

}  // namespace pulsor::cli

#endif  // CLI_UNIT_LIMITS_H
