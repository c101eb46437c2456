// SPDX-License-Identifier: MIT
// Each fast path against the plain code it replaces, side by side in one run
// on the same state, so that their ratio is measured rather than remembered.
// Both produce the same bits (tests/plugins/Pulsor/test_fast_paths.cpp); only
// the time differs. The state is a real bank: a Pulsor instance built through
// the host layer whose delay lines have rung with 20 s of the benchmark music.
//
//   resonators/decision: the update of every resonator plus the energy of
//       every delay line, the cost that only decision frames pay;
//   resonators/update:   the update alone, which every frame pays (on a
//                        large bank, such as `tool`, the fast update only
//                        keeps the frame: its rings take it at the next
//                        measure, which the decision rows include);
//   spectrum/N:          window and power spectrum of one frame of N samples
//                        (the FFT between them is left out: it is shared);
//   band_sums/N/B:       the power sum of each of B Bark bands over one
//                        frame's power spectrum of N samples of music.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "host/pulsor_settings.h"
#include "music.h"
#include "plugins/Pulsor/Pulsor.h"
#include "plugins/Pulsor/band_sum.h"
#include "plugins/Pulsor/bank_energy.h"
#include "plugins/Pulsor/bark_bands.h"
#include "plugins/Pulsor/window_power.h"
#include "plugins/fft/fft.h"
#include "quiet_console.h"
#include "rung_unit.h"

namespace {

using pulsor::bench::bench_audio;
using pulsor::bench::kBenchSampleRate;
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

// The Hann-weighted power spectrum of the frame of n samples that starts
// 10 s into the music, and its Bark layout for `bands` requested bands.
void run_band_sums(benchmark::State& state, int n, int bands, BandSumKernel kernel)
{
    const std::vector<float>& audio = bench_audio();
    const long start = 10L * static_cast<long>(kBenchSampleRate);
    std::vector<float> power(audio.begin() + start, audio.begin() + start + n);
    for (int i = 0; i < n; ++i) {
        power[i] *= 0.5f - 0.5f * static_cast<float>(std::cos(6.283185307179586 * i / n));
    }
    std::vector<float> scratch(4 * static_cast<size_t>(n));
    fftRealfast(n, power.data(), scratch.data());
    fftReleaseScratch(scratch.data(), static_cast<long>(scratch.size()));
    powerSpectrumPlain(power.data(), n / 2);
    const float rate = static_cast<float>(kBenchSampleRate);
    std::vector<int> sizes(static_cast<size_t>(barkBandCount(bands, rate)));
    sizes.resize(static_cast<size_t>(fillBarkBands(sizes.data(), static_cast<int>(sizes.size()), bands, rate, n)));
    double sum = 0.0;
    for (auto _ : state) {
        const float* bins = power.data();
        for (int count : sizes) {
            if (!pulsor_band_sum_with(kernel, bins, count, &sum)) {
                state.SkipWithError("this processor does not run the kernel");
                return;
            }
            benchmark::DoNotOptimize(sum);
            bins += count;
        }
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
    for (const auto& layout : {std::pair<int, int>{1024, 3}, std::pair<int, int>{2048, 6}}) {
        const std::string prefix =
            "band_sums/" + std::to_string(layout.first) + "/" + std::to_string(layout.second);
        benchmark::RegisterBenchmark((prefix + "/plain").c_str(), run_band_sums, layout.first, layout.second,
                                     BandSumKernel::plain)
            ->MinTime(0.2);
        benchmark::RegisterBenchmark((prefix + "/fast").c_str(), run_band_sums, layout.first, layout.second,
                                     BandSumKernel::avx512)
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
