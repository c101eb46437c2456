// SPDX-License-Identifier: MIT
// One Pulsor instance of the built bundle, loaded by path through the host
// layer, fed a whole signal block by block. Collects what a user sees: the
// pulse positions, the console text, and the tempo curve after each block.
#ifndef TESTS_END_TO_END_TRACKER_RUN_H
#define TESTS_END_TO_END_TRACKER_RUN_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pulsor_settings.h"

namespace pulsor::test {

// One "beat!" event as the console reports it: both lines, parsed.
struct BeatLine {
    int makebeat = 0;
    double strength = 0.0;
    double thresh = 0.0;
    int abs_tempo_index = 0;
    int tempo_ind1 = 0;
    int tempo_ind2 = 0;
    double tempo_bpm = 0.0;
};

struct RunResult {
    std::vector<long> pulse_samples;  // stream index of every 1.0 in the output
    long other_nonzero = 0;           // output samples that are neither 0.0 nor a pulse
    std::string console;              // everything printed after construction
    std::vector<BeatLine> beats;      // parsed from console
    bool console_well_formed = true;  // every line was one of the two beat lines
    std::string first_bad_line;
};

class TrackerRun {
public:
    // Loads the bundle, adds a tempo-curve buffer of `curve_frames` floats
    // (0: none) as buffer 0, and creates one instance with `settings`. Check
    // ok() before use; error() says what failed.
    TrackerRun(double sample_rate_hz, int block_length, const host::PulsorSettings& settings,
               int curve_frames = 300);

    bool ok() const { return instance_ != nullptr; }
    const std::string& error() const { return error_; }
    const std::string& construction_console() const { return construction_console_; }

    // Runs `signal` through the instance in whole blocks (a last partial
    // block is padded with zeros). `after_block`, when given, is called after
    // every block with the block's index and its output samples.
    using BlockObserver = std::function<void(long block, const float* output)>;
    RunResult run(const std::vector<float>& signal, const BlockObserver& after_block = nullptr);

    host::Host& host() { return host_; }
    host::Instance& instance() { return *instance_; }
    const float* curve() const;  // buffer 0's storage, or null
    int block_length() const { return block_length_; }

private:
    host::Host host_;
    std::unique_ptr<host::Instance> instance_;
    std::string error_;
    std::string construction_console_;
    int block_length_;
    bool has_curve_;
};

// Splits console text into beat events; false on a line of another form.
bool parse_beat_lines(const std::string& console, std::vector<BeatLine>& beats, std::string& bad_line);

// The pulse positions in frames of `hop` samples, relative to the first.
std::vector<double> pulse_intervals_frames(const std::vector<long>& pulse_samples, int hop);

}  // namespace pulsor::test

#endif  // TESTS_END_TO_END_TRACKER_RUN_H
