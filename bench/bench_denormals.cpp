// SPDX-License-Identifier: MIT
// The cost of a block during a long silence after loud music, against the
// cost of a block of music, with the host's denormal flushing off and on.
//
// In silence every onset value is 0, so each resonator's delay line only
// decays, by a factor alpha per trip: after about 1020 half-lives a value of
// order 10 has fallen below the smallest normal double (2.2e-308). It then
// stays subnormal for another 52 half-lives before it rounds to 0, and every
// multiply on it, in the update of every frame and in the energy of every
// decision frame, takes a slow microcode path on x86. A real-time host sets
// flush-to-zero and denormals-are-zero on its audio thread; the host layer
// does so while a unit's block runs (WorldConfig::flush_denormals), and the
// subnormals then never appear.
//
// Each case prepares its instance once: 30 s of the benchmarks' music at full
// scale, then silence until a quarter of the delay-line values are subnormal
// (with flushing on, the same length of silence). The half-life is the
// shortest the unit takes, 1000 ms, so that point comes after about 17 min of
// silence instead of 51 min at the default; the slowdown per operation is the
// same. A case then times blocks from there on: two seconds of silence per
// repetition, or two seconds of the music for the baseline. The summary
// after the table gives the silence/music ratio of the median CPU time per
// block for each mode (CPU time, since the machine may be shared).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pulsor_settings.h"
#include "music.h"
#include "plugins/Pulsor/Pulsor.h"
#include "quiet_console.h"

namespace {

using pulsor::host::Host;
using pulsor::host::Instance;

constexpr double kRate_hz = 44100.0;
constexpr int kBlock = 64;
constexpr double kMusic_s = 30.0;
constexpr long kTimedBlocks = static_cast<long>(2.0 * kRate_hz / kBlock);
constexpr long kCheckEveryBlocks = static_cast<long>(kRate_hz / kBlock);  // once a second
constexpr double kMaxSilence_s = 3600.0;

// The share of delay-line values that are subnormal.
double subnormal_share(const Pulsor& x)
{
    long subnormal = 0, total = 0;
    for (int b = 0; b < x.numBarkBands; ++b) {
        for (int r = 0; r < x.numReson; ++r) {
            const CombFilter& c = x.comb[b][r];
            for (int i = 0; i < c.delay; ++i) {
                subnormal += std::fpclassify(c.output[i]) == FP_SUBNORMAL;
            }
            total += c.delay;
        }
    }
    return total == 0 ? 0.0 : static_cast<double>(subnormal) / static_cast<double>(total);
}

// One prepared instance per (flush, kind), kept across repetitions so that
// each repetition continues where the last one stopped.
struct Scenario {
    std::unique_ptr<Host> host;
    std::unique_ptr<Instance> instance;
    long music_pos = 0;
    double silence_s = 0.0;  // silence run before timing started
};

const std::vector<float>& music()
{
    static const std::vector<float> audio = [] {
        std::vector<float> a = pulsor::bench::render_music(kMusic_s, kRate_hz);
        float peak = 0.0f;
        for (float v : a) peak = std::fmax(peak, std::fabs(v));
        for (float& v : a) v /= peak;  // full scale
        return a;
    }();
    return audio;
}

// The silence that brings a quarter of the delay-line values below the
// normal range, found once with flushing off.
double silence_to_subnormal_s();

Scenario prepare(bool flush, bool silence)
{
    Scenario s;
    pulsor::host::WorldConfig config{kRate_hz, kBlock};
    config.flush_denormals = flush;
    s.host = std::make_unique<Host>(config);
    s.host->register_units(&load);
    pulsor::host::PulsorSettings settings;
    settings.half_life_ms = 1000.0f;
    std::string error;
    s.instance = s.host->create("Pulsor", settings.to_inputs(), error);
    if (!s.instance) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    const std::vector<float>& m = music();
    const long music_blocks = static_cast<long>(m.size()) / kBlock;
    for (long b = 0; b < music_blocks; ++b) s.instance->run_block(m.data() + b * kBlock);
    if (!silence) return s;

    const long target_blocks =
        flush ? static_cast<long>(silence_to_subnormal_s() * kRate_hz / kBlock) : -1;
    const Pulsor& record = *static_cast<const Pulsor*>(s.instance->unit());
    const long max_blocks = static_cast<long>(kMaxSilence_s * kRate_hz / kBlock);
    long b = 0;
    for (; b < max_blocks; ++b) {
        if (target_blocks >= 0 ? b >= target_blocks
                               : b % kCheckEveryBlocks == 0 && subnormal_share(record) >= 0.25) {
            break;
        }
        s.instance->run_block(nullptr);
    }
    s.silence_s = static_cast<double>(b) * kBlock / kRate_hz;
    return s;
}

Scenario& scenario(bool flush, bool silence)
{
    static std::map<std::pair<bool, bool>, Scenario> scenarios;
    const std::pair<bool, bool> key{flush, silence};
    if (scenarios.count(key) == 0) {
        Scenario prepared = prepare(flush, silence);
        scenarios.emplace(key, std::move(prepared));
    }
    return scenarios.at(key);
}

double silence_to_subnormal_s()
{
    return scenario(false, true).silence_s;
}

void BM_Block(benchmark::State& state)
{
    const bool flush = state.range(0) != 0;
    const bool silence = state.range(1) != 0;
    Scenario& s = scenario(flush, silence);
    const std::vector<float>& m = music();
    const long music_blocks = static_cast<long>(m.size()) / kBlock;
    const Pulsor& record = *static_cast<const Pulsor*>(s.instance->unit());
    for (auto _ : state) {
        const float* audio = silence ? nullptr : m.data() + (s.music_pos++ % music_blocks) * kBlock;
        benchmark::DoNotOptimize(s.instance->run_block(audio));
    }
    state.SetItemsProcessed(state.iterations() * kBlock);  // samples per second
    if (silence) {
        state.counters["silence_before_s"] = s.silence_s;
        state.counters["subnormal_share"] = subnormal_share(record);
    }
}

BENCHMARK(BM_Block)
    ->ArgNames({"flush", "silence"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(kTimedBlocks)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// Keeps the medians, then prints the silence/music ratio for each mode.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.aggregate_name == "median") medians_[run.run_name.str()] = run.GetAdjustedCPUTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        for (const char* mode : {"0", "1"}) {
            const double music = median_of(std::string("flush:") + mode + "/silence:0/");
            const double silence = median_of(std::string("flush:") + mode + "/silence:1/");
            if (music <= 0.0 || silence <= 0.0) continue;
            out << "silence/music block cost, flush " << (mode[0] == '1' ? "on: " : "off: ")
                << silence / music << "\n";
        }
    }

private:
    // The median of the run whose name holds `args`, or 0.
    double median_of(const std::string& args) const
    {
        for (const auto& [name, cpu_time] : medians_) {
            if (name.find(args) != std::string::npos) return cpu_time;
        }
        return 0.0;
    }

    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    return pulsor::bench::run_benchmarks_with_unit_output_silenced(argc, argv, &reporter);
}
