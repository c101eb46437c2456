// SPDX-License-Identifier: MIT
// One tracker for a plug-in host: a private host-layer world with the built
// bundle loaded, one Pulsor instance, the sound buffer that receives its tempo
// curve, and a re-blocker that accepts host buffers of any length.
//
// Re-blocking. The unit runs on a fixed internal block of block_length()
// samples, the smaller of 64 and the hop, so that at most one analysis frame
// completes per block. Host samples are gathered until a block is full, and
// the block is run during the host call that delivers its last sample. The
// unit's output block is laid back over the host samples it came from: its
// sample k is written to the host position of input sample k. The unit's
// output depends only on samples it has seen, and the only sample it sets is
// the last of its block, which is always the sample just received; so the
// pulse reaches the host on the very sample where a host-layer run at this
// block length puts it. The adapter adds no latency. Output positions that
// belong to an earlier host call have already been delivered as 0.0, which is
// what the unit writes there.
//
// Activity gate. A pulse passes only while the activity gate
// (session/activity_gate.h) is open, so steady tones, chords and hum give no
// beats; a held-back pulse is output as 0.0 and reported as `gated`.
//
// Threads: create() allocates and must run outside the audio thread. Every
// other call allocates nothing and takes no lock; one thread at a time.
#ifndef SESSION_TRACKER_SESSION_H
#define SESSION_TRACKER_SESSION_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pulsor_settings.h"
#include "session/activity_gate.h"
#include "session/rate_settings.h"

namespace pulsor::session {

// What one internal block produced.
struct BlockResult {
    int64_t last_sample = 0;  // index of the block's last sample, counted from creation
    bool pulse = false;       // the unit set that sample to 1.0 and the activity gate let it pass
    bool gated = false;       // the unit set it, but the gate held it back (output 0.0)
    bool decision = false;    // the unit decided a tempo and published its curve
};

class TrackerSession {
public:
    // The longest internal block; shorter hops get a block as long as the hop.
    static constexpr int kMaxBlockSamples = session::kMaxBlockSamples;
    // Room for the tempo curve: the unit never keeps more resonators than this.
    static constexpr int kMaxResonators = 300;

    // The internal block length for settings in samples: min(64, hop), at least 1.
    static int block_length_for(const host::PulsorSettings& settings);

    // Loads the bundle at `bundle_path` into a new world at `sample_rate_hz`
    // and builds the unit, with a hop or frame of kAtRate converted at that
    // rate (session/rate_settings.h). Null with `error` set when either fails.
    static std::unique_ptr<TrackerSession> create(const std::string& bundle_path, double sample_rate_hz,
                                                  const host::PulsorSettings& settings,
                                                  std::string& error);
    // The same with the internal block length given, as a host with that
    // block length runs the unit (the unit raises a shorter hop); 0 gives
    // block_length_for the settings at the rate.
    static std::unique_ptr<TrackerSession> create(const std::string& bundle_path, double sample_rate_hz,
                                                  const host::PulsorSettings& settings,
                                                  int block_length, std::string& error);

    // The four per-block controls for every later internal block.
    void set_controls(float threshold, float phase_lock, float tempo_lock, float tempo_window);

    // Feeds n host samples (in may be null: silence) and writes n output
    // samples to out (may be null), aligned as described above. out may be
    // in itself: every output sample is written only after its input sample
    // has been read. Calls on_block(const BlockResult&) after each internal
    // block.
    template <class OnBlock>
    void process(const float* in, float* out, uint32_t n, OnBlock&& on_block) {
        uint32_t done = 0;
        while (done < n) {
            const uint32_t room = static_cast<uint32_t>(block_length_ - fill_);
            const uint32_t take = std::min(room, n - done);
            if (in != nullptr) {
                std::memcpy(block_in_.data() + fill_, in + done, take * sizeof(float));
            } else {
                std::memset(block_in_.data() + fill_, 0, take * sizeof(float));
            }
            if (out != nullptr) std::memset(out + done, 0, take * sizeof(float));
            fill_ += static_cast<int>(take);
            done += take;
            if (fill_ < block_length_) break;
            const BlockResult result = run_block();
            if (out != nullptr) {
                // Host sample done - 1 carries the block's last sample; lay the
                // block back over as much of this host buffer as it covers.
                const uint32_t covered = std::min<uint32_t>(done, static_cast<uint32_t>(block_length_));
                const float* tail = last_output_ + (block_length_ - static_cast<int>(covered));
                std::memcpy(out + (done - covered), tail, covered * sizeof(float));
            }
            on_block(result);
        }
    }
    void process(const float* in, float* out, uint32_t n) {
        process(in, out, n, [](const BlockResult&) {});
    }

    int block_length() const { return block_length_; }
    // The settings the unit was built with: hop and frame in samples.
    const host::PulsorSettings& settings() const { return settings_; }
    double sample_rate() const { return sample_rate_hz_; }
    int64_t samples_processed() const { return samples_run_ + fill_; }

    // The latest tempo decision: the chosen resonator's tempo in BPM and the
    // decision's strength; both 0 before the first decision.
    double tempo_bpm() const { return tempo_bpm_; }
    double strength() const { return strength_; }
    bool has_decided() const { return decided_; }
    // Whether the activity gate lets pulses through after the latest block.
    bool gate_open() const { return gate_->open(); }

    // The beat the unit predicts, read from its record after the latest block.
    // countdown_frames(): frames left until the next beat event (the record's
    // countdown; 0 or below when none is scheduled). next_beat_sample(): the
    // sample, counted as last_sample is, whose block will carry that beat's
    // pulse, or -1 when no pulse is due (no beat scheduled, the latest
    // strength does not exceed the threshold, or the activity gate is
    // closed). A tempo decision may move the beat before it comes, and the
    // gate may close before it comes and hold its pulse back. beat_period_samples(): samples from one beat
    // event to the next at the current tempo (the chosen delay times the
    // hop); 0 before the first decision.
    int countdown_frames() const;
    int64_t next_beat_sample() const;
    double beat_period_samples() const;

    // The resonator grid of this unit, and the tempo curve of the latest
    // decision (num_resonators() values; zeros before the first).
    int num_resonators() const;
    double resonator_bpm(int index) const;
    const float* tempo_curve() const { return curve_; }

    ~TrackerSession();
    TrackerSession(const TrackerSession&) = delete;
    TrackerSession& operator=(const TrackerSession&) = delete;

private:
    TrackerSession() = default;
    BlockResult run_block();

    std::unique_ptr<host::Host> host_;
    std::unique_ptr<host::Instance> instance_;  // destroyed before host_
    std::unique_ptr<ActivityGate> gate_;        // reads instance_'s record
    double sample_rate_hz_ = 0.0;
    host::PulsorSettings settings_;  // as built: hop and frame in samples
    int block_length_ = kMaxBlockSamples;
    std::vector<float> block_in_;  // block_length_ samples being gathered
    int fill_ = 0;                 // samples gathered in block_in_
    int64_t samples_run_ = 0;      // samples in blocks already run
    const float* last_output_ = nullptr;  // the output of the latest block, after the gate
    std::vector<float> silence_;   // block_length_ zeros: the output of a gated block
    float* curve_ = nullptr;       // sound-buffer storage, kMaxResonators floats
    double tempo_bpm_ = 0.0;
    double strength_ = 0.0;
    bool decided_ = false;
};

}  // namespace pulsor::session

#endif  // SESSION_TRACKER_SESSION_H
