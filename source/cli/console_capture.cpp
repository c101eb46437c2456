// SPDX-License-Identifier: MIT
#include "cli/console_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/output_file.h"

namespace pulsor::cli {

ConsoleCapture::ConsoleCapture(int echo_fd) : echo_fd_(echo_fd) {
    std::fflush(stdout);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The unit prints a few hundred bytes at construction and two short lines
    // per beat event; the pipe is drained after every block, so a large pipe
    // never fills. Reads never wait.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    saved_stdout_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (saved_stdout_ < 0 || dup2(fds[1], 1) < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    close(fds[1]);
    read_fd_ = fds[0];
    ok_ = true;
}

ConsoleCapture::~ConsoleCapture() {
    if (!ok_) return;
    drain();
    dup2(saved_stdout_, 1);
    close(saved_stdout_);
    close(read_fd_);
}

void ConsoleCapture::drain() {
    std::fflush(stdout);
    char buf[4096];
    for (;;) {
        const ssize_t n = read(read_fd_, buf, sizeof buf);
        if (n > 0) {
            pending_.append(buf, static_cast<std::size_t>(n));
            if (echo_fd_ >= 0) write_all(echo_fd_, std::string(buf, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

std::vector<std::string> ConsoleCapture::lines() {
    std::vector<std::string> out;
    if (!ok_) return out;
    drain();
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(pending_.substr(start, nl - start));
    pending_.erase(0, start);
    return out;
}

std::optional<BeatLine> parse_beat_line(const std::string& line) {
    BeatLine b;
    if (std::sscanf(line.c_str(), "beat! %d %lf %lf", &b.pulse, &b.strength, &b.threshold) != 3)
        return std::nullopt;
    return b;
}

std::optional<TempoLine> parse_tempo_line(const std::string& line) {
    TempoLine t;
    if (std::sscanf(line.c_str(), "absTempoIndex %d TempoInd1 %d TempoInd2 %d Tempo %lf", &t.index,
                    &t.window_first, &t.window_last, &t.bpm) != 4)
        return std::nullopt;
    return t;
}

bool UnitReport::complete() const {
    return resonators >= 0 && min_bpm >= 0 && max_bpm >= 0 && bands >= 0 && half_life_ms >= 0 &&
           fft_size >= 0 && frame_rate >= 0;
}

bool parse_report_line(const std::string& line, UnitReport& r) {
    int v = 0;
    // The resonator count is printed three times: first as requested, then
    // twice as built; the last one seen is the count in use.
    if (std::sscanf(line.c_str(), " Number of resonators = %d", &v) == 1) r.resonators = v;
    else if (std::sscanf(line.c_str(), " Minimum Tempo = %d", &v) == 1) r.min_bpm = v;
    else if (std::sscanf(line.c_str(), " Maximum Tempo = %d", &v) == 1) r.max_bpm = v;
    else if (std::sscanf(line.c_str(), " Number of channels = %d", &v) == 1) r.bands = v;
    else if (std::sscanf(line.c_str(), " Echoic memory = %d", &v) == 1) r.half_life_ms = v;
    else if (std::sscanf(line.c_str(), " FFT size = %d", &v) == 1) r.fft_size = v;
    else if (std::sscanf(line.c_str(), " Frame rate = %d", &v) == 1) r.frame_rate = v;
    else return false;
    return true;
}

}  // namespace pulsor::cli
