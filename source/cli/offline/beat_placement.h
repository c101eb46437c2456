// SPDX-License-Identifier: MIT
// Beats placed on an onset envelope by dynamic programming: the best chain
// of beats that sit on strong onsets while their spacing keeps close to the
// beat period in force (the period may change along the file).
#ifndef CLI_OFFLINE_BEAT_PLACEMENT_H
#define CLI_OFFLINE_BEAT_PLACEMENT_H

#include <vector>

namespace pulsor::cli::offline {

struct PlacementConfig {
    // Weight of the squared log ratio of a spacing to the period against the
    // onset values (scaled to unit standard deviation). 400 lets a spacing
    // stray from the period by about 3.5 % (one standard deviation of the
    // implied Gaussian); looser chains slip onto off-beats in dense music.
    double tightness = 400;
    // A midpoint_ratio() from which the beats are placed again at twice the tempo.
    double double_above = 0.85;
};

// `onsets` and `period` (in steps, > 0) have one value per envelope step;
// `allowed[t]` false keeps beats away from step t. Returns the beat steps in
// increasing order; none when the envelope is flat.
std::vector<int> place_beats(const std::vector<float>& onsets, const std::vector<double>& period,
                             const std::vector<bool>& allowed, const PlacementConfig& config);

// The mean onset value halfway between consecutive beats over the mean at
// the beats (each the largest value within two steps). Near 1 the music
// marks the midpoints as strongly as the beats: the beat is twice as fast.
double midpoint_ratio(const std::vector<float>& onsets, const std::vector<int>& beats);

}  // namespace pulsor::cli::offline

#endif  // CLI_OFFLINE_BEAT_PLACEMENT_H
