// SPDX-License-Identifier: MIT
// The activity gate on a table of signals, through the session every plug-in
// front end runs: steady tones, chords and hum of any level give no beats
// although the unit emits confident pulses for them; clicks, drums, music and
// decaying noise bursts keep theirs.
#include "session/activity_gate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "session/rate_settings.h"
#include "session/tracker_session.h"
#include "support/signals.h"

namespace pulsor::test {
namespace {

constexpr double kSeconds = 20.0;
// The gate opens on the second onset; the unit's pulses in the first two
// seconds may come before that.
constexpr double kOpeningS = 2.0;

struct Counts {
    int passed = 0;      // pulses output
    int gated = 0;       // pulses the unit emitted and the gate held back
    int gated_late = 0;  // of those, after kOpeningS
};

Counts run_session(double rate_hz, const std::vector<float>& audio) {
    std::string error;
    const host::PulsorSettings settings = session::rate_following_defaults();
    auto session =
        session::TrackerSession::create(PULSOR_BUILD_BUNDLE_PATH, rate_hz, settings, error);
    EXPECT_NE(session, nullptr) << error;
    Counts c;
    if (!session) return c;
    session->set_controls(settings.threshold, settings.phase_lock, settings.tempo_lock,
                          settings.tempo_window);
    std::vector<float> out(audio.size());
    session->process(audio.data(), out.data(), static_cast<uint32_t>(audio.size()),
                     [&](const session::BlockResult& block) {
                         if (block.gated) {
                             ++c.gated;
                             if (static_cast<double>(block.last_sample) / rate_hz >= kOpeningS)
                                 ++c.gated_late;
                         }
                     });
    for (float v : out) c.passed += v > 0.5f ? 1 : 0;
    return c;
}

enum class Expect { Beats, None };

struct GateCase {
    const char* name;
    double rate_hz;
    std::function<std::vector<float>(double rate_hz)> make;
    Expect expect;
};

std::vector<float> sine(double rate_hz, double hz, double amplitude) {
    return steady_tone(rate_hz, kSeconds, {{hz, amplitude}});
}
// Mains hum: the fundamental and five harmonics falling as 1/n.
std::vector<float> hum(double rate_hz, double hz, double amplitude) {
    std::vector<Partial> partials;
    for (int n = 1; n <= 6; ++n) partials.push_back({hz * n, amplitude / n});
    return steady_tone(rate_hz, kSeconds, partials);
}
std::vector<float> c_major(double rate_hz, double amplitude) {
    return steady_tone(rate_hz, kSeconds,
                       {{261.63, amplitude}, {329.63, amplitude}, {392.0, amplitude}});
}

const GateCase kCases[] = {
    {"sine_440Hz_loud", 44100, [](double r) { return sine(r, 440, 0.9); }, Expect::None},
    {"sine_440Hz_at_minus_80dB", 44100, [](double r) { return sine(r, 440, 1e-4); }, Expect::None},
    {"sine_1kHz_at_minus_40dB", 44100, [](double r) { return sine(r, 1000, 0.01); }, Expect::None},
    {"sine_3kHz", 44100, [](double r) { return sine(r, 3000, 0.5); }, Expect::None},
    {"sine_25Hz", 44100, [](double r) { return sine(r, 25, 0.5); }, Expect::None},
    {"sine_440Hz_at_8kHz", 8000, [](double r) { return sine(r, 440, 0.5); }, Expect::None},
    {"sine_1kHz_at_48kHz", 48000, [](double r) { return sine(r, 1000, 0.5); }, Expect::None},
    {"sine_440Hz_at_96kHz", 96000, [](double r) { return sine(r, 440, 0.5); }, Expect::None},
    {"c_major_chord", 44100, [](double r) { return c_major(r, 0.2); }, Expect::None},
    {"c_major_chord_quiet_at_48kHz", 48000, [](double r) { return c_major(r, 0.002); },
     Expect::None},
    {"hum_50Hz_with_harmonics", 44100, [](double r) { return hum(r, 50, 0.3); }, Expect::None},
    {"hum_60Hz_with_harmonics", 44100, [](double r) { return hum(r, 60, 0.3); }, Expect::None},
    {"hum_50Hz_at_8kHz", 8000, [](double r) { return hum(r, 50, 0.3); }, Expect::None},
    {"hum_60Hz_at_96kHz", 96000, [](double r) { return hum(r, 60, 0.3); }, Expect::None},
    {"clicks_120bpm", 44100, [](double r) { return click_track(r, 120, kSeconds, test_seed()); },
     Expect::Beats},
    {"clicks_120bpm_at_8kHz", 8000,
     [](double r) { return click_track(r, 120, kSeconds, test_seed()); }, Expect::Beats},
    {"drums_120bpm", 44100, [](double r) { return drum_track(r, 120, kSeconds, test_seed()); },
     Expect::Beats},
    {"drums_100bpm_at_96kHz", 96000,
     [](double r) { return drum_track(r, 100, kSeconds, test_seed()); }, Expect::Beats},
    {"music_like_120bpm", 44100, [](double r) { return music_like(r, 120, kSeconds, test_seed()); },
     Expect::Beats},
    {"drums_under_a_louder_hum", 44100,
     [](double r) {
         std::vector<float> a = drum_track(r, 120, kSeconds, test_seed());
         const std::vector<float> h = hum(r, 50, 0.5);
         for (std::size_t i = 0; i < a.size(); ++i) a[i] = 0.5f * a[i] + h[i];
         return a;
     },
     Expect::Beats},
    {"noise_bursts_every_half_second", 44100,
     [](double r) { return decaying_noise_bursts(r, kSeconds, 0.5, 0.1, 0.5f, test_seed()); },
     Expect::Beats},
    {"slow_noise_bursts_long_decay", 44100,
     [](double r) { return decaying_noise_bursts(r, kSeconds, 0.7, 0.3, 0.5f, test_seed()); },
     Expect::Beats},
    {"noise_bursts_at_48kHz", 48000,
     [](double r) { return decaying_noise_bursts(r, kSeconds, 0.6, 0.1, 0.5f, test_seed()); },
     Expect::Beats},
};

class ActivityGateSignals : public ::testing::TestWithParam<GateCase> {};

TEST_P(ActivityGateSignals, PassesBeatsOnlyWhereThereIsRhythm) {
    SCOPED_TRACE("seed=" + std::to_string(test_seed()));
    const GateCase& c = GetParam();
    const Counts counts = run_session(c.rate_hz, c.make(c.rate_hz));
    if (c.expect == Expect::None) {
        EXPECT_EQ(counts.passed, 0);
        // The unit itself is confident about these signals: the gate did the work.
        EXPECT_GE(counts.gated, 15);
    } else {
        // About 40 beats in 20 s at 120 BPM; every one the unit emits after
        // the first two seconds passes.
        EXPECT_GE(counts.passed, 20);
        EXPECT_EQ(counts.gated_late, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ActivityGateSignals, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Silence and white noise give no pulses with or without the gate: the
// threshold keeps noise out, and silence has no onsets.
TEST(ActivityGate, SilenceAndNoiseGiveNoPulsesAtAll) {
    for (const auto& [name, audio] :
         {std::pair<const char*, std::vector<float>>{"silence", silence(20 * 44100)},
          {"noise", white_noise(20 * 44100, 0.3f, test_seed())}}) {
        SCOPED_TRACE(name);
        const Counts c = run_session(44100, audio);
        EXPECT_EQ(c.passed, 0);
        EXPECT_EQ(c.gated, 0);
    }
}

// Drums, a steady chord, drums again: the gate closes within its hold after
// the drums stop and opens again within a beat or two of their return.
TEST(ActivityGate, ClosesWhenTheRhythmStopsAndOpensWhenItReturns) {
    constexpr double kRate = 44100;
    std::vector<float> audio = drum_track(kRate, 120, 10, test_seed());
    const std::vector<float> chord =
        steady_tone(kRate, 10, {{261.63, 0.2}, {329.63, 0.2}, {392.0, 0.2}});
    audio.insert(audio.end(), chord.begin(), chord.end());
    const std::vector<float> drums = drum_track(kRate, 120, 10, test_seed() + 1);
    audio.insert(audio.end(), drums.begin(), drums.end());

    std::string error;
    const host::PulsorSettings settings = session::rate_following_defaults();
    auto session =
        session::TrackerSession::create(PULSOR_BUILD_BUNDLE_PATH, kRate, settings, error);
    ASSERT_NE(session, nullptr) << error;
    session->set_controls(settings.threshold, settings.phase_lock, settings.tempo_lock,
                          settings.tempo_window);
    std::vector<double> passed, gated;
    session->process(audio.data(), nullptr, static_cast<uint32_t>(audio.size()),
                     [&](const session::BlockResult& b) {
                         const double t = static_cast<double>(b.last_sample) / kRate;
                         if (b.pulse) passed.push_back(t);
                         if (b.gated) gated.push_back(t);
                     });
    const auto count = [](const std::vector<double>& v, double from, double to) {
        int n = 0;
        for (double t : v) n += t >= from && t < to ? 1 : 0;
        return n;
    };
    EXPECT_GE(count(passed, 2, 10), 14);  // the first drums: about 16 beats
    // The hold (3 s) ends the beats by 13 s; the unit keeps emitting.
    EXPECT_EQ(count(passed, 13.5, 20), 0);
    EXPECT_GE(count(gated, 13.5, 20), 5);
    EXPECT_GE(count(passed, 22, 30), 14);  // the drums again
}

}  // namespace
}  // namespace pulsor::test
