// SPDX-License-Identifier: MIT
// The front end: band levels against a double-precision DFT, the -60 dB
// floor, onset values as rises of the level, and a state that stays finite
// when the audio carries NaN or infinite samples.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "plugins/Pulsor/Pulsor.h"
#include "stage_record.h"

namespace {

using pulsor::test::StageRecord;

constexpr int kSize = 256;
const std::vector<int> kBands = {8, 24, 96};  // 128 bins = kSize / 2
constexpr double kPi = 3.14159265358979323846;

// Power value k as the front end defines it, from a plain DFT in double:
// value 0 joins the DC and Nyquist terms, value k >= 1 is |X_k|^2.
std::vector<double> reference_power(const std::vector<float>& frame)
{
    const int n = static_cast<int>(frame.size());
    std::vector<double> power(n / 2);
    for (int k = 0; k <= n / 2; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (int i = 0; i < n; ++i) {
            const double angle = 2.0 * kPi * static_cast<double>((static_cast<long>(k) * i) % n) / n;
            re += frame[i] * std::cos(angle);
            im += frame[i] * std::sin(angle);
        }
        const double squared = re * re + im * im;
        if (k == 0 || k == n / 2) {
            power[0] += squared;
        } else {
            power[k] = squared;
        }
    }
    return power;
}

std::vector<double> reference_levels(const std::vector<float>& frame, const std::vector<int>& bands)
{
    const std::vector<double> power = reference_power(frame);
    std::vector<double> levels;
    int bin = 0;
    for (int count : bands) {
        double sum = 0.0;
        for (int k = 0; k < count; ++k) {
            sum += power[bin + k];
        }
        bin += count;
        levels.push_back(sum == 0.0 ? -60.0 : 10.0 * std::log10(sum / count / 60.0));
    }
    return levels;
}

// Sines centred on bins, so that every other bin is (nearly) empty.
std::vector<float> tones(const std::vector<std::pair<int, double>>& bins_and_amplitudes)
{
    std::vector<float> frame(kSize, 0.0f);
    for (int i = 0; i < kSize; ++i) {
        double v = 0.0;
        for (const auto& [bin, amplitude] : bins_and_amplitudes) {
            v += amplitude * std::sin(2.0 * kPi * bin * i / kSize);
        }
        frame[i] = static_cast<float>(v);
    }
    return frame;
}

// Runs the front end on `frame` (copied into the record's frame buffer).
void analyse(StageRecord& rec, const std::vector<float>& frame)
{
    rec.frame() = frame;
    rec.get()->BufFFT = rec.frame().data();
    pulsor_spectrum(rec.get());
}

// After the front end the two level arrays are exchanged, so this frame's
// levels are in oldInput.
std::vector<double> levels(StageRecord& rec)
{
    const Pulsor* x = rec.get();
    return std::vector<double>(x->oldInput, x->oldInput + x->numBarkBands);
}

std::vector<double> onsets(StageRecord& rec)
{
    const Pulsor* x = rec.get();
    return std::vector<double>(x->curRecti, x->curRecti + x->numBarkBands);
}

StageRecord make_front_end(const std::vector<int>& bands = kBands, int window_type = 0)
{
    StageRecord rec(static_cast<int>(bands.size()), {4});
    rec.set_front_end(kSize, bands, window_type);
    return rec;
}

// A loud tone in band 0 (positive level), a quiet one in band 2 (negative
// level) and nothing in band 1.
const std::vector<std::pair<int, double>> kFirstFrame = {{3, 1.0}, {70, 0.01}};

// Single-precision transform and power against a double reference: about
// 1e-6 relative on the band sums, i.e. a few 1e-6 dB.
constexpr double kLevelTolDb = 1e-4;

TEST(Onsets, FirstFrameOnsetsAreThePositiveLevels)
{
    StageRecord rec = make_front_end();
    const std::vector<float> frame = tones(kFirstFrame);
    analyse(rec, frame);
    const std::vector<double> expected = reference_levels(frame, kBands);
    const std::vector<double> got = levels(rec);
    ASSERT_GT(expected[0], 0.0);
    ASSERT_LT(expected[2], 0.0);
    EXPECT_NEAR(got[0], expected[0], kLevelTolDb);
    EXPECT_NEAR(got[2], expected[2], kLevelTolDb);
    EXPECT_LT(got[1], -60.0);  // leakage only: far below the floor value
    EXPECT_EQ(onsets(rec)[0], got[0]);
    EXPECT_EQ(onsets(rec)[1], 0.0);
    EXPECT_EQ(onsets(rec)[2], 0.0);
}

TEST(Onsets, LevelsMatchADoublePrecisionDftOnNoise)
{
    StageRecord rec = make_front_end();
    std::vector<float> frame(kSize);
    uint32_t state = 12345u;
    for (float& v : frame) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    analyse(rec, frame);
    const std::vector<double> expected = reference_levels(frame, kBands);
    for (size_t b = 0; b < kBands.size(); ++b) {
        EXPECT_NEAR(levels(rec)[b], expected[b], kLevelTolDb) << "band " << b;
    }
}

// Silence reads exactly -60 dB in every band: a fall, so onsets are 0, and
// again 0 on a second silent frame. A sound after silence rises by L + 60.
TEST(Onsets, SilenceReadsMinus60AndASoundAfterItRisesByLPlus60)
{
    StageRecord rec = make_front_end();
    const std::vector<float> before = tones({{3, 1.0}, {20, 0.1}, {70, 0.1}});
    for (double level : reference_levels(before, kBands)) {
        ASSERT_GT(level, -60.0);
    }
    analyse(rec, before);
    const std::vector<float> zeros(kSize, 0.0f);
    for (int silent = 0; silent < 2; ++silent) {
        SCOPED_TRACE("silent frame " + std::to_string(silent + 1));
        analyse(rec, zeros);
        for (int b = 0; b < 3; ++b) {
            EXPECT_EQ(levels(rec)[b], -60.0);
            EXPECT_EQ(onsets(rec)[b], 0.0);
        }
    }
    const std::vector<float> sound = tones({{3, 0.5}, {20, 0.5}, {70, 0.5}});
    analyse(rec, sound);
    const std::vector<double> expected = reference_levels(sound, kBands);
    for (int b = 0; b < 3; ++b) {
        ASSERT_GT(expected[b], -60.0);
        EXPECT_NEAR(onsets(rec)[b], expected[b] + 60.0, kLevelTolDb) << "band " << b;
        EXPECT_EQ(onsets(rec)[b], levels(rec)[b] + 60.0) << "band " << b;
    }
}

TEST(Onsets, ABandWithoutBinsStaysAtMinus60WithNoOnset)
{
    const std::vector<int> bands = {0, 64, 64};
    StageRecord rec = make_front_end(bands);
    for (const auto& frame : {tones({{5, 1.0}}), tones({{70, 1.0}}), tones({{1, 0.3}})}) {
        analyse(rec, frame);
        EXPECT_EQ(levels(rec)[0], -60.0);
        EXPECT_EQ(onsets(rec)[0], 0.0);
    }
}

// A tone at the Nyquist frequency lands in power value 0, beside DC, so it
// counts toward the first band.
TEST(Onsets, ANyquistToneCountsTowardTheFirstBand)
{
    StageRecord rec = make_front_end();
    std::vector<float> frame(kSize);
    for (int i = 0; i < kSize; ++i) {
        frame[i] = i % 2 == 0 ? 0.5f : -0.5f;
    }
    analyse(rec, frame);
    // Nyquist term 0.5 * N, squared, shared by the band's 8 bins.
    const double expected = 10.0 * std::log10(0.25 * kSize * kSize / 8.0 / 60.0);
    EXPECT_NEAR(levels(rec)[0], expected, kLevelTolDb);
    // The other bands hold no energy: exactly 0 reads -60, rounding residue
    // far less.
    EXPECT_LE(levels(rec)[1], -60.0);
    EXPECT_LE(levels(rec)[2], -60.0);
}

// The test windows are 0.5 everywhere: a weighted frame reads 20 log10 0.5
// lower than the same frame through window type 0, which is not weighted.
TEST(Onsets, OnlyANonZeroWindowTypeWeightsTheFrame)
{
    const std::vector<float> frame = tones({{3, 1.0}, {20, 1.0}, {70, 1.0}});
    StageRecord plain = make_front_end(kBands, 0);
    StageRecord weighted = make_front_end(kBands, 4);
    analyse(plain, frame);
    analyse(weighted, frame);
    for (int b = 0; b < 3; ++b) {
        EXPECT_NEAR(weighted.get()->oldInput[b] - plain.get()->oldInput[b], 20.0 * std::log10(0.5),
                    kLevelTolDb);
    }
}

TEST(Onsets, TheLevelArraysAreExchangedEveryFrame)
{
    StageRecord rec = make_front_end();
    const double* first = rec.get()->curInput;
    const double* second = rec.get()->oldInput;
    analyse(rec, tones(kFirstFrame));
    EXPECT_EQ(rec.get()->curInput, second);
    EXPECT_EQ(rec.get()->oldInput, first);
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(rec.get()->curInput[b], rec.get()->oldInput[b]);
    }
}

