// SPDX-License-Identifier: MIT
// live_latency: what pulsor live's audio-thread engine adds between an onset
// and the outputs, measured without JACK by driving the engine directly with
// a click train, one run per JACK buffer size.
//
//   live_latency [--bundle PATH] [--seconds S]
//
// For each buffer size (64, 256, 1024 frames at 44.1 kHz; clicks at 120 BPM):
//   pulse lag     where the unit's pulse falls after the click onset that it
//                 marks (the nearest onset at or before it), median and range,
//                 over the pulses after the first 10 s (lock-in excluded);
//   prediction    how long before a pulse the session first predicted it on
//                 its sample, unchanged since (what --ahead can use);
//   clock jitter  standard deviation of the spacing of MIDI clocks, between
//                 Start and Stop, after 10 s; with no lead and with 20 ms;
//   load          wall time of Engine::process per cycle as a share of the
//                 cycle's duration, mean and maximum (one instance, this
//                 machine, its current load).
// JACK's own capture and playback latency is read from a running server by
// tools/live_latency.sh, which runs this program too.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "live/console_capture.h"
#include "live/engine.h"
#include "session/rate_settings.h"

namespace {

using pulsor::live::Engine;
using pulsor::live::EngineConfig;
using pulsor::live::EventKind;
using pulsor::live::LiveEvent;
using pulsor::live::MidiWriter;

constexpr double kRate = 44100.0;
constexpr double kBpm = 120.0;
constexpr double kSettleSeconds = 10.0;
constexpr int64_t kSettle = static_cast<int64_t>(kSettleSeconds * kRate);

// A click every beat from sample 0: a 2 ms burst of decaying noise, the
// same at every beat. Returns the audio; onsets are at beat * period.
std::vector<float> clicks(double seconds, std::vector<int64_t>& onsets) {
    std::vector<float> audio(static_cast<std::size_t>(seconds * kRate), 0.0f);
    const double period = 60.0 * kRate / kBpm;
    const int burst = static_cast<int>(0.002 * kRate);
    uint32_t state = 12345u;
    for (int beat = 0;; ++beat) {
        const int64_t at = std::llround(beat * period);
        if (at + burst >= static_cast<int64_t>(audio.size())) break;
        onsets.push_back(at);
        for (int i = 0; i < burst; ++i) {
            state = state * 1664525u + 1013904223u;
            const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
            audio[static_cast<std::size_t>(at + i)] =
                static_cast<float>(0.8 * noise * std::exp(-i / (0.0005 * kRate)));
        }
    }
    return audio;
}

struct MidiLog {
    int64_t cycle_first = 0;
    std::vector<int64_t> clocks;
    std::vector<int64_t> starts_stops;
};

bool log_midi(void* context, uint32_t offset, const uint8_t* bytes, uint32_t) {
    auto& log = *static_cast<MidiLog*>(context);
    if (bytes[0] == 0xF8) log.clocks.push_back(log.cycle_first + offset);
    if (bytes[0] == 0xFA || bytes[0] == 0xFC) log.starts_stops.push_back(log.cycle_first + offset);
    return true;
}

struct Stats {
    double median = 0, min = 0, max = 0, mean = 0, std_dev = 0;
    std::size_t n = 0;
};

Stats stats_of(std::vector<double> v) {
    Stats s;
    s.n = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.min = v.front();
    s.max = v.back();
    double sum = 0, sq = 0;
    for (const double x : v) sum += x;
    s.mean = sum / static_cast<double>(v.size());
    for (const double x : v) sq += (x - s.mean) * (x - s.mean);
    s.std_dev = std::sqrt(sq / static_cast<double>(v.size()));
    return s;
}

double ms(double samples) { return 1000.0 * samples / kRate; }

struct Run {
    std::vector<int64_t> pulses;
    MidiLog midi;
    std::vector<double> load;  // per cycle, share of the cycle
};

bool run_engine(const std::string& bundle, const std::vector<float>& audio, uint32_t cycle,
                double lead, Run& run) {
    std::string error;
    EngineConfig config;
    config.ring_events = 1 << 16;
    auto engine =
        Engine::create(bundle, kRate, pulsor::session::rate_following_defaults(), config, error);
    if (!engine) {
        std::fprintf(stderr, "live_latency: %s\n", error.c_str());
        return false;
    }
    engine->set_lead(lead);
    std::vector<float> pulse(cycle), click(cycle);
    const double cycle_seconds = cycle / kRate;
    std::string console;
    for (std::size_t at = 0; at + cycle <= audio.size(); at += cycle) {
        run.midi.cycle_first = static_cast<int64_t>(at);
        const auto t0 = std::chrono::steady_clock::now();
        engine->process(audio.data() + at, pulse.data(), click.data(), cycle,
                        static_cast<uint32_t>(at), MidiWriter{&run.midi, log_midi});
        const auto t1 = std::chrono::steady_clock::now();
        run.load.push_back(std::chrono::duration<double>(t1 - t0).count() / cycle_seconds);
        LiveEvent e;
        while (engine->events().pop(e))
            if (e.kind == EventKind::kPulse) run.pulses.push_back(e.sample);
        pulsor::live::ConsoleCapture::drain(console);
        console.clear();
    }
    return true;
}

// Spacing of clocks after the settling time, within one Start..Stop run.
Stats clock_spacing(const MidiLog& midi) {
    std::vector<double> spacing;
    const int64_t settle = static_cast<int64_t>(kSettleSeconds * kRate);
    for (std::size_t i = 1; i < midi.clocks.size(); ++i) {
        const int64_t a = midi.clocks[i - 1], b = midi.clocks[i];
        if (a < settle) continue;
        const bool restart = std::any_of(midi.starts_stops.begin(), midi.starts_stops.end(),
                                         [&](int64_t s) { return s > a && s <= b; });
        if (!restart) spacing.push_back(static_cast<double>(b - a));
    }
    return stats_of(spacing);
}

// For each pulse after the settling time: how long before it the session's
// prediction first named its sample and kept it.
Stats prediction_horizon(const std::string& bundle, const std::vector<float>& audio,
                         uint32_t cycle) {
    std::string error;
    const pulsor::host::PulsorSettings settings = pulsor::session::rate_following_defaults();
    auto session = pulsor::session::TrackerSession::create(bundle, kRate, settings, error);
    if (!session) return {};
    session->set_controls(settings.threshold, settings.phase_lock, settings.tempo_lock,
                          settings.tempo_window);
    std::vector<double> horizon;
    int64_t predicted = -1, since = -1;
    for (std::size_t at = 0; at + cycle <= audio.size(); at += cycle) {
        session->process(audio.data() + at, nullptr, cycle,
                         [&](const pulsor::session::BlockResult& r) {
                             if (r.pulse && r.last_sample == predicted && r.last_sample > kSettle)
                                 horizon.push_back(static_cast<double>(r.last_sample - since));
                             const int64_t next = session->next_beat_sample();
                             if (next != predicted) {
                                 predicted = next;
                                 since = r.last_sample;
                             }
                         });
    }
    return stats_of(horizon);
}

int64_t nearest(const std::vector<int64_t>& onsets, int64_t p) {
    const auto after = std::lower_bound(onsets.begin(), onsets.end(), p);
    if (after == onsets.begin()) return *after;
    if (after == onsets.end() || p - *(after - 1) < *after - p) return *(after - 1);
    return *after;
}

// The clicks jump a quarter beat later at `jump_s`; the time from the first
// moved click until the pulses sit on the moved clicks again (three in a row
// within 3 ms): how long an onset takes to make its pulse when it changes
// the beat, frame assembly and the unit's phase correction together.
double reaction_ms(const std::string& bundle, double seconds, double jump_s) {
    std::vector<int64_t> onsets;
    std::vector<float> audio = clicks(seconds, onsets);
    const int64_t jump = static_cast<int64_t>(jump_s * kRate),
                  shift = static_cast<int64_t>(0.25 * 60.0 * kRate / kBpm);
    std::vector<float> moved(audio.size(), 0.0f);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const int64_t from = static_cast<int64_t>(i) < jump + shift
                                 ? static_cast<int64_t>(i)
                                 : static_cast<int64_t>(i) - shift;
        if (static_cast<int64_t>(i) < jump || from >= jump)
            moved[i] = audio[static_cast<std::size_t>(from)];
    }
    std::vector<int64_t> moved_onsets;
    for (const int64_t o : onsets) moved_onsets.push_back(o < jump ? o : o + shift);
    Run run;
    if (!run_engine(bundle, moved, 256, 0.0, run)) return -1;
    const int64_t first_moved = *std::lower_bound(moved_onsets.begin(), moved_onsets.end(), jump);
    int in_a_row = 0;
    for (const int64_t p : run.pulses) {
        if (p < first_moved) continue;
        const bool on =
            std::llabs(p - nearest(moved_onsets, p)) <= static_cast<int64_t>(0.003 * kRate);
        in_a_row = on ? in_a_row + 1 : 0;
        if (in_a_row == 3) {
            // The first of the three.
            const double period = 60.0 * kRate / kBpm;
            return ms(static_cast<double>(p) - 2 * period - static_cast<double>(first_moved));
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bundle = PULSOR_BUILD_BUNDLE_PATH;
    double seconds = 60.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--bundle") == 0) bundle = argv[i + 1];
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    }
    // The unit's beat lines go to a capture ring, as in pulsor live; the
    // table goes to file descriptor 1 through a stream of its own.
    FILE* out = fdopen(dup(1), "w");
    std::string error;
    if (out == nullptr || !pulsor::live::ConsoleCapture::install(1 << 16, error)) {
        std::fprintf(stderr, "live_latency: %s\n", error.c_str());
        return 1;
    }
    std::vector<int64_t> onsets;
    const std::vector<float> audio = clicks(seconds, onsets);
    std::fprintf(out, "clicks at %.0f BPM, %.0f s at %.0f Hz; figures after the first %.0f s\n",
                 kBpm, seconds, kRate, kSettleSeconds);
    std::fprintf(out, "%6s | %-26s | %-16s | %-24s | %-24s | %-14s\n", "buffer",
                 "pulse - nearest onset, ms", "prediction, ms", "clock spacing, no lead",
                 "clock spacing, 20 ms lead", "load, % cycle");
    std::fprintf(out, "%6s | %-26s | %-16s | %-24s | %-24s | %-14s\n", "", "median [min, max] (n)",
                 "median [min]", "mean, std dev (samples)", "mean, std dev (samples)",
                 "mean / max");
    for (const uint32_t cycle : {64u, 256u, 1024u}) {
        Run plain, ahead;
        if (!run_engine(bundle, audio, cycle, 0.0, plain) ||
            !run_engine(bundle, audio, cycle, 0.020 * kRate, ahead))
            return 1;
        std::vector<double> lag;
        for (const int64_t p : plain.pulses)
            if (p >= kSettle) lag.push_back(ms(static_cast<double>(p - nearest(onsets, p))));
        const Stats l = stats_of(lag), h = prediction_horizon(bundle, audio, cycle);
        const Stats c0 = clock_spacing(plain.midi), c1 = clock_spacing(ahead.midi);
        std::vector<double> load = plain.load;
        load.insert(load.end(), ahead.load.begin(), ahead.load.end());
        const Stats d = stats_of(load);
        std::fprintf(
            out,
            "%6u | %6.2f [%6.2f, %6.2f] (%3zu) | %6.1f [%6.1f] | %8.2f, %6.2f (%5zu) | %8.2f, "
            "%6.2f (%5zu) | %5.2f / %6.2f\n",
            cycle, l.median, l.min, l.max, l.n, ms(h.median), ms(h.min), c0.mean, c0.std_dev, c0.n,
            c1.mean, c1.std_dev, c1.n, 100.0 * d.mean, 100.0 * d.max);
    }
    std::fprintf(out,
                 "reaction to a quarter-beat jump of the clicks at 30 s: on the moved clicks %.0f "
                 "ms after the first\n",
                 reaction_ms(bundle, std::max(seconds, 45.0), 30.0));
    std::fprintf(
        out,
        "beat period at the unit's tempo / 24 is the ideal clock spacing (%.2f samples at %.0f "
        "BPM)\n",
        60.0 * kRate / kBpm / 24.0, kBpm);
    pulsor::live::ConsoleCapture::restore();
    std::fclose(out);
    return 0;
}
