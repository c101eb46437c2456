// SPDX-License-Identifier: MIT
// The metrical level of the tempo path, checked over the whole file: how
// strongly the unit's own curves show a pulse at a multiple of the path's
// tempo, and jumps of the path from one level to another folded back.
#ifndef CLI_OFFLINE_METRICAL_LEVEL_H
#define CLI_OFFLINE_METRICAL_LEVEL_H

#include <vector>

#include "cli/offline/tempo_path.h"

namespace pulsor::cli::offline {

struct LevelConfig {
    // A move of the path by more than `jump_octaves` within `jump_window_s`
    // is a change of metrical level (see fold_level_jumps()).
    double jump_window_s = 5.0;
    double jump_octaves = 0.5;
    // A level_support() at twice the path's tempo from which the beat is
    // taken to be twice as fast: a third of the strongest pulse, on average.
    // Pieces whose beat is the path's level show a third of that or less.
    double double_support = 1.0 / 3;
    // ... and the beats placed there must sit on onsets at least this share
    // as strong as the path's beats. At some sample rates the curves show
    // the eighth notes of slow pieces above a third of the peak; a chain on
    // those eighths finds weaker onsets (0.57 to 0.74 of the beats') than
    // one on a fast piece's beats (0.81 to 0.99).
    double double_strength = 0.75;
    // A beat_strength() of beats placed at 3/2 the path's tempo, over that of
    // the beats at the path's tempo, from which the beat is 3/2 as fast: a
    // chain that much faster finds onsets as strong on every beat only when
    // the path took two beats for three.
    double three_halves_strength = 0.9;
};

// The mean over the rows of `gram` of the curve at `factor` times the
// tempo `path` holds in that row, each row scaled to its own peak (so 1
// means that level is the strongest pulse throughout). Rows where that
// tempo lies outside the grid are left out; 0 when more than half are.
double level_support(const Tempogram& gram, const std::vector<int>& path, double factor);

// The mean onset at `beats`, each the largest value within two steps.
double beat_strength(const std::vector<float>& onsets, const std::vector<int>& beats);

// A tempo path that moves by more than `jump_octaves` within `jump_window_s`
// has changed metrical level, not tempo: music speeds up or slows down by
// less than that, while the levels lie a factor 3/2 or 2 apart. Each stretch
// between such jumps is moved by the factor (1/2, 2/3, 3/2 or 2, staying on
// the grid) that joins it most smoothly to the longest stretch's side, so
// the whole path keeps the longest stretch's level. A path without such a
// jump is returned as it is.
std::vector<int> fold_level_jumps(const Tempogram& gram, const std::vector<int>& path,
                                  double sample_rate, const LevelConfig& config);

}  // namespace pulsor::cli::offline

#endif  // CLI_OFFLINE_METRICAL_LEVEL_H
