// SPDX-License-Identifier: MIT
// The sanitizer sweep: the built bundle, driven through the host layer over a
// grid of worlds, settings and signals that covers the unusual corners. Run
// under AddressSanitizer and UndefinedBehaviorSanitizer, it shows that none of
// them reads or writes outside a buffer or hits undefined behaviour; in every
// build it checks the pulse format (each output sample 0.0 or 1.0, a 1.0 only
// as the last sample of a block) and that teardown returns every real-time
// block.
//
// Grid: every block length is crossed with every sample rate and every
// signal; window type, frame/hop request, control values, resonator bank,
// tempo-curve buffer and denormal flushing are assigned so that every pair of
// values of any two of the nine dimensions meets in at least one case. Each
// case runs only as long as it needs to cross several tempo decisions and one
// period of its slowest resonator.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "host/host.h"
#include "host/pulsor_settings.h"
#include "plugins/Pulsor/Pulsor.h"
#include "support/signals.h"
#include "support/stdout_capture.h"

namespace pulsor::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const int kBlocks[] = {1,   2,   3,   7,   16,   63,   64,   100, 128,
                       255, 256, 257, 512, 1000, 1024, 4096, 8192};
const double kRates_hz[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000, 384000};
const float kWindows[] = {0, 1, 2, 3, 4, 5, 6, 9};

struct Corner {
    const char* name;
    float frame;
    float hop;
};
const Corner kCorners[] = {
    {"frame0_hop0", 0, 0},
    {"negative_frame_and_hop", -1024, -128},
    {"frame1_hop1", 1, 1},
    {"frame63_hop63", 63, 63},
    {"frame64_hop64", 64, 64},
    {"frame100_hop77", 100, 77},
    {"frame1000_hop333", 1000, 333},
    {"frame3000_hop1500", 3000, 1500},
    {"frame10000_hop9000", 10000, 9000},
    {"frame8192_hop2048", 8192, 2048},
    {"frame4096_hop1281", 4096, 1281},
    {"frame1024_hop128", 1024, 128},
    {"frame512_hop3e9", 512, 3e9f},
    {"frame_nan_hop_inf", kNaN, kInf},
};

enum class Signal { kSilence, kClicks, kNoise, kSquare, kDenormal, kNaNBursts };
const Signal kSignals[] = {Signal::kSilence, Signal::kClicks,   Signal::kNoise,
                           Signal::kSquare,  Signal::kDenormal, Signal::kNaNBursts};
const char* const kSignalNames[] = {"silence", "clicks",   "noise",
                                    "square",  "denormal", "nan_inf_bursts"};

struct Controls {
    const char* name;
    float threshold, phase_lock, tempo_lock, tempo_window;
};
const Controls kControls[] = {
    {"threshold0", 0, 0.8f, 1, 5},        {"defaults", 1, 0.8f, 1, 5},
    {"follow_tempo", 0, 0.8f, 0.5f, 3},   {"no_phase_scan", 0, 0, 0.3f, 0},
    {"huge_scan", -kInf, 1e9f, -1, 1e9f}, {"nan_controls", kNaN, kNaN, kNaN, kNaN},
};

struct Bank {
    const char* name;
    float min_bpm, max_bpm, resonators, bands, half_life_ms;
};
const Bank kBanks[] = {
    {"default_bank", 60, 240, 100, 3, 3000},     {"widest_bank", 20, 300, 300, 25, 20000},
    {"single_tempo", 120, 120, 3, 1, 1000},      {"eight_bands", 100, 200, 40, 8, 1500},
    {"clamped_and_swapped", 500, -10, 1, 40, 0},
};

struct Buffer {
    const char* name;
    int frames;
    float bufnum;
};
const Buffer kBuffers[] = {
    {"curve512", 512, 0},
    {"curve5_bufnum_past_end", 5, 7},
    {"no_storage_bufnum_negative", 0, -1},
};

const bool kFlush[] = {true, false};

// The dimensions, in this order, and how many values each has.
enum Dim { kBlock, kRate, kSignal, kWindow, kCorner, kControl, kBank, kBuffer, kFlushDim, kDims };
constexpr std::array<int, kDims> kSizes = {
    static_cast<int>(std::size(kBlocks)),  static_cast<int>(std::size(kRates_hz)),
    static_cast<int>(std::size(kSignals)), static_cast<int>(std::size(kWindows)),
    static_cast<int>(std::size(kCorners)), static_cast<int>(std::size(kControls)),
    static_cast<int>(std::size(kBanks)),   static_cast<int>(std::size(kBuffers)),
    static_cast<int>(std::size(kFlush))};

