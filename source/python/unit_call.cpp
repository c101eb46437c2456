// SPDX-License-Identifier: MIT
#include "python/unit_call.h"

#include <utility>

#include "cli/output_file.h"

namespace pulsor::python {
namespace {

bool is_beat_line(const std::string& line) {
    return cli::parse_beat_line(line).has_value() || cli::parse_tempo_line(line).has_value();
}

// A construction line of the unit: its report lines are indented or empty;
// beyond 256 samples a block it adds a few lines of advice.
bool is_build_line(const std::string& line, int block_length) {
    return block_length > 256 || line.empty() || line[0] == '\t';
}

}  // namespace

void UnitCall::sort(std::vector<std::string> printed) {
    for (std::string& line : printed) {
        if (is_beat_line(line)) continue;
        if (build_block_length_ > 0 && is_build_line(line, build_block_length_)) {
            report_.push_back(std::move(line));
        } else {
            other_.push_back(std::move(line));
        }
    }
}

std::vector<std::string> UnitCall::lines() {
    sort(capture_.lines());
    return std::exchange(report_, {});
}

UnitCall::~UnitCall() {
    sort(capture_.lines());
    for (const std::string& line : other_) cli::write_all(1, line + "\n");
}

}  // namespace pulsor::python
