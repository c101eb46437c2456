// SPDX-License-Identifier: MIT
// The resonator bank built at construction: how many resonators a grid
// keeps, their delays, gains and divisors, and the configurations whose beat
// periods round to zero frames (every delay becomes at least one frame).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "case_name.h"
#include "plugins/Pulsor/resonator_bank.h"
#include "support/signals.h"
#include "support/unit_fixture.h"

namespace {

using pulsor::host::PulsorSettings;
using pulsor::test::record;
using pulsor::test::UnitHost;

// The divisor by its definition: the mean over j = 1 .. delay of
// (1 - alpha) * j * (1 + alpha + ... + alpha^(delay - 1)).
double normBySummation(int delay, double alpha)
{
    // The powers of alpha are summed term by term. For delay 2 and alpha 0.5 the sum is 1 + 0.5 =
    // 1.5, the second loop adds 0.75 and 1.5, and the result is 2.25 / 2 = 1.125. The final
    // division needs a delay of at least 1.
    double geometric = 0;
    double power = 1;
    for (int k = 0; k < delay; k++) {
        geometric += power;
        power *= alpha;
    }
    double sum = 0;
    for (int j = 1; j <= delay; j++) sum += (1 - alpha) * j * geometric;
    return sum / delay;
}

// `requested` is the number of tempi asked for and `numReson` the number kept once tempi with
// equal delays are merged. The two delays are those of the first and last resonator kept, in
// frames.
struct BankCase {
    const char* name;
    double fs;
    float frame, hop, min_bpm, max_bpm, half_life_ms, requested;
    int numReson;
    int slowest_delay;
    int fastest_delay;
};

class ResonatorBank : public testing::TestWithParam<BankCase> {};

TEST_P(ResonatorBank, KeepsOneResonatorPerDistinctDelayInEveryBand)
{
    const BankCase& c = GetParam();
    UnitHost host(c.fs, 64);
    PulsorSettings settings;
    settings.frame = c.frame;
    settings.hop = c.hop;
    settings.min_bpm = c.min_bpm;
    settings.max_bpm = c.max_bpm;
    settings.half_life_ms = c.half_life_ms;
    settings.resonators = c.requested;
    std::string console;
    auto instance = host.create(settings, &console);
    ASSERT_TRUE(instance);
    const Pulsor* x = record(*instance);
    // These must be fatal checks: the count bounds the indexing below, and a delay of 0 would make
    // normBySummation divide by zero.
    ASSERT_EQ(x->numReson, c.numReson);
    EXPECT_EQ(x->comb[0][0].delay, c.slowest_delay);
    EXPECT_EQ(x->comb[0][x->numReson - 1].delay, c.fastest_delay);
    for (int r = 0; r < x->numReson; r++) {
        SCOPED_TRACE("r=" + std::to_string(r));
        const CombFilter& first = x->comb[0][r];
        ASSERT_GE(first.delay, 1);
        if (r > 0) {
            // Both comparisons are strict, so two neighbours with the same delay fail here even
            // when the total count happens to match.
            EXPECT_LT(first.delay, x->comb[0][r - 1].delay);
            EXPECT_GT(first.tempo, x->comb[0][r - 1].tempo);
        }
        // The margin is needed when both tempo limits are equal: the only tempo is then the
        // maximum itself, give or take rounding.
        EXPECT_LT(first.tempo, x->maxTempo + 1e-9);
        // The exponent is the beat period in milliseconds over the half-life, so the gain halves
        // the signal once per half-life. At 60 BPM and 3000 ms it is 1000 / 3000, which gives the
        // cube root of 0.5.
        EXPECT_NEAR(first.alpha, std::pow(0.5, 60000.0 / (x->halfTime * first.tempo)), 1e-14);
        EXPECT_NEAR(first.norm, normBySummation(first.delay, first.alpha), 1e-9 * first.norm);
        for (int band = 0; band < x->numBarkBands; band++) {
            const CombFilter& f = x->comb[band][r];
            EXPECT_EQ(f.tempo, first.tempo);
            EXPECT_EQ(f.alpha, first.alpha);
            EXPECT_EQ(f.delay, first.delay);
            EXPECT_EQ(f.norm, first.norm);
            EXPECT_EQ(f.curInd, 0);
            EXPECT_EQ(f.energy, 0.0);
            if (band > 0) {
                // This compares addresses, not contents: a ring shared with band 0 would mix the
                // onsets of two bands.
                EXPECT_NE(f.output, first.output);
            }
            for (int k = 0; k < f.delay; k++) ASSERT_EQ(f.output[k], 0.0);
        }
    }

    // A dozen frames of noise per decision period go through the bank: a
    // ring shorter than its delay would be read and written out of bounds
    // (AddressSanitizer builds report it), and every ring position stays
    // inside its ring.
    const long samples = x->BufSize + 12L * x->frameRate * x->x_hop;
    // With a frame of 1024 and a hop of 128 the decision period is 10 frames, so the length is
    // 1024 + 12 * 10 * 128 = 16384 samples, or 256 blocks of 64.
    const std::vector<float> noise = pulsor::test::white_noise(samples, 0.5f, pulsor::test::test_seed());
    pulsor::test::StdoutCapture beats;
    // The step equals the block length given to the host, and the bound drops a partial last block
    // so that no read passes the end of the noise.
    for (size_t start = 0; start + 64 <= noise.size(); start += 64) instance->run_block(&noise[start]);
    beats.text();
    for (int band = 0; band < x->numBarkBands; band++) {
        for (int r = 0; r < x->numReson; r++) {
            EXPECT_GE(x->comb[band][r].curInd, 0);
            EXPECT_LT(x->comb[band][r].curInd, x->comb[band][r].delay);
        }
    }
}

// At 44100 Hz and a hop of 128 there are 20671.875 frames per minute: 344.53 per beat at 60 BPM,
// hence 345. The last of 100 tempi is about 236.7 BPM, which gives 87.33 and so 87. In the 8000 Hz
// row the periods run from 1.95 down to 0.495 frames, so only the delays 2 and 1 remain.
INSTANTIATE_TEST_SUITE_P(
    Grids, ResonatorBank,
    testing::Values(BankCase{"tempi_60_to_240_keep_all_100", 44100, 1024, 128, 60, 240, 3000, 100, 100, 345, 87},
                    BankCase{"tempi_60_to_240_keep_231_of_300", 44100, 1024, 128, 60, 240, 3000, 300, 231, 345, 87},
                    BankCase{"tempi_20_to_300_keep_289_of_300", 44100, 1024, 128, 20, 300, 3000, 300, 289, 1034, 70},
                    BankCase{"equal_tempi_keep_one", 44100, 1024, 128, 120, 120, 3000, 100, 1, 172, 172},
                    BankCase{"periods_rounding_to_zero_become_one_frame", 8000, 4096, 4096, 60, 240, 3000, 100, 2, 2,
                             1},
                    BankCase{"every_period_rounding_to_zero_keeps_one_resonator", 2000, 8192, 8192, 100, 300, 3000,
                             100, 1, 1, 1}),
    pulsor::test::CaseName());

// The parameterised cases run under the name Grids/ResonatorBank, so this plain test can use the
// same suite name without a fixture clash.
TEST(ResonatorBank, HundredTempiFrom60To240FollowTheLogarithmicGrid)
{
    UnitHost host;
    std::string console;
    auto instance = host.create(PulsorSettings{}, &console);
    ASSERT_TRUE(instance);
    const Pulsor* x = record(*instance);
    ASSERT_EQ(x->numReson, 100);
    const CombFilter* row = x->comb[0];
    EXPECT_NEAR(row[0].tempo, 60.0, 1e-12);
    EXPECT_NEAR(row[0].alpha, std::cbrt(0.5), 1e-15);
    // For a delay D the divisor equals (1 - alpha^D) * (D + 1) / 2. Here alpha^345 is 2^-115, too
    // small to change 1 in double precision, which leaves 346 / 2 = 173. The next resonator, with
    // a delay of 340, gives 341 / 2 = 170.5.
    EXPECT_EQ(row[0].norm, 173.0);
    EXPECT_EQ(row[1].delay, 340);
    EXPECT_NEAR(row[1].norm, 170.5, 1e-12);
    // The step is a hundredth of the log range, so the last tempo stays one step short of 240, at
    // about 236.7.
    EXPECT_NEAR(row[99].tempo, 60.0 * std::pow(4.0, 0.99), 1e-10);
    for (int r = 0; r < 100; r++) {
        // The tempo is exp of a point on an even grid in log-tempo, which is
        // not bit-equal to the power form everywhere.
        const double logmin = std::log(60.0);
        ASSERT_EQ(row[r].tempo, std::exp(logmin + (std::log(240.0) - logmin) / 100 * r)) << "r=" << r;
        ASSERT_NEAR(row[r].tempo, 60.0 * std::pow(4.0, r / 100.0), 1e-11) << "r=" << r;
    }
}

// A beat at 20 BPM lasts 3000 ms, the same as the half-life, so the exponent of the gain is 1.
TEST(ResonatorBank, SlowestOf20To300HasHalfGainAtAHalfLifeOfOneBeat)
{
    UnitHost host;
    PulsorSettings settings;
    settings.min_bpm = 20;
    settings.max_bpm = 300;
    settings.resonators = 300;
    std::string console;
    auto instance = host.create(settings, &console);
    ASSERT_TRUE(instance);
    EXPECT_NEAR(record(*instance)->comb[0][0].alpha, 0.5, 1e-15);
}

struct DelayCase {
    const char* name;
    double frames;
    int delay;
};

class ResonatorDelay : public testing::TestWithParam<DelayCase> {};

// The values 2.5 and 86.5 tell this rule from rounding halves to even, which would give 2 and 86.
// Zero, negative and NaN periods end at 1, and 1e300 must be limited before the conversion, since
// converting an out-of-range double to int is undefined.
TEST_P(ResonatorDelay, RoundsHalvesAwayFromZeroAndIsAtLeastOne)
{
    EXPECT_EQ(resonatorDelay(GetParam().frames), GetParam().delay);
}

INSTANTIATE_TEST_SUITE_P(
    Periods, ResonatorDelay,
    testing::Values(DelayCase{"beat_period_at_60_bpm", 20671.875 / 60, 345},
                    DelayCase{"half_rounds_up", 2.5, 3}, DelayCase{"odd_half_rounds_up", 86.5, 87},
                    DelayCase{"below_half_rounds_down", 86.49, 86}, DelayCase{"one_and_a_half_is_two", 1.5, 2},
                    DelayCase{"half_gives_one", 0.5, 1}, DelayCase{"below_half_gives_one", 0.2, 1},
                    DelayCase{"zero_gives_one", 0.0, 1}, DelayCase{"negative_gives_one", -3.0, 1},
                    DelayCase{"nan_gives_one", std::numeric_limits<double>::quiet_NaN(), 1},
                    DelayCase{"huge_saturates", 1e300, INT_MAX}),
    pulsor::test::CaseName());

}  // namespace
