// SPDX-License-Identifier: MIT
// The JACK client of `pulsor live`. The process callback runs the Engine;
// everything else happens on the main thread, which waits for SIGINT and
// SIGTERM with a short timeout and in between drains the Engine's events
// into the Reporter, rebuilds the Engine when the sample rate changes, and
// follows the MIDI port's latency.
// A server that stops answering blocks every request to it, and an output
// nobody reads blocks its writes: a stop signal left pending is watched for,
// and the client closed with a bound (live/server_wait.h).
#include "live/live_main.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "cli/bundle_path.h"
#include "cli/output_file.h"
#include "cli/run.h"
#include "live/console_capture.h"
#include "live/engine.h"
#include "live/engine_slot.h"
#include "live/live_options.h"
#include "live/reporter.h"
#include "live/server_wait.h"

namespace pulsor::live {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr std::size_t kConsoleRingBytes = 1 << 16;
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr int kStatusEveryPolls = 5;

struct Client {
    jack_client_t* jack = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* pulse = nullptr;
    jack_port_t* click = nullptr;
    jack_port_t* midi = nullptr;
    std::unique_ptr<EngineSlot<Engine>> slot;  // the engine the process callback runs
    std::atomic<double> engine_rate_hz{0.0};     // the rate it was built for
    std::atomic<uint64_t> xruns{0};
    std::atomic<bool> server_gone{false};
    std::atomic<bool> rate_changed{false};
    std::atomic<bool> latency_changed{true};
    std::atomic<uint32_t> buffer_frames{0};
    std::atomic<uint64_t> cycles{0};
    std::atomic<uint64_t> busy_ns{0};      // callback time, summed
    std::atomic<uint64_t> max_busy_ns{0};  // the longest callback
    char shutdown_reason[256] = {};
};

bool write_midi(void* buffer, uint32_t offset, const uint8_t* bytes, uint32_t size) {
    return jack_midi_event_write(buffer, offset, bytes, size) == 0;
}

uint64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// audio thread: no allocation, no locks.
int on_process(jack_nframes_t n, void* arg) {
    Client& c = *static_cast<Client*>(arg);
    const uint64_t began = now_ns();
    Engine* engine = c.slot->begin_cycle();
    const auto* in = static_cast<const float*>(jack_port_get_buffer(c.in, n));
    auto* pulse = static_cast<float*>(jack_port_get_buffer(c.pulse, n));
    auto* click = static_cast<float*>(jack_port_get_buffer(c.click, n));
    void* midi = jack_port_get_buffer(c.midi, n);
    jack_midi_clear_buffer(midi);
    engine->process(in, pulse, click, n, jack_last_frame_time(c.jack), MidiWriter{midi, write_midi});
    c.slot->end_cycle();
    const uint64_t busy = now_ns() - began;
    c.busy_ns.fetch_add(busy, std::memory_order_relaxed);
    if (busy > c.max_busy_ns.load(std::memory_order_relaxed)) c.max_busy_ns.store(busy, std::memory_order_relaxed);
    c.cycles.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int on_xrun(void* arg) {
    static_cast<Client*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int on_sample_rate(jack_nframes_t rate, void* arg) {
    Client& c = *static_cast<Client*>(arg);
    if (c.engine_rate_hz.load(std::memory_order_acquire) != static_cast<double>(rate))
        c.rate_changed.store(true, std::memory_order_release);
    return 0;
}

// The session re-blocks any buffer length into its own blocks, so a new
// buffer size leaves the unit as it is: only the status line shows it.
int on_buffer_size(jack_nframes_t frames, void* arg) {
    static_cast<Client*>(arg)->buffer_frames.store(frames, std::memory_order_relaxed);
    return 0;
}

void on_latency(jack_latency_callback_mode_t, void* arg) {
    static_cast<Client*>(arg)->latency_changed.store(true, std::memory_order_release);
}

void on_shutdown(jack_status_t, const char* reason, void* arg) {
    Client& c = *static_cast<Client*>(arg);
    if (reason != nullptr) std::strncpy(c.shutdown_reason, reason, sizeof c.shutdown_reason - 1);
    c.server_gone.store(true, std::memory_order_release);
}

void silent(const char*) {}

std::string gone_away(const Client& c) {
    return std::string("the JACK server has gone away") +
           (c.shutdown_reason[0] ? std::string(": ") + c.shutdown_reason : std::string());
}

timespec poll_wait() {
    return timespec{0, std::chrono::duration_cast<std::chrono::nanoseconds>(kPollInterval).count()};
}

// Ends the process at once, past every destructor: a JACK thread that
// never returned may still run the callbacks on the client's state. The line
// goes out only if standard error takes it within a second: it may be the
// output that holds pulsor live up.
[[noreturn]] void leave_unclosed(Reporter* reporter, const std::string& why) {
    if (reporter != nullptr) reporter->finish();
    pollfd err{2, POLLOUT, 0};
    if (poll(&err, 1, 1000) == 1 && (err.revents & POLLOUT) != 0)
        cli::error_line(why + "; leaving without closing the JACK client");
    std::_Exit(kExitFailed);
}

// Lead of the clock before the predicted beat, in samples: --ahead plus,
// unless switched off, the playback latency JACK reports for the MIDI port.
double lead_samples(const LiveOptions& o, const Client& c, double rate) {
    double lead = o.ahead_ms * rate / 1000.0;
    if (o.compensate_latency) {
        jack_latency_range_t range{};
        jack_port_get_latency_range(c.midi, JackPlaybackLatency, &range);
        lead += range.max;
    }
    return lead;
}

bool register_ports(Client& c, std::string& error) {
    c.in = jack_port_register(c.jack, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    c.pulse = jack_port_register(c.jack, "pulse", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    c.click = jack_port_register(c.jack, "click", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    c.midi = jack_port_register(c.jack, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (c.in && c.pulse && c.click && c.midi) return true;
    error = "cannot register the JACK ports";
    return false;
}

// Connects the input as asked; with no --connect, to the first physical
// capture port if there is one.
bool connect_input(const LiveOptions& o, Client& c, std::string& error) {
    const std::string self = jack_port_name(c.in);
    if (!o.connect.empty()) {
        for (const std::string& port : o.connect) {
            const int result = jack_connect(c.jack, port.c_str(), self.c_str());
            if (result != 0 && result != EEXIST) {
                error = "--connect " + port + ": cannot connect it to " + self + " (no such output port?)";
                return false;
            }
        }
        return true;
    }
    const char** ports = jack_get_ports(c.jack, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
    if (ports == nullptr || ports[0] == nullptr) {
        cli::error_line("note: no physical capture port to connect " + self +
                        " to; give --connect PORT or connect it from a patchbay");
    } else if (jack_connect(c.jack, ports[0], self.c_str()) != 0) {
        cli::error_line(std::string("note: cannot connect ") + ports[0] + " to " + self);
    }
    if (ports != nullptr) jack_free(ports);
    return true;
}

void drain(Engine& engine, Reporter& reporter) {
    LiveEvent event;
    while (engine.events().pop(event)) reporter.handle(event);
}

void drain_console(bool verbose) {
    std::string text;
    ConsoleCapture::drain(text);
    if (verbose && !text.empty()) cli::write_all(2, text);
}

// Builds an engine at the new rate and hands it to the process callback,
// which swaps it in at the start of a cycle; the old one is then freed here.
bool rebuild(Client& c, const LiveOptions& o, const std::string& bundle, const EngineConfig& config,
             Reporter& reporter, std::string& error) {
    const double rate = jack_get_sample_rate(c.jack);
    std::unique_ptr<Engine> next = Engine::create(bundle, rate, o.tool.settings, config, error);
    if (!next) return false;
    next->set_lead(lead_samples(o, c, rate));
    c.engine_rate_hz.store(rate, std::memory_order_release);
    const std::unique_ptr<Engine> old = c.slot->replace(std::move(next), std::chrono::seconds(1));
    if (old) drain(*old, reporter);
    cli::error_line("note: sample rate now " + std::to_string(static_cast<long>(rate)) + " Hz: the tracker starts afresh");
    return true;
}

}  // namespace

int live_main(int argc, char** argv) {
    LiveOptions o;
    std::string error;
    if (!parse_live_options(argc, argv, o, error)) {
        cli::error_line(error);
        return kExitUsage;
    }
    if (o.help) {
        cli::write_all(1, live_usage_text());
        return 0;
    }
    const std::string bundle = cli::find_bundle(o.tool.bundle);
    if (bundle.empty()) {
        cli::error_line("cannot find the Pulsor bundle (Pulsor.so); give it with --bundle PATH or PULSOR_BUNDLE");
        return kExitFailed;
    }
    // Signals are taken by sigtimedwait on this thread only: block them
    // before JACK starts its threads, which inherit the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (!ConsoleCapture::install(kConsoleRingBytes, error)) {
        cli::error_line(error);
        return kExitFailed;
    }
    if (!o.tool.verbose) {
        jack_set_error_function(silent);
        jack_set_info_function(silent);
    }
    // A stop signal waits for the main loop, unless a stalled server or a
    // blocked output keeps it from ever getting there.
    const StopWatch stop_watch([](const std::string& why) { leave_unclosed(nullptr, why); });
    Client c;
    jack_status_t status{};
    int open_options = o.start_server ? JackNullOption : JackNoStartServer;
    if (!o.server_name.empty()) open_options |= JackServerName;
    c.jack = jack_client_open(o.client_name.c_str(), static_cast<jack_options_t>(open_options), &status,
                              o.server_name.empty() ? nullptr : o.server_name.c_str());
    if (c.jack == nullptr) {
        cli::error_line(o.start_server ? "cannot start or reach a JACK server"
                                       : "no JACK server is running (start one, or give --start-server)");
        return kExitFailed;
    }
    // Registered first, so that a server lost during the start is told apart
    // from a request it refused.
    jack_on_info_shutdown(c.jack, on_shutdown, &c);
    const auto fail_start = [&](const std::string& what, Reporter* reporter) {
        cli::error_line(c.server_gone.load(std::memory_order_acquire) ? gone_away(c) : what);
        std::string why;
        if (!close_within_limit(c.jack, false, stop_signals, why)) leave_unclosed(reporter, why);
        if (reporter != nullptr) reporter->finish();
        return kExitFailed;
    };
    const double rate = jack_get_sample_rate(c.jack);
    EngineConfig config;
    config.midi_note = o.midi_note;
    std::unique_ptr<Engine> first = Engine::create(bundle, rate, o.tool.settings, config, error);
    if (!first || !register_ports(c, error)) return fail_start(error, nullptr);
    first->set_lead(lead_samples(o, c, rate));
    c.engine_rate_hz.store(rate);
    c.slot = std::make_unique<EngineSlot<Engine>>(std::move(first));
    // The engine in use; only the main thread replaces it (rebuild()).
    Engine* engine = &c.slot->current();
    c.buffer_frames.store(jack_get_buffer_size(c.jack));
    jack_set_process_callback(c.jack, on_process, &c);
    jack_set_xrun_callback(c.jack, on_xrun, &c);
    jack_set_sample_rate_callback(c.jack, on_sample_rate, &c);
    jack_set_buffer_size_callback(c.jack, on_buffer_size, &c);
    jack_set_latency_callback(c.jack, on_latency, &c);

    Reporter reporter(o);
    if (!reporter.open(error)) return fail_start(error, nullptr);
    if (jack_activate(c.jack) != 0) return fail_start("cannot activate the JACK client", &reporter);
    if (!connect_input(o, c, error)) return fail_start(error, &reporter);
    if (!o.tool.quiet)
        cli::error_line("note: " + std::string(jack_get_client_name(c.jack)) + " at " +
                        std::to_string(static_cast<long>(rate)) + " Hz, " +
                        std::to_string(c.buffer_frames.load()) + " frames per cycle; Ctrl-C ends");

    int exit_status = 0;
    bool reported_start = false;
    for (int poll = 0;; ++poll) {
        const timespec wait = poll_wait();
        const int sig = sigtimedwait(&stop_signals, nullptr, &wait);
        if (sig == SIGINT || sig == SIGTERM) break;
        if (!reported_start && engine->started()) {
            reported_start = true;
            reporter.started(engine->first_frame_time(), engine->sample_rate());
        }
        drain(*engine, reporter);
        drain_console(o.tool.verbose);
        if (c.server_gone.load(std::memory_order_acquire)) {
            reporter.finish();
            cli::error_line(gone_away(c));
            std::string why;
            if (!close_within_limit(c.jack, false, stop_signals, why)) leave_unclosed(nullptr, why);
            return kExitFailed;
        }
        if (c.rate_changed.exchange(false)) {
            if (!rebuild(c, o, bundle, config, reporter, error)) {
                cli::error_line("cannot rebuild the tracker at the new sample rate: " + error);
                exit_status = kExitFailed;
                break;
            }
            engine = &c.slot->current();
            reported_start = false;
        }
        if (c.latency_changed.exchange(false)) engine->set_lead(lead_samples(o, c, engine->sample_rate()));
        if (poll % kStatusEveryPolls == 0) {
            StatusInfo info;
            info.sample_rate_hz = engine->sample_rate();
            info.buffer_frames = c.buffer_frames.load(std::memory_order_relaxed);
            info.dsp_load_percent = jack_cpu_load(c.jack);
            info.xruns = c.xruns.load(std::memory_order_relaxed);
            reporter.status(info);
        }
    }

    // Stop the clock from the audio thread (MIDI Stop goes out in the next
    // cycle), then close the ports.
    engine->request_stop();
    for (int waited = 0; !engine->stopped() && waited < 50 && !c.server_gone.load(); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string why;
    if (!close_within_limit(c.jack, true, stop_signals, why)) leave_unclosed(&reporter, why);
    const uint64_t cycles = c.cycles.load();
    const double period_ns = 1e9 * c.buffer_frames.load() / engine->sample_rate();
    const double mean_load = cycles > 0 ? 100.0 * static_cast<double>(c.busy_ns.load()) / static_cast<double>(cycles) / period_ns : 0.0;
    const double max_load = 100.0 * static_cast<double>(c.max_busy_ns.load()) / period_ns;
    const uint64_t xruns = c.xruns.load();
    drain(*engine, reporter);
    drain_console(o.tool.verbose);
    reporter.finish();
    char summary[256];
    std::snprintf(summary, sizeof summary,
                  "%llu beats, %llu xruns, %llu unit lines dropped, %llu events dropped; "
                  "callback %.2f %% of the cycle on average, %.2f %% at most",
                  static_cast<unsigned long long>(reporter.beats()), static_cast<unsigned long long>(xruns),
                  static_cast<unsigned long long>(ConsoleCapture::dropped_lines()),
                  static_cast<unsigned long long>(engine->dropped_events()), mean_load, max_load);
    cli::error_line(summary);
    return exit_status;
}

}  // namespace pulsor::live
