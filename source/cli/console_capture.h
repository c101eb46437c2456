// SPDX-License-Identifier: MIT
// Keeps the unit's console lines (its configuration report and the two lines
// of every beat event) out of the tool's standard output. While a capture is
// active, the C library's standard output stream (which the unit prints
// through) is a line-buffered stream of the capture's own: every complete
// line lands in memory as it is printed, so the tool learns after each block
// whether there is anything to read without a system call. The real
// standard output stream is restored when the capture ends.
#ifndef CLI_CONSOLE_CAPTURE_H
#define CLI_CONSOLE_CAPTURE_H

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace pulsor::cli {

class ConsoleCapture {
public:
    // echo_fd >= 0: every captured byte is also copied there (--verbose).
    explicit ConsoleCapture(int echo_fd = -1);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    bool ok() const { return ok_; }
    // True when a complete line was printed since the last call of lines().
    bool has_lines() const { return has_lines_; }
    // Flushes the C library's stdout and returns the complete lines printed
    // since the last call (without their line ends).
    std::vector<std::string> lines();

private:
    static ssize_t take(void* self, const char* data, size_t size);
    FILE* saved_stdout_ = nullptr;
    FILE* stream_ = nullptr;
    int echo_fd_;
    bool ok_ = false;
    bool has_lines_ = false;
    std::string pending_;
};

// The unit's console lines, parsed.
struct BeatLine {  // "beat! %d %f %f"
    int pulse = 0;
    double strength = 0;
    double threshold = 0;
};
struct TempoLine {  // "absTempoIndex %d TempoInd1  %d TempoInd2 %d Tempo %f"
    int index = 0;
    int window_first = 0;
    int window_last = 0;
    double bpm = 0;
};
std::optional<BeatLine> parse_beat_line(const std::string& line);
std::optional<TempoLine> parse_tempo_line(const std::string& line);

// The configuration report: the values the unit actually uses.
struct UnitReport {
    int resonators = -1;  // per band, after equal delays were merged
    int min_bpm = -1;
    int max_bpm = -1;
    int bands = -1;
    int half_life_ms = -1;
    int fft_size = -1;
    int frame_rate = -1;  // frames between tempo decisions
    bool complete() const;
};
// Feeds one console line; returns true if it was a report line.
bool parse_report_line(const std::string& line, UnitReport& report);

}  // namespace pulsor::cli

#endif  // CLI_CONSOLE_CAPTURE_H
