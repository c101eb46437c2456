// SPDX-License-Identifier: MIT
// The timing defaults converted to samples at a rate, and what that buys: the
// same click track tracked at the same tempo and phase at every rate.
#include "session/rate_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "session/tracker_session.h"
#include "support/signals.h"

namespace pulsor::test {
namespace {

using session::kAtRate;
using session::rate_following_defaults;
using session::settings_at_rate;

struct RateCase {
    const char* name;
    double rate_hz;
    int hop;    // rate * 128 / 44100, rounded down (at most 1280)
    int frame;  // the smallest power of two >= rate * 2048 / 44100 (128..8192)
    int block;  // min(64, hop)
};

// Worked out by hand: e.g. 32 kHz: 92.88 -> 92; 1486 samples -> 2048.
const RateCase kRateCases[] = {
    {"at_1kHz_the_frame_stays_at_the_unit_minimum", 1000, 2, 128, 2},
    {"at_8kHz", 8000, 23, 512, 23},
    {"at_16kHz", 16000, 46, 1024, 46},
    {"at_22050Hz_exactly_half", 22050, 64, 1024, 64},
    {"at_32kHz", 32000, 92, 2048, 64},
    {"at_44100Hz_the_values_are_the_reference_ones", 44100, 128, 2048, 64},
    {"at_48kHz", 48000, 139, 4096, 64},
    {"at_88200Hz_exactly_double", 88200, 256, 4096, 64},
    {"at_96kHz", 96000, 278, 8192, 64},
    {"at_192kHz", 192000, 557, 8192, 64},
    {"at_384kHz_the_frame_stays_at_the_unit_maximum", 384000, 1114, 8192, 64},
    {"at_1MHz_the_hop_stops_where_decisions_stop", 1000000, 1280, 8192, 64},
};

class RateConversion : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateConversion, GivesTheSameFrameRateAndANearFrameDuration) {
    const RateCase& c = GetParam();
    const host::PulsorSettings s = settings_at_rate(c.rate_hz, rate_following_defaults());
    EXPECT_EQ(s.hop, static_cast<float>(c.hop));
    EXPECT_EQ(s.frame, static_cast<float>(c.frame));
    EXPECT_EQ(session::block_length_for(s), c.block);
    // Everything but the hop and the frame is the tool's recommendation.
    host::PulsorSettings rest = s;
    rest.hop = rest.frame = 0.0f;
    host::PulsorSettings expected = host::PulsorSettings::recommended();
    expected.hop = expected.frame = 0.0f;
    EXPECT_EQ(rest.to_inputs(), expected.to_inputs());
}

INSTANTIATE_TEST_SUITE_P(Rates, RateConversion, ::testing::ValuesIn(kRateCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(RateConversion, SamplesGivenExplicitlyStaySamples) {
    host::PulsorSettings s = rate_following_defaults();
    s.hop = 128.0f;
    s.frame = 1024.0f;
    const host::PulsorSettings at_96k = settings_at_rate(96000, s);
    EXPECT_EQ(at_96k.hop, 128.0f);
    EXPECT_EQ(at_96k.frame, 1024.0f);

    // A frame that follows the rate is never shorter than an explicit hop.
    s.frame = kAtRate;
    s.hop = 4096.0f;
    EXPECT_EQ(settings_at_rate(44100, s).frame, 4096.0f);
    // A hop beyond any frame the unit builds gives the largest frame.
    s.hop = 1e20f;
    EXPECT_EQ(settings_at_rate(44100, s).frame, 8192.0f);
    // An explicit frame with a following hop: only the hop moves.
    s.hop = kAtRate;
    s.frame = 512.0f;
    const host::PulsorSettings at_48k = settings_at_rate(48000, s);
    EXPECT_EQ(at_48k.hop, 139.0f);
    EXPECT_EQ(at_48k.frame, 512.0f);
}

TEST(RateConversion, AnUnusableRateFallsBackToTheReferenceRate) {
    for (double rate : {0.0, -48000.0, std::nan("")}) {
        SCOPED_TRACE(rate);
        const host::PulsorSettings s = settings_at_rate(rate, rate_following_defaults());
        EXPECT_EQ(s.hop, 128.0f);
        EXPECT_EQ(s.frame, 2048.0f);
    }
}

// A click track through a session at `rate_hz`: the pulses' median interval
// and their median offset from the nearest click, both in seconds, over the
// part after the first 10 s (the tracker's lock-in).
struct Tracked {
    double interval_s = 0.0;
    double offset_s = 0.0;
    std::size_t pulses = 0;
};

Tracked track_clicks(double rate_hz, double bpm, const host::PulsorSettings& settings) {
    constexpr double kSeconds = 30.0;
    constexpr double kLockInSeconds = 10.0;
    const std::vector<float> audio = click_track(rate_hz, bpm, kSeconds, test_seed());
    std::string error;
    auto session =
        session::TrackerSession::create(PULSOR_BUILD_BUNDLE_PATH, rate_hz, settings, error);
    EXPECT_NE(session, nullptr) << error;
    Tracked t;
    if (!session) return t;
    session->set_controls(settings.threshold, settings.phase_lock, settings.tempo_lock,
                          settings.tempo_window);
    std::vector<float> out(audio.size());
    session->process(audio.data(), out.data(), static_cast<uint32_t>(audio.size()));
    std::vector<double> times;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double time = static_cast<double>(i) / rate_hz;
        if (out[i] > 0.5f && time >= kLockInSeconds) times.push_back(time);
    }
    t.pulses = times.size();
    if (times.size() < 3) return t;
    std::vector<double> intervals, offsets;
    const double period = 60.0 / bpm;
    for (std::size_t i = 1; i < times.size(); ++i) intervals.push_back(times[i] - times[i - 1]);
    for (double time : times) offsets.push_back(time - period * std::round(time / period));
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    t.interval_s = median(intervals);
    t.offset_s = median(offsets);
    return t;
}

class ClickTrackAtRate : public ::testing::TestWithParam<double> {};

// The unit's delays are whole frames, so how well it locks on to a strictly
// periodic click depends on the beat period in frames (a period of n + 1/3
// frames resonates at 1.5 beats at any rate). The click at each rate is
// therefore played at 120 BPM times the ratio of the frame rates, giving the
// 172.27 frames per beat of 120 BPM at 44.1 kHz exactly; with the old
// sample-count defaults the same track gave 180 BPM at 48 kHz and pulses a
// third of a period early at 96 kHz. The interval must be the beat period
// within one frame, and the pulses must sit within 70 ms (the window in which
// a beat counts as found) of where they sit at 44.1 kHz: the phase the unit
// settles on moves by about one frame duration (46 ms) with small changes of
// the frame and hop, at 44.1 kHz as well, and the frame is up to twice as
// long at some rates.
TEST_P(ClickTrackAtRate, WithTheSameFramesPerBeatIsTrackedAsAt44100Hz) {
    SCOPED_TRACE("seed=" + std::to_string(test_seed()));
    const double rate = GetParam();
    const host::PulsorSettings settings = rate_following_defaults();
    const double frames_per_s = rate / settings_at_rate(rate, settings).hop;
    const double reference_frames_per_s = 44100.0 / 128.0;
    const double bpm = 120.0 * frames_per_s / reference_frames_per_s;
    const Tracked reference = track_clicks(44100.0, 120.0, settings);
    const Tracked here = track_clicks(rate, bpm, settings);
    ASSERT_GE(reference.pulses, 35u);
    ASSERT_GE(here.pulses, 35u);
    EXPECT_NEAR(here.interval_s, 60.0 / bpm, 1.0 / frames_per_s);
    EXPECT_NEAR(here.offset_s, reference.offset_s, 0.070);
}

INSTANTIATE_TEST_SUITE_P(Rates, ClickTrackAtRate,
                         ::testing::Values(8000.0, 16000.0, 22050.0, 32000.0, 48000.0, 88200.0,
                                           96000.0, 192000.0),
                         [](const auto& param_info) {
                             return std::to_string(static_cast<int>(param_info.param)) + "Hz";
                         });

}  // namespace
}  // namespace pulsor::test
