// SPDX-License-Identifier: MIT
// The offline mode of `pulsor track` and `pulsor tempo`: the tempo it
// chooses, a tempo change, the inputs that have no beat, and the pieces of
// its algorithm on inputs whose answer is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <regex>

#include "cli/offline/beat_placement.h"
#include "cli/offline/offline.h"
#include "cli/offline/onset_envelope.h"
#include "cli/tempo_summary.h"
#include "cli_harness.h"
#include "support/signals.h"

namespace pulsor::test {
namespace {

constexpr int kRate = 44100;

std::vector<double> numbers_after(const std::string& text, const std::string& key) {
    std::vector<double> out;
    const std::regex re("\"" + key + "\": ([-0-9.e]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(std::stod((*it)[1]));
    return out;
}

// A kick (a falling sine sweep) on every beat, every third one loud and the
// others at a third of its level: the unit's curves favour two thirds of
// the beat's tempo, where every other pulse lands on a loud kick.
std::vector<float> loud_every_third(double bpm, double seconds) {
    std::vector<float> out(static_cast<std::size_t>(seconds * kRate), 0.0f);
    const auto kick = static_cast<std::size_t>(0.08 * kRate);
    for (int k = 0;; ++k) {
        const auto at = static_cast<std::size_t>(std::lround(k * 60.0 / bpm * kRate));
        if (at >= out.size()) break;
        const double level = k % 3 == 0 ? 0.6 : 0.2;
        for (std::size_t i = 0; i < kick && at + i < out.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            out[at + i] += static_cast<float>(level * std::sin(2 * M_PI * (120 - 60 * t / 0.08) * t) *
                                              std::exp(-t / 0.03));
        }
    }
    return out;
}

class OfflineMode : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fresh_dir("offline");
        const uint32_t seed = test_seed();
        write_wav_file(dir_ + "/steady.wav", music_like(kRate, 110, 30, seed), 1, kRate);
        // 20 s at 100 BPM, then 20 s at 130.
        std::vector<float> change = music_like(kRate, 100, 20, seed);
        const std::vector<float> faster = music_like(kRate, 130, 20, seed + 1);
        change.insert(change.end(), faster.begin(), faster.end());
        write_wav_file(dir_ + "/change.wav", change, 1, kRate);
        write_wav_file(dir_ + "/fast.wav", music_like(kRate, 174, 30, seed), 1, kRate);
        write_wav_file(dir_ + "/thirds.wav", loud_every_third(96, 30), 1, kRate);
        write_wav_file(dir_ + "/silence.wav", std::vector<float>(10 * kRate, 0.0f), 1, kRate);
        std::mt19937 rng(seed);
        std::normal_distribution<float> gauss(0.0f, 0.2f);
        std::vector<float> noise(10 * kRate);
        for (float& v : noise) v = std::clamp(gauss(rng), -1.0f, 1.0f);
        write_wav_file(dir_ + "/noise.wav", noise, 1, kRate);
        // Longer than one 2048-sample frame, shorter than the first decision
        // (eleven 128-sample hops after it).
        write_wav_file(dir_ + "/short.wav", music_like(kRate, 120, 0.07, seed), 1, kRate);
    }
    static std::string input(const std::string& name) { return dir_ + "/" + name + ".wav"; }
    static RunResult ok(const std::vector<std::string>& args) {
        RunResult r = run_pulsor(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r;
    }
    static std::string dir_;
};
std::string OfflineMode::dir_;

TEST_F(OfflineMode, IsTheDefaultAndSaysSoWhileLiveSaysLive) {
    const std::string offline = ok({"track", "--format", "json", input("steady")}).out;
    const std::string live = ok({"track", "--live", "--format", "json", input("steady")}).out;
    EXPECT_NE(offline.find("\"mode\": \"offline\""), std::string::npos);
    EXPECT_NE(live.find("\"mode\": \"live\""), std::string::npos);
}

TEST_F(OfflineMode, BeatsOfASteadyPieceComeEveryBeatPeriodOnTheKicks) {
    const std::vector<double> t = parse_times(ok({"track", input("steady")}).out);
    ASSERT_GT(t.size(), 40u);
    const double period = 60.0 / 110;
    int on_beat = 0;
    for (double time : t) {
        const double phase = std::remainder(time, period);  // the kicks fall on multiples of the period
        on_beat += std::fabs(phase) < 0.03;
    }
    EXPECT_GT(on_beat, static_cast<int>(0.9 * static_cast<double>(t.size())));
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_NEAR(t[i] - t[i - 1], period, 0.05) << "beat " << i;
}

TEST_F(OfflineMode, ATempoChangeGivesBothSectionsTempi) {
    const std::string text = ok({"tempo", input("change")}).out;
    const std::vector<std::string> lines = split_lines(text);
    ASSERT_EQ(lines.size(), 3u) << text;  // the file's tempo, then one line per section
    double start = 0, end = 0, bpm = 0;
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "%lf %lf %lf", &start, &end, &bpm), 3) << lines[1];
    EXPECT_NEAR(start, 0.0, 1e-9);
    EXPECT_NEAR(bpm, 100, 4);
    // The change at 20 s: the unit's curves show it about 1.5 s late, the
    // path is moved back by half their half-life.
    EXPECT_NEAR(end, 20, 1) << "the change at 20 s";
    ASSERT_EQ(std::sscanf(lines[2].c_str(), "%lf %lf %lf", &start, &end, &bpm), 3) << lines[2];
    EXPECT_NEAR(bpm, 130, 5);
    EXPECT_NEAR(end, 40, 0.01);

