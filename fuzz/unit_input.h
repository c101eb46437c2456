// SPDX-License-Identifier: MIT
// What the unit fuzz targets share: the input layout (below), an upper bound
// on the resonator bank an input builds, found before construction with the
// unit's own setting rules, and one instance's construction, run and
// teardown with the checks every target makes.
//
// Input layout (little-endian; bytes past the end of the input read as 0):
//   offset  size  field
//        0    52  inputs 1..13 as raw 32-bit floats (NaN, infinities, huge values all allowed)
//       52    16  inputs 1..4 again: the controls from the middle of the run on
//       68     4  sample rate: code % 9 < 8 picks 8000, 11025, 22050, 44100, 48000,
//                 96000, 192000, 384000 Hz; otherwise 1000 + (code / 9) % 767001 Hz
//       72     2  block length: 1 + code % 8192 samples
//       74     1  sound buffers: bits 0-1: 0 none, 1 one without storage, 2 one sized,
//                 3 one without storage then one sized; bit 2: the sized one has 2 channels
//       75     1  hold: every audio value lasts 1 + hold samples
//       76     2  frames of the sized sound buffer (0: no storage)
//       78     2  run length: 256 * (1 + code % 256) samples, at least two blocks
//       80     -  audio: raw 32-bit floats, each held as above and the whole repeated
//                 to the run length (none: silence)
#ifndef FUZZ_UNIT_INPUT_H
#define FUZZ_UNIT_INPUT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pulsor::fuzz {

struct UnitInput {
    std::array<float, 14> inputs{};  // index 0 (the audio input) unused
    std::array<float, 4> later_controls{};
    double sample_rate_hz = 0.0;
    int block_length = 1;
    uint8_t buffers = 0;
    std::size_t hold = 1;
    int sized_frames = 0;
    long run_samples = 0;
    std::vector<float> audio;
};

UnitInput parse_unit_input(const uint8_t* data, std::size_t size);

// At least the number of doubles the bank's rings will hold (bands x the sum
// of the delays), from the settings as the constructor reads them.
double bank_bound(const UnitInput& in);

// Banks up to this many doubles (8 MB) are the bounded targets' share;
// larger ones are fuzz_pulsor_large's.
constexpr double kLargeBank = 1e6;

// Constructs the instance, runs up to about `step_budget` resonator steps of
// blocks (none when 0), tears it down, and aborts on any failed check:
// construction failing, an output sample other than 0.0 or a single 1.0 at
// the end of a block, real-time blocks or bad frees left after teardown.
void run_unit(const UnitInput& in, double step_budget);

// Sends the unit's report and beat lines to /dev/null unless
// PULSOR_FUZZ_STDOUT is set (they would drown libFuzzer's progress lines).
void silence_unit_output();

}  // namespace pulsor::fuzz

#endif  // FUZZ_UNIT_INPUT_H
