// SPDX-License-Identifier: MIT
// The file's tempo from the chosen tempo path: its median over time, and the
// sections of steady tempo a tempo change divides the file into.
#ifndef CLI_TEMPO_SUMMARY_H
#define CLI_TEMPO_SUMMARY_H

#include <vector>

#include "cli/tracker.h"

namespace pulsor::cli {

struct TempoSection {
    double start_s = 0;  // without the user's offset
    double end_s = 0;
    double bpm = 0;      // median of the path over the section
};

// The tempo the path holds for the longest total time's median: each step
// counts for as long as it lasts. 0 when there is no path.
double median_tempo(const TrackResult& result);

// Sections at least `min_s` long whose tempi differ by more than `ratio`
// from their neighbours'; one section for a steady file, none without a path.
std::vector<TempoSection> tempo_sections(const TrackResult& result, double min_s = 5.0,
                                         double ratio = 1.06);

}  // namespace pulsor::cli

#endif  // CLI_TEMPO_SUMMARY_H
