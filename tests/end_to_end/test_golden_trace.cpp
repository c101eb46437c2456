// SPDX-License-Identifier: MIT
// The golden trace: one fixed generated input through the built bundle at the
// example configuration, recorded as one CSV row per frame on which the
// tracker decided a tempo or reached a beat. Any change to the numerics of
// the front end, the resonators, the tempo choice or the phase search shows
// up as a diff of tests/golden/analysis_trace_44100Hz_120bpm_music_8s.csv.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/Pulsor/Pulsor.h"
#include "support/golden.h"
#include "support/signals.h"
#include "tracker_run.h"

namespace pulsor::test {
namespace {

constexpr char kGoldenName[] = "analysis_trace_44100Hz_120bpm_music_8s.csv";
constexpr double kRate = 44100.0;
constexpr int kBlock = 64;
constexpr int kFrame = 1024;
constexpr int kHop = 128;

// The record's own view of the last tick. A decision resets the frame
// counter, which the same tick then counts to 1 (the first frame also ends
// at 1, but is no decision). A beat reloads the countdown with the chosen
// resonator's delay, a value no other step leaves behind.
std::string trace_of_run()
{
    host::PulsorSettings settings;  // the example configuration
    TrackerRun run(kRate, kBlock, settings);
    if (!run.ok()) {
        ADD_FAILURE() << run.error();
        return "";
    }
    const std::vector<float> input = music_like(kRate, 120.0, 8.0, kDefaultSeed);
    const Pulsor* x = static_cast<const Pulsor*>(run.instance().unit());

    std::string trace = "frame,event,tempo_index,strength,countdown,pulse\n";
    long frames_done = 0;
    run.run(input, [&](long block, const float* out) {
        const long samples = (block + 1) * kBlock;
        const long frames = samples < kFrame ? 0 : (samples - kFrame) / kHop + 1;
        if (frames == frames_done) {
            return;
        }
        frames_done = frames;
        const bool decision = frames > 1 && x->frameCpt == 1;
        const bool beat = x->indexPhase == x->comb[0][x->absTempoIndex].delay;
        if (!decision && !beat) {
            return;
        }
        char row[160];
        std::snprintf(row, sizeof row, "%ld,%s,%d,%.17g,%d,%d\n", frames,
                      decision && beat ? "decision+beat" : decision ? "decision" : "beat",
                      x->absTempoIndex, x->strength, x->indexPhase, out[kBlock - 1] == 1.0f ? 1 : 0);
        trace += row;
    });
    return trace;
}

TEST(GoldenTrace, MatchesTheReviewedTrace)
{
    const std::string trace = trace_of_run();
    ASSERT_FALSE(trace.empty());
    const GoldenResult result = check_golden(kGoldenName, trace);
    EXPECT_TRUE(result.matches) << result.message;
}

// The rules the reviewed trace was checked against, asserted on the obtained
// trace itself: decisions every 10 frames from frame 11; every beat reloads
// the countdown with the delay of the chosen index (87 for index 99); a beat
// without a decision comes exactly when the previous countdown runs out;
// a pulse exactly on the beats whose strength exceeds the threshold 1.0.
TEST(GoldenTrace, RowsFollowTheCountdownRules)
{
    std::istringstream lines(trace_of_run());
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    long previous_frame = 0;
    int previous_countdown = 0;
    long decisions = 0;
    long beats = 0;
    long expected_decision = 11;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        long frame = 0;
        char event[32] = {0};
        int index = 0;
        double strength = 0.0;
        int countdown = 0;
        int pulse = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%ld,%31[^,],%d,%lf,%d,%d", &frame, event, &index, &strength,
                              &countdown, &pulse),
                  6);
        const std::string kind = event;
        const bool decision = kind.find("decision") != std::string::npos;
        const bool beat = kind.find("beat") != std::string::npos;
        if (decision) {
            EXPECT_EQ(frame, expected_decision);
            expected_decision += 10;
            ++decisions;
        } else {
            EXPECT_LT(frame, expected_decision);
        }
        if (beat) {
            ++beats;
            if (index == 99) {
                EXPECT_EQ(countdown, 87);
            }
            if (!decision && previous_frame > 0) {
                EXPECT_EQ(previous_countdown, frame - previous_frame);
            }
        }
        EXPECT_EQ(pulse, beat && strength > 1.0 ? 1 : 0);
        previous_frame = frame;
        previous_countdown = countdown;
    }
    EXPECT_EQ(decisions, 274);  // frames 11 ... 2741 of 2749
    EXPECT_GT(beats, 20);
}

// The trace is the same on a second run in the same process: nothing in the
// tracker or the transform's shared tables carries over between instances.
TEST(GoldenTrace, IsTheSameOnEveryRun)
{
    EXPECT_EQ(trace_of_run(), trace_of_run());
}

}  // namespace
}  // namespace pulsor::test
