// SPDX-License-Identifier: MIT
// The activity gate in the live engine: drums, a steady chord, drums again.
// The engine's pulses are the session's own (the gate included), and the
// beats, the MIDI clock and the note follow only the pulses that pass, with
// or without a lead: while the gate holds the unit's beats back, nothing is
// sent, and the clock stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "live/engine.h"
#include "session/rate_settings.h"
#include "support/signals.h"

namespace pulsor::live {
namespace {

constexpr double kRate = 44100.0;

struct MidiLog {
    int64_t cycle_first = 0;
    std::vector<int64_t> clocks;  // session samples
    std::vector<int64_t> notes;
};

bool log_midi(void* context, uint32_t offset, const uint8_t* bytes, uint32_t) {
    auto& log = *static_cast<MidiLog*>(context);
    if (bytes[0] == 0xF8) log.clocks.push_back(log.cycle_first + offset);
    if (bytes[0] == 0x99) log.notes.push_back(log.cycle_first + offset);
    return true;
}

int count_in(const std::vector<int64_t>& samples, double from_s, double to_s) {
    return static_cast<int>(std::count_if(samples.begin(), samples.end(), [&](int64_t s) {
        const double t = static_cast<double>(s) / kRate;
        return t >= from_s && t < to_s;
    }));
}

struct GateCase {
    const char* name;
    uint32_t cycle;
    double lead_samples;
};

class EngineGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(EngineGate, BeatsAndClockFollowOnlyThePulsesThatPass) {
    const GateCase c = GetParam();
    std::vector<float> audio = test::drum_track(kRate, 120, 10, test::kDefaultSeed);
    const std::vector<float> chord =
        test::steady_tone(kRate, 10, {{261.63, 0.2}, {329.63, 0.2}, {392.0, 0.2}});
    audio.insert(audio.end(), chord.begin(), chord.end());
    const std::vector<float> drums = test::drum_track(kRate, 120, 10, test::kDefaultSeed + 1);
    audio.insert(audio.end(), drums.begin(), drums.end());
    audio.resize((audio.size() / c.cycle) * c.cycle);
    const host::PulsorSettings settings = session::rate_following_defaults();

    // The reference: the session on its own, in one call.
    std::string error;
    auto session =
        session::TrackerSession::create(PULSOR_BUILD_BUNDLE_PATH, kRate, settings, error);
    ASSERT_TRUE(session) << error;
    session->set_controls(settings.threshold, settings.phase_lock, settings.tempo_lock,
                          settings.tempo_window);
    std::vector<int64_t> passed, gated;
    session->process(audio.data(), nullptr, static_cast<uint32_t>(audio.size()),
                     [&](const session::BlockResult& r) {
                         if (r.pulse) passed.push_back(r.last_sample);
                         if (r.gated) gated.push_back(r.last_sample);
                     });
    // The unit keeps its beat through the chord; only the gate stops it.
    ASSERT_GE(count_in(gated, 13.5, 20), 5);
    ASSERT_EQ(0, count_in(passed, 13.5, 20));

    EngineConfig config;
    config.midi_note = 36;
    config.ring_events = 1 << 14;
    auto engine = Engine::create(PULSOR_BUILD_BUNDLE_PATH, kRate, settings, config, error);
    ASSERT_TRUE(engine) << error;
    engine->set_lead(c.lead_samples);
    MidiLog midi;
    std::vector<float> pulse(c.cycle), click(c.cycle);
    for (std::size_t at = 0; at < audio.size(); at += c.cycle) {
        midi.cycle_first = static_cast<int64_t>(at);
        engine->process(audio.data() + at, pulse.data(), click.data(), c.cycle,
                        static_cast<uint32_t>(at), MidiWriter{&midi, log_midi});
    }
    std::vector<int64_t> pulses, beats, stops;
    LiveEvent e;
    while (engine->events().pop(e)) {
        if (e.kind == EventKind::kPulse) pulses.push_back(e.sample);
        if (e.kind == EventKind::kBeat) beats.push_back(e.sample);
        if (e.kind == EventKind::kStop) stops.push_back(e.sample);
    }
    ASSERT_EQ(0u, engine->dropped_events());
    EXPECT_EQ(passed, pulses);
    if (c.lead_samples == 0.0) {
        EXPECT_EQ(passed, beats);
    }
    EXPECT_EQ(beats, midi.notes);
    // The gate closes by 13 s (its hold after the last drum); two periods
    // later the clock has stopped, and nothing more is sent until the drums
    // return.
    EXPECT_EQ(0, count_in(beats, 13.5, 20));
    EXPECT_EQ(0, count_in(midi.clocks, 14.5, 20));
    EXPECT_EQ(1, count_in(stops, 10, 14.5));
    EXPECT_GE(count_in(beats, 2, 10), 14);
    EXPECT_GE(count_in(beats, 22, 30), 14);
}

INSTANTIATE_TEST_SUITE_P(Leads, EngineGate,
                         ::testing::Values(GateCase{"NoLeadCycle256", 256, 0.0},
                                           GateCase{"Lead10msCycle256", 256, 441.0},
                                           GateCase{"Lead50msCycle1000", 1000, 2205.0}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace pulsor::live
