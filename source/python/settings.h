// SPDX-License-Identifier: MIT
// The module's settings: the keyword names a Python caller uses for the
// unit's settings and controls, read from the shared parameter table, and
// the checks the command applies to the values it passes on.
#ifndef PYTHON_SETTINGS_H
#define PYTHON_SETTINGS_H

#include <string>
#include <utility>
#include <vector>

#include "host/pulsor_settings.h"
#include "session/parameters.h"
#include "session/rate_settings.h"

namespace pulsor::python {

// The keyword of a table row: its symbol, with "_ms" added to times in
// milliseconds so that the unit shows in the name (half_life_ms).
std::string keyword(const session::ParameterInfo& info);

// The row with this keyword, or null.
const session::ParameterInfo* find_parameter(const std::string& keyword);

struct SettingsRequest {
    // The command's defaults: hop and frame follow the rate.
    host::PulsorSettings settings = session::rate_following_defaults();
    int block_length = 0;            // 0: min(64, hop) at the input's rate, as the command
    std::vector<std::string> notes;  // one line per value the unit will not use as given
};

// Why a request was refused: a name the module does not know, or a value.
enum class SettingsError { None, UnknownName, BadValue };

// Applies `given` (keyword, value) over the command's defaults for a unit
// running blocks of `block_length` samples (0: the command's default), with
// the command's checks, clamping and notes. Returns the kind of refusal with
// `error` set (in keywords): an unknown keyword, a value that is not finite
// or absurdly large, a block length outside the command's range, settings
// the command refuses.
SettingsError make_settings(const std::vector<std::pair<std::string, double>>& given,
                            int block_length, SettingsRequest& request, std::string& error);

// The request at an input's rate: the settings the unit is built with and
// the block it runs. False with `error` set when the command would refuse
// that rate or the frame there is shorter than the block.
struct AtRate {
    host::PulsorSettings settings;
    int block_length = 0;
};
bool resolve_at_rate(const SettingsRequest& request, double rate_hz, AtRate& out,
                     std::string& error);

// The command's messages with its options named as the module's keywords.
std::string in_keywords(std::string message);

}  // namespace pulsor::python

#endif  // PYTHON_SETTINGS_H
