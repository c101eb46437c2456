// SPDX-License-Identifier: MIT
// The tracker as a host runs it: generated tracks through the built bundle,
// judged by the pulses on its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/signals.h"
#include "tracker_run.h"

namespace pulsor::test {
namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 64;
constexpr int kHop = 128;
constexpr double kSettle_s = 10.0;
constexpr double kLength_s = 40.0;

enum class Track { Clicks, Drums, Music };

struct SpacingCase {
    const char* name;
    Track track;
    double bpm;
    float min_bpm, max_bpm;
    // Metrical level the tracker locks onto: the pulse period is `level`
    // times the track's beat period.
    double level;
    // Share of the settled intervals that must lie within one frame of that
    // period. A phase search can move one beat by a few frames and its
    // neighbour back; those pairs are the rest.
    double min_share;
};

std::vector<float> make_track(Track track, double bpm, uint32_t seed)
{
    switch (track) {
    case Track::Clicks:
        return click_track(kRate, bpm, kLength_s, seed);
    case Track::Drums:
        return drum_track(kRate, bpm, kLength_s, seed);
    case Track::Music:
        return music_like(kRate, bpm, kLength_s, seed);
    }
    return {};
}

// With a tempo range of less than an octave around the track's tempo the
// tracker has one metrical level to choose and locks onto the beat itself.
// Over the default range of 60 to 240 BPM it prefers the fastest level the
// grid holds, as its detrended energies favour short delays: three pulses per
// beat at 80 BPM and two at 120. (At 150 BPM it moves between one pulse per
// beat and one every two beats, so no single level holds.)
const SpacingCase kSpacingCases[] = {
    {"clicks_80_bpm_in_60_to_110", Track::Clicks, 80.0, 60.0f, 110.0f, 1.0, 0.9},
    {"clicks_120_bpm_in_90_to_160", Track::Clicks, 120.0, 90.0f, 160.0f, 1.0, 0.9},
    {"clicks_150_bpm_in_110_to_200", Track::Clicks, 150.0, 110.0f, 200.0f, 1.0, 0.75},
    {"drums_120_bpm_in_90_to_160", Track::Drums, 120.0, 90.0f, 160.0f, 1.0, 0.75},
    // The phase search scans 0.8 of the ring: when the kick's peak lies in the
    // unscanned part it settles on a hi-hat, and one beat comes 45 frames
    // late followed by one 230 frames later (together two periods).
    {"drums_150_bpm_in_110_to_200", Track::Drums, 150.0, 110.0f, 200.0f, 1.0, 0.7},
    {"music_120_bpm_in_90_to_160", Track::Music, 120.0, 90.0f, 160.0f, 1.0, 0.75},
    {"clicks_80_bpm_default_range_thirds", Track::Clicks, 80.0, 60.0f, 240.0f, 1.0 / 3.0, 0.9},
    {"clicks_120_bpm_default_range_halves", Track::Clicks, 120.0, 60.0f, 240.0f, 0.5, 0.9},
    {"drums_120_bpm_default_range_halves", Track::Drums, 120.0, 60.0f, 240.0f, 0.5, 0.9},
};

class PulseSpacing : public ::testing::TestWithParam<SpacingCase> {};

TEST_P(PulseSpacing, MatchesTheTempoWithinOneFrameAfterSettling)
{
    const SpacingCase& c = GetParam();
    const uint32_t seed = test_seed();
    SCOPED_TRACE("seed=" + std::to_string(seed));
    host::PulsorSettings settings;
    settings.min_bpm = c.min_bpm;
    settings.max_bpm = c.max_bpm;
    TrackerRun run(kRate, kBlock, settings);
    ASSERT_TRUE(run.ok()) << run.error();
    const RunResult result = run.run(make_track(c.track, c.bpm, seed));
    EXPECT_EQ(result.other_nonzero, 0);

    const double period = c.level * bpm_to_period_frames(c.bpm, kRate, kHop);
    std::vector<double> settled;
    for (size_t i = 1; i < result.pulse_samples.size(); ++i) {
        if (static_cast<double>(result.pulse_samples[i - 1]) >= kSettle_s * kRate) {
            settled.push_back(static_cast<double>(result.pulse_samples[i] - result.pulse_samples[i - 1]) / kHop);
        }
    }
    const double expected_count = (kLength_s - kSettle_s) * kRate / kHop / period;
    const double count = static_cast<double>(settled.size());
    ASSERT_GE(count, 0.8 * expected_count - 1.0)
        << "too few pulses after settling";
    ASSERT_LE(count, 1.2 * expected_count + 1.0)
        << "too many pulses after settling";

    long close = 0;
    std::string listing;
    for (double interval : settled) {
        close += std::fabs(interval - period) <= 1.0 ? 1 : 0;
        listing += std::to_string(static_cast<long>(interval)) + " ";
    }
    std::vector<double> sorted = settled;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    EXPECT_LE(std::fabs(median - period), 1.0) << "period " << period << " frames; intervals " << listing;
    const double share = static_cast<double>(close) / count;
    EXPECT_GE(share, c.min_share) << "period " << period << " frames; intervals " << listing;
}

INSTANTIATE_TEST_SUITE_P(Tracks, PulseSpacing, ::testing::ValuesIn(kSpacingCases),
                         [](const ::testing::TestParamInfo<SpacingCase>& row) { return std::string(row.param.name); });

// After a track stops, the countdown keeps running on the decaying rings:
// beat lines keep coming, but the strength falls below the threshold and
// no pulse is emitted.
TEST(Silence, AfterATrackGivesBeatLinesWithoutPulses)
{
    TrackerRun run(kRate, kBlock, host::PulsorSettings{});
    ASSERT_TRUE(run.ok()) << run.error();
    std::vector<float> signal = click_track(kRate, 120.0, 10.0, test_seed());
    const std::vector<float> quiet = silence(static_cast<long>(60.0 * kRate));
    signal.insert(signal.end(), quiet.begin(), quiet.end());
    const RunResult result = run.run(signal);
    ASSERT_TRUE(result.console_well_formed) << result.first_bad_line;

    const long late = static_cast<long>(40.0 * kRate);
    EXPECT_TRUE(std::none_of(result.pulse_samples.begin(), result.pulse_samples.end(),
                             [late](long s) { return s >= late; }));
    // The beat lines of the last 30 s: the tracker prints roughly one per
    // beat period of its chosen tempo, all with makebeat 0.
    const size_t last_lines = 30;
    ASSERT_GT(result.beats.size(), last_lines);
    for (size_t i = result.beats.size() - last_lines; i < result.beats.size(); ++i) {
        EXPECT_EQ(result.beats[i].makebeat, 0) << "beat line " << i;
        EXPECT_LE(result.beats[i].strength, 1.0) << "beat line " << i;
    }
}

// Silence from the start never sets the countdown: no beat line at all, no
// pulse, and a flat (all-zero) tempo curve.
TEST(Silence, FromTheStartGivesNoBeatAndAFlatCurve)
{
    TrackerRun run(kRate, kBlock, host::PulsorSettings{});
    ASSERT_TRUE(run.ok()) << run.error();
    const RunResult result = run.run(silence(static_cast<long>(20.0 * kRate)));
    EXPECT_TRUE(result.pulse_samples.empty());
    EXPECT_EQ(result.console, "");
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(run.curve()[i], 0.0f) << "at " << i;
    }
}

