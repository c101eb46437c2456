// SPDX-License-Identifier: MIT
#include "live/engine.h"

#include <cstring>

#include "cli/click.h"

namespace pulsor::live {
namespace {

// Runs one audio cycle at a time through the tracker session and turns the result into clicks,
// MIDI messages and event records. The session goes first and yields pulses and decisions; the
// pulses and the beat predictions then feed the beat clock, whose events come back through
// clock_event() and leave as MIDI and ring entries. The per-cycle fields set at the top of
// process() let the helpers convert session samples to buffer offsets and JACK frame times, so
// they must be set before anything is emitted.
constexpr uint8_t kMidiClock = 0xF8;
constexpr uint8_t kMidiStart = 0xFA;
constexpr uint8_t kMidiStop = 0xFC;
constexpr uint8_t kNoteOnChannel10 = 0x99;
constexpr uint8_t kNoteOffChannel10 = 0x89;
constexpr uint8_t kNoteVelocity = 100;
// The note sounds for this many clocks of the beat (a sixteenth note).
constexpr int kNoteClocks = 6;

}  // namespace

std::unique_ptr<Engine> Engine::create(const std::string& bundle_path, double sample_rate_hz,
                                       const host::PulsorSettings& settings, const EngineConfig& config,
                                       std::string& error) {
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<Engine> engine(new Engine(config));
    engine->session_ = session::TrackerSession::create(bundle_path, sample_rate_hz, settings, error);
    // The other methods use session_ without a null check, so an engine without a session must not
    // get out.
    if (!engine->session_) return nullptr;
    engine->session_->set_controls(settings.threshold, settings.phase_lock, settings.tempo_lock,
                                   settings.tempo_window);
    return engine;
}

void Engine::push(EventKind kind, int64_t sample, int64_t count) {
    LiveEvent e;
    e.kind = kind;
    e.sample = sample;
    // Unsigned arithmetic wraps together with the 32-bit frame clock: 10 samples into a cycle that
    // starts at 4294967290 gives 4.
    e.frame_time = cycle_frame_time_ + static_cast<uint32_t>(sample - cycle_first_sample_);
    e.count = count;
    e.tempo_bpm = session_->tempo_bpm();
    e.strength = session_->strength();
    if (!events_.push(e)) dropped_events_.fetch_add(1, std::memory_order_relaxed);
}

// Clamps the offset into the cycle and to no earlier than the previous message. With 256 frames
// from sample 1000, sample 990 goes out at offset 0 or at the last one used, and sample 1300 at
// 255. The check for zero frames also keeps cycle_frames_ - 1 from wrapping.
void Engine::send_midi(const MidiWriter& midi, int64_t sample, const uint8_t* bytes, uint32_t size) {
    if (midi.write == nullptr || cycle_frames_ == 0) return;
    int64_t offset = sample - cycle_first_sample_;
    if (offset < last_midi_offset_) offset = last_midi_offset_;
    if (offset >= cycle_frames_) offset = cycle_frames_ - 1;
    last_midi_offset_ = static_cast<uint32_t>(offset);
    if (!midi.write(midi.context, last_midi_offset_, bytes, size))
        dropped_midi_.fetch_add(1, std::memory_order_relaxed);
}

void Engine::flush_note_off(int64_t until, const MidiWriter& midi) {
    if (note_off_at_ < 0 || note_off_at_ > until) return;
    const uint8_t off[3] = {kNoteOffChannel10, static_cast<uint8_t>(config_.midi_note), 0};
    send_midi(midi, note_off_at_, off, 3);
    note_off_at_ = -1;
}

void Engine::clock_event(ClockEventKind kind, int64_t sample, const MidiWriter& midi) {
    // A note-off that is due goes first; sent after this event, it would be clamped to the event's
    // later offset.
    flush_note_off(sample, midi);
    switch (kind) {
        case ClockEventKind::kStart:
            send_midi(midi, sample, &kMidiStart, 1);
            push(EventKind::kStart, sample);
            break;
        case ClockEventKind::kStop:
            send_midi(midi, sample, &kMidiStop, 1);
            push(EventKind::kStop, sample);
            break;
        case ClockEventKind::kClock:
            send_midi(midi, sample, &kMidiClock, 1);
            break;
        case ClockEventKind::kBeat:
            ++beats_;
            if (config_.midi_note >= 0) {
                const uint8_t on[3] = {kNoteOnChannel10, static_cast<uint8_t>(config_.midi_note), kNoteVelocity};
                send_midi(midi, sample, on, 3);
                const double period = session_->beat_period_samples();
                // The end may lie in a later cycle, so it is kept as a session sample rather than
                // an offset.
                note_off_at_ = sample + static_cast<int64_t>(period * kNoteClocks / BeatClock::kClocksPerBeat);
            }
            push(EventKind::kBeat, sample, beats_);
            break;
    }
}

// audio thread: no allocation, no locks.
void Engine::process(const float* in, float* pulse, float* click, uint32_t n, uint32_t frame_time,
                     const MidiWriter& midi) {
    if (!started_.load(std::memory_order_relaxed)) {
        first_frame_time_.store(frame_time, std::memory_order_relaxed);
        // Stored after the frame time with release, so a thread that sees started() true also
        // reads a valid first_frame_time().
        started_.store(true, std::memory_order_release);
    }
    clock_.set_lead(pending_lead_.load(std::memory_order_relaxed));
    cycle_first_sample_ = session_->samples_processed();
    cycle_frame_time_ = frame_time;
    cycle_frames_ = n;
    last_midi_offset_ = 0;

    // Read before the session advances; the clock gets the prediction from both sides of the
    // block.
    const int64_t predicted_before = session_->next_beat_sample();
    int64_t pulses[kMaxPulsesPerCycle];
    int num_pulses = 0;
    session_->process(in, pulse, n, [&](const session::BlockResult& r) {
        if (r.pulse) {
            // Pulses beyond the array are kept from the clock only; they still get a click and an
            // event.
            if (num_pulses < kMaxPulsesPerCycle) pulses[num_pulses++] = r.last_sample;
            click_starts_[next_click_] = r.last_sample;
            next_click_ = (next_click_ + 1) % kClickVoices;
            push(EventKind::kPulse, r.last_sample);
        }
        if (r.decision) push(EventKind::kDecision, r.last_sample);
    });

    if (click != nullptr) {
        std::memset(click, 0, n * sizeof(float));
        // Every voice is mixed again each cycle, so a click can carry on past the cycle it began
        // in. A fifth pulse replaces the oldest start.
        for (const int64_t start : click_starts_)
            cli::mix_click(click, static_cast<long>(n), 1, static_cast<long>(cycle_first_sample_),
                           static_cast<long>(start), session_->sample_rate());
    }

    // Leaves before the stop request is handled: with no frames send_midi() discards everything,
    // and stopped_ would be set without a Stop sent.
    if (n == 0) return;
    const int64_t last = cycle_first_sample_ + n - 1;
    const auto emit = [&](ClockEventKind kind, int64_t sample) { clock_event(kind, sample, midi); };
    if (stop_requested_.load(std::memory_order_acquire)) {
        // Passing the note's own end time makes it due now, even if it lies beyond this cycle, so
        // no note is left sounding after Stop.
        if (note_off_at_ >= 0) flush_note_off(note_off_at_, midi);
        clock_.stop(cycle_first_sample_, emit);
        stopped_.store(true, std::memory_order_release);
        return;
    }
    ClockCycle cycle;
    cycle.first_sample = cycle_first_sample_;
    cycle.last_sample = last;
    cycle.pulses = pulses;
    cycle.num_pulses = num_pulses;
    cycle.predicted_before = predicted_before;
    cycle.predicted_beat = session_->next_beat_sample();
    cycle.period_samples = session_->beat_period_samples();
    clock_.run(cycle, emit);
    // Catches a note that ends after the cycle's last clock event; run earlier, it would push
    // those events to later offsets.
    flush_note_off(last, midi);
}

}  // namespace pulsor::live