    const std::string json = ok({"tempo", "--format", "json", input("change")}).out;
    const std::vector<double> path = numbers_after(json, "tempo_bpm");
    ASSERT_GT(path.size(), 4u) << "the file's tempo, the sections' and the path's";
    // The beats follow the change: intervals near each section's period.
    const std::vector<double> t = parse_times(ok({"track", input("change")}).out);
    for (std::size_t i = 1; i < t.size(); ++i) {
        if (t[i] > 18 && t[i] < 24) continue;  // around the change
        EXPECT_NEAR(t[i] - t[i - 1], t[i] < 20 ? 0.6 : 60.0 / 130, 0.05) << "beat at " << t[i];
    }
}

// A fast piece: the unit's curves show its beat as strongly as half of it,
// and the prior alone would choose the slower level.
struct LevelCase {
    std::string input;
    double bpm;
};

class OfflineLevel : public OfflineMode, public ::testing::WithParamInterface<LevelCase> {};

// Pieces on which the path alone takes another level than the beat's: a
// fast piece whose curves show its beat as strongly as half of it (the
// prior alone would choose the slower level), and loud kicks on every third
// beat (the path takes two thirds of the tempo).
TEST_P(OfflineLevel, TheFileKeepsTheBeatsTempo) {
    const std::vector<std::string> lines = split_lines(ok({"tempo", input(GetParam().input)}).out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NEAR(std::stod(lines[0]), GetParam().bpm, 0.03 * GetParam().bpm) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Pieces, OfflineLevel,
                         ::testing::Values(LevelCase{"fast", 174}, LevelCase{"thirds", 96}),
                         [](const auto& param_info) { return param_info.param.input; });

TEST_F(OfflineMode, TempoCsvListsTheFileTheSectionsAndThePath) {
    const std::vector<std::string> rows = split_lines(ok({"tempo", "--format", "csv", input("steady")}).out);
    ASSERT_GT(rows.size(), 3u);
    EXPECT_EQ(rows[0], "kind,start_s,end_s,tempo_bpm");
    EXPECT_EQ(rows[1].rfind("file,", 0), 0u);
    EXPECT_NEAR(std::stod(rows[1].substr(rows[1].rfind(',') + 1)), 110, 110 * 0.04);
    EXPECT_EQ(rows[2].rfind("section,", 0), 0u);
    EXPECT_EQ(rows[3].rfind("path,", 0), 0u);
}

// Inputs without a beat: no beats, no tempo, no error, in both modes.
class NoBeat : public OfflineMode, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoBeat, GivesNothingAndSucceeds) {
    for (const char* mode : {"--live", "--quiet"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(ok({"track", mode, input(GetParam())}).out, "");
        EXPECT_EQ(ok({"tempo", mode, input(GetParam())}).out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, NoBeat, ::testing::Values("silence", "noise", "short"),
                         [](const auto& param_info) { return std::string(param_info.param); });

// The library call another front end makes, on samples in memory.
TEST(TrackOffline, RunsOnAMemorySourceAndAgreesWithTheCommand) {
    // The samples the command will read from the file, 16 bits and all.
    const std::string dir = fresh_dir("offline_api");
    write_wav_file(dir + "/same.wav", music_like(kRate, 110, 30, test_seed()), 1, kRate);
    cli::MemorySource source(read_wav_file(dir + "/same.wav").samples, kRate);
    cli::OfflineConfig config;
    config.track.settings = host::PulsorSettings::recommended();
    config.track.bundle_path = PULSOR_BUNDLE_FILE;
    cli::TrackResult result;
    std::string error;
    int curves = 0;
    ASSERT_TRUE(cli::track_offline(
        source, config, result,
        [&](const cli::Decision&, const float*, int, std::string&) { return ++curves > 0; }, error))
        << error;
    EXPECT_EQ(result.mode, "offline");
    EXPECT_EQ(static_cast<std::size_t>(curves), result.decisions.size());
    EXPECT_NEAR(cli::median_tempo(result), 110, 110 * 0.04);
    ASSERT_GT(result.events.size(), 40u);
    EXPECT_EQ(result.pulses(), result.events.size()) << "every offline event is a beat";

    const std::vector<double> times = parse_times(run_pulsor({"track", "-q", dir + "/same.wav"}).out);
    ASSERT_EQ(times.size(), result.events.size());
    for (std::size_t i = 0; i < times.size(); ++i)  // printed to the microsecond
        EXPECT_NEAR(times[i], static_cast<double>(result.events[i].sample) / kRate, 1e-6) << "beat " << i;
}

TEST(TrackOffline, SamplesThatAreNotNumbersCountAsSilence) {
    std::vector<float> samples = music_like(kRate, 110, 30, test_seed());
    std::fill(samples.begin() + 10 * kRate, samples.begin() + 10 * kRate + 300, std::nanf(""));
    samples[20 * kRate] = std::numeric_limits<float>::infinity();
    cli::MemorySource source(samples, kRate);
    cli::OfflineConfig config;
    config.track.settings = host::PulsorSettings::recommended();
    config.track.bundle_path = PULSOR_BUNDLE_FILE;
    cli::TrackResult result;
    std::string error;
    ASSERT_TRUE(cli::track_offline(source, config, result, nullptr, error)) << error;
    // The beats go on past the damage, on both sides of it.
    const auto after = std::count_if(result.events.begin(), result.events.end(),
                                     [](const cli::BeatEvent& e) { return e.sample > 21 * kRate; });
    EXPECT_GT(after, 10);
    EXPECT_GT(result.events.size(), 40u);
}

// How late the onset envelope's peaks come after clicks (negative: how
// early), on average over clicks that fall at every phase of its steps.
constexpr double kClickSpacingS = 0.5037;
constexpr int kClicks = 17;

double mean_peak_delay(double rate) {
    std::vector<float> clicks(static_cast<std::size_t>(10 * rate), 0.0f);
    for (int c = 0; c < kClicks; ++c)
        clicks[static_cast<std::size_t>(std::lround((1.0 + c * kClickSpacingS) * rate))] = 0.5f;
    cli::offline::OnsetEnvelopeBuilder builder(rate);
    // In pieces of an odd length, as a stream gives them.
    for (std::size_t at = 0; at < clicks.size(); at += 1001)
        builder.add(clicks.data() + at,
                    static_cast<int64_t>(std::min<std::size_t>(1001, clicks.size() - at)));
    const cli::offline::OnsetEnvelope& e = builder.envelope();
    const float top = *std::max_element(e.values.begin(), e.values.end());
    std::vector<double> peaks;
    for (std::size_t i = 1; i + 1 < e.values.size(); ++i)
        if (e.values[i] > 0.5f * top && e.values[i] >= e.values[i - 1] &&
            e.values[i] > e.values[i + 1])
            peaks.push_back(e.first_s + static_cast<double>(i) * e.step_s);
    EXPECT_EQ(peaks.size(), static_cast<std::size_t>(kClicks))
        << "one peak per click at " << rate << " Hz";
    double sum = 0;
    for (std::size_t c = 0; c < peaks.size(); ++c) {
        const double delay = peaks[c] - (1.0 + static_cast<double>(c) * kClickSpacingS);
        EXPECT_LT(std::fabs(delay), 0.02) << "click " << c << " at " << rate << " Hz";
        sum += delay;
    }
    return peaks.empty() ? 1e9 : sum / static_cast<double>(peaks.size());
}

class EnvelopeRate : public ::testing::TestWithParam<int> {};

// At 44.1 kHz and above the envelope's window spans the same time at every
// rate, so the same clicks give peaks as late as at 44.1 kHz: within 2 ms on
// average (a frame of another duration moves them by 3 to 10 ms). Below
// 44.1 kHz the frame is longer by design.
TEST_P(EnvelopeRate, PeaksComeAsLateAsAt44100) {
    EXPECT_NEAR(mean_peak_delay(GetParam()), mean_peak_delay(kRate), 0.002);
}

INSTANTIATE_TEST_SUITE_P(Rates, EnvelopeRate, ::testing::Values(48000, 88200, 96000, 192000),
                         [](const auto& param_info) { return std::to_string(param_info.param); });

// The pieces, on inputs made by hand.
TEST(BeatPlacement, FollowsTheStrongOnsetsAtThePeriodAndSkipsWhatIsNotAllowed) {
    // Onsets every 50 steps from step 20, a weaker decoy every 50 steps from
    // step 45, and steps 400..600 closed.
    std::vector<float> onsets(1000, 0.0f);
    for (int t = 20; t < 1000; t += 50) onsets[t] = 1.0f;
    for (int t = 45; t < 1000; t += 50) onsets[t] = 0.4f;
    std::vector<bool> allowed(1000, true);
    std::fill(allowed.begin() + 400, allowed.begin() + 600, false);
    const std::vector<int> beats =
        cli::offline::place_beats(onsets, std::vector<double>(1000, 50.0), allowed, {}, 0);
    std::vector<int> expected;
    for (int t = 20; t < 1000; t += 50)
        if (t < 400 || t >= 600) expected.push_back(t);
    EXPECT_EQ(beats, expected);
    EXPECT_NEAR(cli::offline::midpoint_ratio(onsets, beats), 0.4, 1e-6);
    EXPECT_TRUE(cli::offline::place_beats(std::vector<float>(1000, 0.5f),
                                          std::vector<double>(1000, 50.0), allowed, {}, 0)
                    .empty())
        << "a flat envelope has no beat";
}

TEST(BeatPlacement, PlacesNoBeatBeforeTheMusicStartsOrAfterItStopsOrOnTheLastStep) {
    // Silence, onsets every 50 steps from step 320 to step 1270, then
    // silence again (a release fading out) to the end.
    std::vector<float> onsets(2000, 0.0f);
    std::vector<int> expected;
    for (int t = 320; t < 1300; t += 50) {
        onsets[t] = 1.0f;
        expected.push_back(t);
    }
    for (int t = 1300; t < 1400; ++t) onsets[t] = 0.002f;
    const std::vector<bool> allowed(onsets.size(), true);
    EXPECT_EQ(cli::offline::place_beats(onsets, std::vector<double>(onsets.size(), 50.0), allowed,
                                        {}, 200),
              expected);

    // An onset on the very last step may be one past the end seen in part.
    onsets.assign(1271, 0.0f);
    for (int t = 320; t < 1300; t += 50) onsets[t] = 1.0f;
    expected.pop_back();
    EXPECT_EQ(cli::offline::place_beats(onsets, std::vector<double>(onsets.size(), 50.0),
                                        std::vector<bool>(onsets.size(), true), {}, 200),
              expected);
}

// A tempo jump from a period of 50 steps to 40 at step 1000, the path
// meeting it `path_change - 1000` steps late or early.
struct JumpCase {
    const char* name;
    int path_change;
};

class BeatPlacementJump : public ::testing::TestWithParam<JumpCase> {};

TEST_P(BeatPlacementJump, SlackCarriesTheBeatsThroughAPathThatMeetsTheChangeOffTime) {
    constexpr int kSteps = 2000;
    std::vector<float> onsets(kSteps, 0.0f);
    std::vector<int> expected;
    for (int t = 20; t < kSteps; t += t < 1000 ? 50 : 40) {
        onsets[t] = 1.0f;
        expected.push_back(t);
    }
    std::vector<double> period(kSteps, 50.0);
    std::fill(period.begin() + GetParam().path_change, period.end(), 40.0);
    const std::vector<bool> allowed(kSteps, true);
    EXPECT_EQ(cli::offline::place_beats(onsets, period, allowed, {}, 200), expected);
    EXPECT_NE(cli::offline::place_beats(onsets, period, allowed, {}, 0), expected)
        << "without slack the chain keeps the path's wrong period for a while";
}

INSTANTIATE_TEST_SUITE_P(Paths, BeatPlacementJump,
                         ::testing::Values(JumpCase{"Late", 1150}, JumpCase{"Early", 850}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

cli::TrackResult path_of(const std::vector<std::pair<double, double>>& steps, double seconds) {
    cli::TrackResult r;
    r.sample_rate = 1000;
    r.frames = static_cast<int64_t>(seconds * 1000);
    for (const auto& [at, bpm] : steps) r.tempo_path.push_back({static_cast<int64_t>(at * 1000), 0, bpm});
    return r;
}

TEST(TempoSummary, MedianOverTimeAndSectionsAtLastingChangesOnly) {
    // 30 s at 90, a 2 s excursion to 180, then 10 s at 120 to the end.
    const cli::TrackResult r = path_of({{0, 90}, {12, 180}, {14, 90}, {30, 120}}, 40);
    EXPECT_NEAR(cli::median_tempo(r), 90, 1e-9);
    const std::vector<cli::TempoSection> s = cli::tempo_sections(r);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NEAR(s[0].bpm, 90, 1e-9);
    EXPECT_NEAR(s[0].start_s, 0, 1e-9);
    EXPECT_NEAR(s[0].end_s, 30, 1.0);
    EXPECT_NEAR(s[1].bpm, 120, 1e-9);
    EXPECT_NEAR(s[1].end_s, 40, 1e-9);
    // A drift of a few percent is one section.
    EXPECT_EQ(cli::tempo_sections(path_of({{0, 100}, {10, 102}, {20, 104}}, 30)).size(), 1u);
    EXPECT_TRUE(cli::tempo_sections(cli::TrackResult{}).empty());
    EXPECT_EQ(cli::median_tempo(cli::TrackResult{}), 0.0);
}

}  // namespace
}  // namespace pulsor::test
