// SPDX-License-Identifier: MIT
#include "python/unit_call.h"

#include <optional>
#include <utility>

#include "cli/console_capture.h"
#include "cli/output_file.h"

namespace pulsor::python {
namespace {

// The shared capture and where its lines go.
struct Console {
    std::mutex lock;
    int users = 0;
    std::optional<cli::ConsoleCapture> capture;
    int build_block_length = 0;        // of the build in progress, 0 if none
    std::vector<std::string> report;   // lines of the build in progress
    std::vector<std::string> foreign;  // other code's lines, passed on at the end
};

Console& console() {
    static Console c;
    return c;
}

std::mutex& build_mutex() {
    static std::mutex m;
    return m;
}

std::shared_mutex& standard_output() {
    static std::shared_mutex m;
    return m;
}

bool is_beat_line(const std::string& line) {
    return cli::parse_beat_line(line).has_value() || cli::parse_tempo_line(line).has_value();
}

// A construction line of the unit: its report lines are indented or empty;
// beyond 256 samples a block it adds a few lines of advice.
bool is_build_line(const std::string& line, int block_length) {
    return block_length > 256 || line.empty() || line[0] == '\t';
}

// With c.lock held.
void drain(Console& c) {
    if (!c.capture) return;
    for (std::string& line : c.capture->lines()) {
        if (is_beat_line(line)) continue;
        if (c.build_block_length > 0 && is_build_line(line, c.build_block_length)) {
            c.report.push_back(std::move(line));
        } else {
            c.foreign.push_back(std::move(line));
        }
    }
}

}  // namespace

UnitCall::UnitCall() : UnitCall(0) {}

UnitCall::UnitCall(int build_block_length) : build_block_length_(build_block_length) {
    if (build_block_length_ == kExclusive) {
        exclusive_ = std::unique_lock<std::shared_mutex>(standard_output());
        ok_ = true;
        return;
    }
    if (build_block_length_ > 0) build_turn_ = std::unique_lock<std::mutex>(build_mutex());
    shared_ = std::shared_lock<std::shared_mutex>(standard_output());
    Console& c = console();
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.users++ == 0) c.capture.emplace(-1);
    ok_ = c.capture->ok();
    if (build_block_length_ > 0) {
        drain(c);  // what came before belongs to others
        c.build_block_length = build_block_length_;
        c.report.clear();
    }
}

std::vector<std::string> UnitCall::lines() {
    if (build_block_length_ == kExclusive) return {};
    Console& c = console();
    std::lock_guard<std::mutex> hold(c.lock);
    drain(c);
    if (build_block_length_ == 0) return {};
    return std::exchange(c.report, {});
}

UnitCall::~UnitCall() {
    if (build_block_length_ == kExclusive) return;
    Console& c = console();
    std::vector<std::string> pass_on;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        drain(c);
        if (build_block_length_ > 0) {
            c.build_block_length = 0;
            c.report.clear();
        }
        if (--c.users == 0) {
            c.capture.reset();  // standard output is itself again
            pass_on = std::exchange(c.foreign, {});
        }
    }
    for (const std::string& line : pass_on) cli::write_all(1, line + "\n");
}

}  // namespace pulsor::python
