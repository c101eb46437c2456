// SPDX-License-Identifier: MIT
// A streaming sample-rate converter for a fixed rational ratio (windowed
// sinc, one table of coefficients per output phase, zero phase: output
// sample j stands for the input's time j * in/out), and the rate the
// offline mode analyses a file at.
#ifndef CLI_OFFLINE_RESAMPLER_H
#define CLI_OFFLINE_RESAMPLER_H

#include <cstdint>
#include <vector>

#include "cli/audio_in.h"

namespace pulsor::cli::offline {

// The rate 44100 * 2^k nearest to `rate_hz` on a log scale, at most
// 44.1 kHz. At these rates the tool's timing defaults give the unit a frame
// of exactly 46.4 ms (2048 samples at 44.1 kHz, a power of two at every
// such rate), while elsewhere the power-of-two frame lasts between 42.7 and
// 85 ms, and the unit's tempo curves change with it. Above 44.1 kHz there
// is nothing a beat needs, and the unit's bands would spread over it.
double analysis_rate(double rate_hz);

class Resampler {
public:
    // Converts by up / down (reduced; up <= kMaxPhases).
    Resampler(int64_t up, int64_t down);
    static constexpr int64_t kMaxPhases = 4096;
    // Appends to `out` every output sample that the input so far determines.
    void add(const float* in, int64_t count, std::vector<float>& out);
    // Appends the rest: ceil(inputs * up / down) outputs in all.
    void finish(std::vector<float>& out);

private:
    static constexpr int kLanes = 8;
    int64_t total_outputs() const;
    void produce(int64_t total, std::vector<float>& out);
    int64_t up_, down_;
    int half_ = 1;              // taps on each side of an output's time
    int stride_ = kLanes;       // coefficients per row: 2 * half_, padded with zeros
    std::vector<float> table_;  // up_ rows of stride_ coefficients
    std::vector<float> input_;  // from input index first_ on (negative: zeros before the start)
    int64_t first_ = 0;         // input index of input_[0]
    int64_t received_ = 0;      // inputs added
    int64_t next_ = 0;          // index of the next output
};

// `source` read through a Resampler to `rate_hz` (which must make a ratio
// Resampler takes with the source's integral rate, see resampling_ratio()).
class ResampledSource : public SampleSource {
public:
    ResampledSource(SampleSource& source, double rate_hz, int64_t up, int64_t down);
    double sample_rate() const override { return rate_; }
    int64_t frames() const override;
    std::string warning() const override { return source_.warning(); }
    int64_t read(float* out, int64_t n, std::string& error) override;
    int64_t source_frames_read() const { return read_; }

private:
    SampleSource& source_;
    double rate_;
    int64_t up_, down_;
    Resampler resampler_;
    std::vector<float> in_, ready_;
    std::size_t taken_ = 0;  // of ready_
    int64_t read_ = 0;
    bool ended_ = false;
};

// The reduced ratio to_hz / from_hz, or {0, 0} when either rate is not a
// whole number of hertz (after doubling to_hz as often as 44100 * 2^k needs)
// or the ratio needs more than Resampler::kMaxPhases phases.
struct Ratio {
    int64_t up = 0, down = 0;
};
Ratio resampling_ratio(double from_hz, double to_hz);

}  // namespace pulsor::cli::offline

#endif  // CLI_OFFLINE_RESAMPLER_H
