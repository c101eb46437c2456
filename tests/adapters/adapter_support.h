// SPDX-License-Identifier: MIT
// Helpers for the adapter tests: the reference run of the bundle straight
// through the host layer, WAV files, and running a host program.
#ifndef ADAPTERS_ADAPTER_SUPPORT_H
#define ADAPTERS_ADAPTER_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/pulsor_settings.h"
#include "session/rate_settings.h"

namespace pulsor::test {

// What a host-layer run of the bundle, one block of block_length samples at a
// time, produced: the samples that carried a pulse, and the tempo and strength
// the record held after the last block. Decisions are found independently of
// the adapters, from the frame schedule: frame k ends on sample
// k * hop + frame - 1, and every frame_rate-th frame after the first decides.
struct ReferenceRun {
    std::vector<int64_t> pulses;
    std::vector<double> pulse_bpm;              // the tempo the record held at each pulse
    std::vector<int64_t> decision_block_ends;  // last sample of each block holding a decision
    std::vector<double> decision_bpm;          // the tempo chosen by each of them
    double final_bpm = 0.0;
    double final_strength = 0.0;
    int num_resonators = 0;
};

// The settings every front end starts from: the `pulsor` tool's defaults,
// with the hop and frame following the sample rate.
inline host::PulsorSettings tool_defaults() { return session::rate_following_defaults(); }

// Runs whole blocks only; a final partial block is not run. A hop or frame
// of 0 in `settings` is converted at sample_rate_hz first, as every front end
// does.
ReferenceRun reference_run(const std::vector<float>& audio, double sample_rate_hz, int block_length,
                           const host::PulsorSettings& settings);

// `audio` followed by the zeros a Vamp host pads its last block with: blocks
// start every `step` samples while the start lies inside the audio, and the
// plug-in consumes `step` new samples from each.
std::vector<float> as_vamp_host_feeds(const std::vector<float>& audio, unsigned step);

// Samples of `output` above 0.5.
std::vector<int64_t> pulse_positions(const std::vector<float>& output);

// A mono 16-bit PCM WAV file; read back as floats the way libsndfile hands
// them to every host.
void write_wav(const std::string& path, const std::vector<float>& audio, int sample_rate_hz);
std::vector<float> read_wav(const std::string& path);

// A fresh directory under the build tree's temporary folder for one test.
std::string scratch_dir(const std::string& name);

// Runs `command` through the shell; stdout and stderr go to `log_path`.
// Returns the exit status.
int run_command(const std::string& command, const std::string& log_path);

std::string read_file(const std::string& path);

// A test signal that the tracker locks on to within a few seconds.
std::vector<float> test_track(double sample_rate_hz, double bpm, double seconds);

}  // namespace pulsor::test

#endif  // ADAPTERS_ADAPTER_SUPPORT_H
