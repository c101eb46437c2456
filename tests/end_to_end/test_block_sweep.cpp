// SPDX-License-Identifier: MIT
// Every host block length from 1 to 4096 samples at the four common sample
// rates, with the default settings: a frame of 1024 samples and a hop of 128,
// which the unit adapts when the block is longer than either. Each run lasts
// long enough for decisions and beats. Under ASan and UBSan this is the sweep
// that shows no block length reads or writes outside a buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/signals.h"
#include "tracker_run.h"

namespace pulsor::test {
namespace {

constexpr int kMaxBlock = 4096;
constexpr double kMinLength_s = 1.5;
constexpr long kMinBlocks = 30;

class BlockSweep : public ::testing::TestWithParam<double> {};

TEST_P(BlockSweep, EveryBlockLengthRunsCleanly)
{
    const double rate = GetParam();
    const uint32_t seed = test_seed();
    SCOPED_TRACE("seed=" + std::to_string(seed));
    const long longest = std::max(static_cast<long>(kMinLength_s * rate), kMinBlocks * kMaxBlock);
    const std::vector<float> music = music_like(rate, 120.0, static_cast<double>(longest) / rate + 0.1, seed);

    long runs_with_beats = 0;
    for (int block = 1; block <= kMaxBlock; ++block) {
        TrackerRun run(rate, block, host::PulsorSettings{});
        ASSERT_TRUE(run.ok()) << "block " << block << ": " << run.error();
        const long length = std::max(static_cast<long>(kMinLength_s * rate), kMinBlocks * block);
        const std::vector<float> signal(music.begin(), music.begin() + length);
        const RunResult result = run.run(signal);
        ASSERT_EQ(result.other_nonzero, 0) << "block " << block;
        ASSERT_TRUE(result.console_well_formed) << "block " << block << ": " << result.first_bad_line;
        for (size_t i = 0; i < result.pulse_samples.size(); ++i) {
            ASSERT_EQ(result.pulse_samples[i] % block, block - 1) << "block " << block;
        }
        runs_with_beats += result.beats.empty() ? 0 : 1;
    }
    // Most configurations reach a beat within the run; the longest blocks
    // decide rarely and may not.
    EXPECT_GT(runs_with_beats, kMaxBlock / 2);
}

INSTANTIATE_TEST_SUITE_P(Rates, BlockSweep, ::testing::Values(22050.0, 44100.0, 48000.0, 96000.0),
                         [](const ::testing::TestParamInfo<double>& row) {
                             return std::to_string(static_cast<int>(row.param)) + "_Hz";
                         });

}  // namespace
}  // namespace pulsor::test
