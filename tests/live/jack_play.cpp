// SPDX-License-Identifier: MIT
// pulsor_jack_play SERVER FILE.wav PORT: plays a WAV file (mixed to mono)
// into PORT on the JACK server SERVER, once, then exits. The live demo's
// player; it uses the tests' Player client.
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "jack_harness.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pulsor_jack_play SERVER FILE.wav PORT\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[2], SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "pulsor_jack_play: %s: %s\n", argv[2], sf_strerror(nullptr));
        return 1;
    }
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<float> mono(static_cast<std::size_t>(info.frames));
    for (std::size_t f = 0; f < mono.size(); ++f) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum +=
                frames[f * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
        mono[f] = sum / static_cast<float>(info.channels);
    }
    pulsor::test::Player player(argv[1], mono);
    if (!player.ok() || jack_connect(player.client(), "player:out", argv[3]) != 0) {
        std::fprintf(stderr, "pulsor_jack_play: cannot play into %s on server %s\n", argv[3],
                     argv[1]);
        return 1;
    }
    player.start();
    while (!player.done()) usleep(50000);
    return 0;
}
