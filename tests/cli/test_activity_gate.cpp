// SPDX-License-Identifier: MIT
// The tool applies the same activity gate as the plug-ins' session: the same
// pulses on audio where the gate opens and closes, and held-back beats are
// events without a pulse.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "session/rate_settings.h"
#include "session/tracker_session.h"
#include "support/signals.h"

namespace pulsor::test {
namespace {

// Drums, a steady chord, drums: the gate opens, closes and opens again.
std::vector<float> drums_chord_drums(int rate_hz) {
    std::vector<float> audio = drum_track(rate_hz, 120, 8, test_seed());
    const std::vector<float> chord =
        steady_tone(rate_hz, 8, {{261.63, 0.2}, {329.63, 0.2}, {392.0, 0.2}});
    audio.insert(audio.end(), chord.begin(), chord.end());
    const std::vector<float> drums = drum_track(rate_hz, 120, 8, test_seed() + 1);
    audio.insert(audio.end(), drums.begin(), drums.end());
    return audio;
}

class GateInTheTool : public ::testing::TestWithParam<int> {};

TEST_P(GateInTheTool, GivesThePulsesOfThePluginSession) {
    SCOPED_TRACE("seed=" + std::to_string(test_seed()));
    const int rate = GetParam();
    const std::string dir = fresh_dir("gate_" + std::to_string(rate));
    const std::string wav = dir + "/drums_chord_drums.wav";
    write_wav_file(wav, drums_chord_drums(rate), 1, rate);
    const WavInfo input = read_wav_file(wav);  // the samples as the tool reads them

    std::string error;
    const host::PulsorSettings settings = session::rate_following_defaults();
    auto session = session::TrackerSession::create(PULSOR_BUNDLE_FILE, rate, settings, error);
    ASSERT_NE(session, nullptr) << error;
    session->set_controls(settings.threshold, settings.phase_lock, settings.tempo_lock,
                          settings.tempo_window);
    std::vector<double> expected;
    int gated = 0;
    session->process(input.samples.data(), nullptr, static_cast<uint32_t>(input.samples.size()),
                     [&](const session::BlockResult& b) {
                         if (b.pulse) expected.push_back(static_cast<double>(b.last_sample) / rate);
                         gated += b.gated ? 1 : 0;
                     });
    ASSERT_GE(expected.size(), 20u);
    ASSERT_GE(gated, 3);  // the chord's beats, held back

    const RunResult r = run_pulsor({"track", "--live", "--quiet", wav});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<double> found = parse_times(r.out);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_NEAR(found[i], expected[i], 1e-6) << "beat " << i;

    // --all-events lists the held-back beats too, as events without a pulse.
    const RunResult all = run_pulsor({"track", "--live", "--quiet", "--all-events", "--format", "csv", wav});
    ASSERT_EQ(all.exit_code, 0) << all.err;
    int without_pulse_in_chord = 0;
    for (const std::string& line : split_lines(all.out)) {
        if (line.empty() || line[0] == 't') continue;
        const double t = std::stod(line);
        if (t > 12.0 && t < 16.0 && line.back() == '0') ++without_pulse_in_chord;
    }
    EXPECT_GE(without_pulse_in_chord, 3) << all.out;
}

INSTANTIATE_TEST_SUITE_P(Rates, GateInTheTool, ::testing::Values(44100, 48000),
                         [](const auto& param_info) {
                             return std::to_string(param_info.param) + "Hz";
                         });

TEST(GateInTheTool, ASteadyHumGivesNoBeats) {
    const std::string dir = fresh_dir("gate_hum");
    const std::string wav = dir + "/hum_50Hz.wav";
    std::vector<Partial> partials;
    for (int n = 1; n <= 6; ++n) partials.push_back({50.0 * n, 0.3 / n});
    write_wav_file(wav, steady_tone(44100, 15, partials), 1, 44100);
    for (const char* mode : {"--live", "--quiet"}) {  // --quiet: the default offline mode
        const RunResult r = run_pulsor({"track", "--quiet", mode, wav});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "") << mode;
    }
    const RunResult all = run_pulsor({"track", "--live", "--quiet", "--all-events", wav});
    EXPECT_GE(split_lines(all.out).size(), 10u);  // the unit's events are still there
}

}  // namespace
}  // namespace pulsor::test
