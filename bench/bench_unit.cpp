// SPDX-License-Identifier: MIT
// One Pulsor instance at the example configuration (44100 Hz, 64-sample
// blocks, tempi 60 to 240 BPM, 100 resonators, 3 bands, half-life 3000 ms,
// frame 1024, hop 128, window 4), driven through the host layer and the built
// bundle over one minute of the benchmarks' music-like audio.
//
// UnitRealTime: whole minute per iteration, from a fresh instance
// (construction outside the timing). x_realtime reads as audio seconds per
// CPU second.
//
// UnitBlock/<kind>: the cost of single blocks, which matters more than
// throughput for a real-time host: the worst block sets the deadline. With a
// hop of two blocks, every other block completes a frame (front end and
// resonator update: one 1024-point transform and 300 comb updates), and every
// tenth frame is a decision frame, which also measures the energy of all 300
// delay lines (each read twice), fits the tempo curve, and scans the chosen
// ring. Each iteration advances the running instance untimed to the next
// block of the asked kind and times that one block alone (manual timing), so
// the three kinds can be compared directly; read the Time column (the CPU
// column also counts the untimed blocks in between). Repetitions report
// medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pulsor_settings.h"
#include "music.h"
#include "quiet_console.h"

namespace {

using pulsor::host::PulsorSettings;

constexpr double kRate = 44100.0;
constexpr int kBlock = 64;
constexpr double kAudio_s = 60.0;

const std::vector<float>& minute_of_music()
{
    static const std::vector<float> audio = pulsor::bench::render_music(kAudio_s, kRate, 1);
    return audio;
}

// Block b (from 0) completes frame (b + 1) * 64 / 128 - 7 when that is a
// whole number of at least 1: blocks 15, 17, 19, ...; frames 11, 21, ... are
// decisions, completed in blocks 35, 55, 75, ...
enum class BlockKind { NoFrame, OrdinaryFrame, DecisionFrame };

BlockKind kind_of(long block)
{
    if (block < 15 || (block - 15) % 2 != 0) {
        return BlockKind::NoFrame;
    }
    return block >= 35 && (block - 35) % 20 == 0 ? BlockKind::DecisionFrame : BlockKind::OrdinaryFrame;
}

struct Tracker {
    pulsor::host::Host host{pulsor::host::WorldConfig{kRate, kBlock}};
    std::unique_ptr<pulsor::host::Instance> instance;
    std::string error;

    bool start()
    {
        if (!host.load_bundle(PULSOR_BUILD_BUNDLE_PATH, error)) {
            return false;
        }
        host.add_sound_buffer(512);  // receives the tempo curve, as in real use
        instance = host.create("Pulsor", PulsorSettings{}.to_inputs(), error);
        return instance != nullptr;
    }
};

void UnitRealTime(benchmark::State& state)
{
    const std::vector<float>& audio = minute_of_music();
    const long blocks = static_cast<long>(audio.size()) / kBlock;
    Tracker tracker;
    if (!tracker.start()) {
        state.SkipWithError(tracker.error.c_str());
        return;
    }
    long pulses = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tracker.instance = tracker.host.create("Pulsor", PulsorSettings{}.to_inputs(), tracker.error);
        pulses = 0;
        state.ResumeTiming();
        for (long b = 0; b < blocks; ++b) {
            const float* out = tracker.instance->run_block(audio.data() + b * kBlock);
            pulses += out[kBlock - 1] == 1.0f;
        }
    }
    const double audio_s = static_cast<double>(blocks * kBlock) / kRate;
    state.counters["x_realtime"] = benchmark::Counter(audio_s, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["pulses"] = static_cast<double>(pulses);
}

void UnitBlock(benchmark::State& state, BlockKind wanted)
{
    const std::vector<float>& audio = minute_of_music();
    const long audio_blocks = static_cast<long>(audio.size()) / kBlock;
    Tracker tracker;
    if (!tracker.start()) {
        state.SkipWithError(tracker.error.c_str());
        return;
    }
    // Ten seconds in, the rings are full and the tempo has settled.
    long block = 0;
    const auto feed = [&] {
        const float* out = tracker.instance->run_block(audio.data() + (block % audio_blocks) * kBlock);
        ++block;
        return out;
    };
    while (block < static_cast<long>(10.0 * kRate) / kBlock) {
        feed();
    }
    for (auto _ : state) {
        while (kind_of(block) != wanted) {
            feed();
        }
        const auto start = std::chrono::steady_clock::now();
        const float* out = feed();
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out[kBlock - 1]);
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}

void register_all()
{
    benchmark::RegisterBenchmark("UnitRealTime/example_config/one_minute", UnitRealTime)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    const std::pair<const char*, BlockKind> kinds[] = {
        {"UnitBlock/no_frame", BlockKind::NoFrame},
        {"UnitBlock/ordinary_frame", BlockKind::OrdinaryFrame},
        {"UnitBlock/decision_frame", BlockKind::DecisionFrame},
    };
    for (const auto& [name, kind] : kinds) {
        benchmark::RegisterBenchmark(name, UnitBlock, kind)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(2000)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    register_all();
    return pulsor::bench::run_benchmarks_with_unit_output_silenced(argc, argv);
}
