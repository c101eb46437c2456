// SPDX-License-Identifier: MIT
#include "cli/tracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "cli/block_scan.h"
#include "cli/settings_check.h"
#include "host/host.h"
#include "session/activity_gate.h"
#include "session/curve_watch.h"
#include "session/rate_settings.h"

namespace pulsor::cli {
namespace {

// Room in the tempo-curve buffer for the largest bank the unit can build.
constexpr int kMaxResonators = 300;

// The resonator index a decision chose: the first largest value of the
// published curve inside the tempo window in force. With the tempo lock off
// the window follows the previous choice, as the unit's own search does.
int chosen_index(const float* curve, int count, bool window_follows, int half_width,
                 int previous) {
    int first = 0;
    int last = count - 1;
    if (window_follows) {
        first = std::max(0, previous - half_width);
        last = std::min(count - 1, previous + half_width);
    }
    return first + first_largest(curve + first, last - first + 1);
}

// Hands out the input one block at a time from reads of many blocks: one
// read per block would cost a system call every 64 frames. The chunk stays
// small enough to be still in the caches when its blocks are used. A read
// returns fewer frames than asked only at the end of the input.
class BlockReader {
public:
    BlockReader(SampleSource& source, int block_length)
        : source_(source), block_(block_length),
          chunk_(static_cast<std::size_t>(block_length) * kBlocksPerRead) {}

    // The next up to block_length frames, in place in the chunk; 0 at the
    // end, -1 on error.
    int64_t next(const float*& frames, std::string& error) {
        if (pos_ == filled_) {
            if (ended_) return 0;
            const int64_t want = static_cast<int64_t>(chunk_.size());
            const int64_t got = source_.read(chunk_.data(), want, error);
            if (got < 0) return -1;
            ended_ = got < want;
            filled_ = got;
            pos_ = 0;
        }
        const int64_t count = std::min<int64_t>(block_, filled_ - pos_);
        frames = chunk_.data() + pos_;
        pos_ += count;
        return count;
    }

private:
    static constexpr int kBlocksPerRead = 64;
    SampleSource& source_;
    const int64_t block_;
    std::vector<float> chunk_;
    int64_t filled_ = 0;
    int64_t pos_ = 0;
    bool ended_ = false;
};

}  // namespace

std::size_t TrackResult::pulses() const {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [](const BeatEvent& e) { return e.pulse; }));
}

