// SPDX-License-Identifier: MIT
// Port numbering of the pulsor.lv2 plug-in, shared by the plug-in and the
// generator of its Turtle description: four signal ports, then one control
// input per row of the adapters' parameter table, in table order.
#ifndef ADAPTERS_LV2_PORTS_H
#define ADAPTERS_LV2_PORTS_H

#include <cstdint>

#include "session/parameters.h"

namespace pulsor::adapters::lv2 {

using session::kParameters;

inline constexpr const char* kPluginUri = "urn:pulsor:lv2:pulsor";

enum Port : uint32_t {
    kAudioIn = 0,     // audio input
    kPulseOut = 1,    // audio output: 1.0 on the beat sample, else 0.0
    kTempoOut = 2,    // control output: tempo of the latest decision, BPM
    kStrengthOut = 3, // control output: strength of the latest decision
    kFirstParameter = 4,
};

inline constexpr uint32_t kNumPorts = kFirstParameter + static_cast<uint32_t>(kParameters.size());

inline constexpr uint32_t parameter_port(std::size_t row) {
    return kFirstParameter + static_cast<uint32_t>(row);
}

}  // namespace pulsor::adapters::lv2

#endif  // ADAPTERS_LV2_PORTS_H
