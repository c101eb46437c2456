// SPDX-License-Identifier: MIT
#include "cli/click.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include "cli/output_file.h"

namespace pulsor::cli {
namespace {

// 20 ms of a 2 kHz tone with a 3 ms decay: short enough to place a beat to
// the millisecond, bright enough to stand out over most music.
constexpr double kClickSeconds = 0.020;
constexpr double kClickHz = 2000.0;
constexpr double kClickDecaySeconds = 0.003;
constexpr double kClickLevel = 0.5;

}  // namespace

int click_file_format(const std::string& path, int64_t frames, int channels, uint64_t wav_data_limit) {
    if (has_extension(path, ".flac")) return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    if (!has_extension(path, ".wav")) return 0;
    // Two bytes a sample, counted in 64 bits. With the default limit of 4294963199, stereo stays
    // plain WAV up to 1073740799 frames (4294963196 bytes); one more frame selects RF64.
    const uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(frames, 0)) *
                           static_cast<uint64_t>(std::max(channels, 1)) * 2;
    return (bytes > wav_data_limit ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
}

void mix_click(float* samples, long frames, int channels, long first_frame, long start,
               double sample_rate) {
    const long length = static_cast<long>(kClickSeconds * sample_rate);
    const long from = std::max(start, first_frame);
    // A click may straddle two buffers. At 44100 Hz it lasts 882 frames, so one starting at 8000
    // gets 192 frames in the buffer 0 to 8191 and the other 690 in the next.
    const long to = std::min(start + length, first_frame + frames);
    for (long f = from; f < to; ++f) {
        // Time counts from the click's own start, not the buffer's, so tone and decay carry on
        // unbroken in the next chunk.
        const double t = static_cast<double>(f - start) / sample_rate;
        const double v = kClickLevel * std::exp(-t / kClickDecaySeconds) * std::sin(2 * M_PI * kClickHz * t);
        for (int c = 0; c < channels; ++c)
            samples[(f - first_frame) * channels + c] += static_cast<float>(v);
    }
}

bool write_click_track(const std::string& input_path, const std::string& output_path,
                       const std::string& format_path, int64_t frames,
                       const std::vector<double>& beat_times_s, uint64_t wav_data_limit,
                       std::string& error) {
    SF_INFO in_info{};
    SNDFILE* in = sf_open(input_path.c_str(), SFM_READ, &in_info);
    // The failed open left no handle to ask, so the reason is read with a null one.
    if (!in) {
        error = std::string("cannot reopen the input: ") + sf_strerror(nullptr);
        return false;
    }
    SF_INFO out_info{};
    out_info.samplerate = in_info.samplerate;
    out_info.channels = in_info.channels;
    out_info.format = click_file_format(format_path, frames, in_info.channels, wav_data_limit);
    SNDFILE* out = sf_open(output_path.c_str(), SFM_WRITE, &out_info);
    if (!out) {
        error = std::string("cannot write the click track: ") + sf_strerror(nullptr);
        sf_close(in);
        return false;
    }
    // A click added to loud music can pass full scale; clipping holds such samples at the limit
    // when they become 16-bit integers instead of letting them wrap round.
    sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    const double sr = in_info.samplerate;
    const long click_frames = static_cast<long>(kClickSeconds * sr);
    std::vector<long> starts;
    for (double t : beat_times_s) starts.push_back(std::lround(t * sr));
    // Both the skipping of finished clicks and the early stop of the mixing loop below rely on
    // ascending starts.
    std::sort(starts.begin(), starts.end());

    const long chunk = 8192;
    std::vector<float> buf(static_cast<std::size_t>(chunk * in_info.channels));
    long position = 0;
    std::size_t next = 0;  // first click that may still reach this chunk
    bool ok = true;
    for (;;) {
        const sf_count_t got = sf_readf_float(in, buf.data(), chunk);
        if (got <= 0) break;
        while (next < starts.size() && starts[next] + click_frames <= position) ++next;
        // Runs on a copy of next, because a click that crosses the end of this chunk must be mixed
        // again into the following one.
        for (std::size_t k = next; k < starts.size() && starts[k] < position + got; ++k)
            mix_click(buf.data(), got, in_info.channels, position, starts[k], sr);
        if (sf_writef_float(out, buf.data(), got) != got) {
            error = std::string("cannot write the click track: ") + sf_strerror(out);
            ok = false;
            break;
        }
        position += got;
    }
    sf_close(in);
    // Closing can still fail after every write succeeded, so it counts towards the result. The
    // close comes first in the condition so that it also runs after an error, whose message is
    // then kept.
    if (sf_close(out) != 0 && ok) {
        error = "cannot finish the click track";
        ok = false;
    }
    return ok;
}

}  // namespace pulsor::cli
