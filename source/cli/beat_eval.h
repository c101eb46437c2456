// SPDX-License-Identifier: MIT
// Scoring of estimated beat times against known ones, for the demo.
#ifndef CLI_BEAT_EVAL_H
#define CLI_BEAT_EVAL_H

#include <vector>

namespace pulsor::cli {

struct BeatScore {
    int matched = 0;
    int reference = 0;
    int estimated = 0;
    double f_measure = 0;
};

// F-measure with a tolerance window (seconds) after dropping the beats of
// both lists that lie before `skip_s`, the settling time usual in beat
// tracking evaluation. Both lists sorted ascending. Each reference beat is
// matched to at most one estimate and vice versa; with a tolerance below half
// the beat period, matching in time order is an optimal matching.
BeatScore f_measure(const std::vector<double>& reference, const std::vector<double>& estimated,
                    double tolerance_s, double skip_s);

}  // namespace pulsor::cli

#endif  // CLI_BEAT_EVAL_H
