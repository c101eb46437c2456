// SPDX-License-Identifier: MIT
// The activity gate: lets the unit's pulses through only while its input
// carries rhythmic energy, read from what the unit publishes in its record.
//
// The unit's strength is scale-free (the tempo curve is normalised before it
// is measured), so a steady tone, a chord or mains hum, whose band levels
// wobble by a fraction of a decibel with the phase of the waveform against
// the frame, gives confident beats. Onsets of music, clicks and noise bursts
// raise a band's level by several decibels within a frame's duration. The
// gate measures that rise per band and counts an onset event when one of the
// bands that carry the signal (within band_range_db of the loudest band;
// bands far below it hold only window leakage and rounding, whose levels in
// dB wobble widely without meaning anything) rises by at least onset_rise_db.
// It is open while the last two onset events, at least refractory_s apart,
// lie within hold_s: rhythm is onsets that repeat, and a single start of a
// tone is not one. Everything is in decibels relative to the signal itself, so
// the gate does not depend on the input level.
//
// The gate only suppresses pulses in our front ends; the unit is unchanged,
// and a host running the bundle bare gets the unit's own behaviour.
//
// Threads: the constructor allocates and runs outside the audio thread;
// after_block() and open() allocate nothing and take no lock.
#ifndef SESSION_ACTIVITY_GATE_H
#define SESSION_ACTIVITY_GATE_H

#include <cstdint>
#include <vector>

#include "host/host.h"

struct Pulsor;

namespace pulsor::session {

// The gate's thresholds; the defaults are what every front end uses (chosen
// on the development set and a table of tones, docs/decisions.md).
struct ActivityGateConfig {
    double onset_rise_db = 6.0;   // rise of a carrying band that counts as an onset
    double band_range_db = 45.0;  // bands this far below the loudest are not read
    double refractory_s = 0.1;    // onset events closer than this count as one
    double hold_s = 3.0;          // open while the two latest events lie within this
};

class ActivityGate {
public:
    // The rise is measured over the frames that overlap one frame's duration
    // (frame / hop + 1: 17 at the default timing), at most this many.
    static constexpr int kMaxRiseFrames = 64;

    // For the unit of `instance`, built at rate_hz; reads its frame size, hop
    // and band count from the record. Allocates.
    ActivityGate(host::Instance& instance, double rate_hz, const ActivityGateConfig& config = {});

    // After each block of the unit, with the number of samples the unit has
    // been given since it was built. Reads the band levels of a frame that
    // completed in that block. Audio thread: no allocation, no locks.
    void after_block(int64_t samples_run);

    // Whether a pulse of the latest block may pass.
    bool open() const { return open_; }

private:
    void read_frame();
    // The largest rise, over the frames of one frame's duration, among the
    // bands within band_range_db of the loudest.
    double largest_rise(const double* levels);

    const Pulsor& unit_;
    ActivityGateConfig config_;
    int bands_ = 0;
    int rise_frames_ = 1;         // frames the rise is measured over
    int64_t hop_ = 1;             // samples
    int64_t next_frame_end_ = 0;  // samples_run at which the next frame is complete
    int64_t frames_ = 0;          // frames read so far
    int64_t refractory_frames_ = 1;
    int64_t hold_frames_ = 1;
    int64_t last_event_ = -1;      // frame index of the latest onset event, -1: none
    int64_t previous_event_ = -1;  // the one before it
    bool open_ = false;
    std::vector<double> history_;  // rise_frames_ x bands_ band levels, dB, a ring by frame
    std::vector<double> lowest_;   // bands_: working space of read_frame()
};

}  // namespace pulsor::session

#endif  // SESSION_ACTIVITY_GATE_H
