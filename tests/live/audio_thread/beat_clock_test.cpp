// SPDX-License-Identifier: MIT
// The MIDI beat clock on made-up beats: 24 evenly spaced clocks per beat,
// Start and Stop, and the lead before predicted beats.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "live/beat_clock.h"

namespace pulsor::live {
namespace {

struct Sent {
    ClockEventKind kind;
    int64_t sample;
};

struct ClockCase {
    const char* name;
    double lead_samples;
    int64_t cycle;
};

class BeatClockRun : public ::testing::TestWithParam<ClockCase> {};

// Beats every `period` samples from `first` for `beats` beats, fed to the
// clock cycle by cycle as the unit would report them.
std::vector<Sent> run_clock(const ClockCase& c, int64_t first, int64_t period, int beats, int64_t end) {
    BeatClock clock(c.lead_samples);
    std::vector<Sent> sent;
    const int64_t last_beat = first + period * (beats - 1);
    for (int64_t at = 0; at < end; at += c.cycle) {
        ClockCycle cycle;
        cycle.first_sample = at;
        cycle.last_sample = at + c.cycle - 1;
        int64_t pulses[4];
        for (int64_t b = first; b <= std::min(last_beat, cycle.last_sample); b += period)
            if (b >= at) pulses[cycle.num_pulses++] = b;
        cycle.pulses = pulses;
        // The next beat after a sample, while beats continue.
        const auto next_after = [&](int64_t sample) -> int64_t {
            const int64_t next = sample < first ? first : first + ((sample - first) / period + 1) * period;
            return next <= last_beat ? next : -1;
        };
        cycle.predicted_before = next_after(at - 1);
        cycle.predicted_beat = next_after(cycle.last_sample);
        cycle.period_samples = static_cast<double>(period);
        clock.run(cycle, [&](ClockEventKind kind, int64_t sample) { sent.push_back({kind, sample}); });
    }
    return sent;
}

TEST_P(BeatClockRun, SendsTwentyFourEvenClocksPerBeatBetweenStartAndStop) {
    const ClockCase c = GetParam();
    const int64_t period = 22050, first = 10000;
    const int beats = 12;
    const std::vector<Sent> sent = run_clock(c, first, period, beats, first + period * (beats + 4));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(ClockEventKind::kStart, sent.front().kind);
    EXPECT_EQ(ClockEventKind::kStop, sent.back().kind);
    std::vector<int64_t> beat_samples, clocks;
    int starts = 0;
    for (const Sent& s : sent) {
        if (s.kind == ClockEventKind::kBeat) beat_samples.push_back(s.sample);
        if (s.kind == ClockEventKind::kClock) clocks.push_back(s.sample);
        if (s.kind == ClockEventKind::kStart) ++starts;
    }
    EXPECT_EQ(1, starts);
    // With a lead the beats come that much before the pulses, except the
    // first, which is predicted only once the clock has a tempo... here the
    // prediction exists from the start, so every beat is early by the lead.
    ASSERT_EQ(static_cast<std::size_t>(beats), beat_samples.size());
    for (int i = 0; i < beats; ++i)
        EXPECT_EQ(first + i * period - static_cast<int64_t>(c.lead_samples), beat_samples[static_cast<std::size_t>(i)]);
    // 24 clocks from each beat to the next, each a 24th of the period apart
    // (to the rounding of a sample).
    for (int i = 0; i + 1 < beats; ++i) {
        const int64_t from = beat_samples[static_cast<std::size_t>(i)], to = beat_samples[static_cast<std::size_t>(i) + 1];
        std::vector<int64_t> within;
        for (const int64_t t : clocks)
            if (t >= from && t < to) within.push_back(t);
        ASSERT_EQ(24u, within.size()) << "beat " << i;
        for (std::size_t k = 0; k < within.size(); ++k)
            EXPECT_NEAR(static_cast<double>(from) + static_cast<double>(k) * period / 24.0,
                        static_cast<double>(within[k]), 1.0);
    }
    // Stop comes once the beat has been missing for two periods.
    const int64_t last_beat = beat_samples.back();
    EXPECT_GT(sent.back().sample, last_beat + 2 * period - c.cycle);
    EXPECT_LE(sent.back().sample, last_beat + 2 * period + 2 * c.cycle);
}

INSTANTIATE_TEST_SUITE_P(Cases, BeatClockRun,
                         ::testing::Values(ClockCase{"OnThePulseCycle256", 0.0, 256},
                                           ClockCase{"OnThePulseCycle1024", 0.0, 1024},
                                           ClockCase{"Ahead100msCycle256", 4410.0, 256},
                                           ClockCase{"Ahead10msCycle64", 441.0, 64}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(BeatClock, AnEarlyBeatSendsTheMissingClocksBeforeItSoEveryBeatHasTwentyFour) {
    BeatClock clock(0.0);
    std::vector<Sent> sent;
    const auto emit = [&](ClockEventKind kind, int64_t sample) { sent.push_back({kind, sample}); };
    const auto cycle_at = [](int64_t at, const int64_t* pulses, int num, int64_t predicted) {
        ClockCycle c;
        c.first_sample = at;
        c.last_sample = at + 255;
        c.pulses = pulses;
        c.num_pulses = num;
        c.predicted_beat = predicted;
        c.period_samples = 24000;
        return c;
    };
    // A beat at 0 predicting the next at 24000; the next comes at 12000.
    const int64_t first[] = {0}, early[] = {12000};
    clock.run(cycle_at(0, first, 1, 24000), emit);
    for (int64_t at = 256; at < 11776; at += 256) clock.run(cycle_at(at, nullptr, 0, 24000), emit);
    clock.run(cycle_at(11776, early, 1, 36000), emit);
    int clocks_before_second = 0;
    for (const Sent& s : sent)
        if (s.kind == ClockEventKind::kClock && s.sample < 12000) ++clocks_before_second;
    EXPECT_EQ(24, clocks_before_second);
    EXPECT_EQ(ClockEventKind::kBeat, sent.back().kind);
    EXPECT_EQ(12000, sent.back().sample);
}

}  // namespace
}  // namespace pulsor::live
