// SPDX-License-Identifier: MIT
// Real-time factors of one Pulsor instance and of the peer trackers, side by
// side in one run on the same music-like audio (ten minutes by default; see
// music.h). One iteration runs a tracker over the whole audio, from a fresh
// instance; construction and teardown are outside the timing. The counter
// x_realtime reads as audio seconds per CPU second: 1500 means the tracker
// keeps up with 1500 streams on one core. The `beats` counter shows that each
// tracker found beats (Pulsor: pulses emitted) and keeps its work observable.
//
// Pulsor runs through the host layer with the built bundle, 64-sample blocks
// at 44100 Hz, exactly as a host drives it. aubio is fed hop samples per call;
// QM DSP computes its detection function frame by frame and then runs its
// offline tempo and beat passes, which are included in its time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "host/pulsor_settings.h"
#include "music.h"
#include "plugins/Pulsor/Pulsor.h"
#include "peers.h"
#include "quiet_console.h"

namespace {

using pulsor::bench::bench_audio;
using pulsor::bench::kBenchSampleRate;
using pulsor::host::PulsorSettings;

constexpr int kBlockSamples = 64;

// Runs the bundle at `bundle` over the first `seconds` of the benchmark audio
// (all of it when seconds is 0).
void run_bundle(benchmark::State& state, const std::string& bundle, PulsorSettings settings, double seconds)
{
    const std::vector<float>& audio = bench_audio();
    std::size_t samples = audio.size();
    if (seconds > 0.0) {
        samples = std::min(samples, static_cast<std::size_t>(seconds * kBenchSampleRate));
    }
    const std::size_t blocks = samples / kBlockSamples;

    pulsor::host::Host host(pulsor::host::WorldConfig{kBenchSampleRate, kBlockSamples});
    std::string error;
    if (!host.load_bundle(bundle, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    host.add_sound_buffer(512);  // receives the tempo curve, as in real use
    settings.bufnum = 0.0f;

    std::size_t pulses = 0;
    long lines = 0;
    long elements = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto instance = host.create("Pulsor", settings.to_inputs(), error);
        if (!instance) {
            state.SkipWithError(error.c_str());
            return;
        }
        pulses = 0;
        // The bank's size, for the memory-bandwidth bound of the largest one.
        const Pulsor* x = reinterpret_cast<const Pulsor*>(instance->unit());
        lines = static_cast<long>(x->numBarkBands) * x->numReson;
        elements = 0;
        for (int b = 0; b < x->numBarkBands; ++b) {
            for (int r = 0; r < x->numReson; ++r) {
                elements += x->comb[b][r].delay;
            }
        }
        state.ResumeTiming();
        for (std::size_t i = 0; i < blocks; ++i) {
            const float* out = instance->run_block(audio.data() + i * kBlockSamples);
            pulses += out[kBlockSamples - 1] == 1.0f;
        }
        state.PauseTiming();
        instance.reset();
        state.ResumeTiming();
    }
    const double audio_s = static_cast<double>(blocks * kBlockSamples) / kBenchSampleRate;
    state.counters["x_realtime"] = benchmark::Counter(audio_s, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["beats"] = static_cast<double>(pulses);
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["bank_bytes"] = static_cast<double>(elements) * sizeof(double);
    state.counters["audio_s"] = audio_s;
}

void run_pulsor(benchmark::State& state, PulsorSettings settings, double seconds)
{
    run_bundle(state, PULSOR_BUILD_BUNDLE_PATH, settings, seconds);
}

void report_peer(benchmark::State& state, const pulsor::bench::TrackResult& r, std::size_t samples)
{
    const double audio_s = static_cast<double>(samples) / kBenchSampleRate;
    state.counters["x_realtime"] = benchmark::Counter(audio_s, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["beats"] = static_cast<double>(r.beats);
    state.counters["bpm"] = r.bpm;
}

void run_aubio(benchmark::State& state, unsigned hop)
{
    const std::vector<float>& audio = bench_audio();
    pulsor::bench::TrackResult result;
    for (auto _ : state) {
        result = pulsor::bench::aubio_track(audio.data(), audio.size(), hop, static_cast<unsigned>(kBenchSampleRate));
    }
    report_peer(state, result, audio.size());
}

void run_qm(benchmark::State& state)
{
    const std::vector<float>& audio = bench_audio();
    pulsor::bench::TrackResult result;
    for (auto _ : state) {
        result = pulsor::bench::qm_track(audio.data(), audio.size(), static_cast<unsigned>(kBenchSampleRate));
    }
    report_peer(state, result, audio.size());
}

void register_all()
{
    // The example configuration: 60-240 BPM, 100 resonators, 3 bands,
    // 3000 ms, frame 1024, hop 128, window 4 (PulsorSettings' defaults).
    const PulsorSettings example;
    PulsorSettings hop512 = example;
    hop512.hop = 512.0f;
    // The largest bank: 25 bands x 289 resonators (tempi 20-300, 300
    // requested). It runs over the first minute only, to keep the suite short.
    PulsorSettings largest = example;
    largest.bands = 25.0f;
    largest.resonators = 300.0f;
    largest.min_bpm = 20.0f;
    largest.max_bpm = 300.0f;

    const auto setup = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->Iterations(1);
    };
    setup(benchmark::RegisterBenchmark("Pulsor/example/hop:128", run_pulsor, example, 0.0));
    setup(benchmark::RegisterBenchmark("Pulsor/example/hop:512", run_pulsor, hop512, 0.0));
    setup(benchmark::RegisterBenchmark("Pulsor/bands:25/resonators:289/first_60s", run_pulsor, largest, 60.0));
    // The pulsor command's defaults, for the share of the command's time
    // spent outside the unit.
    setup(benchmark::RegisterBenchmark("Pulsor/tool_defaults/hop:128", run_pulsor, PulsorSettings::recommended(),
                                       0.0));
    // The previous code's bundle, when bench/run.sh built one, on the same
    // audio in the same run: the current code's speed-up over it.
    if (const char* previous = std::getenv("PULSOR_BENCH_PREVIOUS_BUNDLE"); previous != nullptr && *previous) {
        const std::string path = previous;
        setup(benchmark::RegisterBenchmark("Pulsor-previous/example/hop:128", run_bundle, path, example, 0.0));
        setup(benchmark::RegisterBenchmark("Pulsor-previous/bands:25/resonators:289/first_60s", run_bundle, path,
                                           largest, 60.0));
    }
    setup(benchmark::RegisterBenchmark("aubio/hop:128", run_aubio, 128u));
    setup(benchmark::RegisterBenchmark("aubio/hop:512", run_aubio, 512u));
    setup(benchmark::RegisterBenchmark("QM/step:512", run_qm));
}

}  // namespace

int main(int argc, char** argv)
{
    register_all();
    bench_audio();  // rendered once, before any timing
    return pulsor::bench::run_benchmarks_with_unit_output_silenced(argc, argv);
}
