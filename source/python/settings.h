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

namespace pulsor::python {

// The keyword of a table row: its symbol, with "_ms" added to times in
// milliseconds so that the unit shows in the name (half_life_ms).
std::string keyword(const session::ParameterInfo& info);

// The row with this keyword, or null.
const session::ParameterInfo* find_parameter(const std::string& keyword);

struct SettingsRequest {
    host::PulsorSettings settings = host::PulsorSettings::recommended();
    std::vector<std::string> notes;  // one line per value the unit will not use as given
};

// Applies `given` (keyword, value) over the command's defaults for a unit
// running blocks of `block_length` samples. False with `error` set for an
// unknown keyword, a value that is not finite or absurdly large, a block
// length outside the command's range or a frame the unit cannot use.
bool make_settings(const std::vector<std::pair<std::string, double>>& given, int block_length,
                   SettingsRequest& request, std::string& error);

// False with `error` set when the command would refuse this sample rate.
bool check_sample_rate(double rate_hz, std::string& error);

}  // namespace pulsor::python

#endif  // PYTHON_SETTINGS_H