using Row = std::array<int, kDims>;

// Pairs of (dimension, value) already met, and how often each value is used.
class PairCover {
public:
    bool covered(int d1, int v1, int d2, int v2) const
    {
        return pairs_.count(key(d1, v1, d2, v2)) != 0;
    }
    void add(const Row& row)
    {
        for (int a = 0; a < kDims; ++a) {
            ++uses_[{a, row[a]}];
            for (int b = a + 1; b < kDims; ++b) pairs_.insert(key(a, row[a], b, row[b]));
        }
    }
    int uses(int d, int v) const
    {
        const auto it = uses_.find({d, v});
        return it == uses_.end() ? 0 : it->second;
    }

    // Fills the dimensions of `row` marked -1, one after the other, each with
    // the value that meets the most new pairs with those already set (the
    // least used value on a tie).
    void complete(Row& row) const
    {
        for (int d = 0; d < kDims; ++d) {
            if (row[d] >= 0) continue;
            int best = 0, best_new = -1, best_uses = 0;
            for (int v = 0; v < kSizes[d]; ++v) {
                int fresh = 0;
                for (int e = 0; e < kDims; ++e) {
                    if (e != d && row[e] >= 0 && !covered(d, v, e, row[e])) ++fresh;
                }
                if (fresh > best_new || (fresh == best_new && uses(d, v) < best_uses)) {
                    best = v;
                    best_new = fresh;
                    best_uses = uses(d, v);
                }
            }
            row[d] = best;
        }
    }

private:
    static std::tuple<int, int, int, int> key(int d1, int v1, int d2, int v2)
    {
        return d1 < d2 ? std::make_tuple(d1, v1, d2, v2) : std::make_tuple(d2, v2, d1, v1);
    }
    std::set<std::tuple<int, int, int, int>> pairs_;
    std::map<std::pair<int, int>, int> uses_;
};

// Block length x sample rate x signal in full, the other dimensions filled
// greedily, then one more row for every pair still missing.
std::vector<Row> build_grid()
{
    std::vector<Row> rows;
    PairCover cover;
    for (int b = 0; b < kSizes[kBlock]; ++b) {
        for (int r = 0; r < kSizes[kRate]; ++r) {
            for (int s = 0; s < kSizes[kSignal]; ++s) {
                Row row;
                row.fill(-1);
                row[kBlock] = b;
                row[kRate] = r;
                row[kSignal] = s;
                cover.complete(row);
                cover.add(row);
                rows.push_back(row);
            }
        }
    }
    for (int d1 = 0; d1 < kDims; ++d1) {
        for (int d2 = d1 + 1; d2 < kDims; ++d2) {
            for (int v1 = 0; v1 < kSizes[d1]; ++v1) {
                for (int v2 = 0; v2 < kSizes[d2]; ++v2) {
                    if (cover.covered(d1, v1, d2, v2)) continue;
                    Row row;
                    row.fill(-1);
                    row[d1] = v1;
                    row[d2] = v2;
                    cover.complete(row);
                    cover.add(row);
                    rows.push_back(row);
                }
            }
        }
    }
    return rows;
}

const std::vector<Row>& grid()
{
    static const std::vector<Row> rows = build_grid();
    return rows;
}

std::string row_name(const Row& row)
{
    return "block " + std::to_string(kBlocks[row[kBlock]]) + ", " +
           std::to_string(static_cast<int>(kRates_hz[row[kRate]])) + " Hz, " +
           kSignalNames[row[kSignal]] + ", window " +
           std::to_string(static_cast<int>(kWindows[row[kWindow]])) + ", " +
           kCorners[row[kCorner]].name + ", " + kControls[row[kControl]].name + ", " +
           kBanks[row[kBank]].name + ", " + kBuffers[row[kBuffer]].name +
           (kFlush[row[kFlushDim]] ? ", flush" : ", no flush");
}

