// SPDX-License-Identifier: MIT
// The curve watch against the unit itself: over music, every block after
// which the unit's published tempo curve differs was announced by
// may_publish(), at hops that are the block, twice it or not a multiple of
// it; and the watch announces only one frame's blocks in each decision
// interval, so that it spares the comparison.
#include "session/curve_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pulsor_settings.h"
#include "support/signals.h"

namespace pulsor::test {
namespace {

struct WatchCase {
    const char* name;
    double rate_hz;
    int block;
    int hop;
};

const WatchCase kCases[] = {
    {"block_64_hop_128", 44100, 64, 128},
    {"block_64_hop_64", 44100, 64, 64},
    {"block_64_hop_100", 44100, 64, 100},
    {"block_32_hop_256", 48000, 32, 256},
    {"block_64_hop_441", 44100, 64, 441},
};

class CurveWatchTest : public ::testing::TestWithParam<WatchCase> {};

TEST_P(CurveWatchTest, AnnouncesEveryBlockThatChangesTheCurve) {
    const WatchCase& c = GetParam();
    host::Host host(host::WorldConfig{c.rate_hz, c.block});
    std::string error;
    ASSERT_TRUE(host.load_bundle(PULSOR_BUILD_BUNDLE_PATH, error)) << error;
    const uint32_t buffer = host.add_sound_buffer(300, 1);
    host::PulsorSettings settings = host::PulsorSettings::recommended();
    settings.resonators = 60;
    settings.frame = 1024;
    settings.hop = static_cast<float>(c.hop);
    settings.bufnum = static_cast<float>(buffer);
    auto instance = host.create("Pulsor", settings.to_inputs(), error);
    ASSERT_NE(instance, nullptr) << error;
    const session::CurveWatch watch(*instance, c.block);

    const std::vector<float> audio = music_like(c.rate_hz, 128, 12, 7);
    const float* curve = host.sound_buffer(buffer).data;
    std::vector<float> before(300);
    int changed = 0, announced = 0, blocks = 0;
    for (std::size_t at = 0; at + static_cast<std::size_t>(c.block) <= audio.size(); at += static_cast<std::size_t>(c.block)) {
        std::copy_n(curve, before.size(), before.begin());
        const bool may = watch.may_publish();
        instance->run_block(audio.data() + at);
        const bool differs = std::memcmp(curve, before.data(), before.size() * sizeof(float)) != 0;
        ASSERT_TRUE(may || !differs) << "block " << blocks << " changed the curve unannounced";
        changed += differs ? 1 : 0;
        announced += may ? 1 : 0;
        ++blocks;
    }
    // The curve moves many times in 12 s.
    EXPECT_GT(changed, 20);
    // A decision every 1280 / hop frames; the count sits at that interval
    // from the tick before a decision to the decision itself, one frame's
    // blocks in every interval.
    const int interval = std::max(1, 1280 / c.hop);
    EXPECT_LT(announced, 2 * blocks / interval + 2);
}

std::string case_name(const ::testing::TestParamInfo<WatchCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Hops, CurveWatchTest, ::testing::ValuesIn(kCases), case_name);

}  // namespace
}  // namespace pulsor::test