// A burst of NaN, infinite and overflowing samples in the middle of a track:
// the output stays 0 or 1, the published curve stays finite, and once the
// burst has left the analysis frames the tracker follows the beat again.
TEST(BadSamples, ABurstOfNaNAndInfinityIsForgottenAndTrackingResumes)
{
    host::PulsorSettings settings;
    settings.min_bpm = 90.0f;
    settings.max_bpm = 160.0f;
    TrackerRun run(kRate, kBlock, settings);
    ASSERT_TRUE(run.ok()) << run.error();
    const double length_s = 50.0;
    std::vector<float> signal = click_track(kRate, 120.0, length_s, test_seed());
    const long burst = static_cast<long>(15.0 * kRate);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max()};
    for (long i = 0; i < 4410; ++i) {
        signal[burst + i] = bad[(i / 7) % 4];
    }

    bool curve_finite = true;
    const RunResult result = run.run(signal, [&](long, const float*) {
        for (int i = 0; i < 300; ++i) {
            curve_finite = curve_finite && std::isfinite(run.curve()[i]);
        }
    });
    EXPECT_TRUE(curve_finite);
    EXPECT_EQ(result.other_nonzero, 0);
    ASSERT_TRUE(result.console_well_formed) << result.first_bad_line;
    for (const BeatLine& beat : result.beats) {
        EXPECT_TRUE(std::isfinite(beat.strength));
    }

    const double period = bpm_to_period_frames(120.0, kRate, kHop);
    const long resumed = static_cast<long>(30.0 * kRate);
    long settled = 0;
    long close = 0;
    for (size_t i = 1; i < result.pulse_samples.size(); ++i) {
        if (result.pulse_samples[i - 1] >= resumed) {
            const double interval = static_cast<double>(result.pulse_samples[i] - result.pulse_samples[i - 1]) / kHop;
            ++settled;
            close += std::fabs(interval - period) <= 1.0 ? 1 : 0;
        }
    }
    EXPECT_GE(settled, 35);
    EXPECT_GE(close, settled * 9 / 10);
}

}  // namespace
}  // namespace pulsor::test