// The settings of a row. A bank whose delay lines would pass about a million
// doubles at the frame rate this world may reach (short hops at high rates)
// is thinned: fewer resonators, then fewer bands, then a higher slowest tempo.
host::PulsorSettings settings_for(const Row& row)
{
    const Controls& c = kControls[row[kControl]];
    const Bank& bank = kBanks[row[kBank]];
    const Corner& corner = kCorners[row[kCorner]];
    host::PulsorSettings s;
    s.threshold = c.threshold;
    s.phase_lock = c.phase_lock;
    s.tempo_lock = c.tempo_lock;
    s.tempo_window = c.tempo_window;
    s.min_bpm = bank.min_bpm;
    s.max_bpm = bank.max_bpm;
    s.resonators = bank.resonators;
    s.bands = bank.bands;
    s.half_life_ms = bank.half_life_ms;
    s.frame = corner.frame;
    s.hop = corner.hop;
    s.window = kWindows[row[kWindow]];
    s.bufnum = kBuffers[row[kBuffer]].bufnum;

    // The hop is at least the block length. A request that is not a number
    // in 1 .. 2^31 - 1 (those become negative settings) may give exactly that.
    const double block = kBlocks[row[kBlock]];
    const bool plain_hop =
        std::isfinite(corner.hop) && corner.hop >= 1.0f && corner.hop < 2147483648.0f;
    const double shortest_hop =
        std::max(block, plain_hop ? std::min<double>(corner.hop, 128.0) : 1.0);
    const double frames_per_minute = kRates_hz[row[kRate]] / shortest_hop * 60.0;
    auto doubles = [&] {
        const double slowest =
            std::clamp(static_cast<double>(std::min(s.min_bpm, s.max_bpm)), 20.0, 300.0);
        return std::clamp(static_cast<double>(s.resonators), 3.0, 300.0) *
               std::clamp(static_cast<double>(s.bands), 1.0, 25.0) * frames_per_minute / slowest;
    };
    constexpr double kMaxBankDoubles = 1e6;
    while (doubles() > kMaxBankDoubles && s.resonators > 3)
        s.resonators = std::max(3.0f, s.resonators / 2);
    while (doubles() > kMaxBankDoubles && s.bands > 1) s.bands = std::max(1.0f, s.bands / 2);
    while (doubles() > kMaxBankDoubles && s.min_bpm < 300 && s.max_bpm < 300) {
        s.min_bpm = std::min(300.0f, s.min_bpm * 2);
        s.max_bpm = std::max(s.max_bpm, s.min_bpm);
    }
    return s;
}

// Frames the run needs: four decision periods, and at least one period of
// the slowest resonator after the first decision, so that a beat can fall
// due; the second part is capped at two seconds and at 5000 frames.
long frames_needed(const Pulsor& record, double rate_hz)
{
    const long period = std::max(record.frameRate, 1);
    long frames = 4 * period + 1;
    if (record.comb != nullptr && record.numReson > 0) {
        const long slowest = record.comb[0][0].delay;
        const long cap =
            std::min(5000L, static_cast<long>(2.0 * rate_hz / std::max(record.x_hop, 1)));
        frames = std::max(frames, std::min(slowest, cap) + 2 * period + 1);
    }
    return frames;
}

std::vector<float> make_signal(Signal kind, long length, double rate_hz, uint32_t seed)
{
    std::vector<float> out(static_cast<size_t>(length), 0.0f);
    Noise noise(seed);
    const long beat = std::max(1L, std::lround(rate_hz * 60.0 / 150.0));  // 150 BPM
    const long half_period = std::max(1L, std::lround(rate_hz / 110.0 / 2.0));
    switch (kind) {
        case Signal::kSilence: break;
        case Signal::kClicks:
        case Signal::kNaNBursts:
            for (long i = 0; i < length; i += beat) {
                out[i] = 1.0f;
                if (i + 1 < length) out[i + 1] = -1.0f;
            }
            if (kind == Signal::kNaNBursts) {
                const float bursts[] = {kNaN, kInf, -kInf};
                for (int k = 0; k < 3; ++k) {
                    const long start = length * (k + 1) / 4;
                    for (long i = start; i < std::min(length, start + 100); ++i) out[i] = bursts[k];
                }
            }
            break;
        case Signal::kNoise:
            for (float& v : out) v = noise.next_uniform();
            break;
        case Signal::kSquare:
            for (long i = 0; i < length; ++i) out[i] = (i / half_period) % 2 == 0 ? 1.0f : -1.0f;
            break;
        case Signal::kDenormal:
            // Subnormal floats: below 1.18e-38 in magnitude.
            for (float& v : out) v = noise.next_uniform() * 1e-39f;
            break;
    }
    return out;
}

