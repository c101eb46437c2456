// SPDX-License-Identifier: MIT
// What the audio thread tells the rest of pulsor live, one record per event,
// through a lock-free ring.
#ifndef LIVE_LIVE_EVENT_H
#define LIVE_LIVE_EVENT_H

#include <cstdint>

namespace pulsor::live {

enum class EventKind : uint8_t {
    kPulse,     // the unit set its pulse sample
    kBeat,      // a beat sent as MIDI clock, note and OSC (a pulse, or a predicted beat with a lead)
    kDecision,  // the unit decided a tempo
    kStart,     // MIDI Start sent
    kStop,      // MIDI Stop sent
};

struct LiveEvent {
    EventKind kind = EventKind::kPulse;
    int64_t sample = 0;       // output sample, counted from the session's first
    uint32_t frame_time = 0;  // the same sample on JACK's frame clock
    int64_t count = 0;        // kBeat: beats since the start, from 1
    double tempo_bpm = 0.0;   // latest decision's tempo
    double strength = 0.0;    // latest decision's strength
};

}  // namespace pulsor::live

#endif  // LIVE_LIVE_EVENT_H
