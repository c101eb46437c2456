// SPDX-License-Identifier: MIT
// MIDI beat clock from the tracker's beats: 24 clocks per beat, Start before
// the first beat's clock, Stop when the beat is lost. Clocks between two
// beats are spaced evenly over the time to the next beat as it is predicted
// when each clock falls due, so a steady tempo gives evenly spaced clocks and
// a corrected prediction re-spaces the clocks still to come instead of
// bunching them at the beat.
//
// Times are output samples of the session's count. With no lead, a beat is
// each pulse of the unit. With a lead of L samples, a beat is the unit's
// predicted beat sent L samples early; a prediction that first appears less
// than L before its beat is sent at once (late).
//
// Allocates nothing; one thread (the audio thread).
#ifndef LIVE_BEAT_CLOCK_H
#define LIVE_BEAT_CLOCK_H

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pulsor::live {

enum class ClockEventKind { kStart, kClock, kStop, kBeat };

// What one audio cycle tells the clock.
struct ClockCycle {
    int64_t first_sample = 0;     // the cycle's first output sample
    int64_t last_sample = 0;      // its last output sample
    const int64_t* pulses = nullptr;  // the unit's pulses in the cycle, ascending
    int num_pulses = 0;
    int64_t predicted_before = -1;  // the next predicted pulse as the cycle began, or -1
    int64_t predicted_beat = -1;  // the next predicted pulse after the cycle, or -1
    double period_samples = 0.0;  // current beat period, 0 before the first decision
};

class BeatClock {
public:
    static constexpr int kClocksPerBeat = 24;
    // No beat for this many periods after the last one: the beat is lost.
    static constexpr double kLostAfterPeriods = 2.0;

    explicit BeatClock(double lead_samples = 0.0) : lead_(std::max(0.0, lead_samples)) {}
    void set_lead(double lead_samples) { lead_ = std::max(0.0, lead_samples); }
    double lead() const { return lead_; }
    bool running() const { return running_; }

    // Emits the cycle's events in time order as emit(ClockEventKind, sample),
    // each sample within [first_sample, last_sample].
    template <class Emit>
    void run(const ClockCycle& cycle, Emit&& emit) {
        const auto at = [&](double t) {
            const int64_t s = static_cast<int64_t>(std::llround(t));
            return std::clamp(s, cycle.first_sample, cycle.last_sample);
        };
        if (lead_ <= 0.0) {
            for (int i = 0; i < cycle.num_pulses; ++i) beat(static_cast<double>(cycle.pulses[i]), cycle, at, emit);
        } else {
            // The prediction the cycle started with, then the one it ended with.
            predicted(cycle.predicted_before, cycle, at, emit);
            predicted(cycle.predicted_beat, cycle, at, emit);
        }
        // Clocks after the last beat of the cycle, towards the next one.
        while (running_ && clocks_in_beat_ < kClocksPerBeat) {
            const double next_beat = estimated_next_beat(cycle);
            if (!(next_beat > last_clock_)) break;
            const double t = last_clock_ + (next_beat - last_clock_) / (kClocksPerBeat + 1 - clocks_in_beat_);
            if (t > static_cast<double>(cycle.last_sample)) break;
            emit(ClockEventKind::kClock, at(t));
            last_clock_ = t;
            ++clocks_in_beat_;
        }
        const double period = std::max(cycle.period_samples, period_);
        if (running_ && period > 0.0 &&
            static_cast<double>(cycle.last_sample) - last_beat_ > kLostAfterPeriods * period) {
            stop(cycle.first_sample, emit);
        }
    }

    // Sends Stop now if the clock runs (the beat was lost, or the program ends).
    template <class Emit>
    void stop(int64_t sample, Emit&& emit) {
        if (!running_) return;
        running_ = false;
        clocks_in_beat_ = kClocksPerBeat;
        emit(ClockEventKind::kStop, sample);
    }

private:
    double estimated_next_beat(const ClockCycle& cycle) const {
        if (cycle.predicted_beat >= 0) {
            const double predicted = static_cast<double>(cycle.predicted_beat) - lead_;
            if (predicted > last_clock_) return predicted;
        }
        return last_beat_ + (cycle.period_samples > 0.0 ? cycle.period_samples : period_);
    }

    // With a lead: the predicted pulse `target` is a new beat once it is due.
    template <class At, class Emit>
    void predicted(int64_t target, const ClockCycle& cycle, At&& at, Emit&& emit) {
        if (target < 0) return;
        const double due = static_cast<double>(target) - lead_;
        const bool new_beat =
            !have_beat_ || static_cast<double>(target - last_beat_target_) > cycle.period_samples / 2;
        if (!new_beat || due > static_cast<double>(cycle.last_sample)) return;
        last_beat_target_ = target;
        beat(std::max(due, std::max(last_clock_, static_cast<double>(cycle.first_sample))), cycle, at, emit);
    }

    // A beat at time t: the clocks of the ending beat that are still due
    // come first (at their times, or at the beat if it came early), then
    // Start if the clock was stopped, the beat's own clock and the beat.
    template <class At, class Emit>
    void beat(double t, const ClockCycle& cycle, At&& at, Emit&& emit) {
        while (running_ && clocks_in_beat_ < kClocksPerBeat) {
            const double due = last_clock_ + (t - last_clock_) / (kClocksPerBeat + 1 - clocks_in_beat_);
            last_clock_ = std::min(due, t);
            emit(ClockEventKind::kClock, at(last_clock_));
            ++clocks_in_beat_;
        }
        if (!running_) emit(ClockEventKind::kStart, at(t));
        running_ = true;
        emit(ClockEventKind::kClock, at(t));
        emit(ClockEventKind::kBeat, at(t));
        if (cycle.period_samples > 0.0) period_ = cycle.period_samples;
        have_beat_ = true;
        last_beat_ = t;
        last_clock_ = t;
        clocks_in_beat_ = 1;
    }

    double lead_;
    bool running_ = false;
    bool have_beat_ = false;
    double last_beat_ = 0.0;         // time of the latest beat
    int64_t last_beat_target_ = -1;  // with a lead: the predicted pulse that beat stood for
    double last_clock_ = 0.0;        // time of the latest clock
    int clocks_in_beat_ = kClocksPerBeat;  // clocks sent since the latest beat, its own included
    double period_ = 0.0;            // period at the latest beat
};

}  // namespace pulsor::live

#endif  // LIVE_BEAT_CLOCK_H
