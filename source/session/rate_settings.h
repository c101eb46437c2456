// SPDX-License-Identifier: MIT
// The analysis timing every front end uses by default, in time rather than
// samples, and its conversion to the unit's sample counts at a sample rate.
//
// The unit counts its hop and frame in samples, so one setting in samples
// means a different frame rate, and different delay lines, at every rate.
// The defaults are therefore kept as a frame rate and a frame duration and
// converted at the rate of each file or host: the hop scales with the rate
// (rounded down to whole samples, so the frame rate is never lower) and the
// frame is the shortest power of two that lasts at least as long. At 44.1 kHz
// the result is exactly hop 128 and frame 2048.
//
// In a PulsorSettings record, a hop or frame of kAtRate (0) asks for the
// converted value; any other value is a count of samples and is passed on
// unchanged, for the unit to clamp as it always does.
#ifndef SESSION_RATE_SETTINGS_H
#define SESSION_RATE_SETTINGS_H

#include "host/pulsor_settings.h"

namespace pulsor::session {

// A hop or frame of this value follows the sample rate.
inline constexpr float kAtRate = 0.0f;

// The rate at which the timing below gives the unit's reference sizes.
inline constexpr double kReferenceRateHz = 44100.0;

struct AnalysisTiming {
    double frames_per_s = kReferenceRateHz / 128.0;  // the hop as a frame rate: 344.53 Hz
    double frame_s = 2048.0 / kReferenceRateHz;      // the frame as a duration: 46.4 ms
};

// The longest internal block a front end runs the unit on. The unit raises a
// hop shorter than the block to the block, and completes at most one frame
// per block only when the block is no longer than the hop; so the block is
// the shorter of this and the hop.
inline constexpr int kMaxBlockSamples = 64;

// The hop that gives timing.frames_per_s at rate_hz, rounded down to whole
// samples: at least 1, and at most 1280, the longest hop with which the unit
// still decides a tempo every few frames (its decision period is 1280 / hop
// frames).
int hop_samples_at_rate(double rate_hz, const AnalysisTiming& timing = {});

// The shortest power of two lasting at least timing.frame_s at rate_hz,
// within the unit's 128..8192 and at least `hop` samples long.
int frame_samples_at_rate(double rate_hz, int hop, const AnalysisTiming& timing = {});

// `requested` with every kAtRate hop or frame replaced by its value at
// rate_hz; other fields unchanged.
host::PulsorSettings settings_at_rate(double rate_hz, const host::PulsorSettings& requested,
                                      const AnalysisTiming& timing = {});

// The tool's recommended settings with the hop and frame following the rate:
// what every front end starts from.
inline host::PulsorSettings rate_following_defaults() {
    host::PulsorSettings s = host::PulsorSettings::recommended();
    s.hop = kAtRate;
    s.frame = kAtRate;
    return s;
}

// The internal block length for settings whose hop is in samples (resolved):
// min(kMaxBlockSamples, hop), at least 1. NaN or a hop below one sample gives
// the longest block; the unit clamps the hop itself.
int block_length_for(const host::PulsorSettings& resolved);

}  // namespace pulsor::session

#endif  // SESSION_RATE_SETTINGS_H
