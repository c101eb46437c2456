// SPDX-License-Identifier: MIT
// Keeps the unit's console lines (its configuration report and the two lines
// of every beat event) out of the tool's standard output. The unit prints
// through the C library's standard output stream, which the whole process
// shares. The first capture points that stream, once and for good, at a
// router of the capture's own: every write through it lands in the capture
// active on the writing thread, if there is one, and otherwise goes on to
// the real standard output at once (unbuffered, so the order of writes is
// kept). Nothing is swapped back and forth, so a print on another thread
// never meets a stream being replaced or closed, and captures on several
// threads each get their own thread's lines, whole.
//
// A capture belongs to the thread that made it: it takes that thread's
// prints from its construction to its destruction (a nested capture takes
// them while it lives), and is read and destroyed on that thread. Every
// print call of the unit writes a line or more at once, so the capture
// learns after each block whether there is anything to read without a
// system call.
#ifndef CLI_CONSOLE_CAPTURE_H
#define CLI_CONSOLE_CAPTURE_H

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
    // The complete lines this thread printed since the last call (without
    // their line ends).
    std::vector<std::string> lines();

private:
    friend struct ConsoleRouter;
    void take(const char* data, size_t size);
    ConsoleCapture* outer_ = nullptr;  // the capture this one nests in, on this thread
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
