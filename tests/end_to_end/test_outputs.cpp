// SPDX-License-Identifier: MIT
// What the tracker publishes besides its pulses: the tempo curve in the bound
// sound buffer after every decision, and the two console lines of every beat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "support/signals.h"
#include "support/stdout_capture.h"
#include "tracker_run.h"

namespace pulsor::test {
namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 64;
constexpr int kResonators = 100;  // the default settings build 100
constexpr float kUntouched = -1.0f;

// At 64-sample blocks, a 1024-sample frame and a 128-sample hop, frame k
// (from 1) completes in block (1024 + 128 (k - 1)) / 64 - 1, counted from 0.
// Decisions fall on frame 11 and every 10 frames after it: blocks 35, 55, ...
bool is_decision_block(long block) { return block >= 35 && (block - 35) % 20 == 0; }

// The buffer is reset after every block; a decision writes one normalised
// value per resonator, in 0..1 with the largest exactly 1 (or all 0 when the
// window is flat), and nothing past the bank.
TEST(TempoCurve, AppearsInTheBoundBufferAfterEveryDecision)
{
    TrackerRun run(kRate, kBlock, host::PulsorSettings{}, 300);
    ASSERT_TRUE(run.ok()) << run.error();
    float* curve = run.host().world()->mSndBufs[0].data;
    std::fill(curve, curve + 300, kUntouched);
    std::vector<long> written;
    std::vector<int> argmax;
    bool shaped = true;
    std::vector<float> signal = silence(static_cast<long>(2.0 * kRate));
    const std::vector<float> clicks = click_track(kRate, 120.0, 20.0, test_seed());
    signal.insert(signal.end(), clicks.begin(), clicks.end());
    const RunResult result = run.run(signal, [&](long block, const float*) {
        if (curve[0] != kUntouched) {
            written.push_back(block);
            const float* top = std::max_element(curve, curve + kResonators);
            argmax.push_back(static_cast<int>(top - curve));
            const float lowest = *std::min_element(curve, curve + kResonators);
            const bool flat = *top == 0.0f;
            shaped = shaped && lowest == 0.0f && (flat || *top == 1.0f) &&
                     std::all_of(curve + kResonators, curve + 300, [](float v) { return v == kUntouched; });
        }
        std::fill(curve, curve + 300, kUntouched);
    });
    EXPECT_TRUE(shaped);

    const long blocks = static_cast<long>(signal.size()) / kBlock;
    std::vector<long> expected;
    for (long b = 0; b < blocks; ++b) {
        if (is_decision_block(b)) {
            expected.push_back(b);
        }
    }
    EXPECT_EQ(written, expected);

    // While the tempo window spans the whole bank, the tempo every beat line
    // reports is the peak of the curve published last.
    ASSERT_TRUE(result.console_well_formed) << result.first_bad_line;
    ASSERT_FALSE(result.beats.empty());
    std::set<int> peaks(argmax.begin() + static_cast<long>(argmax.size() / 2), argmax.end());
    EXPECT_EQ(peaks.count(result.beats.back().abs_tempo_index), 1u);
    EXPECT_EQ(result.beats.back().tempo_ind1, 0);
    EXPECT_EQ(result.beats.back().tempo_ind2, kResonators - 1);
}

// A buffer shorter than the bank receives as many values as it holds; a
// sanitizer build would report a write past its end.
TEST(TempoCurve, AShortBufferIsFilledButNeverOverrun)
{
    TrackerRun run(kRate, kBlock, host::PulsorSettings{}, 10);
    ASSERT_TRUE(run.ok()) << run.error();
    float* curve = run.host().world()->mSndBufs[0].data;
    std::fill(curve, curve + 10, kUntouched);
    run.run(click_track(kRate, 120.0, 3.0, test_seed()));
    for (int i = 0; i < 10; ++i) {
        EXPECT_GE(curve[i], 0.0f) << "at " << i;
        EXPECT_LE(curve[i], 1.0f) << "at " << i;
    }
}

// Every line the tracker prints while it runs is one of the two beat lines,
// in their exact formats; the values agree with the settings and the output.
TEST(ConsoleLines, MatchTheBeatFormatsAndTheOutput)
{
    host::PulsorSettings settings;
    settings.threshold = 30.0f;
    TrackerRun run(kRate, kBlock, settings);
    ASSERT_TRUE(run.ok()) << run.error();
    const RunResult result = run.run(drum_track(kRate, 120.0, 20.0, test_seed()));
    ASSERT_TRUE(result.console_well_formed) << result.first_bad_line;
    ASSERT_GT(result.beats.size(), 10u);
    long requested = 0;
    for (const BeatLine& beat : result.beats) {
        EXPECT_EQ(beat.thresh, 30.0);
        EXPECT_EQ(beat.makebeat, beat.strength > 30.0 ? 1 : 0);
        EXPECT_LE(beat.tempo_ind1, beat.abs_tempo_index);
        EXPECT_GE(beat.tempo_ind2, beat.abs_tempo_index);
        EXPECT_GE(beat.tempo_bpm, 60.0);
        EXPECT_LT(beat.tempo_bpm, 240.0);
        requested += beat.makebeat;
    }
    // Each requested beat is one pulse, on the last sample of its block.
    EXPECT_EQ(static_cast<long>(result.pulse_samples.size()), requested);
    for (long s : result.pulse_samples) {
        EXPECT_EQ(s % kBlock, kBlock - 1);
    }
}

// One resonator (equal minimum and maximum tempo): the curve stays finite,
// and no decision ever asks for a pulse, whatever the threshold.
TEST(OneResonator, PublishesAFiniteCurveAndNeverPulses)
{
    for (float threshold : {1.0f, 0.0f, -1e6f}) {
        SCOPED_TRACE("threshold " + std::to_string(threshold));
        host::PulsorSettings settings;
        settings.min_bpm = 120.0f;
        settings.max_bpm = 120.0f;
        settings.threshold = threshold;
        TrackerRun run(kRate, kBlock, settings, 4);
        ASSERT_TRUE(run.ok()) << run.error();
        float* curve = run.host().world()->mSndBufs[0].data;
        curve[0] = kUntouched;
        const RunResult result = run.run(click_track(kRate, 120.0, 10.0, test_seed()));
        EXPECT_EQ(curve[0], 0.0f);
        EXPECT_TRUE(result.pulse_samples.empty());
        ASSERT_TRUE(result.console_well_formed) << result.first_bad_line;
        ASSERT_FALSE(result.beats.empty());  // the phase search still runs
        for (const BeatLine& beat : result.beats) {
            EXPECT_EQ(beat.makebeat, 0);
            EXPECT_LT(beat.strength, -1e12);
        }
    }
}

}  // namespace
}  // namespace pulsor::test
