// SPDX-License-Identifier: MIT
#include "session/activity_gate.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "plugins/Pulsor/Pulsor.h"

namespace pulsor::session {

ActivityGate::ActivityGate(host::Instance& instance, double rate_hz,
                           const ActivityGateConfig& config)
    : unit_(*static_cast<const Pulsor*>(instance.unit())), config_(config) {
    bands_ = std::max(unit_.numBarkBands, 0);
    hop_ = std::max(unit_.x_hop, 1);
    // Frame k holds samples k * hop .. k * hop + BufSize - 1.
    next_frame_end_ = unit_.BufSize;
    // A sudden onset raises the level of every frame that overlaps it, one
    // step per hop; the frames of one frame's duration hold the whole rise.
    rise_frames_ =
        static_cast<int>(std::clamp<int64_t>(unit_.BufSize / hop_ + 1, 2, kMaxRiseFrames));
    // A rate the host would refuse leaves the shortest refractory time and hold.
    const double frames_per_s =
        std::isfinite(rate_hz) && rate_hz > 0.0 ? rate_hz / static_cast<double>(hop_) : 1.0;
    refractory_frames_ = std::max<int64_t>(1, std::llround(config.refractory_s * frames_per_s));
    hold_frames_ = std::max<int64_t>(1, std::llround(config.hold_s * frames_per_s));
    history_.assign(static_cast<std::size_t>(rise_frames_) * static_cast<std::size_t>(bands_), 0.0);
    lowest_.assign(static_cast<std::size_t>(bands_), 0.0);
}

void ActivityGate::after_block(int64_t samples_run) {
    // The unit completes at most one frame per block (its hop is at least
    // the block), so one check per block sees every frame.
    if (samples_run < next_frame_end_) return;
    next_frame_end_ += hop_;
    read_frame();
}

void ActivityGate::read_frame() {
    // After a frame the record's curInput holds that frame's band levels.
    const double* levels = unit_.curInput;
    double* slot = history_.data() + static_cast<std::size_t>(frames_ % rise_frames_) * bands_;
    if (frames_ == 0) {
        // No earlier frame: the first one rises from itself, so a signal that
        // is already playing when the unit starts makes no onset.
        for (int r = 0; r < rise_frames_; ++r)
            std::copy_n(levels, bands_, history_.data() + r * bands_);
    }

    // Within the refractory time of the latest event no rise can make
    // another, so the rise is not measured there.
    const bool refractory = last_event_ >= 0 && frames_ - last_event_ < refractory_frames_;
    if (!refractory && largest_rise(levels) >= config_.onset_rise_db) {
        previous_event_ = last_event_;
        last_event_ = frames_;
    }
    std::copy_n(levels, bands_, slot);
    open_ = previous_event_ >= 0 && frames_ - previous_event_ <= hold_frames_;
    ++frames_;
}

double ActivityGate::largest_rise(const double* levels) {
    double loudest = -HUGE_VAL;
    for (int b = 0; b < bands_; ++b) loudest = std::max(loudest, levels[b]);
    // Each band's lowest level over the frames, std::min in frame order;
    // with SSE2 two bands at a time (its minimum makes the same choice).
    double* lowest = lowest_.data();
    int first = 0;
#if defined(__SSE2__)
    for (; first + 2 <= bands_; first += 2) {
        __m128d m = _mm_loadu_pd(levels + first);
        for (int r = 0; r < rise_frames_; ++r)
            m = _mm_min_pd(_mm_loadu_pd(history_.data() + static_cast<std::size_t>(r) * bands_ + first), m);
        _mm_storeu_pd(lowest + first, m);
    }
#endif
    for (int b = first; b < bands_; ++b) {
        lowest[b] = levels[b];
        for (int r = 0; r < rise_frames_; ++r)
            lowest[b] = std::min(lowest[b], history_[static_cast<std::size_t>(r * bands_ + b)]);
    }
    double rise = 0.0;
    for (int b = 0; b < bands_; ++b) {
        if (!(levels[b] >= loudest - config_.band_range_db)) continue;
        rise = std::max(rise, levels[b] - lowest[b]);
    }
    return rise;
}

}  // namespace pulsor::session
