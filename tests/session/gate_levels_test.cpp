// SPDX-License-Identifier: MIT
// The activity gate on band levels written straight into the unit's record,
// frame by frame, against a plain model of its rule (each band's lowest
// level over the frames taken with std::min in frame order, the history
// holding the levels as they came): the same open and shut frames on music-
// like level sequences and on sequences full of values that are not
// numbers, signed zeros and infinities.
#include "session/activity_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pulsor_settings.h"
#include "plugins/Pulsor/Pulsor.h"

namespace pulsor::test {
namespace {

constexpr double kRate = 44100;

class ModelGate {
public:
    ModelGate(int bands, int rise_frames, int64_t refractory, int64_t hold)
        : bands_(bands), rows_(rise_frames), refractory_(refractory), hold_(hold),
          history_(static_cast<std::size_t>(bands * rise_frames)) {}
    bool step(const std::vector<double>& levels) {
        if (frames_ == 0)
            for (int r = 0; r < rows_; ++r) std::copy(levels.begin(), levels.end(), history_.begin() + r * bands_);
        double loudest = -HUGE_VAL;
        for (double l : levels) loudest = std::max(loudest, l);
        double rise = 0.0;
        for (int b = 0; b < bands_; ++b) {
            double lowest = levels[static_cast<std::size_t>(b)];
            for (int r = 0; r < rows_; ++r) lowest = std::min(lowest, history_[static_cast<std::size_t>(r * bands_ + b)]);
            const double level = levels[static_cast<std::size_t>(b)];
            if (level >= loudest - 45.0) rise = std::max(rise, level - lowest);
        }
        std::copy(levels.begin(), levels.end(), history_.begin() + (frames_ % rows_) * bands_);
        if (rise >= 6.0 && (last_ < 0 || frames_ - last_ >= refractory_)) previous_ = last_, last_ = frames_;
        const bool open = previous_ >= 0 && frames_ - previous_ <= hold_;
        ++frames_;
        return open;
    }

private:
    int bands_, rows_;
    int64_t refractory_, hold_;
    std::vector<double> history_;
    int64_t frames_ = 0, last_ = -1, previous_ = -1;
};

struct LevelCase {
    const char* name;
    double special_share;  // share of levels replaced by a special value
    int first_special;     // the specials used: kSpecials[first_special .. last_special]
    int last_special;
};

const double kSpecials[] = {std::numeric_limits<double>::quiet_NaN(), -0.0, 0.0,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};

const LevelCase kCases[] = {
    {"music_like", 0.0, 0, 0},
    {"not_numbers", 0.05, 0, 0},
    {"many_not_numbers", 0.4, 0, 0},
    {"zeros", 0.02, 1, 2},
    {"infinities", 0.02, 3, 4},
    {"everything", 0.05, 0, 4},
};

class GateLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(GateLevels, SameAsThePlainRuleFrameByFrame) {
    host::Host host(host::WorldConfig{kRate, 64});
    std::string error;
    ASSERT_TRUE(host.load_bundle(PULSOR_BUILD_BUNDLE_PATH, error)) << error;
    auto instance = host.create("Pulsor", host::PulsorSettings::recommended().to_inputs(), error);
    ASSERT_NE(instance, nullptr) << error;
    Pulsor& record = *static_cast<Pulsor*>(instance->unit());
    session::ActivityGate gate(*instance, kRate);
    const int bands = record.numBarkBands;
    const int hop = record.x_hop;
    const int rise_frames = std::clamp(record.BufSize / hop + 1, 2, session::ActivityGate::kMaxRiseFrames);
    const double frames_per_s = kRate / hop;
    ModelGate model(bands, rise_frames, std::max<int64_t>(1, std::llround(0.1 * frames_per_s)),
                    std::max<int64_t>(1, std::llround(3.0 * frames_per_s)));

    const LevelCase& c = GetParam();
    std::uniform_int_distribution<int> special(c.first_special, c.last_special);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> levels(static_cast<std::size_t>(bands));
    int opened = 0, shut = 0;
    for (int f = 0; f < 20000; ++f) {
        // Bursts of onsets a beat apart, some near the rise that counts and
        // in one band only, then long stretches of a steady level.
        const bool onset = (f / 3000) % 2 == 0 && f % 150 == 0;
        const int onset_band = f % bands;
        for (int b = 0; b < bands; ++b) {
            double level = -40.0 - 3.0 * b + u(rng);
            if (onset && b == onset_band) level += 4.0 + 6.0 * u(rng);
            if (u(rng) < c.special_share) level = kSpecials[special(rng)];
            levels[static_cast<std::size_t>(b)] = level;
        }
        std::copy(levels.begin(), levels.end(), record.curInput);
        gate.after_block(record.BufSize + static_cast<int64_t>(f) * hop);
        const bool want = model.step(levels);
        ASSERT_EQ(want, gate.open()) << "frame " << f;
        (want ? opened : shut) += 1;
    }
    if (GetParam().special_share == 0.0) {
        EXPECT_GT(opened, 1000);
        EXPECT_GT(shut, 1000);
    }
}

std::string case_name(const ::testing::TestParamInfo<LevelCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Levels, GateLevels, ::testing::ValuesIn(kCases), case_name);

}  // namespace
}  // namespace pulsor::test
