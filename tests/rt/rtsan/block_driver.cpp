// SPDX-License-Identifier: MIT
// Runs the dlopen'ed bundle's blocks inside a [[clang::nonblocking]] call,
// built with -fsanitize=realtime: RealtimeSanitizer then stops the program at
// the first allocation, free, lock or blocking system call made during a
// block, wherever in the process it happens. Construction and teardown run
// outside that call and may allocate.
//
//   rtsan_block_driver                      the configurations below, busy audio
//   rtsan_block_driver --construct-in-block constructs in the real-time call (must be reported)
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pulsor_settings.h"
#include "rt/busy_audio.h"

namespace {

using pulsor::host::Instance;
using pulsor::host::PulsorSettings;

// The call a real-time audio thread makes. The host layer itself carries no
// effect attributes, so clang's compile-time effect check is silenced here;
// the sanitizer checks the same thing at run time, inside every callee.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wfunction-effects"
const float* run_block_realtime(Instance& instance, const float* audio) [[clang::nonblocking]]
{
    return instance.run_block(audio);
}

// Construction allocates; made inside the real-time call, it must be
// reported from within the dlopen'ed bundle's constructor.
std::unique_ptr<Instance> create_realtime(pulsor::host::Host& host) [[clang::nonblocking]]
{
    std::string error;
    return host.create("Pulsor", PulsorSettings{}.to_inputs(), error);
}
#pragma clang diagnostic pop

struct Config {
    const char* name;
    double sample_rate_hz;
    int block_length;
    PulsorSettings settings;
    double seconds;
};

std::vector<Config> configs()
{
    PulsorSettings defaults;
    defaults.threshold = 0.0f;  // every beat event requests a pulse and prints
    PulsorSettings largest = defaults;
    largest.min_bpm = 20.0f;
    largest.max_bpm = 300.0f;
    largest.resonators = 300.0f;
    largest.bands = 25.0f;
    largest.frame = 8192.0f;
    largest.hop = 512.0f;
    PulsorSettings small = defaults;
    small.frame = 128.0f;
    small.hop = 32.0f;
    small.window = 0.0f;
    small.tempo_lock = 0.5f;
    PulsorSettings wide_hop = defaults;
    wide_hop.frame = 4096.0f;
    wide_hop.hop = 4096.0f;
    wide_hop.phase_lock = 1e9f;
    return {
        {"defaults", 44100.0, 64, defaults, 60.0},
        {"largest bank and frame", 48000.0, 512, largest, 30.0},
        {"short frames, short blocks", 22050.0, 16, small, 20.0},
        {"hop above the decision period", 96000.0, 256, wide_hop, 30.0},
    };
}

// Runs one configuration; returns the number of pulses, or -1 on an output
// that breaks the pulse format.
long run(const Config& config)
{
    pulsor::host::Host host(pulsor::host::WorldConfig{config.sample_rate_hz, config.block_length});
    std::string error;
    if (!host.load_bundle(PULSOR_BUILD_BUNDLE_PATH, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return -1;
    }
    host.add_sound_buffer(512);
    std::unique_ptr<Instance> instance = host.create("Pulsor", config.settings.to_inputs(), error);
    if (!instance) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return -1;
    }
    const std::vector<float> audio = pulsor::rt::busy_audio(config.sample_rate_hz, config.seconds, 7u);
    const std::size_t n = static_cast<std::size_t>(config.block_length);
    long pulses = 0;
    for (std::size_t b = 0; b + n <= audio.size(); b += n) {
        const float* out = run_block_realtime(*instance, audio.data() + b);
        for (std::size_t i = 0; i < n; ++i) {
            const bool last = i + 1 == n;
            if (out[i] != 0.0f && !(last && out[i] == 1.0f)) {
                std::fprintf(stderr, "%s: output sample %zu of block %zu is %g\n", config.name, i,
                             b / n, static_cast<double>(out[i]));
                return -1;
            }
        }
        pulses += out[n - 1] == 1.0f;
    }
    instance.reset();
    if (host.allocator().live_blocks() != 0) {
        std::fprintf(stderr, "%s: %zu real-time blocks left after teardown\n", config.name,
                     host.allocator().live_blocks());
        return -1;
    }
    return pulses;
}

}  // namespace

int main(int argc, char** argv)
{
    // As a host does before its audio thread starts: give stdout its buffer,
    // so that the unit's printf does not allocate one inside a block. (The
    // write that printf makes when the buffer is full happens inside the C
    // library, where the sanitizer does not look; the beat lines are the
    // accepted exception on the audio path.)
    static char stdout_buffer[1 << 16];
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

    if (argc > 1 && std::strcmp(argv[1], "--construct-in-block") == 0) {
        pulsor::host::Host host(pulsor::host::WorldConfig{});
        std::string error;
        if (!host.load_bundle(PULSOR_BUILD_BUNDLE_PATH, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        create_realtime(host).reset();
        std::fprintf(stderr, "construction ran in the real-time call\n");
        return 0;
    }
    int failures = 0;
    for (const Config& config : configs()) {
        const long pulses = run(config);
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %ld pulses\n", config.name, pulses);
        failures += pulses < 0;
    }
    return failures == 0 ? 0 : 1;
}
