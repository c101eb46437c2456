// SPDX-License-Identifier: MIT
// The tool's result formats. Times are seconds: the pulse sample's index
// over the sample rate, plus the user's offset.
#ifndef CLI_FORMATS_H
#define CLI_FORMATS_H

#include <cstdio>
#include <string>

#include "cli/tracker.h"

namespace pulsor::cli {

enum class Format { Text, Csv, Json, Labels };

bool parse_format(const std::string& name, Format& format);
const char* format_extension(Format format);  // ".txt", ".csv", ".json", ".labels.txt"

struct FormatOptions {
    Format format = Format::Text;
    double offset_s = 0;      // added to every reported time
    bool all_events = false;  // also list beat events below the threshold
    std::string input_name;   // for the JSON header
};

// The reported time of a sample index: seconds plus the offset.
double report_time(const TrackResult& r, int64_t sample, double offset_s);

// Whether a reported time lies within the input (0 to its duration); times
// an offset moves outside are left out of every output.
bool within_input(const TrackResult& r, double time_s);

std::string format_result(const TrackResult& result, const host::PulsorSettings& requested,
                          const FormatOptions& options);

// `pulsor tempo`: the file's tempo (the median of the chosen tempo path),
// its sections when the tempo changes, and (csv, json) the path itself.
std::string format_tempo(const TrackResult& result, const FormatOptions& options);

// One result of the JSON format on a single line (for JSON Lines): its
// line breaks and indentation removed. Strings hold no raw line breaks, so
// nothing inside them changes.
std::string json_line(const std::string& json);

// Writes the tempo curve as CSV: a header row "time_s" followed by the tempo
// of every resonator, then one row per decision.
class TempoCurveWriter {
public:
    explicit TempoCurveWriter(std::FILE* file) : file_(file) {}
    bool header(const std::vector<double>& tempi_bpm);
    bool row(double time_s, const float* curve, int count);

private:
    std::FILE* file_;
};

}  // namespace pulsor::cli

#endif  // CLI_FORMATS_H
