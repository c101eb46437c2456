// SPDX-License-Identifier: MIT
// The offline mode analyses every file at the rate 44100 * 2^k nearest to
// its own, at most 44.1 kHz: the converter it reads the file through, and
// the beats it finds in the same piece at every rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cli/offline/resampler.h"
#include "cli_harness.h"
#include "support/signals.h"

namespace pulsor::test {
namespace {

struct ConversionCase {
    const char* name;
    int from_hz;
    int to_hz;
};

const ConversionCase kConversions[] = {
    {"down_48k_to_44k1", 48000, 44100},   {"up_8k_to_11k025", 8000, 11025},
    {"up_16k_to_22k05", 16000, 22050},    {"down_32k_to_44k1", 32000, 44100},
    {"down_192k_to_44k1", 192000, 44100},
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

// A sum of two sines inside both bands comes out as the same sines at the
// new rate (computed here from their formula), whatever pieces the input
// arrives in; ceil(n * to / from) samples in all.
TEST_P(Conversion, KeepsTheSignalAndItsTiming) {
    const ConversionCase& c = GetParam();
    auto signal = [](double t) {
        return 0.5 * std::sin(2 * M_PI * 441 * t) + 0.3 * std::sin(2 * M_PI * 2900 * t + 1);
    };
    const int n = c.from_hz;  // one second
    std::vector<float> in(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        in[static_cast<std::size_t>(i)] =
            static_cast<float>(signal(static_cast<double>(i) / c.from_hz));
    const cli::offline::Ratio ratio = cli::offline::resampling_ratio(c.from_hz, c.to_hz);
    ASSERT_GT(ratio.up, 0);

    std::vector<float> whole, pieces;
    cli::offline::Resampler once(ratio.up, ratio.down);
    once.add(in.data(), n, whole);
    once.finish(whole);
    cli::offline::Resampler piecewise(ratio.up, ratio.down);
    for (int at = 0, size = 1; at < n; at += size, size = size * 3 % 1777 + 1)
        piecewise.add(in.data() + at, std::min(size, n - at), pieces);
    piecewise.finish(pieces);

    const auto expected =
        static_cast<std::size_t>((static_cast<int64_t>(n) * c.to_hz + c.from_hz - 1) / c.from_hz);
    ASSERT_EQ(whole.size(), expected);
    EXPECT_EQ(pieces, whole);
    double worst = 0;  // away from the ends, where the filter reads zeros
    for (std::size_t j = expected / 10; j < expected * 9 / 10; ++j)
        worst = std::max(worst, std::abs(whole[j] - signal(static_cast<double>(j) / c.to_hz)));
    EXPECT_LT(worst, 2e-3);
}

INSTANTIATE_TEST_SUITE_P(Ratios, Conversion, ::testing::ValuesIn(kConversions),
                         [](const auto& c) { return std::string(c.param.name); });

// The same piece written at another rate gives the beats it gives at
// 44.1 kHz once the unit has settled: the tempo within 1 % and nearly every
// beat within 10 ms.
class PieceAtRate : public ::testing::TestWithParam<int> {};

std::vector<double> offline_beats(int rate_hz, const std::string& dir) {
    const std::string wav = dir + "/piece_" + std::to_string(rate_hz) + ".wav";
    write_wav_file(wav, music_like(rate_hz, 96.0, 20.0, test_seed()), 1, rate_hz);
    const RunResult r = run_pulsor({"track", "--quiet", wav});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return parse_times(r.out);
}

// The mean spacing of the beats from 5 s on (the unit settles first).
std::vector<double> settled(const std::vector<double>& t) {
    return {std::lower_bound(t.begin(), t.end(), 5.0), t.end()};
}
double mean_spacing(const std::vector<double>& t) {
    return t.size() < 2 ? 0 : (t.back() - t.front()) / static_cast<double>(t.size() - 1);
}

TEST_P(PieceAtRate, GivesTheBeatsOf44100Hz) {
    const std::string dir = fresh_dir("analysis_rate_" + std::to_string(GetParam()));
    const std::vector<double> reference = settled(offline_beats(44100, dir));
    const std::vector<double> beats = settled(offline_beats(GetParam(), dir));
    ASSERT_GE(reference.size(), 20u);
    EXPECT_NEAR(mean_spacing(beats) / mean_spacing(reference), 1.0, 0.01);
    std::size_t close = 0;
    for (double t : reference) {
        const auto it = std::lower_bound(beats.begin(), beats.end(), t - 0.010);
        close += it != beats.end() && *it <= t + 0.010;
    }
    EXPECT_GE(close, reference.size() * 9 / 10) << close << " of " << reference.size();
}

INSTANTIATE_TEST_SUITE_P(Rates, PieceAtRate,
                         ::testing::Values(8000, 16000, 22050, 32000, 48000, 96000, 192000),
                         [](const auto& c) { return std::to_string(c.param) + "Hz"; });

}  // namespace
}  // namespace pulsor::test
