// SPDX-License-Identifier: MIT
#include "python/settings.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "cli/audio_in.h"
#include "cli/unit_limits.h"

namespace pulsor::python {
namespace {

std::string known_keywords() {
    std::string all;
    for (const session::ParameterInfo& info : session::kParameters)
        all += (all.empty() ? "" : ", ") + keyword(info);
    return all;
}

// The unit-limit notes name the command's options ("--half-life"); the
// module names its keywords.
std::string keyword_of_option(const std::string& option) {
    std::string symbol = option.substr(option.find_first_not_of('-'));
    for (char& c : symbol)
        if (c == '-') c = '_';
    for (const session::ParameterInfo& info : session::kParameters)
        if (symbol == info.symbol) return keyword(info);
    return symbol;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

std::string keyword(const session::ParameterInfo& info) {
    std::string name = info.symbol;
    if (std::string_view(info.unit) == "ms") name += "_ms";
    return name;
}

const session::ParameterInfo* find_parameter(const std::string& name) {
    for (const session::ParameterInfo& info : session::kParameters)
        if (keyword(info) == name) return &info;
    return nullptr;
}

bool make_settings(const std::vector<std::pair<std::string, double>>& given, int block_length,
                   SettingsRequest& request, std::string& error) {
    request = SettingsRequest{};
    if (block_length < 1 || block_length > cli::kMaxBlockLength) {
        error = "block " + std::to_string(block_length) + " is outside 1.." +
                std::to_string(cli::kMaxBlockLength) + " samples";
        return false;
    }
    for (const auto& [name, value] : given) {
        const session::ParameterInfo* info = find_parameter(name);
        if (info == nullptr) {
            error = "unknown setting '" + name + "'; the settings are " + known_keywords();
            return false;
        }
        if (!std::isfinite(value) || std::fabs(value) > cli::kLargestSetting) {
            error = "setting " + name + " must be a finite number of magnitude at most 1e9, not " + number(value);
            return false;
        }
        request.settings.*(info->field) = static_cast<float>(value);
    }
    std::vector<cli::Adjustment> adjustments;
    const cli::EffectiveSettings used =
        cli::effective_settings(request.settings, block_length, &adjustments);
    if (!cli::frame_usable(used, block_length)) {
        error = "frame " + std::to_string(static_cast<long>(request.settings.frame)) +
                " with block " + std::to_string(block_length) + " gives frames of " +
                std::to_string(used.frame) +
                " samples; a frame must be a power of two from 128 to 8192 and at least one block";
        return false;
    }
    for (cli::Adjustment& a : adjustments) {
        a.option = keyword_of_option(a.option);
        request.notes.push_back(cli::describe(a));
    }
    return true;
}

bool check_sample_rate(double rate_hz, std::string& error) {
    if (std::isfinite(rate_hz) && rate_hz >= cli::kMinSampleRate && rate_hz <= cli::kMaxSampleRate)
        return true;
    error = "sample rate " + number(rate_hz) + " Hz is outside " +
            std::to_string(cli::kMinSampleRate) + ".." + std::to_string(cli::kMaxSampleRate) + " Hz";
    return false;
}

}  // namespace pulsor::python