bool track(SampleSource& source, const TrackConfig& config, TrackResult& result,
           const CurveSink& on_curve, std::string& error) {
    result = TrackResult{};
    result.settings = session::settings_at_rate(source.sample_rate(), config.settings);
    const int vs = config.block_length > 0 ? config.block_length : session::block_length_for(result.settings);
    result.sample_rate = source.sample_rate();
    result.block_length = vs;
    result.used = effective_settings(result.settings, vs);
    if (!check_frame_at_rate(result.used.frame, vs, error)) return false;

    host::Host host(host::WorldConfig{source.sample_rate(), vs});
    if (!host.load_bundle(config.bundle_path, error)) return false;
    const uint32_t curve_buffer = host.add_sound_buffer(kMaxResonators, 1);
    host::PulsorSettings settings = result.settings;
    settings.bufnum = static_cast<float>(curve_buffer);

    ConsoleCapture console(config.verbose ? 2 : -1);
    if (!console.ok()) {
        error = "cannot capture the unit's console output";
        return false;
    }
    std::string create_error;
    std::unique_ptr<host::Instance> instance = host.create("Pulsor", settings.to_inputs(), create_error);
    if (!instance) {
        error = "cannot create the unit: " + create_error;
        return false;
    }
    for (const std::string& line : console.lines()) parse_report_line(line, result.report);
    if (!result.report.complete() || result.report.resonators < 1 ||
        result.report.resonators > kMaxResonators) {
        error = "the unit's configuration report is missing or incomplete";
        return false;
    }
    const UnitReport& rep = result.report;
    const int numReson = rep.resonators;
    result.tempi_bpm = tempo_grid(source.sample_rate(), result.used.hop, rep.min_bpm, rep.max_bpm,
                                  result.used.resonators);
    if (static_cast<int>(result.tempi_bpm.size()) != numReson) {
        error = "the unit built " + std::to_string(numReson) + " resonators where " +
                std::to_string(result.tempi_bpm.size()) + " were expected";
        return false;
    }
    const int half_width = std::max(1, std::min(result.used.tempo_window, numReson - 1));
    const bool window_follows = config.settings.tempo_lock < 1.0f;

    // Pulses pass only while the input carries rhythmic energy, as in every
    // front end (session/activity_gate.h); held-back ones are events without a pulse.
    session::ActivityGate gate(*instance, source.sample_rate());
    // A block that cannot write the curve leaves it as it was: no comparison.
    const session::CurveWatch watch(*instance, vs);

    const float* curve = host.sound_buffer(curve_buffer).data;
    std::vector<float> last_curve(static_cast<std::size_t>(numReson), 0.0f);
    std::vector<float> block(static_cast<std::size_t>(vs));
    const int frame = rep.fft_size;
    const int hop = result.used.hop;
    int64_t next_frame_end = frame - 1;  // last sample of the next frame to complete
    int64_t frame_index = 0;             // frames completed so far
    int previous_choice = 0;
    const int64_t total = source.frames();
    int64_t progress_step = std::max<int64_t>(total / 200, 1);
    int64_t next_progress = 0;

    // Room for the decisions the declared length holds, so that a long file
    // grows no vector; bounded for a stream whose length is unknown.
    if (total > 0 && rep.frame_rate > 0)
        result.decisions.reserve(static_cast<std::size_t>(
            std::min<int64_t>(total / (static_cast<int64_t>(rep.frame_rate) * hop) + 2, int64_t{1} << 17)));

    BlockReader reader(source, vs);
    for (int64_t start = 0;; start += vs) {
        const float* frames = nullptr;
        const int64_t got = reader.next(frames, error);
        if (got < 0) return false;
        if (got == 0) break;
        if (got < vs) {
            // The last, short block: padded with zeros.
            std::copy_n(frames, got, block.begin());
            std::fill(block.begin() + got, block.end(), 0.0f);
            frames = block.data();
        }
        result.frames += got;
        const bool may_publish = watch.may_publish();
        const float* out = instance->run_block(frames);
        gate.after_block(start + vs);

        // Frames that completed in this block; a decision is due on frames
        // frame_rate, 2 * frame_rate, ... (counting the first frame as 0).
        bool decision_due = false;
        for (; next_frame_end < start + vs; next_frame_end += hop, ++frame_index)
            if (rep.frame_rate > 0 ? frame_index > 0 && frame_index % rep.frame_rate == 0
                                   : frame_index == 0)
                decision_due = true;
        if (decision_due ||
            (may_publish && std::memcmp(curve, last_curve.data(), last_curve.size() * sizeof(float)))) {
            std::copy_n(curve, numReson, last_curve.begin());
            Decision d;
            d.sample = start + vs - 1;
            d.tempo_index = chosen_index(curve, numReson, window_follows, half_width, previous_choice);
            d.bpm = result.tempi_bpm[static_cast<std::size_t>(d.tempo_index)];
            previous_choice = d.tempo_index;
            result.decisions.push_back(d);
            if (on_curve && !on_curve(d, curve, numReson, error)) return false;
        }

        const int last_pulse = gate.open() ? last_above_half(out, vs) : -1;
        const int64_t pulse_sample = last_pulse >= 0 ? start + last_pulse : -1;
        std::optional<BeatLine> beat;
        const std::vector<std::string> printed = console.has_lines() ? console.lines() : std::vector<std::string>{};
        for (const std::string& line : printed) {
            if (auto b = parse_beat_line(line)) {
                beat = b;
            } else if (auto t = parse_tempo_line(line); t && beat) {
                BeatEvent e;
                e.pulse = beat->pulse != 0 && gate.open();
                e.sample = e.pulse && pulse_sample >= 0 ? pulse_sample : start + vs - 1;
                e.tempo_index = t->index;
                e.bpm = t->bpm;
                e.strength = beat->strength;
                // Beats in the zero padding after the last block are not in the input.
                if (e.sample < total || total <= 0) result.events.push_back(e);
                beat.reset();
            }
        }
        if (pulse_sample >= 0 &&
            (result.events.empty() || result.events.back().sample != pulse_sample) &&
            pulse_sample < total) {
            // A pulse without its console lines: keep it, with the tempo last decided.
            BeatEvent e;
            e.sample = pulse_sample;
            e.pulse = true;
            if (!result.decisions.empty()) {
                e.tempo_index = result.decisions.back().tempo_index;
                e.bpm = result.decisions.back().bpm;
            }
            result.events.push_back(e);
        }
        if (config.progress && result.frames >= next_progress) {
            config.progress(total > 0 ? static_cast<double>(result.frames) / static_cast<double>(total) : 0.0);
            next_progress += progress_step;
        }
        if (got < vs) break;
    }
    if (config.progress) config.progress(1.0);
    // Without a pulse the unit found no beat, so the input has no tempo.
    if (result.pulses() > 0) {
        result.tempo_path.reserve(result.decisions.size());
        for (const Decision& d : result.decisions) result.tempo_path.push_back({d.sample, d.tempo_index, d.bpm});
    }
    return true;
}

}  // namespace pulsor::cli
