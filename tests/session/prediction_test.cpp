// SPDX-License-Identifier: MIT
// The session's reading of the unit's countdown: the predicted pulse sample
// must be where the pulse comes, unless a tempo decision moves it first.
#include <gtest/gtest.h>

#include <vector>

#include "session/rate_settings.h"
#include "session/tracker_session.h"
#include "support/signals.h"

namespace pulsor::test {
namespace {

// Plays a 12-second drum track through a tracker session in buffers of the case's size and stores,
// for each block reported to the callback, its last sample, its two flags and the prediction held
// at that moment. A second pass over the stored blocks looks ahead from each prediction to the
// first later pulse or decision, and compares sample positions when a pulse came alone. The cases
// vary the rate and the buffer size, down to one sample per call.
struct PredictionCase {
    const char* name;
    double rate_hz;
    uint32_t host_buffer;
};

class Prediction : public ::testing::TestWithParam<PredictionCase> {};

TEST_P(Prediction, NextBeatSampleIsTheNextPulseWhenNoDecisionComesBetween) {
    const PredictionCase c = GetParam();
    std::string error;
    const host::PulsorSettings settings = session::rate_following_defaults();
    auto session = session::TrackerSession::create(PULSOR_BUILD_BUNDLE_PATH, c.rate_hz, settings, error);
    ASSERT_TRUE(session) << error;
    session->set_controls(settings.threshold, settings.phase_lock, settings.tempo_lock, settings.tempo_window);
    const std::vector<float> track = drum_track(c.rate_hz, 120.0, 12.0, kDefaultSeed);

    struct Block {
        int64_t last_sample;
        bool pulse;
        bool decision;
        int64_t predicted;  // after the block
    };
    std::vector<Block> blocks;
    for (std::size_t at = 0; at < track.size(); at += c.host_buffer) {
        // The last buffer may be short: at 44100 Hz the track has 529200 samples, so 48 remain
        // after 2067 buffers of 256.
        const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(c.host_buffer, track.size() - at));
        session->process(track.data() + at, nullptr, n, [&](const session::BlockResult& r) {
            // The prediction is read inside the callback because one buffer can complete several
            // blocks, and after process() only the latest value would be left.
            blocks.push_back({r.last_sample, r.pulse, r.decision, session->next_beat_sample()});
        });
    }
    int checked = 0;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const int64_t predicted = blocks[k].predicted;
        // A negative value means that there is no prediction yet.
        if (predicted < 0) continue;
        ASSERT_GT(predicted, blocks[k].last_sample);
        // The first later block with a pulse or a decision.
        std::size_t j = k + 1;
        while (j < blocks.size() && !blocks[j].pulse && !blocks[j].decision) ++j;
        // Predictions with no event before the track ends are skipped, as are those whose next
        // event is a decision, even if that block also pulses.
        if (j == blocks.size() || blocks[j].decision) continue;
        EXPECT_EQ(predicted, blocks[j].last_sample) << "prediction after the block ending at " << blocks[k].last_sample;
        ++checked;
    }
    // Guards against a run that passes because every prediction was skipped.
    EXPECT_GT(checked, 50) << "too few predictions were followed by their pulse";
}

INSTANTIATE_TEST_SUITE_P(Rates, Prediction,
                         ::testing::Values(PredictionCase{"Rate44100Buffer256", 44100.0, 256},
                                           PredictionCase{"Rate48000Buffer100", 48000.0, 100},
                                           PredictionCase{"Rate22050Buffer1", 22050.0, 1}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace pulsor::test
