// SPDX-License-Identifier: MIT
// Two builds of the bundle against each other in one process: an instance of
// each runs the benchmarks' music in turn (A B, then B A, ...), at the
// example configuration through the host layer, 44100 Hz and 64-sample
// blocks. Each run is timed in thread CPU seconds from a fresh instance
// (construction outside the timing). The ratio B/A is taken pair by pair, so
// that a change in the machine's load falls on both alike; the median ratio
// is the figure to quote. Both bundles must hold the same results: the
// pulse counts of every pair are compared as well.
//
//   bench_ab OLD/Pulsor.so NEW/Pulsor.so [pairs] [example|tool|largest]
//   (PULSOR_BENCH_SECONDS: audio length; "tool": the pulsor command's
//   defaults instead of the example configuration; "largest": 25 bands x
//   289 resonators (tempi 20-300, 300 requested); PULSOR_BENCH_WARM_INPUT=1:
//   each block's samples are prefetched one block ahead;
//   PULSOR_BENCH_B_HOST=no_flush, warm or bare: side B's host runs its blocks
//   without the denormal mode's two control-word writes, with its input
//   prefetched a block ahead, or both. Given the same bundle twice, the
//   ratio bounds what any change to the host's block path can gain.)
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pulsor_settings.h"
#include "music.h"

namespace {

using pulsor::bench::bench_audio;
using pulsor::bench::kBenchSampleRate;

constexpr int kBlock = 64;

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Side {
    std::unique_ptr<pulsor::host::Host> host;
    bool warm_input = false;
    std::vector<double> seconds;
    std::vector<long> pulses;
};

// The audio is one large array read once, so each block's samples come
// from memory, not from the caches, and that wait falls inside the timed
// block. Live, a block arrives just written and in cache. With a side's
// `warm_input`, the next block's cache lines are prefetched before a block
// runs, so that the figure leaves the wait out.
void prefetch_block(const float* samples)
{
    constexpr int kFloatsPerLine = 64 / sizeof(float);
    for (int i = 0; i < kBlock; i += kFloatsPerLine) {
        __builtin_prefetch(samples + i);
    }
}

// One run over the whole audio from a fresh instance; false if the instance
// could not be made.
bool run_once(Side& side, const std::vector<float>& audio, const pulsor::host::PulsorSettings& settings)
{
    std::string error;
    auto instance = side.host->create("Pulsor", settings.to_inputs(), error);
    if (!instance) {
        std::fprintf(stderr, "bench_ab: %s\n", error.c_str());
        return false;
    }
    const std::size_t blocks = audio.size() / kBlock;
    long pulses = 0;
    const double start = thread_cpu_seconds();
    for (std::size_t i = 0; i < blocks; ++i) {
        if (side.warm_input && i + 1 < blocks) {
            prefetch_block(audio.data() + (i + 1) * kBlock);
        }
        pulses += instance->run_block(audio.data() + i * kBlock)[kBlock - 1] == 1.0f;
    }
    side.seconds.push_back(thread_cpu_seconds() - start);
    side.pulses.push_back(pulses);
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_ab OLD_BUNDLE NEW_BUNDLE [pairs] [example|tool|largest]\n");
        return 2;
    }
    const int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
    const std::string config = argc > 4 ? argv[4] : "example";
    if (config != "example" && config != "tool" && config != "largest") {
        std::fprintf(stderr, "bench_ab: configuration must be example, tool or largest, not %s\n", config.c_str());
        return 2;
    }
    pulsor::host::PulsorSettings settings =
        config == "tool" ? pulsor::host::PulsorSettings::recommended() : pulsor::host::PulsorSettings{};
    if (config == "largest") {
        settings.bands = 25.0f;
        settings.resonators = 300.0f;
        settings.min_bpm = 20.0f;
        settings.max_bpm = 300.0f;
    }
    const char* warm = std::getenv("PULSOR_BENCH_WARM_INPUT");
    const bool warm_input = warm != nullptr && std::string(warm) == "1";
    const char* b_host_env = std::getenv("PULSOR_BENCH_B_HOST");
    const std::string b_host = b_host_env != nullptr ? b_host_env : "";
    if (!b_host.empty() && b_host != "no_flush" && b_host != "warm" && b_host != "bare") {
        std::fprintf(stderr, "bench_ab: PULSOR_BENCH_B_HOST must be no_flush, warm or bare, not %s\n",
                     b_host.c_str());
        return 2;
    }
    const std::vector<float>& audio = bench_audio();
    Side sides[2];
    for (int s = 0; s < 2; ++s) {
        pulsor::host::WorldConfig world{kBenchSampleRate, kBlock};
        sides[s].warm_input = warm_input;
        if (s == 1) {
            world.flush_denormals = b_host != "no_flush" && b_host != "bare";
            sides[s].warm_input = warm_input || b_host == "warm" || b_host == "bare";
        }
        sides[s].host = std::make_unique<pulsor::host::Host>(world);
        std::string error;
        if (!sides[s].host->load_bundle(argv[1 + s], error)) {
            std::fprintf(stderr, "bench_ab: %s\n", error.c_str());
            return 1;
        }
    }
    // The unit prints its beats; they go to /dev/null, the results to the
    // original standard output.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    for (int p = 0; p < pairs; ++p) {
        const int first = p % 2;
        if (!run_once(sides[first], audio, settings) || !run_once(sides[1 - first], audio, settings)) return 1;
    }
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    std::vector<double> ratios;
    bool same_pulses = true;
    for (int p = 0; p < pairs; ++p) {
        ratios.push_back(sides[1].seconds[static_cast<std::size_t>(p)] / sides[0].seconds[static_cast<std::size_t>(p)]);
        same_pulses = same_pulses && sides[0].pulses[static_cast<std::size_t>(p)] == sides[1].pulses[static_cast<std::size_t>(p)];
    }
    const double audio_s = static_cast<double>(audio.size() / kBlock * kBlock) / kBenchSampleRate;
    std::sort(ratios.begin(), ratios.end());
    std::printf("%d pairs over %.0f s of audio, %s%s%s%s\n", pairs, audio_s,
                config == "tool"      ? "the pulsor command's defaults"
                : config == "largest" ? "25 bands x 289 resonators"
                                      : "example configuration",
                warm_input ? ", input prefetched a block ahead" : "", b_host.empty() ? "" : ", side B's host ",
                b_host.c_str());
    std::printf("A %-50s median %.4f s (x%.0f real time)\n", argv[1], median(sides[0].seconds),
                audio_s / median(sides[0].seconds));
    std::printf("B %-50s median %.4f s (x%.0f real time)\n", argv[2], median(sides[1].seconds),
                audio_s / median(sides[1].seconds));
    std::printf("B/A per pair: median %.4f, min %.4f, max %.4f; pulses %s\n", median(ratios), ratios.front(),
                ratios.back(), same_pulses ? "equal in every pair" : "DIFFER");
    return same_pulses ? 0 : 1;
}
