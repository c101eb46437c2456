// SPDX-License-Identifier: MIT
#include "python/stream.h"

#include <algorithm>

#include "python/unit_call.h"

namespace pulsor::python {

// Owns one tracking session for a Python caller and returns pulse positions, tempo decisions and
// the current tempo state. Creation stores the request, then build constructs the unit, reads its
// printed report and sets the controls; reset repeats that build with the stored values. Building,
// running blocks and destroying the unit happen inside a UnitCall, so its prints are captured, and
// state_ serialises process, reset and the queries defined here.
std::unique_ptr<StreamTracker> StreamTracker::create(const std::string& bundle_path,
                                                     double sample_rate_hz,
                                                     const SettingsRequest& request,
                                                     const AtRate& at_rate, bool keep_decisions,
                                                     std::string& error) {
    std::unique_ptr<StreamTracker> t(new StreamTracker());
    t->bundle_path_ = bundle_path;
    t->rate_ = sample_rate_hz;
    t->block_length_ = at_rate.block_length;
    t->keep_decisions_ = keep_decisions;
    t->request_ = request;
    t->at_rate_ = at_rate;
    t->used_ = cli::effective_settings(at_rate.settings, at_rate.block_length);
    if (!t->build(error)) return nullptr;
    return t;
}

bool StreamTracker::build(std::string& error) {
    // Declared before `fresh`, so when the report is incomplete the new session is destroyed
    // first, while the capture still exists.
    UnitCall call = UnitCall::build(block_length_);
    if (!call.ok()) {
        error = "cannot capture the unit's console output";
        return false;
    }
    std::unique_ptr<session::TrackerSession> fresh = session::TrackerSession::create(
        bundle_path_, rate_, at_rate_.settings, block_length_, error);
    if (!fresh) return false;
    cli::UnitReport report;
    for (const std::string& line : call.lines()) cli::parse_report_line(line, report);
    if (!report.complete()) {
        error = "the unit's configuration report is missing or incomplete";
        return false;
    }
    fresh->set_controls(request_.settings.threshold, request_.settings.phase_lock,
                        request_.settings.tempo_lock, request_.settings.tempo_window);
    // Members change only from here, after every check that can fail; a failed build leaves the
    // report and decisions as they were, which reset relies on.
    session_ = std::move(fresh);
    report_ = report;
    decisions_.clear();
    return true;
}

StreamTracker::~StreamTracker() {
    UnitCall call;
    // Destroyed here because members outlive the destructor body, and by then `call` would be
    // gone.
    session_.reset();
}

bool StreamTracker::reset(std::string& error) {
    std::lock_guard<std::mutex> hold(state_);
    std::unique_ptr<session::TrackerSession> old = std::move(session_);
    if (build(error)) {
        // The capture inside build ended when it returned, so destroying the old unit needs
        // another.
        UnitCall call;
        old.reset();
        return true;
    }
    session_ = std::move(old);
    return false;
}

void StreamTracker::process(const float* in, std::size_t n, std::vector<int64_t>& pulses) {
    // The unit prints two lines per beat event into the capture pipe, which
    // must be drained before it fills: pieces of 2^16 samples hold a few
    // dozen events at most.
    constexpr std::size_t kPiece = 1u << 16;
    std::lock_guard<std::mutex> hold(state_);
    auto on_block = [&](const session::BlockResult& r) {
        if (r.pulse) pulses.push_back(r.last_sample);
        if (r.decision && keep_decisions_)
            decisions_.push_back({r.last_sample, session_->tempo_bpm()});
    };
    // With blocks of 64 and 100 samples processed, 36 are waiting: 20 more complete no block, 28
    // more do.
    const int64_t filled = session_->samples_processed() % block_length_;
    if (filled + static_cast<int64_t>(n) < block_length_) {
        session_->process(in, nullptr, static_cast<uint32_t>(n),
                          on_block);  // gathers only: no unit call
        return;
    }
    UnitCall call;
    while (n > 0) {
        // 150000 samples run as pieces of 65536, 65536 and 18928.
        const std::size_t take = std::min(n, kPiece);
        session_->process(in, nullptr, static_cast<uint32_t>(take), on_block);
        // Called only to drain the capture; a run call returns no lines.
        call.lines();
        in += take;
        n -= take;
    }
}

int64_t StreamTracker::samples_processed() const {
    std::lock_guard<std::mutex> hold(state_);
    return session_->samples_processed();
}

double StreamTracker::tempo_bpm() const {
    std::lock_guard<std::mutex> hold(state_);
    return session_->tempo_bpm();
}

double StreamTracker::strength() const {
    std::lock_guard<std::mutex> hold(state_);
    return session_->strength();
}

std::vector<float> StreamTracker::tempo_curve() const {
    std::lock_guard<std::mutex> hold(state_);
    const float* curve = session_->tempo_curve();
    // Copied under the lock, so a later process or reset cannot alter what the caller holds.
    return std::vector<float>(curve, curve + session_->num_resonators());
}

std::vector<double> StreamTracker::tempi_bpm() const {
    std::lock_guard<std::mutex> hold(state_);
    std::vector<double> tempi(static_cast<std::size_t>(session_->num_resonators()));
    for (std::size_t i = 0; i < tempi.size(); ++i)
        tempi[i] = session_->resonator_bpm(static_cast<int>(i));
    return tempi;
}

}  // namespace pulsor::python