// A bad sample makes the band levels of its frame NaN or infinite. Each band
// keeps its previous level instead, so the onsets are 0 and every level stays
// finite; the frames after it are analysed exactly as if the bad frame had
// not been there.
TEST(Onsets, AFrameWithNonFiniteSamplesIsSkippedAndLeavesEverythingFinite)
{
    const float kBad[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1e30f};
    const std::vector<float> quiet = tones({{3, 0.1}, {20, 0.1}, {70, 0.1}});
    const std::vector<float> loud = tones({{3, 1.0}, {20, 1.0}, {70, 1.0}});
    for (float bad : kBad) {
        SCOPED_TRACE("bad sample " + std::to_string(bad));
        StageRecord rec = make_front_end();
        StageRecord clean = make_front_end();
        analyse(rec, quiet);
        analyse(clean, quiet);
        const std::vector<double> quiet_levels = levels(rec);
        std::vector<float> broken = loud;
        broken[100] = bad;
        analyse(rec, broken);
        EXPECT_EQ(levels(rec), quiet_levels);
        EXPECT_EQ(onsets(rec), std::vector<double>(3, 0.0));
        for (int b = 0; b < 3; ++b) {
            EXPECT_TRUE(std::isfinite(rec.get()->curInput[b]));
        }
        analyse(rec, loud);
        analyse(clean, loud);
        EXPECT_EQ(levels(rec), levels(clean));
        EXPECT_EQ(onsets(rec), onsets(clean));
        for (int b = 0; b < 3; ++b) {
            EXPECT_GT(onsets(rec)[b], 0.0) << "band " << b;
        }
    }
}

}  // namespace
