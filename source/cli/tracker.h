// SPDX-License-Identifier: MIT
// Runs one Pulsor instance over a sample stream through the host layer, as a
// host would: one block at a time, the same controls every block, the
// bundle's console lines captured, the tempo curve read from the sound buffer
// bound at construction after every tempo decision.
#ifndef CLI_TRACKER_H
#define CLI_TRACKER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/audio_in.h"
#include "cli/console_capture.h"
#include "cli/unit_limits.h"
#include "host/pulsor_settings.h"

namespace pulsor::cli {

struct TrackConfig {
    host::PulsorSettings settings;  // a hop or frame of 0 follows the input's rate
    int block_length = 0;           // samples per block; 0: min(64, hop)
    std::string bundle_path;
    bool verbose = false;           // copy the unit's console lines to stderr
    std::function<void(double)> progress;  // fraction done, called now and then
};

// A beat event of the unit. `pulse` events are the output's pulses; the
// others fell below the threshold and produced no pulse.
struct BeatEvent {
    int64_t sample = 0;    // index of the pulse sample (the block's last sample)
    bool pulse = false;
    int tempo_index = -1;  // resonator index of the tempo in force
    double bpm = 0;        // that resonator's tempo
    double strength = 0;   // strength of the decision in force
};

// A tempo decision, seen when the unit republished its tempo curve.
struct Decision {
    int64_t sample = 0;  // last sample of the block in which it was made
    int tempo_index = 0;
    double bpm = 0;
};

// The tempo chosen from `sample` on, until the next step.
struct TempoStep {
    int64_t sample = 0;
    int tempo_index = 0;
    double bpm = 0;
};

struct TrackResult {
    double sample_rate = 0;
    int block_length = 0;
    host::PulsorSettings settings;  // as given to the unit: hop and frame in samples
    int64_t frames = 0;             // samples read from the input
    EffectiveSettings used;         // the configuration after the unit's limits
    UnitReport report;              // as the unit printed it
    std::vector<double> tempi_bpm;  // tempo of every resonator index
    std::vector<BeatEvent> events;  // every beat event, in time order
    std::vector<Decision> decisions;
    // Which mode placed the events: the unit's own pulses ("live") or the
    // hindsight of several passes ("offline", cli/offline/offline.h).
    std::string mode = "live";
    std::vector<TempoStep> tempo_path;  // live: the unit's decisions
    std::size_t pulses() const;
};

// Called after each decision with the published curve (one value per
// resonator index). Returning false stops tracking with `error` set.
using CurveSink = std::function<bool(const Decision&, const float* curve, int count,
                                     std::string& error)>;

// Returns false with `error` set (a reason, without the input's name).
bool track(SampleSource& source, const TrackConfig& config, TrackResult& result,
           const CurveSink& on_curve, std::string& error);

}  // namespace pulsor::cli

#endif  // CLI_TRACKER_H
