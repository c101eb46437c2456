// SPDX-License-Identifier: MIT
// pulsor live on a private JACK server (dummy driver, real time): a
// generated drum track is played into its input, and its pulse port, MIDI
// port, OSC messages and log are recorded and checked against the tracker
// session run directly on the same samples.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <sstream>

#include "jack_harness.h"
#include "session/rate_settings.h"
#include "session/tracker_session.h"
#include "support/signals.h"

namespace pulsor::test {
namespace {

const std::string kPulsor = PULSOR_TOOL_PATH;
const std::string kBundle = PULSOR_BUNDLE_PATH;

struct LogRow {
    std::string event;
    int64_t sample = 0;
    uint32_t frame_time = 0;
    int64_t count = 0;
    double tempo_bpm = 0.0;
};

std::vector<LogRow> read_log(const std::string& path) {
    std::vector<LogRow> rows;
    std::istringstream in(read_file(path));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        LogRow r;
        char event[32] = {};
        long long sample = 0, count = 0;
        unsigned frame = 0;
        double time_s = 0, strength = 0;
        if (std::sscanf(line.c_str(), "%31[^,],%lld,%u,%lf,%lld,%lf,%lf", event, &sample, &frame,
                        &time_s, &count, &r.tempo_bpm, &strength) != 7)
            continue;
        r.event = event;
        r.sample = sample;
        r.frame_time = frame;
        r.count = count;
        rows.push_back(r);
    }
    return rows;
}

std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + unique_name(name.c_str());
}

// pulsor live as a child process on `server`, its input on player:out;
// child is null, with the reason in why, when its ports never showed.
struct LiveRun {
    LiveRun(const JackServer& server, jack_client_t* watcher, const std::vector<std::string>& extra)
        : log(temp_path("live_log")), out(temp_path("live_out")), err(temp_path("live_err")) {
        std::vector<std::string> args = {kPulsor,  "live",     "--bundle", kBundle,
                                         "--name", "pulsor_t", "--log",    log};
        args.insert(args.end(), extra.begin(), extra.end());
        child = start_jack_client(watcher, server.name(), args, out, err, "pulsor_t:midi", why);
    }
    std::string log, out, err, why;
    std::unique_ptr<Child> child;
};

struct LiveCase {
    const char* name;
    int rate_hz;
    int period_frames;
};

class LiveTracking : public ::testing::TestWithParam<LiveCase> {};

// What one run of pulsor live on a fresh server gave.
struct Recording {
    std::vector<LogRow> rows;
    std::vector<uint32_t> pulses;  // recorder frames
    std::vector<MidiEvent> midi;
    std::vector<OscMessage> osc;
    std::string err;  // pulsor live's standard error
    uint32_t player_first_frame = 0;
    bool xruns = false;  // the server reported xruns during the run
};

// Starts a private server, plays `track` into pulsor live and records its
// outputs. Fatal failures are reported to the calling test.
void record_live_run(const LiveCase& c, const std::vector<float>& track, Recording& rec) {
    JackServer server(c.rate_hz, c.period_frames);
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    Player player(server.name(), track);
    Recorder recorder(server.name());
    ASSERT_TRUE(player.ok() && recorder.ok());
    OscReceiver osc;
    LiveRun live(server, player.client(),
                 {"--connect", "player:out", "--osc", "127.0.0.1:" + std::to_string(osc.port()),
                  "--midi-note", "60"});
    ASSERT_NE(nullptr, live.child) << live.why;
    ASSERT_TRUE(connect_within(player.client(), "pulsor_t:pulse", "recorder:pulse", 20));
    ASSERT_TRUE(connect_within(player.client(), "pulsor_t:midi", "recorder:midi", 20));
    // Let the connections settle for a few cycles before the track starts.
    usleep(200000);
    player.start();
    for (int i = 0; i < 400 && !player.done(); ++i) usleep(100000);
    ASSERT_TRUE(player.done());
    usleep(200000);
    live.child->signal(SIGTERM);
    ASSERT_EQ(0, live.child->wait(20)) << read_file(live.err);
    recorder.stop();
    rec.rows = read_log(live.log);
    rec.pulses = recorder.pulses;
    rec.midi = recorder.midi;
    rec.osc = osc.messages();
    rec.err = read_file(live.err);
    rec.player_first_frame = player.first_frame();
    ASSERT_FALSE(rec.rows.empty());
    ASSERT_EQ("start", rec.rows.front().event);
    ASSERT_EQ("end", rec.rows.back().event) << "the log is not complete";
    rec.xruns = rec.err.find(" 0 xruns") == std::string::npos;
}

