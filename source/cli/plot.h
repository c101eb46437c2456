// SPDX-License-Identifier: MIT
// A picture of the tempo curve: time across, tempo up (one row per resonator,
// on a logarithmic tempo axis), the curve's value as colour, the chosen tempo
// as a line and every beat as a tick along the top. PNG or SVG, by extension.
#ifndef CLI_PLOT_H
#define CLI_PLOT_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/tracker.h"

namespace pulsor::cli {

// Keeps at most about `max_columns` curves of a long run by dropping every
// other one whenever it fills, so memory stays bounded.
class CurveHistory {
public:
    explicit CurveHistory(std::size_t max_columns = 2048) : max_columns_(max_columns) {}
    void add(int64_t sample, const float* curve, int count);
    const std::vector<int64_t>& samples() const { return samples_; }
    const std::vector<std::vector<float>>& curves() const { return curves_; }

private:
    std::size_t max_columns_;
    std::size_t stride_ = 1;
    std::size_t seen_ = 0;
    std::vector<int64_t> samples_;
    std::vector<std::vector<float>> curves_;
};

bool plot_is_svg(const std::string& path);  // otherwise PNG

// Writes the picture to `path` (its format taken from `format_path`'s
// extension, so a temporary name can be written).
bool write_plot(const std::string& path, const std::string& format_path, const std::string& title,
                const TrackResult& result, const CurveHistory& history, double offset_s,
                std::string& error);

}  // namespace pulsor::cli

#endif  // CLI_PLOT_H
