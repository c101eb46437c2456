// SPDX-License-Identifier: MIT
// The ordinary-thread half of pulsor live: turns the audio thread's events
// into OSC messages, CSV log rows, beat lines on standard output and the
// terminal's status line. Nothing here runs on the audio thread.
#ifndef LIVE_REPORTER_H
#define LIVE_REPORTER_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "live/live_event.h"
#include "live/live_options.h"

namespace pulsor::live {

// What the status line shows besides the latest tempo.
struct StatusInfo {
    double sample_rate_hz = 0.0;
    uint32_t buffer_frames = 0;
    double dsp_load_percent = 0.0;  // JACK's, for the whole graph
    uint64_t xruns = 0;
};

class Reporter {
public:
    explicit Reporter(const LiveOptions& options);
    ~Reporter();
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // Opens the log and the OSC socket. A log that cannot be opened is an
    // error; an OSC target that cannot be resolved is a warning.
    bool open(std::string& error);

    // The session's first sample was JACK frame `frame_time`, at this rate.
    void started(uint32_t frame_time, double sample_rate_hz);
    void handle(const LiveEvent& event);
    void status(const StatusInfo& info);
    // Ends the status line; writes the log's closing row, flushes and closes it.
    void finish();

    uint64_t beats() const { return beats_; }

private:
    void send_osc(const char* path, const LiveEvent& event);
    void log_row(const char* kind, const LiveEvent& event);

    const LiveOptions& options_;
    std::FILE* log_ = nullptr;
    int osc_fd_ = -1;          // UDP socket connected to the OSC target, or -1
    bool osc_warned_ = false;  // a failed send was reported
    bool status_shown_ = false;
    double sample_rate_hz_ = 0.0;
    uint64_t beats_ = 0;
    double tempo_bpm_ = 0.0;
    double strength_ = 0.0;
    int64_t last_beat_sample_ = -1;
    int64_t last_sample_ = 0;
};

}  // namespace pulsor::live

#endif  // LIVE_REPORTER_H
