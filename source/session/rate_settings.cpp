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
// Quotients within this of a whole number count as that number.
constexpr double kExactTolerance = 1e-9;

// A rate the conversion can work with; anything else (0, negative, NaN) is
// treated as the reference rate, and the host refuses it later anyway.
double usable_rate(double rate_hz) {
    return std::isfinite(rate_hz) && rate_hz > 0.0 ? rate_hz : kReferenceRateHz;
}

}  // namespace

int hop_samples_at_rate(double rate_hz, const AnalysisTiming& timing) {
    // Rounded down, so the unit never sees fewer frames per second than the
    // timing asks for. The tolerance keeps exact quotients (128 at 44.1 kHz)
    // from falling to the sample below through rounding.
    const double hop = std::floor(usable_rate(rate_hz) / timing.frames_per_s + kExactTolerance);
    return static_cast<int>(std::clamp(hop, 1.0, static_cast<double>(kMaxHopSamples)));
}

int frame_samples_at_rate(double rate_hz, int hop, const AnalysisTiming& timing) {
    // The shortest power of two that lasts at least timing.frame_s: never a
    // coarser frequency resolution or a shorter onset window than the timing
    // asks for, and at most twice as long.
    const double samples = usable_rate(rate_hz) * timing.frame_s;
    int log2 = static_cast<int>(std::ceil(std::log2(std::max(samples, 1.0)) - kExactTolerance));
    log2 = std::clamp(log2, kMinFrameLog2, kMaxFrameLog2);
    while (log2 < kMaxFrameLog2 && (1 << log2) < hop) ++log2;
    return 1 << log2;
}

host::PulsorSettings settings_at_rate(double rate_hz, const host::PulsorSettings& requested,
                                      const AnalysisTiming& timing) {
    host::PulsorSettings s = requested;
    if (s.hop == kAtRate) s.hop = static_cast<float>(hop_samples_at_rate(rate_hz, timing));
    if (s.frame == kAtRate) {
        // An explicit hop in samples is truncated the way the unit takes it;
        // the unit keeps no hop above its largest frame.
        const float largest = static_cast<float>(1 << kMaxFrameLog2);
        const int hop =
            std::isfinite(s.hop) && s.hop >= 1.0f ? static_cast<int>(std::min(s.hop, largest)) : 1;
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
