// SPDX-License-Identifier: MIT
// A listening copy of the input: every channel of the original with a short
// click mixed in at each beat, written as 16-bit WAV (RF64 past 4 GiB) or FLAC.
#ifndef CLI_CLICK_H
#define CLI_CLICK_H

#include <cstdint>
#include <string>
#include <vector>

namespace pulsor::cli {

// Mixes a click into `samples` (interleaved, `channels` wide) starting at
// frame `start`, clipped to the buffer; `first_frame` is the frame index of
// samples[0] within the stream.
void mix_click(float* samples, long frames, int channels, long first_frame, long start,
               double sample_rate);

// The largest audio data a plain WAV file holds: its size fields are 32
// bits, less room for the header chunks.
constexpr uint64_t kWavDataLimit = 0xFFFFFFFFull - 4096;

// The libsndfile format of a click track named `path` (by its extension,
// .wav or .flac in any case; 0 for anything else): 16-bit FLAC, 16-bit WAV,
// or RF64 when `frames` of `channels` would not fit under `wav_data_limit`.
int click_file_format(const std::string& path, int64_t frames, int channels,
                      uint64_t wav_data_limit = kWavDataLimit);

// Streams `input_path` through to `output_path` with clicks at
// `beat_times_s`, in the format that `format_path`'s extension names (so that
// a temporary name can be written). `frames` is the length of the input.
bool write_click_track(const std::string& input_path, const std::string& output_path,
                       const std::string& format_path, int64_t frames,
                       const std::vector<double>& beat_times_s, uint64_t wav_data_limit,
                       std::string& error);

}  // namespace pulsor::cli

#endif  // CLI_CLICK_H
