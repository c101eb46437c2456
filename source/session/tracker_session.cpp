// SPDX-License-Identifier: MIT
#include "session/tracker_session.h"

#include <algorithm>
#include <cstring>

#include "plugins/Pulsor/Pulsor.h"
#include "session/rate_settings.h"

namespace pulsor::session {

namespace {

// Written into the first value of the tempo-curve buffer before every block:
// a signalling NaN. The unit publishes its curve by converting doubles to
// float, which can only ever yield quiet NaNs, so a changed first value means
// the unit decided during that block, whatever its decision schedule.
constexpr uint32_t kCurveSentinelBits = 0x7fa0dea1u;

void write_sentinel(float* where) { std::memcpy(where, &kCurveSentinelBits, sizeof(float)); }

bool sentinel_intact(const float* where) {
    uint32_t bits = 0;
    std::memcpy(&bits, where, sizeof(float));
    return bits == kCurveSentinelBits;
}

const Pulsor& record_of(host::Instance& instance) {
    return *static_cast<const Pulsor*>(instance.unit());
}

}  // namespace

int TrackerSession::block_length_for(const host::PulsorSettings& settings) {
    return session::block_length_for(settings);
}

std::unique_ptr<TrackerSession> TrackerSession::create(const std::string& bundle_path,
                                                       double sample_rate_hz,
                                                       const host::PulsorSettings& settings,
                                                       std::string& error) {
    return create(bundle_path, sample_rate_hz, settings, 0, error);
}

std::unique_ptr<TrackerSession> TrackerSession::create(const std::string& bundle_path,
                                                       double sample_rate_hz,
                                                       const host::PulsorSettings& settings,
                                                       int block_length, std::string& error) {
    std::unique_ptr<TrackerSession> session(new TrackerSession());
    session->sample_rate_hz_ = sample_rate_hz;
    session->settings_ = settings_at_rate(sample_rate_hz, settings);
    session->block_length_ = block_length > 0 ? block_length : block_length_for(session->settings_);
    session->host_ = std::make_unique<host::Host>(
        host::WorldConfig{sample_rate_hz, session->block_length_});
    if (!session->host_->load_bundle(bundle_path, error)) return nullptr;

    // Our own world has exactly one sound buffer, number 0, for the curve.
    host::PulsorSettings unit_settings = session->settings_;
    unit_settings.bufnum = static_cast<float>(session->host_->add_sound_buffer(kMaxResonators, 1));
    session->curve_ = session->host_->sound_buffer(static_cast<uint32_t>(unit_settings.bufnum)).data;
    if (session->curve_ == nullptr) {
        error = "cannot allocate the tempo-curve buffer";
        return nullptr;
    }
    session->instance_ = session->host_->create("Pulsor", unit_settings.to_inputs(), error);
    if (!session->instance_) return nullptr;
    if (session->instance_->unit()->mCalcFunc == nullptr) {
        error = "the Pulsor unit could not be built with these settings";
        return nullptr;
    }
    session->gate_ = std::make_unique<ActivityGate>(*session->instance_, sample_rate_hz);
    session->block_in_.assign(static_cast<std::size_t>(session->block_length_), 0.0f);
    session->silence_.assign(static_cast<std::size_t>(session->block_length_), 0.0f);
    return session;
}

TrackerSession::~TrackerSession() = default;

void TrackerSession::set_controls(float threshold, float phase_lock, float tempo_lock,
                                  float tempo_window) {
    instance_->set_input(1, threshold);
    instance_->set_input(2, phase_lock);
    instance_->set_input(3, tempo_lock);
    instance_->set_input(4, tempo_window);
}

BlockResult TrackerSession::run_block() {
    const float published_first = curve_[0];
    write_sentinel(curve_);
    last_output_ = instance_->run_block(block_in_.data());
    fill_ = 0;
    samples_run_ += block_length_;

    gate_->after_block(samples_run_);

    BlockResult result;
    result.last_sample = samples_run_ - 1;
    const bool unit_pulse = last_output_[block_length_ - 1] > 0.5f;
    result.pulse = unit_pulse && gate_->open();
    result.gated = unit_pulse && !result.pulse;
    if (result.gated) last_output_ = silence_.data();
    result.decision = !sentinel_intact(curve_);
    if (result.decision) {
        const Pulsor& unit = record_of(*instance_);
        decided_ = true;
        strength_ = unit.strength;
        tempo_bpm_ = unit.comb[0][unit.absTempoIndex].tempo;
    } else {
        curve_[0] = published_first;  // no new curve: the previous one stands
    }
    return result;
}

int TrackerSession::num_resonators() const {
    return static_cast<const Pulsor*>(instance_->unit())->numReson;
}

double TrackerSession::resonator_bpm(int index) const {
    const Pulsor& unit = *static_cast<const Pulsor*>(instance_->unit());
    if (index < 0 || index >= unit.numReson) return 0.0;
    return unit.comb[0][index].tempo;
}

int TrackerSession::countdown_frames() const {
    return static_cast<const Pulsor*>(instance_->unit())->indexPhase;
}

int64_t TrackerSession::next_beat_sample() const {
    const Pulsor& unit = *static_cast<const Pulsor*>(instance_->unit());
    if (unit.indexPhase <= 0 || !(unit.strength > unit.thresh) || !gate_->open()) return -1;
    // The next frame completes when the frame buffer is full; each later one
    // a hop after it. The beat event comes in the frame where the countdown,
    // decremented once per frame, reaches 0, and its pulse is the last sample
    // of the internal block in which that frame completes.
    const int64_t last_run = samples_run_ - 1;
    const int64_t to_next_frame = unit.BufSize - unit.BufWritePos;
    const int64_t frame_end = last_run + to_next_frame + int64_t{unit.indexPhase - 1} * unit.x_hop;
    return (frame_end / block_length_ + 1) * block_length_ - 1;
}

double TrackerSession::beat_period_samples() const {
    const Pulsor& unit = *static_cast<const Pulsor*>(instance_->unit());
    if (!decided_) return 0.0;
    return static_cast<double>(unit.comb[0][unit.absTempoIndex].delay) * unit.x_hop;
}

}  // namespace pulsor::session
