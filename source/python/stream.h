// SPDX-License-Identifier: MIT
// One streaming tracker of the Python module: a TrackerSession (the
// re-blocking session the plug-in adapters use) with the settings the unit
// reported at construction, every unit call made inside a UnitCall.
#ifndef PYTHON_STREAM_H
#define PYTHON_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/console_capture.h"
#include "cli/unit_limits.h"
#include "python/settings.h"
#include "session/tracker_session.h"

namespace pulsor::python {

// A tempo decision: the last sample of the block it was made in, the tempo
// chosen.
struct Decision {
    int64_t sample = 0;
    double bpm = 0;
};

class StreamTracker {
public:
    // Null with `error` set when the bundle cannot be loaded or the unit not
    // built. keep_decisions: record every decision (decisions()).
    // `at_rate` is `request` resolved at sample_rate_hz (resolve_at_rate).
    static std::unique_ptr<StreamTracker> create(const std::string& bundle_path,
                                                 double sample_rate_hz,
                                                 const SettingsRequest& request,
                                                 const AtRate& at_rate, bool keep_decisions,
                                                 std::string& error);
    ~StreamTracker();
    StreamTracker(const StreamTracker&) = delete;
    StreamTracker& operator=(const StreamTracker&) = delete;

    // Feeds n samples; appends the sample index (counted from creation or
    // the last reset) of every pulse completed among them.
    void process(const float* in, std::size_t n, std::vector<int64_t>& pulses);
    // A new unit with the same settings, as if just created. False with
    // `error` set when it cannot be built (the old one is kept).
    bool reset(std::string& error);

    double sample_rate() const { return rate_; }
    int block_length() const { return block_length_; }
    int64_t samples_processed() const;
    double tempo_bpm() const;
    double strength() const;
    std::vector<float> tempo_curve() const;
    std::vector<double> tempi_bpm() const;
    const std::vector<Decision>& decisions() const { return decisions_; }
    const cli::UnitReport& report() const { return report_; }
    const SettingsRequest& request() const { return request_; }
    const cli::EffectiveSettings& used() const { return used_; }

private:
    StreamTracker() = default;
    bool build(std::string& error);

    std::string bundle_path_;
    double rate_ = 0;
    int block_length_ = 0;
    bool keep_decisions_ = false;
    SettingsRequest request_;
    AtRate at_rate_;
    cli::EffectiveSettings used_;
    cli::UnitReport report_;
    std::unique_ptr<session::TrackerSession> session_;
    std::vector<Decision> decisions_;
    mutable std::mutex state_;  // one caller at a time on this tracker
};

}  // namespace pulsor::python

#endif  // PYTHON_STREAM_H
