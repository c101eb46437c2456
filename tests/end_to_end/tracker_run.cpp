// SPDX-License-Identifier: MIT
#include "tracker_run.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "support/stdout_capture.h"

namespace pulsor::test {

// Streams a signal through one unit instance block by block and turns its output and printed text
// into values a test can compare. The constructor loads the bundle, adds the optional buffer and
// creates the instance, in that order; a failed load returns early and leaves the instance null.
// run() collects pulse positions from the samples and hands the captured text to
// parse_beat_lines(), while pulse_intervals_frames() turns positions into spacings. Successive
// runs feed the same instance.
TrackerRun::TrackerRun(double sample_rate_hz, int block_length, const host::PulsorSettings& settings,
                       int curve_frames)
    : host_(host::WorldConfig{sample_rate_hz, block_length}),
      block_length_(block_length),
      has_curve_(curve_frames > 0)
{
    if (!host_.load_bundle(PULSOR_BUILD_BUNDLE_PATH, error_)) {
        return;
    }
    if (has_curve_) {
        host_.add_sound_buffer(curve_frames);
    }
    host::PulsorSettings s = settings;
    // Replaces the caller's buffer number so that it matches index 0, the buffer curve() reads.
    s.bufnum = 0.0f;
    StdoutCapture capture;
    instance_ = host_.create("Pulsor", s.to_inputs(), error_);
    construction_console_ = capture.text();
}

const float* TrackerRun::curve() const
{
    return has_curve_ ? host_.sound_buffer(0).data : nullptr;
}

RunResult TrackerRun::run(const std::vector<float>& signal, const BlockObserver& after_block)
{
    RunResult result;
    std::vector<float> block(static_cast<size_t>(block_length_), 0.0f);
    const long total = static_cast<long>(signal.size());
    StdoutCapture capture;
    long block_index = 0;
    for (long start = 0; start < total; start += block_length_, ++block_index) {
        std::fill(block.begin(), block.end(), 0.0f);
        // With 150 samples and blocks of 64, the starts are 0, 64 and 128 and the last count is
        // 22. The fill above leaves the other 42 samples zero, and a pulse found there gets an
        // index beyond the signal's end.
        const long count = std::min<long>(block_length_, total - start);
        std::copy(signal.begin() + start, signal.begin() + start + count, block.begin());
        const float* out = instance_->run_block(block.data());
        for (int i = 0; i < block_length_; ++i) {
            if (out[i] == 1.0f) {
                result.pulse_samples.push_back(start + i);
            } else if (out[i] != 0.0f) {
                ++result.other_nonzero;
            }
        }
        if (after_block) {
            after_block(block_index, out);
        }
    }
    result.console = capture.text();
    result.console_well_formed = parse_beat_lines(result.console, result.beats, result.first_bad_line);
    return result;
}

// Appends to beats without clearing it, so events parsed before a bad line stay there. If the text
// ends after a first line, bad_line is empty.
bool parse_beat_lines(const std::string& console, std::vector<BeatLine>& beats, std::string& bad_line)
{
    std::istringstream lines(console);
    std::string first;
    while (std::getline(lines, first)) {
        BeatLine beat;
        char tail = 0;
        // The trailing %c converts only if something follows the last number, so a count of 3
        // means the line ended there.
        if (std::sscanf(first.c_str(), "beat! %d %lf %lf%c", &beat.makebeat, &beat.strength, &beat.thresh,
                        &tail) != 3) {
            bad_line = first;
            return false;
        }
        std::string second;
        if (!std::getline(lines, second) ||
            std::sscanf(second.c_str(), "absTempoIndex %d TempoInd1  %d TempoInd2 %d Tempo %lf%c",
                        &beat.abs_tempo_index, &beat.tempo_ind1, &beat.tempo_ind2, &beat.tempo_bpm,
                        &tail) != 4) {
            bad_line = second;
            return false;
        }
        // Re-printing the parsed values must give the lines back byte for
        // byte; this checks the exact format, blanks and six decimals included.
        char again[256];
        std::snprintf(again, sizeof again, "beat! %d %f %f", beat.makebeat, beat.strength, beat.thresh);
        if (first != again) {
            bad_line = first;
            return false;
        }
        std::snprintf(again, sizeof again, "absTempoIndex %d TempoInd1  %d TempoInd2 %d Tempo %f",
                      beat.abs_tempo_index, beat.tempo_ind1, beat.tempo_ind2, beat.tempo_bpm);
        if (second != again) {
            bad_line = second;
            return false;
        }
        beats.push_back(beat);
    }
    // No output at all is well formed, but a last line without its newline is not, and bad_line is
    // then left unset.
    return console.empty() || console.back() == '\n';
}

// Positions 100, 612 and 1636 with a hop of 512 give 1.0 and 2.0. Fewer than two pulses give an
// empty result.
std::vector<double> pulse_intervals_frames(const std::vector<long>& pulse_samples, int hop)
{
    std::vector<double> intervals;
    for (size_t i = 1; i < pulse_samples.size(); ++i) {
        intervals.push_back(static_cast<double>(pulse_samples[i] - pulse_samples[i - 1]) / hop);
    }
    return intervals;
}

}  // namespace pulsor::test
