// SPDX-License-Identifier: MIT
#include "cli/offline/offline.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "cli/offline/metrical_level.h"
#include "cli/offline/onset_envelope.h"
#include "cli/offline/resampler.h"
#include "session/rate_settings.h"

namespace pulsor::cli {
namespace {

constexpr double kRowS = 0.1;  // the tempogram pools decisions into rows this long

// How far from the unit's nearest pulse a beat may be placed: beyond it the
// unit's strength stayed below its threshold (silence, noise, a break).
constexpr double kReachS = 4.0;

// Steps of `envelope` within kReachS of a pulse of `events`.
std::vector<bool> near_pulses(const std::vector<BeatEvent>& events, const offline::OnsetEnvelope& envelope,
                              double sample_rate) {
    const std::size_t n = envelope.values.size();
    std::vector<bool> allowed(n, false);
    for (const BeatEvent& e : events) {
        if (!e.pulse) continue;
        const double t = static_cast<double>(e.sample) / sample_rate;
        const double from = (t - kReachS - envelope.first_s) / envelope.step_s;
        const double to = (t + kReachS - envelope.first_s) / envelope.step_s;
        for (auto i = static_cast<std::ptrdiff_t>(std::max(0.0, std::ceil(from)));
             i <= static_cast<std::ptrdiff_t>(std::min<double>(static_cast<double>(n) - 1, std::floor(to))); ++i)
            allowed[static_cast<std::size_t>(i)] = true;
    }
    return allowed;
}

// The tempo path as steps: row k's tempo from the sample after row k - 1,
// moved `delay` samples earlier (the curves' lag behind the audio).
std::vector<TempoStep> path_steps(const offline::Tempogram& gram, const std::vector<int>& path,
                                  int64_t delay) {
    std::vector<TempoStep> steps;
    for (std::size_t k = 0; k < path.size(); ++k) {
        const int64_t from = k == 0 ? 0 : std::max<int64_t>(0, gram.samples[k - 1] + 1 - delay);
        const int i = path[k];
        if (!steps.empty() && steps.back().tempo_index == i) continue;
        const TempoStep step{from, i, gram.tempi_bpm[static_cast<std::size_t>(i)]};
        if (!steps.empty() && from <= steps.back().sample)  // moved onto the file's start
            steps.back() = {steps.back().sample, step.tempo_index, step.bpm};
        else
            steps.push_back(step);
    }
    return steps;
}

// The beat period in envelope steps at every step of the envelope.
std::vector<double> periods(const std::vector<TempoStep>& steps, const offline::OnsetEnvelope& envelope,
                            double sample_rate) {
    std::vector<double> period(envelope.values.size(), 0.0);
    std::size_t k = 0;
    for (std::size_t t = 0; t < period.size(); ++t) {
        const double sample = (envelope.first_s + static_cast<double>(t) * envelope.step_s) * sample_rate;
        while (k + 1 < steps.size() && static_cast<double>(steps[k + 1].sample) <= sample) ++k;
        period[t] = 60.0 / steps[k].bpm / envelope.step_s;
    }
    return period;
}

int nearest_index(const std::vector<double>& tempi_bpm, double bpm) {
    int best = 0;
    for (std::size_t i = 1; i < tempi_bpm.size(); ++i)
        if (std::abs(std::log(tempi_bpm[i] / bpm)) < std::abs(std::log(tempi_bpm[static_cast<std::size_t>(best)] / bpm)))
            best = static_cast<int>(i);
    return best;
}

// The path at `factor` times its tempo, and the beat periods divided by it.
void speed_up(double factor, const std::vector<double>& tempi_bpm, std::vector<TempoStep>& steps,
              std::vector<double>& period) {
    for (TempoStep& s : steps) {
        s.tempo_index = nearest_index(tempi_bpm, factor * s.bpm);
        s.bpm = tempi_bpm[static_cast<std::size_t>(s.tempo_index)];
    }
    for (double& p : period) p /= factor;
}

// The most tempogram rows reserved ahead: about 45 minutes at the tool's defaults.
constexpr int64_t kMaxRows = 1 << 15;

// The tempogram's rows for a stream of `frames` samples (as declared), with
// a decision every `decision_samples`: an estimate to reserve room, bounded
// for a stream whose declared length is unknown or wrong.
std::size_t expected_rows(int64_t frames, int64_t decision_samples, int pool) {
    if (frames <= 0 || decision_samples <= 0) return 0;
    return static_cast<std::size_t>(std::min(frames / decision_samples / pool + 2, kMaxRows));
}

// Hands every sample the unit's pass reads to the onset envelope as well,
// so that a stream is read once.
class TappedSource : public SampleSource {
public:
    TappedSource(SampleSource& source, offline::OnsetEnvelopeBuilder& tap) : source_(source), tap_(tap) {}
    double sample_rate() const override { return source_.sample_rate(); }
    int64_t frames() const override { return source_.frames(); }
    std::string warning() const override { return source_.warning(); }
    int64_t read(float* out, int64_t n, std::string& error) override {
        const int64_t got = source_.read(out, n, error);
        if (got > 0) tap_.add(out, got);
        return got;
    }

private:
    SampleSource& source_;
    offline::OnsetEnvelopeBuilder& tap_;
};

// With the timing left to the rate, the file is analysed at
// offline::analysis_rate(): the unit's frame then lasts as long at every
// rate. Samples given by the user stay samples of the file.
std::unique_ptr<offline::ResampledSource> resampled_for_analysis(SampleSource& source,
                                                                 const TrackConfig& config) {
    const bool follows_rate = config.settings.hop == session::kAtRate &&
                              config.settings.frame == session::kAtRate && config.block_length == 0;
    const double rate = offline::analysis_rate(source.sample_rate());
    const offline::Ratio ratio = offline::resampling_ratio(source.sample_rate(), rate);
    if (!follows_rate || ratio.up == 0 || ratio.up == ratio.down) return nullptr;
    return std::make_unique<offline::ResampledSource>(source, rate, ratio.up, ratio.down);
}

}  // namespace

bool track_offline(SampleSource& file, const OfflineConfig& config, TrackResult& result,
                   const CurveSink& on_curve, std::string& error) {
    const std::unique_ptr<offline::ResampledSource> resampled = resampled_for_analysis(file, config.track);
    SampleSource& source = resampled ? *resampled : file;
    // A sample of the analysis as a sample of the file.
    const double to_file = file.sample_rate() / source.sample_rate();
    auto file_sample = [&](int64_t s) { return std::llround(static_cast<double>(s) * to_file); };

    // The unit as a host runs it; its curves form the tempogram, and the
    // samples it reads feed the onset envelope.
    std::unique_ptr<offline::TempogramBuilder> builder;
    // The pass fills `result` itself, which the curve sink may read.
    offline::OnsetEnvelopeBuilder envelope_builder(source.sample_rate());
    TappedSource tapped(source, envelope_builder);
    const bool ok = track(
        tapped, config.track, result,
        [&](const Decision& d, const float* curve, int count, std::string& err) {
            if (!builder) {
                const double decision_s = result.report.frame_rate * result.used.hop / source.sample_rate();
                const int pool = std::max(1, static_cast<int>(std::lround(kRowS / std::max(decision_s, 1e-6))));
                builder = std::make_unique<offline::TempogramBuilder>(result.tempi_bpm, pool);
                const std::size_t rows =
                    expected_rows(source.frames(), result.report.frame_rate * result.used.hop, pool);
                // A stream of unknown length reserves the most rows, which it may never fill.
                builder->reserve(rows, rows < static_cast<std::size_t>(kMaxRows));
            }
            builder->add(d.sample, curve);
            Decision at_file = d;
            at_file.sample = file_sample(d.sample);
            return !on_curve || on_curve(at_file, curve, count, err);
        },
        error);
    if (!ok) return false;
    if (resampled) {
        // Times of the file from here on; the unit's settings stay those it ran with.
        result.sample_rate = file.sample_rate();
        result.frames = resampled->source_frames_read();
        for (Decision& d : result.decisions) d.sample = file_sample(d.sample);
    }
    result.mode = "offline";
    result.tempo_path.clear();
    std::vector<BeatEvent> unit_events = std::move(result.events);
    result.events.clear();
    if (!builder) return true;  // shorter than one decision: no tempo, no beats

    const offline::Tempogram gram = builder->finish();
    const std::vector<int> path =
        offline::fold_level_jumps(gram, offline::tempo_path(gram, source.sample_rate(), config.tempo),
                                  source.sample_rate(), config.level);
    const auto delay = static_cast<int64_t>(std::lround(config.tempo.curve_delay_half_lives *
                                                        result.used.half_life_ms / 1000.0 *
                                                        source.sample_rate()));
    result.tempo_path = path_steps(gram, path, delay);
    for (TempoStep& step : result.tempo_path) step.sample = file_sample(step.sample);

    const offline::OnsetEnvelope& envelope = envelope_builder.envelope();
    if (envelope.values.empty()) {
        result.tempo_path.clear();
        return true;
    }
    const std::vector<bool> allowed = near_pulses(unit_events, envelope, source.sample_rate());
    std::vector<double> period = periods(result.tempo_path, envelope, file.sample_rate());
    // The path lags or leads a tempo change by about the resonators' memory.
    const int slack =
        static_cast<int>(std::lround(result.used.half_life_ms / 1000.0 / envelope.step_s));

    // The path may have chosen half the beat's tempo, or two thirds of it; a
    // faster level must stay inside the tempo range searched. Twice the
    // tempo is the beat where the unit's curves show that pulse strongly
    // enough and a chain placed there sits on onsets nearly as strong as
    // the path's beats, or where the midpoints between the path's beats
    // carry onsets as strong as the beats themselves; 3/2 of it where a
    // chain placed at that tempo sits on onsets as strong as the path's.
    const double top = std::max_element(result.tempo_path.begin(), result.tempo_path.end(),
                                         [](const TempoStep& a, const TempoStep& b) { return a.bpm < b.bpm; })
                            ->bpm;
    auto room = [&](double factor) { return factor * top <= result.report.max_bpm; };
    std::vector<int> beats =
        offline::place_beats(envelope.values, period, allowed, config.placement, slack);
    // Keeps the beats placed at `factor` times the tempo if their onsets are
    // at least `share` of the path's beats'.
    auto try_faster = [&](double factor, double share) {
        std::vector<double> shorter = period;
        for (double& p : shorter) p /= factor;
        std::vector<int> chain =
            offline::place_beats(envelope.values, shorter, allowed, config.placement, slack);
        if (offline::beat_strength(envelope.values, chain) <
            share * offline::beat_strength(envelope.values, beats))
            return false;
        speed_up(factor, result.tempi_bpm, result.tempo_path, period);
        beats = std::move(chain);
        return true;
    };
    const bool faster = room(2) &&
                        offline::level_support(gram, path, 2.0) >= config.level.double_support &&
                        try_faster(2, config.level.double_strength);
    const bool quicker =
        !faster && room(1.5) && try_faster(1.5, config.level.three_halves_strength);
    if (!faster && !quicker && room(2) &&
        offline::midpoint_ratio(envelope.values, beats) >= config.placement.double_above) {
        speed_up(2, result.tempi_bpm, result.tempo_path, period);
        beats = offline::place_beats(envelope.values, period, allowed, config.placement, slack);
    }

    if (beats.empty()) result.tempo_path.clear();  // no beat, no tempo
    std::size_t k = 0;
    for (int t : beats) {
        BeatEvent e;
        e.pulse = true;
        e.sample = std::lround((envelope.first_s + t * envelope.step_s) * file.sample_rate());
        if (e.sample >= result.frames) continue;
        while (k + 1 < result.tempo_path.size() && result.tempo_path[k + 1].sample <= e.sample) ++k;
        e.tempo_index = result.tempo_path[k].tempo_index;
        e.bpm = result.tempo_path[k].bpm;
        e.strength = envelope.values[static_cast<std::size_t>(t)];
        result.events.push_back(e);
    }
    return true;
}

}  // namespace pulsor::cli
