// SPDX-License-Identifier: MIT
// Beats placed on an onset envelope by dynamic programming: the best chain
// of beats that sit on strong onsets while their spacing keeps close to the
// beat period in force (the period may change along the file).
#ifndef CLI_OFFLINE_BEAT_PLACEMENT_H
#define CLI_OFFLINE_BEAT_PLACEMENT_H

#include <vector>

namespace pulsor::cli::offline {

struct PlacementConfig {
    // Weight of the squared log ratio of a spacing to the periods in force
    // (see place_beats) against the onset values (scaled to unit standard
    // deviation). 1000 lets a spacing stray outside those periods by about
    // 2.2 % (one standard deviation of the implied Gaussian): looser chains
    // slip onto off-beats in dense music, and the slack, not the tightness,
    // carries the beats through tempo changes.
    double tightness = 1000;
    // A midpoint_ratio() from which the beats are placed again at twice the tempo.
    double double_above = 0.85;
};

// `onsets` and `period` (in steps, > 0) have one value per envelope step;
// `allowed[t]` false keeps beats away from step t. A spacing that ends at
// step t costs nothing when it lies between the shortest and the longest
// period within `slack` steps of t (a tempo path found through a memory of
// the music meets a tempo change late or early by about that memory), and
// `tightness` times its squared log distance to that range otherwise.
// The chain of each stretch of allowed steps starts and ends on a beat
// whose onset is above the envelope's mean, so that no beat is placed
// before the music starts or after it stops. Returns the beat steps in
// increasing order; none when the envelope is flat.
std::vector<int> place_beats(const std::vector<float>& onsets, const std::vector<double>& period,
                             const std::vector<bool>& allowed, const PlacementConfig& config,
                             int slack);

// The mean onset value halfway between consecutive beats over the mean at
// the beats (each the largest value within two steps). Near 1 the music
// marks the midpoints as strongly as the beats: the beat is twice as fast.
double midpoint_ratio(const std::vector<float>& onsets, const std::vector<int>& beats);

}  // namespace pulsor::cli::offline

#endif  // CLI_OFFLINE_BEAT_PLACEMENT_H
