// SPDX-License-Identifier: MIT
// Runs the live engine's audio-thread call inside a [[clang::nonblocking]]
// function, built with -fsanitize=realtime, as pulsor live's process callback
// does without JACK: the session's re-blocking, the unit, the activity gate,
// the click, the beat clock with its lead, the note and the event ring, and
// the unit's console lines through the capture ring. RealtimeSanitizer stops
// the program at the first allocation, free, lock or blocking system call
// made there. Creation and teardown run outside that call.
//
//   rtsan_live_engine_driver                   cycles of several lengths
//   rtsan_live_engine_driver --create-in-cycle creates an engine in the call (must be reported)
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "live/console_capture.h"
#include "live/engine.h"
#include "session/rate_settings.h"
#include "support/signals.h"

namespace {

using pulsor::live::Engine;
using pulsor::live::EngineConfig;
using pulsor::live::MidiWriter;

bool count_midi(void* context, uint32_t, const uint8_t*, uint32_t) {
    ++*static_cast<long*>(context);
    return true;
}

// The calls a JACK process callback makes. The engine carries no effect
// attributes, so clang's compile-time check is silenced; the sanitizer
// checks the same at run time, in every callee.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wfunction-effects"
void process_realtime(Engine& engine, const float* in, float* pulse, float* click, uint32_t n,
                      uint32_t frame, const MidiWriter& midi) [[clang::nonblocking]] {
    engine.process(in, pulse, click, n, frame, midi);
}

void stop_realtime(Engine& engine, float* pulse, float* click, uint32_t n, const MidiWriter& midi)
    [[clang::nonblocking]] {
    engine.request_stop();
    engine.process(nullptr, pulse, click, n, 0, midi);
}

std::unique_ptr<Engine> create_realtime(const std::string& bundle,
                                        const pulsor::host::PulsorSettings& settings,
                                        std::string& error) [[clang::nonblocking]] {
    return Engine::create(bundle, 44100.0, settings, EngineConfig{}, error);
}
#pragma clang diagnostic pop

struct Config {
    const char* name;
    double rate_hz;
    uint32_t cycle;
    double lead_samples;
};

// One run; the number of beats the engine reported, or -1 on failure.
long run(const Config& config, const std::vector<float>& track) {
    std::string error;
    EngineConfig engine_config;
    engine_config.midi_note = 36;
    auto engine = Engine::create(PULSOR_BUILD_BUNDLE_PATH, config.rate_hz,
                                 pulsor::session::rate_following_defaults(), engine_config, error);
    if (!engine) {
        std::fprintf(stderr, "%s: %s\n", config.name, error.c_str());
        return -1;
    }
    engine->set_lead(config.lead_samples);
    const uint32_t n = config.cycle;
    std::vector<float> pulse(n), click(n);
    long midi_messages = 0;
    const MidiWriter midi{&midi_messages, count_midi};
    long beats = 0;
    std::string console;
    for (std::size_t at = 0; at + n <= track.size(); at += n) {
        process_realtime(*engine, track.data() + at, pulse.data(), click.data(), n,
                         static_cast<uint32_t>(at), midi);
        // The ordinary thread's part, between cycles.
        pulsor::live::LiveEvent e;
        while (engine->events().pop(e)) beats += e.kind == pulsor::live::EventKind::kBeat;
        pulsor::live::ConsoleCapture::drain(console);
        console.clear();
    }
    stop_realtime(*engine, pulse.data(), click.data(), n, midi);
    if (!engine->stopped() || midi_messages < 24 * beats) {
        std::fprintf(stderr, "%s: stopped %d, %ld MIDI messages for %ld beats\n", config.name,
                     engine->stopped() ? 1 : 0, midi_messages, beats);
        return -1;
    }
    return beats;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    if (!pulsor::live::ConsoleCapture::install(1 << 16, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "--create-in-cycle") == 0) {
        // The arguments are made outside, so the first report comes from
        // the engine's own code.
        const std::string bundle = PULSOR_BUILD_BUNDLE_PATH;
        const pulsor::host::PulsorSettings settings = pulsor::session::rate_following_defaults();
        create_realtime(bundle, settings, error).reset();
        std::fprintf(stderr, "an engine was created in the real-time call\n");
        return 0;
    }
    const Config configs[] = {
        {"44.1 kHz, 16-frame cycles, no lead", 44100.0, 16, 0.0},
        {"44.1 kHz, 64-frame cycles, 10 ms lead", 44100.0, 64, 441.0},
        {"48 kHz, 256-frame cycles, 20 ms lead", 48000.0, 256, 960.0},
        {"44.1 kHz, 1000-frame cycles, 50 ms lead", 44100.0, 1000, 2205.0},
        {"96 kHz, 2048-frame cycles, no lead", 96000.0, 2048, 0.0},
    };
    int failures = 0;
    for (const Config& config : configs) {
        const std::vector<float> track =
            pulsor::test::drum_track(config.rate_hz, 120.0, 10.0, pulsor::test::kDefaultSeed);
        const long beats = run(config, track);
        std::fprintf(stderr, "%s: %ld beats\n", config.name, beats);
        // Without beats the clock, the note and the lead never ran.
        failures += beats < 8;
    }
    pulsor::live::ConsoleCapture::restore();
    return failures == 0 ? 0 : 1;
}
