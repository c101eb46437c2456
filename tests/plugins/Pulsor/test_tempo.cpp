// SPDX-License-Identifier: MIT
// Tempo choice: linReg against an independent least-squares fit, its tie
// rules and replacement strength, the tempo window at the bank's edges, the
// band average, and the bounded publication of the tempo curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "plugins/Pulsor/Pulsor.h"
#include "case_name.h"
#include "stage_record.h"

namespace {

using pulsor::test::StageRecord;

// Residues of the least-squares line, from the centred formula in long
// double: slope = sum((i - mean_i)(v - mean_v)) / sum((i - mean_i)^2).
std::vector<long double> reference_residues(const std::vector<double>& v)
{
    // At least two values are needed: with one, `sxx` is 0 and the slope would be 0 / 0. That is
    // why the single-value window has a test of its own.
    const size_t n = v.size();
    long double mean_i = 0.0L;
    long double mean_v = 0.0L;
    for (size_t i = 0; i < n; ++i) {
        mean_i += static_cast<long double>(i);
        mean_v += v[i];
    }
    mean_i /= static_cast<long double>(n);
    mean_v /= static_cast<long double>(n);
    long double sxy = 0.0L;
    long double sxx = 0.0L;
    for (size_t i = 0; i < n; ++i) {
        sxy += (static_cast<long double>(i) - mean_i) * (v[i] - mean_v);
        sxx += (static_cast<long double>(i) - mean_i) * (static_cast<long double>(i) - mean_i);
    }
    const long double slope = sxy / sxx;
    std::vector<long double> residues(n);
    for (size_t i = 0; i < n; ++i) {
        // Residues are scaled by 100, and the strength is 5 times their spread. For {0, 1, 0, 1,
        // 0} the mean is 0.4 and the slope 0, so the residues are -40, 60, -40, 60, -40, the
        // spread is 100 and the strength 500.
        residues[i] = 100.0L * (v[i] - (mean_v + slope * (static_cast<long double>(i) - mean_i)));
    }
    return residues;
}

struct LinRegCase {
    const char* name;
    std::vector<double> values;
    int expected_index;
    double expected_strength;  // NaN: take 5 * spread from the reference fit
};

// NaN works as a marker because no expected strength is NaN. It has to be tested with isnan, since
// NaN compares unequal even to itself.
constexpr double kFromReference = std::numeric_limits<double>::quiet_NaN();

// The bump puts 1.6 at index 6, between 0.5 and 0.7, while the ramp itself climbs to 1.1 at index
// 11.
std::vector<double> peak_on_ramp()
{
    std::vector<double> v;
    for (int i = 0; i < 12; ++i) {
        v.push_back(0.1 * i + (i == 6 ? 1.0 : 0.0));
    }
    return v;
}

const LinRegCase kLinRegCases[] = {
    // All equal residues: index 0 and 5 times the replacement spread 1e-12
    // (as a single-precision value).
    {"all_zero_window_is_flat", {0.0, 0.0, 0.0, 0.0}, 0, 4.999999980020986e-12},
    {"values_on_a_line_are_flat", {1.0, 2.0, 3.0, 4.0, 5.0}, 0, 4.999999980020986e-12},
    {"two_equal_largest_residues_lower_index_wins", {0.0, 1.0, 0.0, 1.0, 0.0}, 1, kFromReference},
    {"first_value_is_the_minimum", {0.0, 3.0, 2.0, 2.5}, 1, kFromReference},
    {"equal_residues_at_both_ends_first_wins", {2.0, 1.0, 1.0, 1.0, 2.0}, 0, kFromReference},
    {"peak_on_a_rising_trend", peak_on_ramp(), 6, kFromReference},
    {"two_values", {0.25, 0.75}, 0, 4.999999980020986e-12},
};

class LinRegCases : public ::testing::TestWithParam<LinRegCase> {};

TEST_P(LinRegCases, PicksTheLargestResidueAndNormalisesOntoZeroToOne)
{
    const LinRegCase& c = GetParam();
    StageRecord rec(1, {4});
    // linReg overwrites its window with the normalised curve, so it gets a copy and the reference
    // fit below still reads the untouched `c.values`.
    std::vector<double> v = c.values;
    const int n = static_cast<int>(v.size());
    const int index = linReg(rec.get(), v.data(), n);
    EXPECT_EQ(index, c.expected_index);

    const std::vector<long double> residues = reference_residues(c.values);
    long double lo = residues[0];
    long double hi = residues[0];
    for (long double r : residues) {
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    const double strength = rec.get()->strength;
    // Flat windows take the other branch, because their spread `hi - lo` is zero or mere rounding
    // noise and dividing by it would give no usable reference curve.
    if (std::isnan(c.expected_strength)) {
        EXPECT_NEAR(strength, static_cast<double>(5.0L * (hi - lo)), 1e-9 * strength);
        for (int i = 0; i < n; ++i) {
            // Residues are mapped linearly from lowest to highest: with -40 and 60 as the ends,
            // -40 becomes 0 and 60 becomes 1.
            EXPECT_NEAR(v[i], static_cast<double>((residues[i] - lo) / (hi - lo)), 1e-12) << "at " << i;
        }
        // The largest residue maps to exactly 1 and the smallest to exactly 0.
        EXPECT_EQ(v[index], 1.0);
        EXPECT_EQ(*std::min_element(v.begin(), v.end()), 0.0);
    } else {
        EXPECT_EQ(strength, c.expected_strength);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(v[i], 0.0) << "at " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, LinRegCases, ::testing::ValuesIn(kLinRegCases),
                         pulsor::test::CaseName());

// A single value has no slope; it stays finite (0) and gets a strength far
// below any threshold, so it never emits a pulse.
TEST(LinReg, ASingleValueGivesAFiniteCurveAndAHugeNegativeStrength)
{
    StageRecord rec(1, {4});
    std::vector<double> v = {3.5};
    EXPECT_EQ(linReg(rec.get(), v.data(), 1), 0);
    EXPECT_EQ(v[0], 0.0);
    // 999999995904 is 1e12 rounded to single precision. The expected strength is five times a
    // spread whose upper end is the negative bound and whose lower end is the positive one, about
    // -1e13.
    EXPECT_EQ(rec.get()->strength, 5.0 * (-999999995904.0 - 999999995904.0));
}

struct WindowCase {
    const char* name;
    int num_reson;
    double tempolock;
    int previous_choice;
    int half_width;
    int first_before, last_before;
    int expected_first, expected_last;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An unlocked window is the previous choice plus and minus the half width, cut to the bank. Choice
// 2 with half width 5 gives -3 to 7, cut to 0 to 7; choice 97 gives 92 to 102, cut to 92 to 99.
// The earlier window matters only in the locked rows, where it must come back unchanged.
const WindowCase kWindowCases[] = {
    {"follows_the_choice_clipped_at_the_low_edge", 100, 0.5, 2, 5, 0, 99, 0, 7},
    {"clipped_at_both_edges_of_a_small_bank", 6, 0.5, 2, 5, 0, 5, 0, 5},
    {"clipped_at_the_high_edge", 100, 0.5, 97, 5, 0, 99, 92, 99},
    {"inside_the_bank", 100, 0.5, 50, 3, 0, 99, 47, 53},
    {"locked_at_1_keeps_the_previous_window", 100, 1.0, 50, 3, 10, 20, 10, 20},
    {"locked_above_1_keeps_the_previous_window", 100, 7.0, 15, 3, 10, 20, 10, 20},
    {"nan_counts_as_locked", 100, kNaN, 15, 3, 10, 20, 10, 20},
    {"one_resonator", 1, 0.0, 0, 1, 0, 0, 0, 0},
    {"a_half_width_beyond_the_bank_is_cut_to_it", 10, 0.5, 4, 1000, 0, 9, 0, 9},
    {"a_half_width_below_1_counts_as_1", 10, 0.5, 4, -3, 0, 9, 3, 5},
};

class TempoWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(TempoWindow, StaysInsideTheBankAroundThePreviousChoice)
{
    const WindowCase& c = GetParam();
    std::vector<int> delays;
    for (int r = 0; r < c.num_reson; ++r) {
        // Delays fall by one per resonator and stay positive for the largest bank here: 100
        // resonators run from 400 down to 301.
        delays.push_back(400 - r);
    }
    StageRecord rec(2, delays);
    Pulsor* x = rec.get();
    x->tempolock = c.tempolock;
    x->absTempoIndex = c.previous_choice;
    x->tempoWindow = c.half_width;
    x->tempoInd1 = c.first_before;
    x->tempoInd2 = c.last_before;
    // A counter equal to the frame rate makes a decision due; the decision sets it back to 0, as
    // checked below.
    x->frameCpt = x->frameRate;
    for (int r = 0; r < c.num_reson; ++r) {
        // Normalised values lie between 0 and 1, so -3 cannot be mistaken for a result.
        x->filtEstim[r] = -3.0;  // marks entries the decision must not touch
    }
    pulsor_tempo(x);

    EXPECT_EQ(x->tempoInd1, c.expected_first);
    EXPECT_EQ(x->tempoInd2, c.expected_last);
    EXPECT_EQ(x->frameCpt, 0);
    EXPECT_GE(x->absTempoIndex, x->tempoInd1);
    EXPECT_LE(x->absTempoIndex, x->tempoInd2);
    // `tempoIndex` counts from the start of the window and `absTempoIndex` from the start of the
    // bank: in the window 47 to 53, bank index 50 is window index 3.
    EXPECT_EQ(x->absTempoIndex, x->tempoIndex + x->tempoInd1);
    for (int r = 0; r < c.num_reson; ++r) {
        const bool inside = r >= c.expected_first && r <= c.expected_last;
        if (inside) {
            EXPECT_TRUE(std::isfinite(x->filtEstim[r]) && x->filtEstim[r] >= 0.0) << "at " << r;
        } else {
            EXPECT_EQ(x->filtEstim[r], -3.0) << "at " << r;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, TempoWindow, ::testing::ValuesIn(kWindowCases),
                         pulsor::test::CaseName());

// Band 0 alone peaks at index 2; the three bands together peak at index 5.
// Only the band average picks 5.
TEST(TempoChoice, AveragesTheEnergiesOverTheBands)
{
    StageRecord rec(3, {9, 8, 7, 6, 5, 4, 3, 2});
    Pulsor* x = rec.get();
    for (int b = 0; b < 3; ++b) {
        for (int r = 0; r < 8; ++r) {
            rec.comb(b, r).energy = 1.0;
        }
    }
    // Over a base of 1 everywhere, index 2 sums to 4 + 1 + 1 = 6 and index 5 to 1 + 3 + 3 = 7, so
    // the averages are 2 and about 2.33. Removing the slight trend does not change that order.
    rec.comb(0, 2).energy = 4.0;
    rec.comb(1, 5).energy = 3.0;
    rec.comb(2, 5).energy = 3.0;
    pulsor_tempo(x);
    EXPECT_EQ(x->absTempoIndex, 5);
    EXPECT_EQ(x->filtEstim[5], 1.0);
}

TEST(TempoCurve, IsPublishedInIndexOrderBoundedByTheBuffer)
{
    StageRecord rec(1, {9, 8, 7, 6, 5, 4, 3, 2});
    Pulsor* x = rec.get();
    for (int r = 0; r < 8; ++r) {
        rec.comb(0, r).energy = r == 3 ? 2.0 : 1.0;
    }
    // `size` is the storage that really exists and `writable` the length the unit is told. Where
    // they differ, the surplus elements show a write past the announced end. The number written is
    // the smaller of `writable` and the bank's 8 resonators.
    struct Binding {
        const char* name;
        int size, writable;
        int expected_written;
    };
    const Binding bindings[] = {
        {"buffer larger than the bank", 12, 12, 8},
        {"buffer exactly the bank", 8, 8, 8},
        {"buffer shorter than the bank", 12, 5, 5},
        {"buffer without room", 4, 0, 0},
    };
    for (const Binding& b : bindings) {
        SCOPED_TRACE(b.name);
        std::vector<float>& list = rec.bind_list(b.size, b.writable, -9.0f);
        // The previous pass reset the counter, so it is reloaded here to make a decision due for
        // each binding.
        x->frameCpt = x->frameRate;
        pulsor_tempo(x);
        for (int i = 0; i < b.size; ++i) {
            if (i < b.expected_written) {
                EXPECT_EQ(list[i], static_cast<float>(x->filtEstim[i])) << "at " << i;
            } else {
                EXPECT_EQ(list[i], -9.0f) << "at " << i;
            }
        }
        // Index 3 has the only raised energy, so its curve value is exactly 1; with no room in the
        // buffer the fill value must remain.
        EXPECT_EQ(list[3], b.expected_written > 3 ? 1.0f : -9.0f);
    }
}

TEST(TempoCurve, WithoutABufferNothingIsPublished)
{
    StageRecord rec(1, {5, 4, 3});
    Pulsor* x = rec.get();
    x->myList = nullptr;
    // A non-zero size is left beside the null pointer, so the size alone must not be enough to
    // permit writing.
    x->myListSize = 100;
    rec.comb(0, 1).energy = 1.0;
    pulsor_tempo(x);
    EXPECT_EQ(x->absTempoIndex, 1);
}

}  // namespace
