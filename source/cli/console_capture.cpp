// SPDX-License-Identifier: MIT
#include "cli/console_capture.h"

#include <cstdio>
#include <cstring>

#include "cli/output_file.h"

namespace pulsor::cli {

// The C library lets a program set its standard streams like any variable;
// the unit's printf, puts and putchar then write into this capture. Line
// buffering hands over every line as soon as its line end is printed.
ConsoleCapture::ConsoleCapture(int echo_fd) : echo_fd_(echo_fd) {
    std::fflush(stdout);
    cookie_io_functions_t io{};
    io.write = &ConsoleCapture::take;
    stream_ = fopencookie(this, "w", io);
    if (stream_ == nullptr) return;
    if (setvbuf(stream_, nullptr, _IOLBF, 4096) != 0) {
        std::fclose(stream_);
        stream_ = nullptr;
        return;
    }
    saved_stdout_ = stdout;
    stdout = stream_;
    ok_ = true;
}

ConsoleCapture::~ConsoleCapture() {
    if (!ok_) return;
    stdout = saved_stdout_;
    std::fclose(stream_);  // hands over what is left, into pending_
}

ssize_t ConsoleCapture::take(void* self, const char* data, size_t size) {
    auto* capture = static_cast<ConsoleCapture*>(self);
    capture->pending_.append(data, size);
    if (std::memchr(data, '\n', size) != nullptr) capture->has_lines_ = true;
    if (capture->echo_fd_ >= 0) write_all(capture->echo_fd_, std::string(data, size));
    return static_cast<ssize_t>(size);
}

std::vector<std::string> ConsoleCapture::lines() {
    std::vector<std::string> out;
    if (!ok_) return out;
    std::fflush(stream_);
    has_lines_ = false;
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
