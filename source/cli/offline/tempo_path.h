// SPDX-License-Identifier: MIT
// The file's tempo path: the most likely sequence of resonator tempi through
// the unit's tempo curves (a tempogram), found by Viterbi decoding with a
// prior on the tempo and a cost on changing it.
#ifndef CLI_OFFLINE_TEMPO_PATH_H
#define CLI_OFFLINE_TEMPO_PATH_H

#include <cstdint>
#include <vector>

namespace pulsor::cli::offline {

// Tempo curves gathered over a pass: `columns` rows of `tempi_bpm.size()`
// values, row k published at sample `samples[k]`. Several consecutive
// decisions may be pooled into one row (`decisions[k]` of them, averaged).
struct Tempogram {
    std::vector<double> tempi_bpm;
    std::vector<int64_t> samples;
    std::vector<int> decisions;
    std::vector<float> values;  // row-major
    std::size_t columns() const { return samples.size(); }
};

// Collects curves, pooling `pool` decisions into each row.
class TempogramBuilder {
public:
    TempogramBuilder(std::vector<double> tempi_bpm, int pool);
    // Room for `rows` rows ahead, so that a long pass grows no vector;
    // with `map_now` its memory is mapped at once (for rows sure to come).
    void reserve(std::size_t rows, bool map_now = false);
    void add(int64_t sample, const float* curve);
    Tempogram finish();

private:
    Tempogram gram_;
    int pool_;
    int pending_ = 0;
    std::vector<double> sum_;
    int64_t last_sample_ = 0;
    void flush();
};

struct TempoPathConfig {
    double prior_bpm = 100;        // centre of the tempo prior
    double prior_octaves = 1.0;    // its standard deviation, in octaves
    // Standard deviation of the tempo's drift over one second, in octaves:
    // steady within a beat or two, a sudden change only when the curves
    // keep pointing at it for a while.
    double drift_octaves_per_sqrt_s = 0.12;
    double floor = 0.05;           // likelihood floor of a tempo the curve does not show
    // Weight of the curve at twice and at half a tempo in that tempo's
    // evidence: a metrical level is backed by the levels next to it, which
    // a tempo two thirds or three halves of the beat's lacks.
    double harmonic_weight = 0.25;
    // The unit's curves lag the audio: after a tempo change the new tempo's
    // resonators take a while to outring the old ones'. The path is moved
    // earlier by this many half-lives of the resonators' echo.
    double curve_delay_half_lives = 0.5;
};

// One resonator index per row of `gram`; empty for an empty tempogram.
std::vector<int> tempo_path(const Tempogram& gram, double sample_rate, const TempoPathConfig& config);

}  // namespace pulsor::cli::offline

#endif  // CLI_OFFLINE_TEMPO_PATH_H
