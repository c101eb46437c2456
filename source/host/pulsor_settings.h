// SPDX-License-Identifier: MIT
// The Pulsor unit's 13 settings and controls as one record, with the ranges
// the unit applies. The member defaults are the unit's reference
// configuration, which the unit tests and the golden traces are built on;
// recommended() gives the values the pulsor command uses by default, chosen
// by scoring a development set (docs/cli.md). to_inputs() gives the 14 input
// values in port order.
#ifndef HOST_PULSOR_SETTINGS_H
#define HOST_PULSOR_SETTINGS_H

#include <array>

namespace pulsor::host {

struct PulsorSettings {
    // Controls, read every block (inputs 1..4).
    float threshold = 1.0f;   // strength a decision must exceed to emit a pulse
    float phase_lock = 0.8f;  // fraction of the beat period the phase search scans
    float tempo_lock = 1.0f;  // below 1 the tempo search follows the current tempo
    float tempo_window = 5.0f;  // half-width of the tempo window, resonator indices
    // Construction settings (inputs 5..13).
    float min_bpm = 60.0f;        // 20..300
    float max_bpm = 240.0f;       // 20..300
    float resonators = 100.0f;    // requested per band, 3..300
    float bands = 3.0f;           // requested Bark bands, 1..25
    float half_life_ms = 3000.0f; // 1000..20000
    float frame = 1024.0f;        // samples, power of two 128..8192
    float hop = 128.0f;           // samples, block length..frame
    float window = 4.0f;          // 0..6
    float bufnum = 0.0f;          // sound buffer for the tempo curve

    // Chosen on the development set of tools/devset: 2048-sample Hann frames
    // and 200 resonators over 60..200 BPM (fewer octave errors than 60..240),
    // six bands, a 2 s echo half-life; a threshold of 2 keeps white, pink and
    // brown noise (strengths below 1.2) from producing beats while leaving
    // every development track's score unchanged.
    static PulsorSettings recommended() {
        PulsorSettings s;
        s.threshold = 2.0f;
        s.min_bpm = 60.0f;
        s.max_bpm = 200.0f;
        s.resonators = 200.0f;
        s.bands = 6.0f;
        s.half_life_ms = 2000.0f;
        s.frame = 2048.0f;
        s.window = 1.0f;
        return s;
    }

    std::array<float, 14> to_inputs() const {
        return {0.0f,    threshold,  phase_lock, tempo_lock,   tempo_window,
                min_bpm, max_bpm,    resonators, bands,        half_life_ms,
                frame,   hop,        window,     bufnum};
    }
};

}  // namespace pulsor::host

#endif  // HOST_PULSOR_SETTINGS_H
