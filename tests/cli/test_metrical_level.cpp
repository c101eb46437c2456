// SPDX-License-Identifier: MIT
// The offline mode's metrical level, on tempograms and paths made by hand:
// the support the curves give a faster level, and jumps of the path from
// one level to another folded back.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "cli/offline/metrical_level.h"

namespace pulsor::test {
namespace {

using cli::offline::Tempogram;

constexpr double kRate = 1000;  // samples per second of the made-up rows
constexpr double kRowS = 0.1;

// 200 tempi evenly spaced in log from 60 to 200 BPM, `rows` empty rows.
Tempogram grid(std::size_t rows) {
    Tempogram g;
    for (int i = 0; i < 200; ++i) g.tempi_bpm.push_back(60 * std::pow(200.0 / 60, i / 199.0));
    for (std::size_t k = 0; k < rows; ++k) {
        g.samples.push_back(
            static_cast<int64_t>(std::lround((static_cast<double>(k) + 1) * kRowS * kRate)));
        g.decisions.push_back(1);
    }
    g.values.assign(rows * g.tempi_bpm.size(), 0.0f);
    return g;
}

// The grid index nearest to `bpm`, by search.
int index_of(const Tempogram& g, double bpm) {
    int best = 0;
    for (int i = 1; i < static_cast<int>(g.tempi_bpm.size()); ++i)
        if (std::abs(std::log(g.tempi_bpm[i] / bpm)) < std::abs(std::log(g.tempi_bpm[best] / bpm)))
            best = i;
    return best;
}

float& at(Tempogram& g, std::size_t row, int i) { return g.values[row * g.tempi_bpm.size() + i]; }

// Level support: 20 rows whose path sits at `path_bpm`, each with the
// path's tempo at 1 and twice it at `first` in the first half of the rows
// and `second` in the other half.
struct SupportCase {
    std::string name;
    double path_bpm;
    float first, second;
    double expected;
};

class LevelSupport : public ::testing::TestWithParam<SupportCase> {};

TEST_P(LevelSupport, IsTheMeanOfTheFasterLevelOverEachRowsPeak) {
    const SupportCase& c = GetParam();
    Tempogram g = grid(20);
    const std::vector<int> path(20, index_of(g, c.path_bpm));
    for (std::size_t k = 0; k < 20; ++k) {
        at(g, k, path[k]) = 1.0f;
        const double faster = 2 * g.tempi_bpm[path[k]];
        if (faster <= 200) at(g, k, index_of(g, faster)) = k < 10 ? c.first : c.second;
    }
    EXPECT_NEAR(cli::offline::level_support(g, path, 2.0), c.expected, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelSupport,
    ::testing::Values(SupportCase{"AThird", 90, 1.0f / 3, 1.0f / 3, 1.0 / 3},
                      SupportCase{"HalfTheRowsStrongHalfSilent", 80, 0.6f, 0.0f, 0.3},
                      // Each row is scaled to its own peak: a faster level twice as strong
                      // as the path's is the row's peak.
                      SupportCase{"StrongerThanThePath", 95, 2.0f, 2.0f, 1.0},
                      SupportCase{"NegativeValuesCountAsNone", 85, -0.5f, 0.5f, 0.25},
                      SupportCase{"OutsideTheGrid", 150, 1.0f, 1.0f, 0.0}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(LevelSupport, EmptyOrSilentTempogramsGiveNone) {
    EXPECT_EQ(cli::offline::level_support(grid(0), {}, 2.0), 0.0);
    Tempogram g = grid(10);
    EXPECT_EQ(cli::offline::level_support(g, std::vector<int>(10, 20), 2.0), 0.0);
}

TEST(BeatStrength, TakesEachBeatsLargestOnsetWithinTwoSteps) {
    std::vector<float> onsets(20, 0.0f);
    onsets[0] = 4;    // two steps before beat 2 (clamped at the start)
    onsets[8] = 2;    // two steps after beat 6
    onsets[9] = 100;  // three steps after it: too far
    onsets[19] = 6;   // the last step, one after beat 18
    EXPECT_DOUBLE_EQ(cli::offline::beat_strength(onsets, {2, 6, 18}), (4.0 + 2.0 + 6.0) / 3);
    EXPECT_DOUBLE_EQ(cli::offline::beat_strength(onsets, {13}), 0.0);
    EXPECT_EQ(cli::offline::beat_strength(onsets, {}), 0.0);
}

// Folding: a path given as a tempo at each time, and the tempo expected
// after folding; rows within a second of `skip_s` (where a made-up path
// glides between levels) are not compared.
struct FoldCase {
    std::string name;
    std::function<double(double)> path_bpm;
    std::function<double(double)> expected_bpm;
    double skip_s = -10;
};

class FoldLevelJumps : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldLevelJumps, KeepsTheLongestStretchsLevel) {
    const FoldCase& c = GetParam();
    const std::size_t rows = 400;  // 40 s
    const Tempogram g = grid(rows);
    std::vector<int> path;
    for (std::size_t k = 0; k < rows; ++k)
        path.push_back(index_of(g, c.path_bpm(static_cast<double>(k) * kRowS)));
    const std::vector<int> folded = cli::offline::fold_level_jumps(g, path, kRate, {});
    ASSERT_EQ(folded.size(), rows);
    const double spacing = std::log2(200.0 / 60) / 199;
    for (std::size_t k = 0; k < rows; ++k) {
        const double t = static_cast<double>(k) * kRowS;
        if (std::abs(t - c.skip_s) < 1) continue;
        EXPECT_LE(std::abs(std::log2(g.tempi_bpm[folded[k]] / c.expected_bpm(t))), 1.01 * spacing)
            << "at " << t << " s: " << g.tempi_bpm[folded[k]] << " BPM";
    }
}

double steady(double) { return 120; }
double change(double t) { return t < 20 ? 100 : 130; }  // a tempo change, not a level's
double ramp(double t) { return 90 + 35 * t / 40; }
double double_then_beat(double t) { return t < 15 ? 180 : 92; }
double beat_then_double(double t) { return t < 25 ? 80 : 160; }
double beat_and_a_half(double t) { return t < 10 ? 96 : 64; }
// The path rides twice a ramp for 15 s, glides down to it in 2 s, then
// follows it.
double glide(double t) {
    const double beat = 85 + 30 * t / 40;
    if (t < 15) return 2 * beat;
    if (t < 17) return beat * std::pow(2.0, 1 - (t - 15) / 2);
    return beat;
}
double beat_of_glide(double t) { return 85 + 30 * t / 40; }
// Folded by 3/2 the last stretch would leave the grid: it stays.
double off_the_grid(double t) { return t < 28 ? 190 : 126 + (t - 28); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FoldLevelJumps,
    ::testing::Values(FoldCase{"Steady", steady, steady}, FoldCase{"TempoChange", change, change},
                      FoldCase{"Ramp", ramp, ramp},
                      FoldCase{"DoubleThenBeat", double_then_beat,
                               [](double s) { return s < 15 ? 90 : 92; }},
                      FoldCase{"BeatThenDouble", beat_then_double, [](double) { return 80; }},
                      FoldCase{"ThreeHalvesThenBeat", beat_and_a_half, [](double) { return 64; }},
                      FoldCase{"GlideDownARamp", glide, beat_of_glide, 16},
                      FoldCase{"FoldLeavingTheGridStays", off_the_grid, off_the_grid}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace pulsor::test
