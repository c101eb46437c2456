// SPDX-License-Identifier: MIT
#include "python/unit_call.h"

#include "cli/output_file.h"

namespace pulsor::python {
namespace {

bool is_beat_line(const std::string& line) {
    return cli::parse_beat_line(line).has_value() || cli::parse_tempo_line(line).has_value();
}

}  // namespace

std::mutex& unit_mutex() {
    static std::mutex m;
    return m;
}

UnitCall::UnitCall(bool construction) : lock_(unit_mutex()), construction_(construction) {
    capture_.emplace(-1);
}

std::vector<std::string> UnitCall::lines() {
    std::vector<std::string> unit_lines;
    if (!capture_) return unit_lines;
    for (std::string& line : capture_->lines()) {
        if (construction_ || is_beat_line(line)) {
            unit_lines.push_back(std::move(line));
        } else {
            foreign_.push_back(std::move(line));
        }
    }
    return unit_lines;
}

UnitCall::~UnitCall() {
    lines();
    capture_.reset();  // standard output is itself again
    for (const std::string& line : foreign_) cli::write_all(1, line + "\n");
}

}  // namespace pulsor::python
