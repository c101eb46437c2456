// SPDX-License-Identifier: MIT
#include "cli/demo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/audio_in.h"
#include "cli/beat_eval.h"
#include "cli/formats.h"
#include "cli/offline/offline.h"
#include "cli/output_file.h"
#include "cli/run.h"
#include "cli/synth.h"
#include "cli/offline/offline.h"
#include "cli/tracker.h"

namespace pulsor::cli {
namespace {

// Checks the tracker against drums whose beat times are known. run_demo synthesises the sections,
// optionally saves them as a WAV file, tracks them from memory in live or offline mode, and
// compares the pulses found with the true beats. The report is gathered in one string and written
// only at the end, so a failure on the way leaves no partial table.
constexpr double kSampleRate = 44100;
// Two sections, long enough for the tracker to settle on each tempo.
const Section kSections[] = {{20.0, 120.0}, {20.0, 150.0}};
constexpr double kToleranceS = 0.070;
constexpr double kSkipS = 5.0;  // settling time left out of the score

// Takes its own copy, since it sorts. An even count gives the mean of the middle two, so 0.4 and
// 0.5 give 0.45; an empty list gives NaN, which the table then prints instead of a tempo.
double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int run_demo(const Options& o, const std::string& bundle) {
    const std::vector<Section> sections(std::begin(kSections), std::end(kSections));
    DrumTrack drums = synthesise_drums(sections, kSampleRate);
    std::string error;
    if (!o.write_audio.empty()) {
        PendingOutputs pending;
        const std::string temp = pending.reserve(o.write_audio, error);
        // The conditions run in order and stop at the first failure, so commit is reached only
        // after the whole file was written.
        if (temp.empty() || !write_wav(temp, drums.samples, kSampleRate, error) || !pending.commit(error)) {
            error_line(o.write_audio + ": " + error);
            return 1;
        }
    }

    MemorySource source(drums.samples, kSampleRate);
    TrackConfig config;
    config.settings = o.settings;
    config.block_length = o.block_length;
    config.bundle_path = bundle;
    config.verbose = o.verbose;
    TrackResult result;
    OfflineConfig offline_config;
    offline_config.track = config;
    // Both modes take the same settings and fill the same result, so everything below serves
    // either.
    if (!(o.live ? track(source, config, result, nullptr, error)
                 : track_offline(source, offline_config, result, nullptr, error))) {
        error_line("demo: " + error);
        return 1;
    }

    std::vector<double> found;
    for (const BeatEvent& e : result.events)
        if (e.pulse) found.push_back(report_time(result, e.sample, o.format.offset_s));
    std::vector<double> truth = drums.beats_s;

    std::string out;
    char line[256];
    const double duration = static_cast<double>(drums.samples.size()) / kSampleRate;
    std::snprintf(line, sizeof line, "pulsor demo: %.0f s synthesised drum track at %.0f Hz, %.0f BPM, then %.0f BPM from %.0f s\n\n",
                  duration, kSampleRate, sections[0].bpm, sections[1].bpm, sections[0].seconds);
    out += line;
    std::snprintf(line, sizeof line, "%-14s %10s %18s %16s\n", "section", "true tempo", "found (intervals)",
                  o.live ? "unit's tempo" : "chosen tempo");
    out += line;
    // Each section is judged on its second half, after the tracker has had
    // time to follow a change.
    double start = 0;
    for (const Section& s : sections) {
        // For the two sections this gives 10 to 20 s and 30 to 40 s.
        const double from = start + s.seconds / 2, to = start + s.seconds;
        // An interval counts only if both its beats lie in the judged half, so none spans the
        // change of tempo.
        std::vector<double> intervals, unit_bpm;
        for (std::size_t i = 1; i < found.size(); ++i)
            if (found[i - 1] >= from && found[i] < to) intervals.push_back(found[i] - found[i - 1]);
        for (const BeatEvent& e : result.events) {
            const double t = report_time(result, e.sample, o.format.offset_s);
            if (e.pulse && t >= from && t < to) unit_bpm.push_back(e.bpm);
        }
        char range[32];
        std::snprintf(range, sizeof range, "%.0f-%.0f s", start, to);
        // A median interval of 0.5 s reads as 120 BPM and one of 0.4 s as 150. A single missed
        // beat adds one double interval, which hardly moves a median but would pull a mean.
        std::snprintf(line, sizeof line, "%-14s %6.1f BPM %14.1f BPM %12.1f BPM\n", range, s.bpm,
                      60.0 / median(intervals), median(unit_bpm));
        out += line;
        start = to;
    }
    std::snprintf(line, sizeof line, "\nbeats: %zu true, %zu found (%s mode)\n", truth.size(), found.size(),
                  result.mode.c_str());
    out += line;
    // Scored over the whole track, unlike the table, so beats found while the tracker adapts to
    // the second tempo count here too.
    const BeatScore score = f_measure(truth, found, kToleranceS, kSkipS);
    std::snprintf(line, sizeof line, "F-measure at +-%.0f ms (beats after the first %.0f s): %.3f (%d of %d true beats matched)\n",
                  kToleranceS * 1000, kSkipS, score.f_measure, score.matched, score.reference);
    out += line;
    if (!write_all(1, out)) return 1;
    return 0;
}

}  // namespace pulsor::cli
