// SPDX-License-Identifier: MIT
#include "cli/settings_check.h"

#include <cstdio>

#include "cli/unit_limits.h"
#include "session/rate_settings.h"

namespace pulsor::cli {
namespace {

struct AtReference {
    host::PulsorSettings settings;
    int block_length;
};

// The settings as the unit would take them at 44.1 kHz. A hop or frame that
// follows the rate is valid at every rate; the ones given in samples are
// checked and noted once, here.
AtReference at_reference_rate(const host::PulsorSettings& given, int block_length) {
    AtReference r{session::settings_at_rate(session::kReferenceRateHz, given), block_length};
    if (r.block_length == 0) r.block_length = session::block_length_for(r.settings);
    return r;
}

// Frames must suit the transform (a power of two) and hold at least one
// block; the unit leaves other sizes undefined, so they are refused here.
bool check_frame(const AtReference& o, std::string& error) {
    const EffectiveSettings e = effective_settings(o.settings, o.block_length);
    if (frame_usable(e, o.block_length)) return true;
    error = "--frame " + std::to_string(static_cast<long>(o.settings.frame)) + " with --buffer " +
            std::to_string(o.block_length) + " gives frames of " + std::to_string(e.frame) +
            " samples; a frame must be a power of two from 128 to 8192 and at least one block";
    return false;
}

// A phase lock of 0 searches no part of the period, so the unit never finds
// a phase and never emits a beat; an empty tempo range has no resonators.
bool check_controls(const AtReference& o, std::string& error) {
    if (!(o.settings.phase_lock > 0)) {
        char line[160];
        std::snprintf(
            line, sizeof line,
            "--phase-lock %g: a phase lock of 0 or less searches nothing, so no beat would ever be "
            "output; give a value above 0, up to 1",
            static_cast<double>(o.settings.phase_lock));
        error = line;
        return false;
    }
    const EffectiveSettings e = effective_settings(o.settings, o.block_length);
    if (e.min_bpm == e.max_bpm) {
        error = "--min-bpm and --max-bpm give the empty tempo range " + std::to_string(e.min_bpm) +
                ".." + std::to_string(e.max_bpm) + " BPM";
        return false;
    }
    return true;
}

}  // namespace

bool check_settings(const host::PulsorSettings& settings, int block_length, std::string& error) {
    const AtReference o = at_reference_rate(settings, block_length);
    return check_controls(o, error) && check_frame(o, error);
}

std::vector<std::string> settings_notes(host::PulsorSettings& settings, int block_length) {
    std::vector<Adjustment> adjustments;
    clamp_controls(settings, &adjustments);
    const AtReference checked = at_reference_rate(settings, block_length);
    const EffectiveSettings e =
        effective_settings(checked.settings, checked.block_length, &adjustments);
    std::vector<std::string> notes;
    for (const Adjustment& a : adjustments) notes.push_back(describe(a));
    if (static_cast<int>(settings.min_bpm) > static_cast<int>(settings.max_bpm))
        notes.push_back("--min-bpm " + std::to_string(static_cast<int>(settings.min_bpm)) +
                        " is above --max-bpm " +
                        std::to_string(static_cast<int>(settings.max_bpm)) +
                        "; the unit swaps them and searches " + std::to_string(e.min_bpm) + ".." +
                        std::to_string(e.max_bpm) + " BPM");
    if (block_length > 256)
        notes.push_back("--buffer " + std::to_string(block_length) +
                        ": the unit recommends blocks of 256 samples or less");
    return notes;
}

bool check_frame_at_rate(int frame, int block_length, std::string& error) {
    if (frame >= block_length) return true;
    // Only a --buffer longer than the frame that follows a low rate gets here.
    error = "frames of " + std::to_string(frame) + " samples at this rate are shorter than the " +
            std::to_string(block_length) + "-sample block; give a smaller --buffer";
    return false;
}

}  // namespace pulsor::cli
