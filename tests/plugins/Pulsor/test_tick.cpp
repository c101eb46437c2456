// SPDX-License-Identifier: MIT
// The whole tick on a record built by the real constructor: which frames are
// decision frames, that energies are measured after the frame's update, and
// that bad samples and endless runs leave every field in range.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/pulsor_settings.h"
#include "plugins/Pulsor/Pulsor.h"
#include "support/signals.h"
#include "support/stdout_capture.h"
#include "support/unit_fixture.h"

namespace pulsor::test {
namespace {

// Puts `count` samples of white noise (the next ones of `noise`) into the
// frame buffer, as the block path does before it calls the tick.
void load_frame(Pulsor* x, Noise& noise, float amplitude)
{
    for (int i = 0; i < x->BufSize; ++i) {
        x->BufFFT[i] = amplitude * noise.next_uniform();
    }
}

// Energy of a line as sqrt(sum of squares) - mean, in long double: an
// independent evaluation to compare the measured energies with.
double line_energy(const double* line, int n)
{
    long double squares = 0.0L;
    long double sum = 0.0L;
    for (int k = 0; k < n; ++k) {
        squares += static_cast<long double>(line[k]) * line[k];
        sum += line[k];
    }
    return static_cast<double>(std::sqrt(squares) - sum / n);
}

TEST(Tick, DecidesOnFrameRatePlusOneAndEveryFrameRateFramesAfter)
{
    UnitHost host;
    auto instance = host.create(host::PulsorSettings{});
    ASSERT_NE(instance, nullptr);
    Pulsor* x = record(*instance);
    ASSERT_EQ(x->frameRate, 10);
    Noise noise(kDefaultSeed);
    StdoutCapture quiet;
    for (int frame = 1; frame <= 75; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        // Noise with a level that changes every frame keeps onsets coming.
        load_frame(x, noise, frame % 3 == 0 ? 0.5f : 0.05f);
        const double before = x->comb[1][7].energy;
        pulsor_tick(x);
        const bool decision = frame > 10 && (frame - 1) % 10 == 0;
        if (decision) {
            const CombFilter& c = x->comb[1][7];
            // Measured after this frame's update: the ring as it is now.
            EXPECT_NEAR(c.energy, line_energy(c.output, c.delay) / c.norm, 1e-12 * (1.0 + std::fabs(c.energy)));
            EXPECT_EQ(x->frameCpt, 1);
        } else {
            EXPECT_EQ(x->comb[1][7].energy, before);
            EXPECT_EQ(x->frameCpt, frame <= 10 ? frame : (frame - 1) % 10 + 1);
        }
    }
}

// A NaN, an infinity or an overflowing value in every sample of several
// frames: every delay line, energy and curve value stays finite.
TEST(Tick, BadFramesLeaveTheWholeStateFinite)
{
    const float kBad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max()};
    for (float bad : kBad) {
        SCOPED_TRACE("bad sample " + std::to_string(bad));
        UnitHost host;
        host.host().add_sound_buffer(300);
        auto instance = host.create(host::PulsorSettings{});
        ASSERT_NE(instance, nullptr);
        Pulsor* x = record(*instance);
        Noise noise(kDefaultSeed);
        StdoutCapture quiet;
        for (int frame = 1; frame <= 60; ++frame) {
            load_frame(x, noise, 0.3f);
            if (frame >= 15 && frame < 25) {
                for (int i = 0; i < x->BufSize; i += 3) {
                    x->BufFFT[i] = bad;
                }
            }
            pulsor_tick(x);
            if (frame == 24) {
                for (int b = 0; b < x->numBarkBands; ++b) {
                    EXPECT_TRUE(std::isfinite(x->oldInput[b])) << "inside the burst, band " << b;
                }
            }
        }
        for (int b = 0; b < x->numBarkBands; ++b) {
            ASSERT_TRUE(std::isfinite(x->curRecti[b]));
            ASSERT_TRUE(std::isfinite(x->curInput[b]));
            ASSERT_TRUE(std::isfinite(x->oldInput[b]));
            for (int r = 0; r < x->numReson; ++r) {
                const CombFilter& c = x->comb[b][r];
                ASSERT_TRUE(std::isfinite(c.energy)) << "band " << b << " resonator " << r;
                for (int k = 0; k < c.delay; ++k) {
                    ASSERT_TRUE(std::isfinite(c.output[k])) << "band " << b << " resonator " << r;
                }
            }
        }
        for (int r = 0; r < x->numReson; ++r) {
            ASSERT_TRUE(std::isfinite(x->filtEstim[r])) << "at " << r;
            ASSERT_TRUE(std::isfinite(x->myList[r])) << "at " << r;
        }
        EXPECT_TRUE(std::isfinite(x->strength));
    }
}

// With phaselock 0 nothing ever sets the countdown, so it falls by one per
// frame. Near the bottom of the int range it stops there instead of
// overflowing, and no beat event is reported on the way.
TEST(Tick, AnEndlessCountdownStopsAtTheBottomOfTheIntRange)
{
    UnitHost host;
    host::PulsorSettings settings;
    settings.phase_lock = 0.0f;
    auto instance = host.create(settings);
    ASSERT_NE(instance, nullptr);
    Pulsor* x = record(*instance);
    // The tick is driven directly here, so the control is set as the block
    // function would store it from input 2.
    x->phaselock = 0.0;
    Noise noise(kDefaultSeed);
    StdoutCapture capture;
    for (int frame = 1; frame <= 25; ++frame) {
        load_frame(x, noise, 0.2f);
        pulsor_tick(x);
    }
    EXPECT_EQ(x->indexPhase, -25);  // two decisions passed without a search
    x->indexPhase = INT_MIN + 5;
    for (int frame = 26; frame <= 35; ++frame) {
        load_frame(x, noise, 0.2f);
        pulsor_tick(x);
    }
    EXPECT_EQ(x->indexPhase, INT_MIN);
    EXPECT_EQ(capture.text(), "");
}

// A bank of one resonator (minimum tempo equal to maximum): the published
// value is finite and the strength so low that no threshold lets it pulse.
TEST(Tick, OneResonatorPublishesAFiniteValueWithAHugeNegativeStrength)
{
    UnitHost host;
    host.host().add_sound_buffer(8);
    host::PulsorSettings settings;
    settings.min_bpm = 100.0f;
    settings.max_bpm = 100.0f;
    auto instance = host.create(settings);
    ASSERT_NE(instance, nullptr);
    Pulsor* x = record(*instance);
    ASSERT_EQ(x->numReson, 1);
    Noise noise(kDefaultSeed);
    StdoutCapture quiet;
    for (int frame = 1; frame <= 31; ++frame) {
        load_frame(x, noise, frame % 4 == 0 ? 0.5f : 0.01f);
        pulsor_tick(x);
    }
    EXPECT_EQ(x->absTempoIndex, 0);
    EXPECT_EQ(x->filtEstim[0], 0.0);
    EXPECT_EQ(x->myList[0], 0.0f);
    EXPECT_EQ(x->strength, 5.0 * (-999999995904.0 - 999999995904.0));
}

}  // namespace
}  // namespace pulsor::test
