// SPDX-License-Identifier: MIT
// Harnesses that run the peer beat trackers over a block of audio the way a
// real-time host (aubio) or an offline analyser (QM DSP) would. Benchmark-only:
// nothing here is linked into the bundle.
#ifndef BENCH_PEERS_H
#define BENCH_PEERS_H

#include <cstddef>
#include <vector>

namespace pulsor::bench {

// What a tracker found, so that the benchmark can show the work was done (and
// the compiler cannot drop it).
struct TrackResult {
    std::size_t beats = 0;  // beats reported over the whole audio
    double bpm = 0.0;       // the tempo at the end (aubio) or the median tempo (QM)
};

// aubio's real-time tempo tracker, new_aubio_tempo("default", 1024, hop,
// rate), fed `hop` samples per call, as a real-time host would.
// When `beat_times` is given, each beat's time in seconds is appended to it.
TrackResult aubio_track(const float* audio, std::size_t num_samples, unsigned hop, unsigned rate_hz,
                        std::vector<double>* beat_times = nullptr);

// QM DSP's beat pipeline: a DetectionFunction (complex spectral difference,
// step 512, frame 1024) over the whole audio, then TempoTrackV2's beat-period
// and beat-position passes over the detection function.
// When `beat_times` is given, each beat's time in seconds (the start of its
// detection-function step) is appended to it.
TrackResult qm_track(const float* audio, std::size_t num_samples, unsigned rate_hz,
                     std::vector<double>* beat_times = nullptr);

}  // namespace pulsor::bench

#endif  // BENCH_PEERS_H
