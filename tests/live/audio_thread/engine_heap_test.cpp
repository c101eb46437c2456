// SPDX-License-Identifier: MIT
// The live engine's audio-thread call under the heap trap: through tempo
// decisions, pulses, clicks, MIDI clock and the unit's console lines, for
// cycle lengths from 1 to 2048 frames, it allocates nothing.
#include <gtest/gtest.h>

#include <vector>

#include "live/console_capture.h"
#include "live/engine.h"
#include "rt/alloc_trap.h"
#include "session/rate_settings.h"
#include "support/signals.h"

namespace pulsor::live {
namespace {

// Everything that needs the heap, from the console capture and engine to the track and output
// blocks, is set up before the trap is armed. The track then runs through the engine block by
// block, ending with a stop request. Results are read only after the trap is disarmed, because
// strings and failure messages allocate too.
struct MidiCount {
    int messages = 0;
};

// Runs inside the armed scope, so it only counts; storing the messages could allocate and fail the
// test.
bool count_midi(void* context, uint32_t, const uint8_t*, uint32_t) {
    ++static_cast<MidiCount*>(context)->messages;
    return true;
}

class EngineHeap : public ::testing::TestWithParam<uint32_t> {};

TEST_P(EngineHeap, ProcessAllocatesNothing) {
    const uint32_t n = GetParam();
    std::string error;
    ASSERT_TRUE(ConsoleCapture::install(1 << 16, error)) << error;
    EngineConfig config;
    config.midi_note = 36;
    const double rate = 44100.0;
    auto engine = Engine::create(PULSOR_BUILD_BUNDLE_PATH, rate, session::rate_following_defaults(), config, error);
    ASSERT_TRUE(engine) << error;
    engine->set_lead(441.0);
    const std::vector<float> track = test::drum_track(rate, 120.0, 8.0, test::kDefaultSeed);
    std::vector<float> pulse(n), click(n), padded(track);
    // Rounds up to whole blocks, adding a full silent one if the track already fits: 352800
    // samples at n = 1000 become 353000.
    padded.resize((track.size() / n + 1) * n, 0.0f);
    MidiCount midi;
    rt::AllocTrap::reset();
    {
        rt::ArmedScope armed;
        for (std::size_t at = 0; at + n <= padded.size(); at += n)
            engine->process(padded.data() + at, pulse.data(), click.data(), n, static_cast<uint32_t>(at),
                            MidiWriter{&midi, count_midi});
        // The stop is carried out by a later process() call, so one more cycle runs, with no
        // input, still under the trap.
        engine->request_stop();
        engine->process(nullptr, pulse.data(), click.data(), n, 0, MidiWriter{&midi, count_midi});
    }
    ConsoleCapture::restore();
    EXPECT_EQ(0u, rt::AllocTrap::count()) << rt::AllocTrap::report();
    EXPECT_TRUE(engine->stopped());
    int beats = 0;
    LiveEvent e;
    while (engine->events().pop(e)) beats += e.kind == EventKind::kBeat;
    EXPECT_GT(beats, 8) << "the run must reach beats for the trap to mean something";
    // Nine beats span eight gaps of 24 clocks, so more than 192 messages must have arrived.
    EXPECT_GT(midi.messages, 24 * (beats - 1));
    std::string console;
    ConsoleCapture::drain(console);
    EXPECT_NE(std::string::npos, console.find("beat!")) << "the unit's lines went through the capture";
}

INSTANTIATE_TEST_SUITE_P(CycleLengths, EngineHeap, ::testing::Values(1u, 63u, 64u, 256u, 1000u, 2048u));

}  // namespace
}  // namespace pulsor::live
