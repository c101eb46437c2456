// SPDX-License-Identifier: MIT
// Each fast path against the plain code it replaces, side by side in one run
// on the same state, so that their ratio is measured rather than remembered.
// Both produce the same bits (tests/plugins/Pulsor/test_fast_paths.cpp); only
// the time differs. The state is a real bank: a Pulsor instance built through
// the host layer whose delay lines have rung with 20 s of the benchmark music.
//
//   resonators/decision: the update of every resonator plus the energy of
//       every delay line, the cost that only decision frames pay;
//   resonators/update:   the update alone, which every frame pays;
//   spectrum/N:          window and power spectrum of one frame of N samples
//                        (the FFT between them is left out: it is shared).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "host/pulsor_settings.h"
#include "music.h"
#include "plugins/Pulsor/Pulsor.h"
#include "plugins/Pulsor/bank_energy.h"
#include "plugins/Pulsor/window_power.h"
#include "quiet_console.h"
#include "rung_unit.h"

namespace {

using pulsor::bench::bench_audio;
using pulsor::host::PulsorSettings;


struct Bank {
    const char* name;
    PulsorSettings settings;
};

using StageFunc = void (*)(Pulsor*, int);

void run_stage(benchmark::State& state, PulsorSettings settings, StageFunc stage, int decision)
{
    pulsor::bench::RungUnit unit(settings);
    Pulsor* x = unit.record();
    if (x == nullptr) {
        state.SkipWithError(unit.error().c_str());
        return;
    }
    const long elements = unit.elements();
    for (auto _ : state) {
        stage(x, decision);
        benchmark::ClobberMemory();
    }
    state.counters["elements"] = static_cast<double>(elements);
    if (decision) {
        // The energy passes read every element of the bank twice.
        state.counters["time_per_element"] =
            benchmark::Counter(static_cast<double>(elements),
                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}

using WindowFunc = void (*)(float*, const float*, int);
using PowerFunc = void (*)(float*, int);

// Each iteration restores the frame (both steps work in place), so the copy
// is part of both paths' time.
void run_spectrum(benchmark::State& state, int n, WindowFunc window_func, PowerFunc power_func)
{
    const std::vector<float>& audio = bench_audio();
    const std::vector<float> frame(audio.begin(), audio.begin() + n);
    std::vector<float> window(n);
    for (int i = 0; i < n; ++i) {
        window[i] = 0.5f - 0.5f * static_cast<float>(std::cos(6.283185307179586 * i / n));
    }
    std::vector<float> buf(n);
    for (auto _ : state) {
        std::copy(frame.begin(), frame.end(), buf.begin());
        window_func(buf.data(), window.data(), n);
        power_func(buf.data(), n / 2);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
}

void register_all()
{
    PulsorSettings example;
    PulsorSettings largest = example;
    largest.bands = 25.0f;
    largest.resonators = 300.0f;
    largest.min_bpm = 20.0f;
    largest.max_bpm = 300.0f;
    const Bank banks[] = {
        {"example", example}, {"tool", PulsorSettings::recommended()}, {"bands:25/resonators:289", largest}};
    const struct {
        const char* name;
        StageFunc func;
    } paths[] = {{"plain", &pulsor_resonators_plain}, {"fast", &pulsor_resonators}};
    for (int n : {1024, 4096}) {
        const std::string prefix = "spectrum/" + std::to_string(n);
        benchmark::RegisterBenchmark((prefix + "/plain").c_str(), run_spectrum, n, &applyWindowPlain,
                                     &powerSpectrumPlain)
            ->MinTime(0.2);
        benchmark::RegisterBenchmark((prefix + "/fast").c_str(), run_spectrum, n, &applyWindow, &powerSpectrum)
            ->MinTime(0.2);
    }
    for (const Bank& bank : banks) {
        for (int decision : {1, 0}) {
            for (const auto& path : paths) {
                const std::string name = std::string("resonators/") + (decision ? "decision/" : "update/") +
                                         bank.name + "/" + path.name;
                benchmark::RegisterBenchmark(name.c_str(), run_stage, bank.settings, path.func, decision)
                    ->Unit(benchmark::kMicrosecond)
                    ->MinTime(0.2);
            }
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
