// SPDX-License-Identifier: MIT
// The audio-thread half of pulsor live: one tracker session, the click, the
// MIDI beat clock and the events for the rest of the program. It knows
// nothing of JACK: the caller hands it the cycle's port buffers and a MIDI
// writer, so tests can run it under the heap trap without a server.
//
// Threads: create() and the destructor allocate (ordinary thread). process()
// and request_stop() run on the audio thread and allocate nothing, take no
// lock and never wait; set_lead() and the counters may be used from any thread.
#ifndef LIVE_ENGINE_H
#define LIVE_ENGINE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "live/beat_clock.h"
#include "live/live_event.h"
#include "live/spsc_ring.h"
#include "session/tracker_session.h"

namespace pulsor::live {

// Writes one MIDI message at a frame offset of the current cycle; offsets
// come in non-decreasing order. Returns false when the buffer is full.
struct MidiWriter {
    void* context = nullptr;
    bool (*write)(void* context, uint32_t offset, const uint8_t* bytes, uint32_t size) = nullptr;
};

struct EngineConfig {
    int midi_note = -1;          // note sent on every beat (channel 10), or -1 for none
    std::size_t ring_events = 4096;
};

class Engine {
public:
    static std::unique_ptr<Engine> create(const std::string& bundle_path, double sample_rate_hz,
                                          const host::PulsorSettings& settings, const EngineConfig& config,
                                          std::string& error);

    // One audio cycle of n frames starting at JACK frame `frame_time`. Any
    // buffer may be null (input: silence; outputs: not written).
    void process(const float* in, float* pulse, float* click, uint32_t n, uint32_t frame_time,
                 const MidiWriter& midi);

    // The lead of the beat clock, note and OSC beats before the predicted
    // beat, in samples; 0 puts them on the unit's pulses.
    void set_lead(double lead_samples) { pending_lead_.store(lead_samples, std::memory_order_relaxed); }

    // From the next cycle on, MIDI Stop is sent (once) and no clock follows.
    void request_stop() { stop_requested_.store(true, std::memory_order_release); }
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }

    SpscRing<LiveEvent>& events() { return events_; }
    uint64_t dropped_events() const { return dropped_events_.load(std::memory_order_relaxed); }
    uint64_t dropped_midi() const { return dropped_midi_.load(std::memory_order_relaxed); }
    double sample_rate() const { return session_->sample_rate(); }
    int block_length() const { return session_->block_length(); }
    // JACK frame time of session sample 0 (valid once started()).
    uint32_t first_frame_time() const { return first_frame_time_.load(std::memory_order_acquire); }
    bool started() const { return started_.load(std::memory_order_acquire); }

private:
    explicit Engine(const EngineConfig& config) : config_(config), events_(config.ring_events) {}
    void push(EventKind kind, int64_t sample, int64_t count = 0);
    void send_midi(const MidiWriter& midi, int64_t sample, const uint8_t* bytes, uint32_t size);
    void flush_note_off(int64_t until, const MidiWriter& midi);
    void clock_event(ClockEventKind kind, int64_t sample, const MidiWriter& midi);

    static constexpr int kMaxPulsesPerCycle = 32;
    static constexpr int kClickVoices = 4;

    EngineConfig config_;
    std::unique_ptr<session::TrackerSession> session_;
    BeatClock clock_;
    SpscRing<LiveEvent> events_;
    std::atomic<double> pending_lead_{0.0};
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> started_{false};
    std::atomic<uint32_t> first_frame_time_{0};
    std::atomic<uint64_t> dropped_events_{0};
    std::atomic<uint64_t> dropped_midi_{0};

    // Per-cycle state, audio thread only.
    int64_t cycle_first_sample_ = 0;
    uint32_t cycle_frame_time_ = 0;
    uint32_t cycle_frames_ = 0;
    uint32_t last_midi_offset_ = 0;
    int64_t beats_ = 0;
    int64_t note_off_at_ = -1;      // sample of the pending note-off, or -1
    int64_t click_starts_[kClickVoices] = {-1000000000, -1000000000, -1000000000, -1000000000};
    int next_click_ = 0;
};

}  // namespace pulsor::live

#endif  // LIVE_ENGINE_H
