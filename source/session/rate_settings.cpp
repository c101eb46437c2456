// SPDX-License-Identifier: MIT
#include "session/rate_settings.h"

#include <algorithm>
#include <cmath>

namespace pulsor::session {
namespace {

// The unit's frame sizes: the powers of two 2^7 .. 2^13.
constexpr int kMinFrameLog2 = 7;
constexpr int kMaxFrameLog2 = 13;
// The unit decides every 1280 / hop frames; a longer hop would decide once.
constexpr int kMaxHopSamples = 1280;

// A rate the conversion can work with; anything else (0, negative, NaN) is
// treated as the reference rate, and the host refuses it later anyway.
double usable_rate(double rate_hz) {
    return std::isfinite(rate_hz) && rate_hz > 0.0 ? rate_hz : kReferenceRateHz;
}

}  // namespace

int hop_samples_at_rate(double rate_hz, const AnalysisTiming& timing) {
    const double hop = std::round(usable_rate(rate_hz) / timing.frames_per_s);
    return static_cast<int>(std::clamp(hop, 1.0, static_cast<double>(kMaxHopSamples)));
}

int frame_samples_at_rate(double rate_hz, int hop, const AnalysisTiming& timing) {
    // Nearest on a log scale: the frame's duration is off by at most a factor
    // of sqrt(2) either way, as the frame sizes themselves are spaced.
    const double samples = usable_rate(rate_hz) * timing.frame_s;
    int log2 = static_cast<int>(std::lround(std::log2(std::max(samples, 1.0))));
    log2 = std::clamp(log2, kMinFrameLog2, kMaxFrameLog2);
    while (log2 < kMaxFrameLog2 && (1 << log2) < hop) ++log2;
    return 1 << log2;
}

host::PulsorSettings settings_at_rate(double rate_hz, const host::PulsorSettings& requested,
                                      const AnalysisTiming& timing) {
    host::PulsorSettings s = requested;
    if (s.hop == kAtRate) s.hop = static_cast<float>(hop_samples_at_rate(rate_hz, timing));
    if (s.frame == kAtRate) {
        // An explicit hop in samples is rounded the way the unit takes it.
        const int hop = std::isfinite(s.hop) && s.hop >= 1.0f ? static_cast<int>(s.hop) : 1;
        s.frame = static_cast<float>(frame_samples_at_rate(rate_hz, hop, timing));
    }
    return s;
}

int block_length_for(const host::PulsorSettings& resolved) {
    const double hop = resolved.hop;
    if (hop >= 1.0 && hop < kMaxBlockSamples) return static_cast<int>(hop);
    return kMaxBlockSamples;
}

}  // namespace pulsor::session
