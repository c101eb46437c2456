// SPDX-License-Identifier: MIT
// Construction seen from the host: the configuration report and the
// block-length warning byte for byte, the limits of the settings, and the
// binding of the tempo-curve buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "case_name.h"
#include "plugins/Pulsor/energy_shadow.h"
#include "support/unit_fixture.h"

namespace {

using pulsor::host::PulsorSettings;
using pulsor::test::record;
using pulsor::test::UnitHost;

// Builds units through a UnitHost and examines what construction alone leaves behind; no audio
// block is run. The tests share one path: fill a PulsorSettings, pass it to host.create with a
// string that receives the console output, stop if no instance comes back, then compare the text
// or the fields of the instance's record. Each test makes its own host, so sound buffers added for
// one case do not reach the next. NaN and infinity serve the tables as inputs that have no integer
// value.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(ConfigurationReport, HundredResonatorsAtDefaultSettingsPrintsTheReportAndNoWarning)
{
    UnitHost host(44100.0, 64);
    std::string console;
    auto instance = host.create(PulsorSettings{}, &console);
    ASSERT_TRUE(instance);
    // The resonator count is printed three times: first as requested, then twice as kept. Here all
    // 100 are kept, and the total is 100 resonators times 3 channels.
    EXPECT_EQ(console,
              "\tNumber of resonators = 100\n"
              "\tNumber of resonators = 100\n"
              "\tMinimum Tempo = 60 BPM\n"
              "\tMaximum Tempo = 240 BPM\n"
              "\tNumber of resonators = 100\n"
              "\tNumber of channels = 3\n"
              "\tTotal resonators = 300\n"
              "\tEchoic memory = 3000 ms\n"
              "\tFFT size = 1024 samples\n"
              "\tFrame rate = 10\n"
              "\n");
}

TEST(ConfigurationReport, ThreeHundredRequestedKeepTwoHundredThirtyOne)
{
    UnitHost host(44100.0, 64);
    PulsorSettings settings;
    settings.resonators = 300.0f;
    std::string console;
    auto instance = host.create(settings, &console);
    ASSERT_TRUE(instance);
    // Of the 300 requested, 69 are dropped, and the total follows the kept count: 231 * 3 = 693,
    // where the request would have given 900.
    EXPECT_EQ(console,
              "\tNumber of resonators = 300\n"
              "\tNumber of resonators = 231\n"
              "\tMinimum Tempo = 60 BPM\n"
              "\tMaximum Tempo = 240 BPM\n"
              "\tNumber of resonators = 231\n"
              "\tNumber of channels = 3\n"
              "\tTotal resonators = 693\n"
              "\tEchoic memory = 3000 ms\n"
              "\tFFT size = 1024 samples\n"
              "\tFrame rate = 10\n"
              "\n");
}

// With a hop of 512 the 100 grid tempi fall on 64 different delays.
const char* const kReport512 =
    "\tNumber of resonators = 100\n"
    "\tNumber of resonators = 64\n"
    "\tMinimum Tempo = 60 BPM\n"
    "\tMaximum Tempo = 240 BPM\n"
    "\tNumber of resonators = 64\n"
    "\tNumber of channels = 3\n"
    "\tTotal resonators = 192\n"
    "\tEchoic memory = 3000 ms\n"
    "\tFFT size = 1024 samples\n"
    "\tFrame rate = 2\n"
    "\n";

// Both hosts get the same settings, so the block length alone decides whether the warning appears.
// The limit is inclusive: 256 prints the bare report, 512 adds the text after it. The inner scopes
// end the first instance and its host before the second pair is built.
TEST(BlockLengthWarning, FollowsTheReportAboveTwoHundredFiftySixSamplesOnly)
{
    PulsorSettings settings;
    settings.hop = 512.0f;
    {
        UnitHost host(44100.0, 512);
        std::string console;
        auto instance = host.create(settings, &console);
        ASSERT_TRUE(instance);
        EXPECT_EQ(console, std::string(kReport512) +
                               "You have chosen a vector size of 512!\n"
                               "I recommend a smaller vector size <= 256 samples\n"
                               "This will increase the CPU load!\n"
                               "You can adjust the vector size in the Trovic menu under:\n"
                               "Options:DSP status...:I/O Vector Size\n"
                               "Please reload the object before using it...\n"
                               "\n");
    }
    {
        UnitHost host(44100.0, 256);
        std::string console;
        auto instance = host.create(settings, &console);
        ASSERT_TRUE(instance);
        EXPECT_EQ(console, kReport512);
    }
}

// Inputs 5 to 9 against what the instance keeps. The requested resonator
// count shows in the first report line; the band count at 44100 Hz equals
// the request.
struct LimitCase {
    const char* name;
    // The inputs are floats, while the integers on the next line are what remains after
    // truncation, exchange of reversed tempi and limiting.
    float min_bpm, max_bpm, resonators, bands, half_life_ms;
    int minTempo, maxTempo, requested_resonators, numBarkBands, halfTime;
};

class SettingLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(SettingLimits, AreAppliedAtConstruction)
{
    const LimitCase& c = GetParam();
    PulsorSettings settings;
    settings.min_bpm = c.min_bpm;
    settings.max_bpm = c.max_bpm;
    settings.resonators = c.resonators;
    settings.bands = c.bands;
    settings.half_life_ms = c.half_life_ms;
    UnitHost host;
    std::string console;
    auto instance = host.create(settings, &console);
    // Must stay fatal: the next line dereferences the instance.
    ASSERT_TRUE(instance);
    const Pulsor* x = record(*instance);
    EXPECT_EQ(x->minTempo, c.minTempo);
    EXPECT_EQ(x->maxTempo, c.maxTempo);
    // Takes the first line with its newline. If the console has no newline, find returns npos,
    // adding 1 wraps it to 0, and the empty string fails the comparison.
    EXPECT_EQ(console.substr(0, console.find('\n') + 1),
              "\tNumber of resonators = " + std::to_string(c.requested_resonators) + "\n");
    EXPECT_EQ(x->numBarkBands, c.numBarkBands);
    EXPECT_EQ(x->halfTime, c.halfTime);
}

// Large inputs do not all end at the upper bounds. A maximum of 500 BPM is cut to 300, but 3e9
// wraps to -1294967296 as a 32-bit integer and is raised to 20. The low 32 bits of 1e10 are
// 1410065408, which would give the upper bounds, so that row rules out a plain wrap. Infinity of
// either sign is likewise expected at the lower bounds.
INSTANTIATE_TEST_SUITE_P(
    Inputs, SettingLimits,
    testing::Values(
        LimitCase{"in_range_values_are_kept", 60, 240, 100, 3, 3000, 60, 240, 100, 3, 3000},
        LimitCase{"fractions_truncate_toward_zero", 60.9f, 240.9f, 100.9f, 3.9f, 3000.9f, 60, 240, 100, 3, 3000},
        LimitCase{"reversed_tempi_are_exchanged", 250, 100, 100, 3, 3000, 100, 250, 100, 3, 3000},
        LimitCase{"tempi_outside_20_to_300_are_limited", 10, 500, 100, 3, 3000, 20, 300, 100, 3, 3000},
        LimitCase{"one_resonator_asks_for_three", 60, 240, 1, 3, 3000, 60, 240, 3, 3, 3000},
        LimitCase{"a_thousand_resonators_ask_for_300", 60, 240, 1000, 3, 3000, 60, 240, 300, 3, 3000},
        LimitCase{"zero_bands_ask_for_one", 60, 240, 100, 0, 3000, 60, 240, 100, 1, 3000},
        LimitCase{"forty_bands_ask_for_25", 60, 240, 100, 40, 3000, 60, 240, 100, 25, 3000},
        LimitCase{"half_life_below_1000_ms_is_raised", 60, 240, 100, 3, 500, 60, 240, 100, 3, 1000},
        LimitCase{"half_life_above_20000_ms_is_cut", 60, 240, 100, 3, 30000, 60, 240, 100, 3, 20000},
        LimitCase{"nan_gives_every_lower_bound", kNaN, kNaN, kNaN, kNaN, kNaN, 20, 20, 3, 1, 1000},
        LimitCase{"infinity_gives_every_lower_bound", kInf, kInf, kInf, kInf, kInf, 20, 20, 3, 1, 1000},
        LimitCase{"minus_infinity_gives_every_lower_bound", -kInf, -kInf, -kInf, -kInf, -kInf, 20, 20, 3, 1,
                  1000},
        LimitCase{"values_from_2_pow_31_wrap_negative", 3e9f, 3e9f, 3e9f, 3e9f, 3e9f, 20, 20, 3, 1, 1000},
        LimitCase{"values_beyond_32_bits_give_lower_bounds", 1e10f, 1e10f, 1e10f, 1e10f, 1e10f, 20, 20, 3, 1,
                  1000}),
    pulsor::test::CaseName());

// Input 13 and the host's buffers against the storage the tempo curve goes
// to. Buffers: 0 has 10 samples, 1 has none, 2 has 3 frames of 2 channels.
struct BindCase {
    const char* name;
    bool with_buffers;
    float bufnum;
    int expected_buffer;  // -1: nothing bound
    // Counts samples over all channels, and is 0 when nothing is bound.
    int expected_size;
};

class TempoCurveBuffer : public testing::TestWithParam<BindCase> {};

TEST_P(TempoCurveBuffer, IsBoundWithItsSize)
{
    const BindCase& c = GetParam();
    UnitHost host;
    if (c.with_buffers) {
        // The order of these calls sets the buffer numbers the table uses, and they come before
        // create because the binding is checked straight after construction.
        host.host().add_sound_buffer(10);
        host.host().add_sound_buffer(0);
        host.host().add_sound_buffer(3, 2);
    }
    PulsorSettings settings;
    settings.bufnum = c.bufnum;
    std::string console;
    auto instance = host.create(settings, &console);
    ASSERT_TRUE(instance);
    const Pulsor* x = record(*instance);
    if (c.expected_buffer < 0) {
        EXPECT_EQ(x->myList, nullptr);
    } else {
        // Compares addresses, so the unit must point at the host's own storage; a copy with equal
        // contents would fail.
        EXPECT_EQ(x->myList, host.host().sound_buffer(static_cast<uint32_t>(c.expected_buffer)).data);
    }
    EXPECT_EQ(x->myListSize, c.expected_size);
}

// Numbers outside 0 to 2 fall back to buffer 0, whose 10 samples cannot be confused with the 6 (3
// frames * 2 channels) of buffer 2. Buffer 1 exists but is empty, so it binds nothing and does not
// fall back. In the last row even number 0 has nothing to select.
INSTANTIATE_TEST_SUITE_P(
    Inputs, TempoCurveBuffer,
    testing::Values(BindCase{"buffer_2_is_bound_with_frames_times_channels", true, 2, 2, 6},
                    BindCase{"buffer_0_is_bound_with_its_size", true, 0, 0, 10},
                    BindCase{"the_buffer_count_selects_buffer_0", true, 3, 0, 10},
                    BindCase{"minus_one_selects_buffer_0", true, -1, 0, 10},
                    BindCase{"nan_selects_buffer_0", true, kNaN, 0, 10},
                    BindCase{"a_buffer_without_storage_binds_nothing", true, 1, -1, 0},
                    BindCase{"a_host_without_buffers_binds_nothing", false, 0, -1, 0}),
    pulsor::test::CaseName());

TEST(Construction, InstallsTheBlockFunctionAndStartValues)
{
    UnitHost host;
    std::string console;
    auto instance = host.create(PulsorSettings{}, &console);
    ASSERT_TRUE(instance);
    const Pulsor* x = record(*instance);
    EXPECT_EQ(x->mCalcFunc, reinterpret_cast<UnitCalcFunc>(&Pulsor_next));
    EXPECT_EQ(x->BufWritePos, 0);
    EXPECT_EQ(x->makebeat, 0);
    EXPECT_EQ(x->frameCpt, 0);
    EXPECT_EQ(x->thresh, 1.0);
    // The comparison is exact: 0.8 has to be held as a double, since the nearest float differs
    // from it.
    EXPECT_EQ(x->phaselock, 0.8);
    EXPECT_EQ(x->tempolock, 1.0);
    // The tempo range starts out spanning the whole bank, from the first resonator to the last one
    // kept, so its upper end depends on numReson and not on the requested count.
    EXPECT_EQ(x->tempoInd1, 0);
    EXPECT_EQ(x->tempoInd2, x->numReson - 1);
    EXPECT_EQ(x->absTempoIndex, 0);
    EXPECT_EQ(x->x_Fs, 44100.0f);
    EXPECT_EQ(x->x_window, 4);
    // Covers the bands the record really has; entries past numBarkBands are not read.
    for (int band = 0; band < x->numBarkBands; band++) {
        EXPECT_EQ(x->curInput[band], 0.0);
        EXPECT_EQ(x->oldInput[band], 0.0);
        EXPECT_EQ(x->curRecti[band], 0.0);
    }
}

// The interleaved copy of the delay lines is an optional speed-up: a bank
// too large for it (here about 2e7 doubles, 25 bands of slow tempi at a
// 16-sample hop) builds without it and runs the full block function, while
// an ordinary bank has it.
TEST(Construction, BuildsTheEnergyCopyOnlyForBanksWithinItsBound)
{
    struct Case {
        const char* name;
        float bands, resonators, min_bpm, hop;
        bool copy;
    };
    // The second row raises the number of delay lines through bands and resonators, and their
    // length through the slow minimum tempo and the short hop.
    for (const Case& c : {Case{"ordinary_bank", 3.0f, 100.0f, 60.0f, 128.0f, true},
                          Case{"bank_beyond_the_bound", 25.0f, 300.0f, 20.0f, 16.0f, false}}) {
        SCOPED_TRACE(c.name);
        UnitHost host(48000.0, 16);
        PulsorSettings settings;
        settings.bands = c.bands;
        settings.resonators = c.resonators;
        settings.min_bpm = c.min_bpm;
        settings.hop = c.hop;
        std::string console;
        auto instance = host.create(settings, &console);
        ASSERT_TRUE(instance);
        const Pulsor* x = record(*instance);
        // Checked for both rows, because going without the copy must not change which block
        // function is installed.
        EXPECT_EQ(x->mCalcFunc, reinterpret_cast<UnitCalcFunc>(&Pulsor_next));
        // Adds up the delays of the bank as built, one double per frame of delay, so resonators
        // dropped during construction do not count.
        double doubles = 0.0;
        for (int band = 0; band < x->numBarkBands; band++) {
            for (int r = 0; r < x->numReson; r++) doubles += x->comb[band][r].delay;
        }
        // Confirms that the row lies on the intended side of the bound. If the bound or the bank's
        // size changes, this fails and shows that the row no longer tests its case.
        EXPECT_EQ(doubles <= static_cast<double>(kMaxEnergyShadowDoubles), c.copy) << doubles << " doubles";
        // The two pointers must agree: both set within the bound, both null beyond it.
        EXPECT_EQ(x->energyShadow != nullptr, c.copy);
        EXPECT_EQ(x->energyLanes != nullptr, c.copy);
    }
}

}  // namespace