// Runs the blocks a row needs; returns the first broken output, or "".
std::string run_blocks(host::Instance& instance, const Row& row, double rate, uint32_t seed)
{
    const int block = kBlocks[row[kBlock]];
    const Pulsor& record = *static_cast<const Pulsor*>(instance.unit());
    const long samples =
        record.BufSize + static_cast<long>(record.x_hop) * frames_needed(record, rate);
    const long blocks = samples / block + 2;
    const std::vector<float> audio =
        make_signal(kSignals[row[kSignal]], blocks * block, rate, seed);
    for (long b = 0; b < blocks; ++b) {
        const float* out = instance.run_block(audio.data() + b * block);
        for (int i = 0; i < block; ++i) {
            const bool pulse_allowed = i == block - 1;
            if (out[i] != 0.0f && !(pulse_allowed && out[i] == 1.0f)) {
                return "block " + std::to_string(b) + ", sample " + std::to_string(i) + " is " +
                       std::to_string(out[i]);
            }
        }
    }
    return "";
}

// Runs one row; reports failures through gtest.
void run_row(const Row& row, uint32_t seed)
{
    SCOPED_TRACE(row_name(row));
    const int block = kBlocks[row[kBlock]];
    const double rate = kRates_hz[row[kRate]];
    const host::PulsorSettings settings = settings_for(row);

    host::WorldConfig config{rate, block};
    config.flush_denormals = kFlush[row[kFlushDim]];
    host::Host host(config);
    std::string error;
    ASSERT_TRUE(host.load_bundle(PULSOR_BUILD_BUNDLE_PATH, error)) << error;
    host.add_sound_buffer(kBuffers[row[kBuffer]].frames);

    // The report and the beat lines are discarded; gtest writes its own
    // messages to stdout too, so nothing is asserted while they are captured.
    std::unique_ptr<host::Instance> instance;
    std::string problem;
    {
        StdoutCapture console;
        instance = host.create("Pulsor", settings.to_inputs(), error);
        if (instance) problem = run_blocks(*instance, row, rate, seed);
    }
    ASSERT_TRUE(instance) << error;
    ASSERT_EQ(problem, "");
    const Pulsor& record = *static_cast<const Pulsor*>(instance->unit());

    // The run crossed tempo decisions: a curve of three or more resonators,
    // normalised onto 0..1, holds a 1 after a decision on noise. (Two points
    // lie on their own fitted line: all residues are 0. The shortest runs
    // hold a single click, which leaves every resonator alike.)
    const SndBuf& curve = host.sound_buffer(0);
    const Signal kind = kSignals[row[kSignal]];
    if (kind == Signal::kNoise && curve.samples >= record.numReson && record.numReson >= 3) {
        EXPECT_TRUE(std::any_of(curve.data, curve.data + record.numReson, [](float v) {
            return v != 0.0f;
        })) << "no tempo decision was published";
    }

    instance.reset();
    EXPECT_EQ(host.allocator().live_blocks(), 0u);
    EXPECT_TRUE(host.allocator().errors().empty());
}

class SanitizerGrid : public ::testing::TestWithParam<int> {};

// One test per block length, each running every row of that length.
TEST_P(SanitizerGrid, EveryCaseRunsCleanly)
{
    const int block_index = GetParam();
    const uint32_t seed = test_seed();
    SCOPED_TRACE("seed=" + std::to_string(seed));
    int cases = 0;
    for (const Row& row : grid()) {
        if (row[kBlock] != block_index) continue;
        ++cases;
        run_row(row, seed);
        if (::testing::Test::HasFatalFailure()) return;
    }
    std::printf("block %d: %d of %zu grid cases\n", kBlocks[block_index], cases, grid().size());
}

INSTANTIATE_TEST_SUITE_P(Blocks, SanitizerGrid,
                         ::testing::Range(0, static_cast<int>(std::size(kBlocks))),
                         [](const ::testing::TestParamInfo<int>& row) {
                             return "block" + std::to_string(kBlocks[row.param]);
                         });

}  // namespace
}  // namespace pulsor::test
