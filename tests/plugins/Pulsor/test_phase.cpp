// SPDX-License-Identifier: MIT
// Phase search and beat events: which ring position sets the countdown, when
// the search runs, how a beat event is reported, and the countdown at the
// ends of the int range.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "plugins/Pulsor/Pulsor.h"
#include "case_name.h"
#include "stage_record.h"
#include "support/stdout_capture.h"

namespace {

using pulsor::test::StageRecord;
using pulsor::test::StdoutCapture;

constexpr int kDelay = 8;
constexpr int kRingStart = 3;  // the write position the scan starts from

// Puts `value` at scan position `position` of the chosen resonator's ring in
// every band (scan position 0 is the ring slot at curInd).
void put(StageRecord& rec, int bands, int position, double value)
{
    for (int b = 0; b < bands; ++b) {
        rec.comb(b, 0).output[(kRingStart + position) % kDelay] = value;
    }
}

StageRecord make_bank(int bands)
{
    StageRecord rec(bands, {kDelay});
    for (int b = 0; b < bands; ++b) {
        rec.comb(b, 0).curInd = kRingStart;
    }
    return rec;
}

struct SearchCase {
    const char* name;
    double phaselock;
    int countdown_before;
    std::vector<int> peak_positions;  // each gets value 1.0; the rest stay 0
    double background;                // value of every other position
    int expected_countdown;           // after the search, before the frame's decrement
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const SearchCase kSearchCases[] = {
    {"peak_at_position_1", 1.0, -10, {1}, 0.0, 1},
    {"peak_at_position_0", 1.0, -10, {0}, 0.0, 0},
    {"peak_at_the_last_position", 1.0, -10, {7}, 0.0, 7},
    {"equal_peaks_first_wins", 1.0, -10, {2, 5}, 0.0, 2},
    {"silent_rings_keep_the_countdown", 1.0, 4, {}, 0.0, 4},
    // 0.5 * 8 scans positions 0..3; a peak at 6 is not seen, so the first of
    // the equal background values wins.
    {"peak_beyond_the_span_is_not_seen", 0.5, -10, {6}, 0.25, 0},
    {"countdown_equal_to_the_span_skips_the_search", 0.5, 4, {1}, 0.0, 4},
    {"countdown_below_the_span_searches", 0.5, 3, {1}, 0.0, 1},
    {"phaselock_0_never_searches", 0.0, -10, {1}, 0.0, -10},
    {"negative_phaselock_never_searches", -2.0, -10, {1}, 0.0, -10},
    {"nan_phaselock_never_searches", kNaN, INT_MIN + 5, {1}, 0.0, INT_MIN + 5},
    {"phaselock_above_1_wraps_without_changing_the_result", 2.5, -10, {6}, 0.0, 6},
    {"huge_phaselock_gives_the_same_result", 1e9, -10, {6}, 0.0, 6},
    {"phaselock_beyond_the_int_range_gives_the_same_result", 1e300, -10, {6}, 0.0, 6},
};

class PhaseSearchCases : public ::testing::TestWithParam<SearchCase> {};

TEST_P(PhaseSearchCases, SetsTheCountdownToTheFirstHighestPosition)
{
    const SearchCase& c = GetParam();
    StageRecord rec = make_bank(3);
    for (int p = 0; p < kDelay; ++p) {
        put(rec, 3, p, c.background);
    }
    for (int p : c.peak_positions) {
        put(rec, 3, p, 1.0);
    }
    Pulsor* x = rec.get();
    x->phaselock = c.phaselock;
    x->indexPhase = c.countdown_before;
    pulsor_phase(x);
    EXPECT_EQ(x->indexPhase, c.expected_countdown);
}

INSTANTIATE_TEST_SUITE_P(Positions, PhaseSearchCases, ::testing::ValuesIn(kSearchCases),
                         pulsor::test::CaseName());

// The band sum is rounded to single precision after every addition. Position
// 0 holds 1, 0, 0 in the three bands; position 1 holds 1, 2^-24, 2^-24. Added
// one at a time in single precision, each 2^-24 (half a unit in the last
// place of 1) rounds away and both positions tie, so position 0 wins. A sum
// kept in double, or rounded only at the end, would make position 1 larger.
TEST(PhaseSearch, RoundsTheBandSumToSinglePrecisionAfterEveryAddition)
{
    StageRecord rec = make_bank(3);
    Pulsor* x = rec.get();
    x->phaselock = 1.0;
    x->indexPhase = -1;
    const double half_ulp = std::ldexp(1.0, -24);
    put(rec, 3, 0, 0.0);
    rec.comb(0, 0).output[(kRingStart + 0) % kDelay] = 1.0;
    rec.comb(0, 0).output[(kRingStart + 1) % kDelay] = 1.0;
    rec.comb(1, 0).output[(kRingStart + 1) % kDelay] = half_ulp;
    rec.comb(2, 0).output[(kRingStart + 1) % kDelay] = half_ulp;
    pulsor_phase(x);
    EXPECT_EQ(x->indexPhase, 0);
}

// Position 1: the countdown reaches 0 on the decision frame itself. Position
// 0: it falls to -1 and no beat follows until another search.
TEST(PhaseSearch, Position1BeatsOnTheDecisionFrameAndPosition0Never)
{
    for (int position : {0, 1}) {
        SCOPED_TRACE("position " + std::to_string(position));
        StageRecord rec = make_bank(1);
        put(rec, 1, position, 1.0);
        Pulsor* x = rec.get();
        x->indexPhase = -10;
        x->strength = 2.0;
        StdoutCapture capture;
        pulsor_phase(x);
        pulsor_beat(x);
        for (int frame = 0; frame < 3 * kDelay; ++frame) {
            pulsor_beat(x);
        }
        const std::string console = capture.text();
        if (position == 1) {
            EXPECT_EQ(console.find("beat! 1 "), 0u);
            EXPECT_EQ(x->makebeat, 1);
        } else {
            EXPECT_EQ(console, "");
            EXPECT_EQ(x->makebeat, 0);
            EXPECT_LT(x->indexPhase, 0);
        }
    }
}

struct BeatCase {
    const char* name;
    int countdown_before;
    double strength;
    double thresh;
    int expected_countdown;
    int expected_makebeat;
    const char* expected_console;
};

const BeatCase kBeatCases[] = {
    {"strength_above_threshold_requests_a_pulse", 1, 12.5, 1.0, kDelay, 1,
     "beat! 1 12.500000 1.000000\n"
     "absTempoIndex 0 TempoInd1  0 TempoInd2 0 Tempo 60.000000\n"},
    {"strength_equal_to_threshold_gives_no_pulse", 1, 1.0, 1.0, kDelay, 0,
     "beat! 0 1.000000 1.000000\n"
     "absTempoIndex 0 TempoInd1  0 TempoInd2 0 Tempo 60.000000\n"},
    {"silence_strength_is_reported_as_zero", 1, 4.999999980020986e-12, 1.0, kDelay, 0,
     "beat! 0 0.000000 1.000000\n"
     "absTempoIndex 0 TempoInd1  0 TempoInd2 0 Tempo 60.000000\n"},
    {"a_running_countdown_only_counts_down", 5, 12.5, 1.0, 4, 0, ""},
    {"a_countdown_at_0_falls_below_without_an_event", 0, 12.5, 1.0, -1, 0, ""},
    {"the_countdown_stops_at_the_bottom_of_the_int_range", INT_MIN, 12.5, 1.0, INT_MIN, 0, ""},
    {"the_countdown_reaches_the_bottom_of_the_int_range", INT_MIN + 1, 12.5, 1.0, INT_MIN, 0, ""},
};

class BeatEventCases : public ::testing::TestWithParam<BeatCase> {};

TEST_P(BeatEventCases, CountsDownReportsAndReloads)
{
    const BeatCase& c = GetParam();
    StageRecord rec = make_bank(2);
    Pulsor* x = rec.get();
    x->indexPhase = c.countdown_before;
    x->strength = c.strength;
    x->thresh = c.thresh;
    x->frameCpt = 4;
    StdoutCapture capture;
    pulsor_beat(x);
    EXPECT_EQ(capture.text(), c.expected_console);
    EXPECT_EQ(x->indexPhase, c.expected_countdown);
    EXPECT_EQ(x->makebeat, c.expected_makebeat);
    EXPECT_EQ(x->frameCpt, 5);
}

INSTANTIATE_TEST_SUITE_P(Countdown, BeatEventCases, ::testing::ValuesIn(kBeatCases),
                         pulsor::test::CaseName());

TEST(BeatEvent, ReportsTheChosenResonatorAndTheWindow)
{
    StageRecord rec(1, {30, 20, 10, 5});
    Pulsor* x = rec.get();
    rec.comb(0, 2).tempo = 123.456789;
    x->absTempoIndex = 2;
    x->tempoInd1 = 1;
    x->tempoInd2 = 3;
    x->indexPhase = 1;
    x->strength = 3.25;
    x->thresh = 0.5;
    StdoutCapture capture;
    pulsor_beat(x);
    EXPECT_EQ(capture.text(),
              "beat! 1 3.250000 0.500000\n"
              "absTempoIndex 2 TempoInd1  1 TempoInd2 3 Tempo 123.456789\n");
    EXPECT_EQ(x->indexPhase, 10);
}

// A frame counter that can never meet the decision period again (a period of
// 0) stops at the top of the int range instead of overflowing.
TEST(BeatEvent, TheFrameCounterStopsAtTheTopOfTheIntRange)
{
    StageRecord rec = make_bank(1);
    Pulsor* x = rec.get();
    x->frameCpt = INT_MAX;
    x->indexPhase = -5;
    pulsor_beat(x);
    EXPECT_EQ(x->frameCpt, INT_MAX);
}

}  // namespace
