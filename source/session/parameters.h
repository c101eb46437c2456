// SPDX-License-Identifier: MIT
// The tracker's settings and controls as both adapters present them: one row
// per unit input 1..12, with the symbol a host shows, the range the unit
// applies, and the default taken from rate_following_defaults(), the `pulsor`
// tool's defaults, so that every front end starts from the same values: the
// hop and frame default to 0, which follows the sample rate. The LV2
// description and the Vamp parameter list are both generated from this table.
#ifndef SESSION_PARAMETERS_H
#define SESSION_PARAMETERS_H

#include <array>
#include <cstddef>

#include "host/pulsor_settings.h"
#include "session/rate_settings.h"

namespace pulsor::session {

// When the unit reads an input: every block, or once when it is built.
enum class ParameterKind { Control, Construction };

// A named value of a parameter (a window type, a frame size).
struct ScalePoint {
    float value;
    const char* label;
};

struct ParameterInfo {
    const char* symbol;       // LV2 port symbol and Vamp identifier
    const char* name;         // short human name
    const char* description;  // one sentence for a host's tooltip
    const char* unit;         // "bpm", "ms", "samples" or "" (no unit)
    int input;                // the unit's input index, 1..12
    ParameterKind kind;
    float min_value;
    float max_value;
    float host::PulsorSettings::*field;  // where the value lives in PulsorSettings
    bool integer;             // the unit truncates it to an integer
    bool toggled;             // only 0 and 1 are meaningful
    bool enumeration;         // only the scale points are meaningful
    const ScalePoint* points; // named values, or null
    std::size_t num_points;
};

inline constexpr ScalePoint kWindowPoints[] = {
    {0.0f, "Rectangular"},
    {1.0f, "Hann"},
    {2.0f, "Hamming"},
    {3.0f, "Three-term cosine, 61 dB"},
    {4.0f, "Three-term cosine, 67 dB"},
    {5.0f, "Four-term cosine, 74 dB"},
    {6.0f, "Four-term cosine, 92 dB"},
};

// Frame sizes the unit uses as they are; other requests round up to the next.
// 0 picks the shortest power of two lasting 46 ms at the sample rate.
inline constexpr ScalePoint kFramePoints[] = {
    {kAtRate, "Follow the sample rate"},
    {128.0f, "128"},   {256.0f, "256"},   {512.0f, "512"},   {1024.0f, "1024"},
    {2048.0f, "2048"}, {4096.0f, "4096"}, {8192.0f, "8192"},
};

// 0 scales the hop with the sample rate: at least 344.5 frames per second.
inline constexpr ScalePoint kHopPoints[] = {
    {kAtRate, "Follow the sample rate"},
};

inline constexpr ScalePoint kTempoLockPoints[] = {
    {0.0f, "Follow the current tempo"},
    {1.0f, "Search the whole range"},
};

using host::PulsorSettings;

// Threshold: a strength is 500 times the spread of the detrended resonator
// energies, so it grows with the input level. On the test click and drum
// tracks (peaks at 0.8) strengths run from about 3 to 135; 0..1000 leaves room
// for louder material.
inline constexpr std::array<ParameterInfo, 12> kParameters = {{
    {"threshold", "Threshold", "A predicted beat is emitted only when the tempo's strength exceeds this.",
     "", 1, ParameterKind::Control, 0.0f, 1000.0f, &PulsorSettings::threshold, false, false, false,
     nullptr, 0},
    {"phase_lock", "Phase lock",
     "Fraction of the beat period searched for the beat's phase at each decision; 0 never corrects a phase found before, and from the start finds none (no beats).",
     "", 2, ParameterKind::Control, 0.0f, 1.0f, &PulsorSettings::phase_lock, false, false, false,
     nullptr, 0},
    {"tempo_lock", "Tempo lock",
     "1 searches the whole tempo range at every decision; 0 searches only near the current tempo.",
     "", 3, ParameterKind::Control, 0.0f, 1.0f, &PulsorSettings::tempo_lock, false, true, false,
     kTempoLockPoints, 2},
    {"tempo_window", "Tempo window",
     "Half-width of the tempo search, in resonators, while the tempo lock is 0.", "", 4,
     ParameterKind::Control, 1.0f, 299.0f, &PulsorSettings::tempo_window, true, false, false, nullptr,
     0},
    {"min_bpm", "Minimum tempo", "Slowest tempo of the resonator grid.", "bpm", 5,
     ParameterKind::Construction, 20.0f, 300.0f, &PulsorSettings::min_bpm, true, false, false, nullptr,
     0},
    {"max_bpm", "Maximum tempo", "The resonator grid stops one step below this tempo.", "bpm", 6,
     ParameterKind::Construction, 20.0f, 300.0f, &PulsorSettings::max_bpm, true, false, false, nullptr,
     0},
    {"resonators", "Resonators",
     "Requested resonators per band; tempi that round to the same period are merged.", "", 7,
     ParameterKind::Construction, 3.0f, 300.0f, &PulsorSettings::resonators, true, false, false,
     nullptr, 0},
    {"bands", "Bands", "Requested Bark bands, scaled to the sample rate.", "", 8,
     ParameterKind::Construction, 1.0f, 25.0f, &PulsorSettings::bands, true, false, false, nullptr, 0},
    {"half_life", "Echo half-life", "Time in which a resonator's echo falls to half.", "ms", 9,
     ParameterKind::Construction, 1000.0f, 20000.0f, &PulsorSettings::half_life_ms, true, false, false,
     nullptr, 0},
    {"frame", "Frame size",
     "Analysis frame length; 0 follows the sample rate (at least 46 ms), other values round up to "
     "the next power of two.",
     "samples", 10, ParameterKind::Construction, 0.0f, 8192.0f, &PulsorSettings::frame, true, false,
     false, kFramePoints, 8},
    {"hop", "Hop",
     "Samples between the starts of two analysis frames, at most the frame size; 0 follows the "
     "sample rate (128 at 44.1 kHz).",
     "samples", 11, ParameterKind::Construction, 0.0f, 8192.0f, &PulsorSettings::hop, true, false, false,
     kHopPoints, 1},
    {"window", "Window", "Analysis window applied to every frame.", "", 12, ParameterKind::Construction,
     0.0f, 6.0f, &PulsorSettings::window, true, false, true, kWindowPoints, 7},
}};

// The default of one row: the value the `pulsor` tool starts from.
inline float default_value(const ParameterInfo& info) {
    return rate_following_defaults().*(info.field);
}

}  // namespace pulsor::session

#endif  // SESSION_PARAMETERS_H
