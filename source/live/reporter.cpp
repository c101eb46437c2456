// SPDX-License-Identifier: MIT
#include "live/reporter.h"

#include <lo/lo.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/output_file.h"
#include "cli/run.h"

namespace pulsor::live {

namespace {

// A UDP socket connected to the OSC target: a connected socket reports an
// unreachable target (an ICMP error from an earlier datagram) on a later
// send, which an unconnected one never does. -1 with `error` set on failure.
int connect_udp(const std::string& host, const std::string& port, std::string& error) {
    addrinfo hints{};
    // Lets the host resolve to IPv4 or IPv6 addresses.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        // getaddrinfo returns its own error codes, which strerror would misread.
        error = gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    // Tries the resolved addresses in order and stops at the first that connects.
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        // Non-blocking, so a full send buffer makes send() fail at once instead of holding up the
        // reporting thread.
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            // The text is taken before close(), which may change errno.
            error = std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

}  // namespace

// Keeps a reference, so the options must outlive the reporter.
Reporter::Reporter(const LiveOptions& options) : options_(options) {}

Reporter::~Reporter() {
    // finish() sets log_ to null after closing it, so the file is not closed twice.
    if (log_ != nullptr) std::fclose(log_);
    if (osc_fd_ >= 0) close(osc_fd_);
}

bool Reporter::open(std::string& error) {
    if (!options_.log_path.empty()) {
        log_ = std::fopen(options_.log_path.c_str(), "w");
        if (log_ == nullptr) {
            error = "--log " + options_.log_path + ": " + std::strerror(errno);
            return false;
        }
        // log_row, started and finish write their fields in this column order; change them
        // together.
        std::fputs("event,sample,frame_time,time_s,count,tempo_bpm,strength\n", log_);
    }
    if (!options_.osc_host.empty()) {
        std::string why;
        osc_fd_ = connect_udp(options_.osc_host, options_.osc_port, why);
        // The descriptor stays -1, which makes send_osc return at once for the rest of the
        // session.
        if (osc_fd_ < 0)
            cli::error_line("warning: --osc " + options_.osc_host + ":" + options_.osc_port + ": " + why +
                            "; no OSC will be sent, tracking goes on");
    }
    return true;
}

// Must come before the first event is handled: the rate stored here turns sample numbers into
// seconds. At 48000 Hz, sample 96000 is logged as 2.000000.
void Reporter::started(uint32_t frame_time, double sample_rate_hz) {
    sample_rate_hz_ = sample_rate_hz;
    if (log_ != nullptr) std::fprintf(log_, "start,0,%u,0,0,0,0\n", frame_time);
}

void Reporter::send_osc(const char* path, const LiveEvent& e) {
    if (osc_fd_ < 0) return;
    lo_message message = lo_message_new();
    // A beat carries count, tempo and strength; a tempo message carries only the two floats.
    // Receivers depend on this order and these types.
    if (e.kind == EventKind::kBeat) lo_message_add_int32(message, static_cast<int32_t>(e.count));
    lo_message_add_float(message, static_cast<float>(e.tempo_bpm));
    lo_message_add_float(message, static_cast<float>(e.strength));
    std::size_t size = 0;
    // Given a null buffer, liblo allocates one with malloc, so it is released with free below. The
    // bytes do not depend on the message, which can be freed first.
    void* bytes = lo_message_serialise(message, path, nullptr, &size);
    lo_message_free(message);
    const ssize_t sent = bytes != nullptr ? send(osc_fd_, bytes, size, 0) : -1;
    // Saved before free() and the warning text can overwrite it.
    const int why = errno;
    std::free(bytes);
    // On a connected socket an unreachable target fails every other send
    // (each datagram's error is reported once): warn the first time only.
    if (sent >= 0 || osc_warned_) return;
    osc_warned_ = true;
    cli::error_line("warning: --osc " + options_.osc_host + ":" + options_.osc_port + ": cannot send (" +
                    std::strerror(why) + "); tracking goes on");
}

void Reporter::log_row(const char* kind, const LiveEvent& e) {
    if (log_ == nullptr) return;
    const double t = sample_rate_hz_ > 0 ? static_cast<double>(e.sample) / sample_rate_hz_ : 0.0;
    std::fprintf(log_, "%s,%lld,%u,%.6f,%lld,%.4f,%.4f\n", kind, static_cast<long long>(e.sample), e.frame_time, t,
                 static_cast<long long>(e.count), e.tempo_bpm, e.strength);
}

// The latest tempo, strength and sample are kept for every kind of event, so the status line also
// follows pulses and decisions that are not beats.
void Reporter::handle(const LiveEvent& e) {
    tempo_bpm_ = e.tempo_bpm;
    strength_ = e.strength;
    last_sample_ = e.sample;
    switch (e.kind) {
        case EventKind::kPulse: log_row("pulse", e); break;
        case EventKind::kStart: log_row("start_clock", e); break;
        case EventKind::kStop: log_row("stop_clock", e); break;
        case EventKind::kDecision:
            log_row("tempo", e);
            send_osc("/pulsor/tempo", e);
            break;
        case EventKind::kBeat: {
            ++beats_;
            // Starts the status line's beat indicator.
            last_beat_sample_ = e.sample;
            log_row("beat", e);
            send_osc("/pulsor/beat", e);
            if (!options_.tool.quiet) {
                char line[128];
                std::snprintf(line, sizeof line, "beat %lld %.3f s %.2f BPM strength %.2f\n",
                              static_cast<long long>(e.count), static_cast<double>(e.sample) / sample_rate_hz_,
                              e.tempo_bpm, e.strength);
                // Erases the status line first, so that on a terminal the beat line does not land
                // on top of it; the next status() draws it again.
                if (status_shown_) cli::write_all(2, "\r\033[K");
                cli::write_all(1, line);
            }
            break;
        }
    }
}

// Redraws one line in place from the state handle() left behind. The indicator compares the newest
// event's sample with the last beat's: at 48000 Hz it is lit while they are less than 4800 samples
// apart.
void Reporter::status(const StatusInfo& info) {
    if (options_.tool.quiet || !isatty(2)) return;
    // The indicator stays lit for a tenth of a second after each beat.
    const bool lit = last_beat_sample_ >= 0 && info.sample_rate_hz > 0 &&
                     static_cast<double>(last_sample_ - last_beat_sample_) < 0.1 * info.sample_rate_hz;
    char line[192];
    std::snprintf(line, sizeof line, "\r\033[K%s %7.2f BPM  strength %7.2f  beats %llu  %.0f Hz / %u  DSP %4.1f %%  xruns %llu",
                  lit ? "(*)" : "( )", tempo_bpm_, strength_, static_cast<unsigned long long>(beats_),
                  info.sample_rate_hz, info.buffer_frames, info.dsp_load_percent,
                  static_cast<unsigned long long>(info.xruns));
    cli::write_all(2, line);
    status_shown_ = true;
}

void Reporter::finish() {
    // Moves off the status line, so later output starts on a line of its own.
    if (status_shown_) cli::write_all(2, "\n");
    status_shown_ = false;
    // With the log closed and the pointer null, a second call writes nothing more.
    if (log_ != nullptr) {
        // The closing row holds the last event's sample, and the total number of beats in the
        // count column.
        std::fprintf(log_, "end,%lld,0,0,%llu,0,0\n", static_cast<long long>(last_sample_),
                     static_cast<unsigned long long>(beats_));
        std::fclose(log_);
        log_ = nullptr;
    }
}

}  // namespace pulsor::live
