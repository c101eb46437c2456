// SPDX-License-Identifier: MIT
// How the cost of one analysis frame grows with the work: bands (1, 3, 8, 25)
// x requested resonators (25, 100, 300; tempi 60-240 BPM, so 300 requested
// give 231 distinct delays) x frame size (512, 1024, 4096), hop 128 at
// 44100 Hz, plus the largest bank (25 bands, tempi 20-300, 289 resonators).
//
// Two kinds of frame are timed separately, because their costs differ by an
// order of magnitude and a host must budget for the worse one:
//   ordinary: front end (window, FFT, band levels, onsets) and one update of
//             every resonator;
//   decision: the same, plus the energy of every delay line (two passes over
//             the whole bank), the tempo choice and the phase search. One
//             frame in ten is a decision frame at hop 128.
// Each row carries the bank's delay lines in bytes (bands x sum of delays x
// 8) and the element count bands x sum of delays; the decision frame's extra
// cost over an ordinary frame should be proportional to that count, which
// bench/summarize.py checks by printing nanoseconds per element.
//
// The unit library is linked statically and driven through the host layer:
// the host builds the instance, then the benchmark feeds frames of the
// rendered music straight into pulsor_tick, forcing the frame counter to
// choose the kind of frame. The delay lines first ring with 20 s of music so
// that they hold realistic values rather than zeros.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "host/pulsor_settings.h"
#include "music.h"
#include "plugins/Pulsor/Pulsor.h"
#include "quiet_console.h"
#include "rung_unit.h"

namespace {

using pulsor::bench::bench_audio;
using pulsor::host::PulsorSettings;

struct Config {
    int bands;
    int resonators;  // requested
    int frame;
    int min_bpm;
    int max_bpm;
};

void run_frames(benchmark::State& state, Config config, bool decision)
{
    PulsorSettings settings;
    settings.bands = static_cast<float>(config.bands);
    settings.resonators = static_cast<float>(config.resonators);
    settings.frame = static_cast<float>(config.frame);
    settings.min_bpm = static_cast<float>(config.min_bpm);
    settings.max_bpm = static_cast<float>(config.max_bpm);
    pulsor::bench::RungUnit unit(settings);
    Pulsor* x = unit.record();
    if (x == nullptr) {
        state.SkipWithError(unit.error().c_str());
        return;
    }
    const long elements = unit.elements();
    const std::vector<float>& audio = bench_audio();

    // Frames continue through the music from where the warm-up stopped.
    const std::size_t last_start = audio.size() - static_cast<std::size_t>(x->BufSize);
    std::size_t pos = unit.samples_used();
    for (auto _ : state) {
        if (pos > last_start) {
            pos = 0;
        }
        std::memcpy(x->BufFFT, audio.data() + pos, sizeof(float) * static_cast<std::size_t>(x->BufSize));
        pos += static_cast<std::size_t>(x->x_hop);
        x->frameCpt = decision ? x->frameRate : 0;
        pulsor_tick(x);
        benchmark::DoNotOptimize(x->makebeat);
        x->makebeat = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bands"] = x->numBarkBands;
    state.counters["resonators"] = x->numReson;
    state.counters["frame"] = x->BufSize;
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["bank_bytes"] = static_cast<double>(elements) * sizeof(double);
}

void register_all()
{
    std::vector<Config> configs;
    for (int bands : {1, 3, 8, 25}) {
        for (int resonators : {25, 100, 300}) {
            for (int frame : {512, 1024, 4096}) {
                configs.push_back({bands, resonators, frame, 60, 240});
            }
        }
    }
    configs.push_back({25, 300, 1024, 20, 300});

    for (const Config& c : configs) {
        for (bool decision : {false, true}) {
            const std::string name = std::string(decision ? "decision" : "ordinary") +
                                     "/bands:" + std::to_string(c.bands) +
                                     "/resonators:" + std::to_string(c.resonators) +
                                     "/frame:" + std::to_string(c.frame) +
                                     "/tempi:" + std::to_string(c.min_bpm) + "-" + std::to_string(c.max_bpm);
            benchmark::RegisterBenchmark(name.c_str(), run_frames, c, decision)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.2);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    register_all();
    bench_audio();
    return pulsor::bench::run_benchmarks_with_unit_output_silenced(argc, argv);
}
