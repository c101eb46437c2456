// SPDX-License-Identifier: MIT
// The offline mode: beats of a whole file found with hindsight. The unit
// runs over the file first as a host would run it; the tempo curves it
// publishes form a tempogram, through which a Viterbi search with a tempo
// prior follows tempo changes; the metrical level is then checked over the
// whole file (jumps between levels folded, a faster level taken where the
// curves show it strongly enough). The same read
// of the input feeds an onset envelope of the tool's own, on which the beats
// are placed by dynamic programming with the path's period, wherever the
// unit's pulses showed a beat. The input is read once, so streams work too.
#ifndef CLI_OFFLINE_OFFLINE_H
#define CLI_OFFLINE_OFFLINE_H

#include <string>

#include "cli/audio_in.h"
#include "cli/offline/beat_placement.h"
#include "cli/offline/metrical_level.h"
#include "cli/offline/tempo_path.h"
#include "cli/tracker.h"

namespace pulsor::cli {

struct OfflineConfig {
    // The unit's settings and the run's block length, bundle and progress;
    // the first pass runs with exactly these.
    TrackConfig track;
    offline::TempoPathConfig tempo;
    offline::LevelConfig level;
    offline::PlacementConfig placement;
};

// Like track(): `result` describes the final pass, with `mode` "offline",
// the placed beats as its events (all of them pulses), and the chosen
// tempo path. `on_curve` sees the unit's curves. Returns false with `error`
// set.
bool track_offline(SampleSource& source, const OfflineConfig& config, TrackResult& result,
                   const CurveSink& on_curve, std::string& error);

}  // namespace pulsor::cli

#endif  // CLI_OFFLINE_OFFLINE_H
