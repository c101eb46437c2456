// SPDX-License-Identifier: MIT
// bench_qm_beats FILE: QM DSP's beat pipeline (peers.h) as a command on a
// sound file, read with libsndfile and mixed to mono the way the pulsor
// command mixes it, so that whole-process CPU times compare like for like.
// Prints the number of beats and the median tempo.
#include <sndfile.h>

#include <cstdio>
#include <vector>

#include "peers.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (file == nullptr || info.channels < 1) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], sf_strerror(nullptr));
        return 1;
    }
    std::vector<float> mono;
    std::vector<float> chunk(static_cast<std::size_t>(65536) * static_cast<std::size_t>(info.channels));
    for (;;) {
        const sf_count_t got = sf_readf_float(file, chunk.data(), 65536);
        for (sf_count_t f = 0; f < got; ++f) {
            double sum = 0;
            for (int c = 0; c < info.channels; ++c) sum += chunk[static_cast<std::size_t>(f * info.channels + c)];
            mono.push_back(static_cast<float>(sum / info.channels));
        }
        if (got < 65536) break;
    }
    sf_close(file);
    const pulsor::bench::TrackResult r =
        pulsor::bench::qm_track(mono.data(), mono.size(), static_cast<unsigned>(info.samplerate));
    std::printf("%zu beats, median tempo %.2f BPM\n", r.beats, r.bpm);
    return 0;
}
