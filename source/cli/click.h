// SPDX-License-Identifier: MIT
// A listening copy of the input: every channel of the original with a short
// click mixed in at each beat, written as a 16-bit WAV file.
#ifndef CLI_CLICK_H
#define CLI_CLICK_H

#include <string>
#include <vector>

namespace pulsor::cli {

// Mixes a click into `samples` (interleaved, `channels` wide) starting at
// frame `start`, clipped to the buffer; `first_frame` is the frame index of
// samples[0] within the stream.
void mix_click(float* samples, long frames, int channels, long first_frame, long start,
               double sample_rate);

// Streams `input_path` through to `output_path` with clicks at `beat_times_s`.
bool write_click_track(const std::string& input_path, const std::string& output_path,
                       const std::vector<double>& beat_times_s, std::string& error);

}  // namespace pulsor::cli

#endif  // CLI_CLICK_H
