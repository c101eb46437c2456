// SPDX-License-Identifier: MIT
// What the command checks and notes about its settings before it tracks
// anything: refusals for settings the unit cannot run, and one note per
// value it will not use as given. Messages name the command's options.
#ifndef CLI_SETTINGS_CHECK_H
#define CLI_SETTINGS_CHECK_H

#include <string>
#include <vector>

#include "host/pulsor_settings.h"

namespace pulsor::cli {

// False with `error` set for settings the command refuses at the reference
// rate: a phase lock of 0 or less, an empty tempo range, or a frame that is
// not a power of two of at least one block (a hop or frame that follows the
// rate is valid at every rate). block_length 0: min(64, hop).
bool check_settings(const host::PulsorSettings& settings, int block_length, std::string& error);

// Brings the controls into their ranges (clamp_controls) and returns the
// notes for everything the unit will not use as given, without "note: ".
std::vector<std::string> settings_notes(host::PulsorSettings& settings, int block_length);

// False with `error` set when, at an input's rate, the frame is shorter than
// the block (only a long block with a frame that follows a low rate).
bool check_frame_at_rate(int frame, int block_length, std::string& error);

}  // namespace pulsor::cli

#endif  // CLI_SETTINGS_CHECK_H
