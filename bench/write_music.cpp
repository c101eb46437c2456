// SPDX-License-Identifier: MIT
// bench_write_music FILE [SECONDS]: the benchmarks' music (music.h) as a
// 16-bit stereo WAV file at 44100 Hz, both channels the same, for the
// benchmarks that time whole commands on a file.
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "music.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FILE [SECONDS]\n", argv[0]);
        return 2;
    }
    const double seconds = argc == 3 ? std::atof(argv[2]) : pulsor::bench::bench_audio_seconds();
    if (!(seconds > 0)) {
        std::fprintf(stderr, "%s: SECONDS must be positive\n", argv[0]);
        return 2;
    }
    const std::vector<float> mono = pulsor::bench::render_music(seconds, pulsor::bench::kBenchSampleRate);
    std::vector<float> stereo(2 * mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i) {
        stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(pulsor::bench::kBenchSampleRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], sf_strerror(nullptr));
        return 1;
    }
    const auto frames = static_cast<sf_count_t>(mono.size());
    const bool ok = sf_writef_float(file, stereo.data(), frames) == frames;
    if (sf_close(file) != 0 || !ok) {
        std::fprintf(stderr, "%s: %s: write failed\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