std::string summary_of(const std::string& err) {
    const std::size_t at = err.rfind("pulsor: ");
    return at == std::string::npos ? err : err.substr(at);
}

TEST_P(LiveTracking, PulsesClockAndOscFollowTheSessionRunOnTheSameSamples) {
    LiveCase c = GetParam();
    // PULSOR_LIVE_TEST_PERIOD runs the cases at another buffer size, for
    // measurements at sizes CI does not run.
    if (const char* period = std::getenv("PULSOR_LIVE_TEST_PERIOD"))
        c.period_frames = std::atoi(period);
    std::vector<float> track = drum_track(c.rate_hz, 120.0, 15.0, kDefaultSeed);
    track.resize(track.size() + static_cast<std::size_t>(c.rate_hz / 2), 0.0f);
    // An xrun drops cycles for some client, after which no sample-exact
    // comparison holds. The program's summary tells whether the tracker's
    // callback could have caused it; a loaded machine can, on its own. So a
    // run with xruns is made again once on a fresh server, and only a second
    // one skips the test, loudly.
    Recording rec;
    constexpr int kAttempts = 2;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        rec = Recording{};
        record_live_run(c, track, rec);
        if (HasFatalFailure()) return;
        if (!rec.xruns) break;
        std::fprintf(stderr, "*** run %d of %d: the server reported xruns, %s: %s", attempt,
                     kAttempts, attempt < kAttempts ? "running again" : "skipping",
                     summary_of(rec.err).c_str());
    }
    if (rec.xruns)
        GTEST_SKIP()
            << "two runs on fresh servers both had xruns; no sample-exact comparison is possible: "
            << summary_of(rec.err);
    const std::vector<LogRow>& rows = rec.rows;
    const uint32_t first_frame = rows.front().frame_time;

    // The session run directly: the silence pulsor live heard before the
    // track, then the track, in JACK-sized buffers.
    const int64_t lead_in = static_cast<int64_t>(rec.player_first_frame - first_frame);
    ASSERT_GE(lead_in, 0);
    std::vector<float> heard(static_cast<std::size_t>(lead_in), 0.0f);
    heard.insert(heard.end(), track.begin(), track.end());
    std::string error;
    auto session = session::TrackerSession::create(kBundle, c.rate_hz,
                                                   session::rate_following_defaults(), error);
    ASSERT_TRUE(session) << error;
    const host::PulsorSettings s = session::rate_following_defaults();
    session->set_controls(s.threshold, s.phase_lock, s.tempo_lock, s.tempo_window);
    std::vector<int64_t> expected;
    std::vector<float> out(static_cast<std::size_t>(c.period_frames));
    for (std::size_t at = 0; at < heard.size(); at += static_cast<std::size_t>(c.period_frames)) {
        const uint32_t n =
            static_cast<uint32_t>(std::min<std::size_t>(c.period_frames, heard.size() - at));
        session->process(heard.data() + at, out.data(), n, [&](const session::BlockResult& r) {
            if (r.pulse) expected.push_back(r.last_sample);
        });
    }
    ASSERT_GE(expected.size(), 12u) << "the reference run found too few beats to compare";

    // Pulses on the pulse port, as session samples; only those within the
    // span of the reference run are compared.
    std::vector<int64_t> recorded;
    for (const uint32_t frame : rec.pulses) {
        const int64_t sample = static_cast<int64_t>(static_cast<uint32_t>(frame - first_frame));
        if (sample < static_cast<int64_t>(heard.size())) recorded.push_back(sample);
    }
    EXPECT_EQ(expected, recorded);
    std::vector<int64_t> logged;
    for (const LogRow& r : rows)
        if (r.event == "pulse" && r.sample < static_cast<int64_t>(heard.size()))
            logged.push_back(r.sample);
    EXPECT_EQ(expected, logged);

    // MIDI: Start first, 24 clocks from each beat to the next, Stop last.
    std::vector<uint32_t> clocks, beats;
    ASSERT_FALSE(rec.midi.empty());
    int starts = 0, stops = 0;
    for (const MidiEvent& e : rec.midi) {
        if (e.status == 0xFA) ++starts;
        if (e.status == 0xFC) ++stops;
        if (e.status == 0xF8) clocks.push_back(e.frame);
        if (e.status == 0x99) beats.push_back(e.frame);
    }
    EXPECT_EQ(0xFA, rec.midi.front().status);
    EXPECT_EQ(0xFC, rec.midi.back().status);
    EXPECT_GE(starts, 1);
    EXPECT_EQ(starts, stops);
    ASSERT_GE(beats.size(), 12u);
    double pulse_spacing_sum = 0, clock_spacing_sum = 0;
    int intervals = 0, clock_intervals = 0;
    for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
        const uint32_t from = beats[i], to = beats[i + 1];
        if (to - from > 2u * static_cast<uint32_t>(c.rate_hz))
            continue;  // the clock stopped in between
        int between = 0;
        uint32_t previous = from;
        for (const uint32_t t : clocks) {
            if (t < from || t >= to) continue;
            ++between;
            if (t > from) {
                clock_spacing_sum += t - previous;
                ++clock_intervals;
            }
            previous = t;
        }
        clock_spacing_sum += to - previous;
        ++clock_intervals;
        EXPECT_EQ(24, between) << "clocks from the beat at frame " << from << " to the next";
        pulse_spacing_sum += to - from;
        ++intervals;
    }
    ASSERT_GT(intervals, 8);
    const double beat_period = pulse_spacing_sum / intervals;
    const double clock_spacing = clock_spacing_sum / clock_intervals;
    EXPECT_NEAR(beat_period / 24, clock_spacing, 0.005 * beat_period / 24);
    // The note-on of each beat falls on a pulse sample (no lead here).
    for (const uint32_t b : beats)
        EXPECT_TRUE(std::find(rec.pulses.begin(), rec.pulses.end(), b) != rec.pulses.end())
            << "note at frame " << b << " is not on a pulse";

    // OSC: one /pulsor/beat per pulse with the logged tempo, counted from 1.
    std::vector<OscMessage> beat_messages;
    for (const OscMessage& m : rec.osc)
        if (m.path == "/pulsor/beat") beat_messages.push_back(m);
    std::vector<LogRow> logged_beats;
    for (const LogRow& r : rows)
        if (r.event == "beat") logged_beats.push_back(r);
    ASSERT_EQ(logged_beats.size(), beat_messages.size());
    EXPECT_EQ(beats.size(), beat_messages.size());
    for (std::size_t i = 0; i < beat_messages.size(); ++i) {
        ASSERT_EQ(3u, beat_messages[i].args.size());
        EXPECT_EQ(static_cast<double>(i + 1), beat_messages[i].args[0]);
        EXPECT_NEAR(logged_beats[i].tempo_bpm, beat_messages[i].args[1], 1e-3);
    }
    // Measurements for the record (not pass criteria): the pulses' offset
    // from the track's beat grid (a kick on every beat from sample 0), the
    // clock spacing's spread, and the callback's share of the cycle.
    std::vector<double> offsets_ms;
    const double beat_samples = 60.0 * c.rate_hz / 120.0;
    for (const uint32_t frame : rec.pulses) {
        const double in_track =
            static_cast<double>(static_cast<int32_t>(frame - rec.player_first_frame));
        if (in_track < 5 * c.rate_hz || in_track > 15.0 * c.rate_hz) continue;
        const double beat = std::round(in_track / beat_samples) * beat_samples;
        offsets_ms.push_back(1000.0 * (in_track - beat) / c.rate_hz);
    }
    std::sort(offsets_ms.begin(), offsets_ms.end());
    double spread = 0;
    int spacings = 0;
    for (std::size_t i = 0; i + 1 < clocks.size(); ++i) {
        const double d = clocks[i + 1] - clocks[i];
        if (d > 4 * clock_spacing) continue;
        spread += (d - clock_spacing) * (d - clock_spacing);
        ++spacings;
    }
    std::printf(
        "measure: period %d, pulse offset from the beat grid median %.2f ms (%zu pulses), "
        "clock spacing %.2f samples, std dev %.3f samples\n",
        c.period_frames, offsets_ms.empty() ? 0.0 : offsets_ms[offsets_ms.size() / 2],
        offsets_ms.size(), clock_spacing, spacings > 0 ? std::sqrt(spread / spacings) : 0.0);
    RecordProperty("summary", summary_of(rec.err));
    std::printf("%s", rec.err.c_str());
}

INSTANTIATE_TEST_SUITE_P(DummyServer, LiveTracking,
                         ::testing::Values(LiveCase{"Rate44100Period256", 44100, 256},
                                           LiveCase{"Rate48000Period128", 48000, 128}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace pulsor::test
