// SPDX-License-Identifier: MIT
#include "python/settings.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "cli/audio_in.h"
#include "cli/settings_check.h"
#include "cli/unit_limits.h"

namespace pulsor::python {
namespace {

// Translates keyword arguments into a checked SettingsRequest, then fits that request to a sample
// rate. make_settings does the part that needs no rate and resolve_at_rate the part that does, so
// one request can be resolved for any rate. Messages from the command-line checks name options,
// and in_keywords rewrites them into the Python names built by keyword().
std::string known_keywords() {
    std::string all;
    for (const session::ParameterInfo& info : session::kParameters)
        all += (all.empty() ? "" : ", ") + keyword(info);
    return all;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

// Only milliseconds mark the name: a symbol half_life with unit ms becomes half_life_ms.
std::string keyword(const session::ParameterInfo& info) {
    std::string name = info.symbol;
    if (std::string_view(info.unit) == "ms") name += "_ms";
    return name;
}

// The result points into the static table, or is null. The full keyword must match, so a
// millisecond parameter is not found without its suffix.
const session::ParameterInfo* find_parameter(const std::string& name) {
    for (const session::ParameterInfo& info : session::kParameters)
        if (keyword(info) == name) return &info;
    return nullptr;
}

SettingsError make_settings(const std::vector<std::pair<std::string, double>>& given,
                            int block_length, SettingsRequest& request, std::string& error) {
    // Starts from the defaults, which settings not given keep. After an error the request may be
    // partly filled.
    request = SettingsRequest{};
    if (block_length < 0 || block_length > cli::kMaxBlockLength) {
        error = "block " + std::to_string(block_length) + " is outside 1.." +
                std::to_string(cli::kMaxBlockLength) + " samples";
        return SettingsError::BadValue;
    }
    request.block_length = block_length;
    for (const auto& [name, value] : given) {
        const session::ParameterInfo* info = find_parameter(name);
        if (info == nullptr) {
            error = "unknown setting '" + name + "'; the settings are " + known_keywords();
            return SettingsError::UnknownName;
        }
        // Tested while still a double, because a value such as 1e300 does not fit the float it is
        // stored in below.
        if (!std::isfinite(value) || std::fabs(value) > cli::kLargestSetting) {
            error = "setting " + name + " must be a finite number of magnitude at most 1e9, not " +
                    number(value);
            return SettingsError::BadValue;
        }
        request.settings.*(info->field) = static_cast<float>(value);
    }
    if (!cli::check_settings(request.settings, block_length, error)) {
        error = in_keywords(error);
        return SettingsError::BadValue;
    }
    for (const std::string& note : cli::settings_notes(request.settings, block_length))
        request.notes.push_back(in_keywords(note));
    return SettingsError::None;
}

bool resolve_at_rate(const SettingsRequest& request, double rate_hz, AtRate& out,
                     std::string& error) {
    if (!(std::isfinite(rate_hz) && rate_hz >= cli::kMinSampleRate &&
          rate_hz <= cli::kMaxSampleRate)) {
        error = "sample rate " + number(rate_hz) + " Hz is outside " +
                std::to_string(cli::kMinSampleRate) + ".." + std::to_string(cli::kMaxSampleRate) +
                " Hz";
        return false;
    }
    out.settings = session::settings_at_rate(rate_hz, request.settings);
    // A derived block length follows from the settings already adapted to the rate, so this must
    // come after settings_at_rate.
    out.block_length =
        request.block_length > 0 ? request.block_length : session::block_length_for(out.settings);
    const cli::EffectiveSettings used = cli::effective_settings(out.settings, out.block_length);
    if (!cli::check_frame_at_rate(used.frame, out.block_length, error)) {
        error = in_keywords(error);
        return false;
    }
    return true;
}

std::string in_keywords(std::string message) {
    auto replace_all = [&message](const std::string& from, const std::string& to) {
        // The search resumes behind the inserted text, so a replacement is not itself searched
        // again.
        for (std::size_t at = message.find(from); at != std::string::npos;
             at = message.find(from, at + to.size()))
            message.replace(at, from.size(), to);
    };
    for (const session::ParameterInfo& info : session::kParameters) {
        std::string option = std::string("--") + info.symbol;
        for (char& c : option)
            if (c == '_') c = '-';
        replace_all(option, keyword(info));
    }
    // The block length is passed beside the settings, not as one of them, so its option needs a
    // rule of its own.
    replace_all("--buffer", "block");
    return message;
}

}  // namespace pulsor::python
