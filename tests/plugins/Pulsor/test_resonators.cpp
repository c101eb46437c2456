// SPDX-License-Identifier: MIT
// The comb-filter bank: the energy measure against closed forms, the loop
// delay of D - 1 frames, and energies taken only on decision frames.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "plugins/Pulsor/Pulsor.h"
#include "case_name.h"
#include "stage_record.h"

namespace {

using pulsor::test::StageRecord;

struct EnergyCase {
    const char* name;
    std::vector<double> line;
    double expected;  // closed form, evaluated in long double
};

std::vector<double> constant(int n, double v) { return std::vector<double>(n, v); }

std::vector<double> single(int n, int at, double v)
{
    std::vector<double> line(n, 0.0);
    line[at] = v;
    return line;
}

// The closed forms: a constant line v of length D gives (sqrt(D) - 1) * v; a
// single value v gives v - v / D; a line of zeros gives 0; one value gives
// |y| - y.
const EnergyCase kEnergyCases[] = {
    {"all_zeros_give_0", constant(16, 0.0), 0.0},
    {"constant_line_of_9_gives_twice_its_value", constant(9, 2.0), 4.0},
    {"constant_line_of_345", constant(345, 1.5),
     static_cast<double>((std::sqrt(345.0L) - 1.0L) * 1.5L)},
    {"single_value_first", single(7, 0, 3.0), static_cast<double>(3.0L - 3.0L / 7.0L)},
    {"single_value_last", single(87, 86, 0.25), static_cast<double>(0.25L - 0.25L / 87.0L)},
    {"delay_1_non_negative_gives_0", constant(1, 0.75), 0.0},
    {"delay_1_negative_gives_twice_its_size", constant(1, -0.5), 1.0},
};

class FiltEnergyCases : public ::testing::TestWithParam<EnergyCase> {};

TEST_P(FiltEnergyCases, MatchesTheClosedForm)
{
    const EnergyCase& c = GetParam();
    const double got = filtEnergy(c.line.data(), static_cast<int>(c.line.size()));
    // Two sums of D terms, each rounding once per term.
    const double tol = 4.0 * static_cast<double>(c.line.size()) * DBL_EPSILON * (std::fabs(c.expected) + 1.0);
    EXPECT_NEAR(got, c.expected, tol);
}

INSTANTIATE_TEST_SUITE_P(ClosedForms, FiltEnergyCases, ::testing::ValuesIn(kEnergyCases),
                         pulsor::test::CaseName());

TEST(FiltEnergy, OnlyReadsTheLine)
{
    std::vector<double> line = {0.5, 1.0, 0.0, 2.0};
    const std::vector<double> before = line;
    filtEnergy(line.data(), 4);
    EXPECT_EQ(line, before);
}

// An impulse of 1 into a resonator of delay D comes back every D - 1 frames
// (every frame for D = 1), scaled by (1 - alpha) * alpha^k. The reference keeps
// its own history of outputs instead of a ring.
TEST(Resonators, AnImpulseReturnsEveryDMinusOneFrames)
{
    const double alpha = 0.5;
    for (int delay : {1, 2, 5, 87}) {
        SCOPED_TRACE("delay " + std::to_string(delay));
        StageRecord rec(1, {delay}, alpha);
        Pulsor* x = rec.get();
        const int loop = delay > 1 ? delay - 1 : 1;
        std::vector<double> history;
        for (int n = 0; n < 4 * loop + 3; ++n) {
            const double onset = n == 0 ? 1.0 : 0.0;
            x->curRecti[0] = onset;
            const int written_at = rec.comb(0, 0).curInd;
            pulsor_resonators(x, 0);
            const double previous = n >= loop ? history[n - loop] : 0.0;
            history.push_back(alpha * previous + (1.0 - alpha) * onset);
            ASSERT_EQ(rec.comb(0, 0).output[written_at], history.back()) << "frame " << n;
            ASSERT_EQ(rec.comb(0, 0).curInd, (written_at + 1) % delay);
        }
        EXPECT_EQ(history[static_cast<size_t>(3 * loop)], 0.0625);
    }
}

TEST(Resonators, EnergiesChangeOnlyOnDecisionFrames)
{
    StageRecord rec(2, {4, 3});
    Pulsor* x = rec.get();
    for (int b = 0; b < 2; ++b) {
        for (int r = 0; r < 2; ++r) {
            rec.comb(b, r).energy = -7.0;
            rec.comb(b, r).norm = 2.0;
        }
    }
    x->curRecti[0] = 1.0;
    x->curRecti[1] = 3.0;
    pulsor_resonators(x, 0);
    EXPECT_EQ(rec.comb(0, 0).energy, -7.0);
    EXPECT_EQ(rec.comb(1, 1).energy, -7.0);

    pulsor_resonators(x, 1);
    for (int b = 0; b < 2; ++b) {
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE("band " + std::to_string(b) + " resonator " + std::to_string(r));
            const CombFilter& c = rec.comb(b, r);
            // Each line holds two values w = 0.5 * v (its band's onset v,
            // entered on two frames) and zeros: energy (sqrt(2) w - 2 w / D) / norm.
            const double w = 0.5 * x->curRecti[b];
            const double expected = (std::sqrt(2.0) * w - 2.0 * w / c.delay) / 2.0;
            EXPECT_NEAR(c.energy, expected, 1e-14);
        }
    }
}

TEST(Resonators, AllBandsStepTogetherAndKeepTheirOwnOnsets)
{
    StageRecord rec(3, {5, 4, 2});
    Pulsor* x = rec.get();
    for (int frame = 0; frame < 11; ++frame) {
        for (int b = 0; b < 3; ++b) {
            x->curRecti[b] = static_cast<double>(b + 1);
        }
        pulsor_resonators(x, 0);
    }
    for (int r = 0; r < 3; ++r) {
        for (int b = 1; b < 3; ++b) {
            EXPECT_EQ(rec.comb(b, r).curInd, rec.comb(0, r).curInd);
            for (int k = 0; k < rec.comb(0, r).delay; ++k) {
                // The recursion is linear in the onset, so band b holds
                // (b + 1) times band 0's values.
                EXPECT_DOUBLE_EQ(rec.comb(b, r).output[k], (b + 1) * rec.comb(0, r).output[k]);
            }
        }
    }
}

}  // namespace
