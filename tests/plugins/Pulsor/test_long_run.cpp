// SPDX-License-Identifier: MIT
// Long runs, compressed. Once a long silence has decayed every delay line to
// 0, the phase search finds nothing to lock to, and the countdown falls by
// one per frame for as long as the silence lasts: at a hop of 64 samples and
// 44100 Hz it would reach the bottom of the int range after 36 days. Instead
// of waiting, each case warms an instance up on music, goes quiet, puts the
// record into the state weeks of silence would leave (delay lines at 0, the
// countdown a few frames above the bottom of its range), runs on through the
// limit and then plays a click track again. After every block each counter
// and position must lie in its range, and once the music is back the beats
// must come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "case_name.h"
#include "plugins/Pulsor/energy_shadow.h"
#include "support/signals.h"
#include "support/stdout_capture.h"
#include "support/unit_fixture.h"

namespace pulsor::test {
namespace {

// Every integer the unit carries from block to block, against its range.
// Returns the first one out of range, or "".
std::string counter_out_of_range(const Pulsor& x)
{
    if (x.frameCpt < 0 || x.frameCpt > x.frameRate) return "frameCpt " + std::to_string(x.frameCpt);
    if (x.BufWritePos < 0 || x.BufWritePos >= x.BufSize) {
        return "BufWritePos " + std::to_string(x.BufWritePos);
    }
    if (x.makebeat != 0) return "makebeat left set";
    if (x.tempoInd1 < 0 || x.tempoInd1 > x.absTempoIndex || x.absTempoIndex > x.tempoInd2 ||
        x.tempoInd2 > x.numReson - 1) {
        return "tempo window " + std::to_string(x.tempoInd1) + " <= " +
               std::to_string(x.absTempoIndex) + " <= " + std::to_string(x.tempoInd2);
    }
    int longest = 0;
    for (int r = 0; r < x.numReson; ++r) {
        const int ring = x.comb[0][r].curInd;
        longest = std::max(longest, x.comb[0][r].delay);
        for (int b = 0; b < x.numBarkBands; ++b) {
            const CombFilter& c = x.comb[b][r];
            if (c.curInd < 0 || c.curInd >= c.delay || c.curInd != ring) {
                return "ring position of band " + std::to_string(b) + ", resonator " +
                       std::to_string(r);
            }
        }
    }
    // The countdown is set from a scan position or a delay, and otherwise
    // only falls; it stops at INT_MIN rather than wrapping to the top.
    if (x.indexPhase > longest) return "indexPhase " + std::to_string(x.indexPhase);
    return "";
}

struct LongRunCase {
    const char* name;
    double sample_rate_hz;
    int block_length;
    float frame;
    float hop;
    float bands;
};

const LongRunCase kCases[] = {
    {"defaults", 44100.0, 64, 1024, 128, 3},
    {"shortest_hop", 44100.0, 64, 128, 64, 3},
    {"largest_frame_and_bands", 48000.0, 256, 8192, 256, 25},
    {"hop_beyond_the_decision_period", 96000.0, 512, 4096, 2048, 5},
};

class LongRun : public ::testing::TestWithParam<LongRunCase> {};

TEST_P(LongRun, CountersStayInRangeAcrossTheLimitAndBeatsResume)
{
    const LongRunCase& c = GetParam();
    const uint32_t seed = test_seed();
    SCOPED_TRACE("seed=" + std::to_string(seed));
    UnitHost unit_host(c.sample_rate_hz, c.block_length);
    host::PulsorSettings settings;
    settings.threshold = 0.0f;
    settings.frame = c.frame;
    settings.hop = c.hop;
    settings.bands = c.bands;
    std::string report;
    auto instance = unit_host.create(settings, &report);
    ASSERT_NE(instance, nullptr);
    Pulsor& x = *record(*instance);

    const int n = c.block_length;
    const std::vector<float> warm = music_like(c.sample_rate_hz, 120.0, 4.0, seed);
    const std::vector<float> quiet = silence(static_cast<long>(2.0 * c.sample_rate_hz));
    const std::vector<float> clicks = click_track(c.sample_rate_hz, 120.0, 12.0, seed);

    // Runs a signal block by block; returns the pulses and stops at the
    // first counter out of range.
    std::string problem;
    auto play = [&](const std::vector<float>& signal) {
        long pulses = 0;
        for (size_t at = 0; at + n <= signal.size() && problem.empty(); at += n) {
            pulses += instance->run_block(signal.data() + at)[n - 1] == 1.0f;
            problem = counter_out_of_range(x);
        }
        return pulses;
    };

    StdoutCapture console;
    play(warm);
    play(quiet);
    // A large bank's rings take the frames it keeps only when next measured:
    // they take them now, so that none lands on the cleared rings.
    if (x.energyLag != nullptr) pulsor_refresh_energy_shadow(&x);
    for (int b = 0; b < x.numBarkBands; ++b) {
        for (int r = 0; r < x.numReson; ++r) {
            std::fill(x.comb[b][r].output, x.comb[b][r].output + x.comb[b][r].delay, 0.0);
        }
    }
    x.indexPhase = INT_MIN + 3;
    const long pulses_in_silence = play(quiet);
    const int countdown_after_silence = x.indexPhase;
    const long pulses_after = play(clicks);
    console.text();

    ASSERT_EQ(problem, "");
    EXPECT_EQ(pulses_in_silence, 0);
    EXPECT_EQ(countdown_after_silence, INT_MIN);
    // Two beats a second for twelve seconds; the tracker may settle on half
    // or double the tempo, and needs a few seconds to lock.
    EXPECT_GE(pulses_after, 8);
}

INSTANTIATE_TEST_SUITE_P(Configurations, LongRun, ::testing::ValuesIn(kCases), CaseName());

}  // namespace
}  // namespace pulsor::test
