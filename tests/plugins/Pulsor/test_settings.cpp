// SPDX-License-Identifier: MIT
// From input values to settings: the float-to-int conversion for every
// float, the frame-size rule (with the unit's safe rounding where the plain
// rule would leave a frame that cannot be analysed), hop, decision period,
// tempo window and window type.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>

#include "case_name.h"
#include "plugins/Pulsor/settings.h"
#include "support/unit_fixture.h"

namespace {

using pulsor::host::PulsorSettings;
using pulsor::test::record;
using pulsor::test::UnitHost;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// `setting` is the exact int expected, including for inputs that no int can hold.
struct ConversionCase {
    const char* name;
    float input;
    int setting;
};

class SettingConversion : public testing::TestWithParam<ConversionCase> {};

// There are three ranges. Values that fit an int are truncated toward zero. Values from 2^31 up to
// but not including 2^32 keep their 32-bit pattern and turn negative: 3e9 - 4294967296 =
// -1294967296. Everything else, NaN and the infinities included, gives INT_MIN, so later range
// rules see a negative number and not an arbitrary one.
TEST_P(SettingConversion, IsDefinedForEveryFloat)
{
    EXPECT_EQ(settingToInt(GetParam().input), GetParam().setting);
}

INSTANTIATE_TEST_SUITE_P(
    Floats, SettingConversion,
    testing::Values(ConversionCase{"positive_fraction_truncates", 7.9f, 7},
                    ConversionCase{"negative_fraction_truncates_toward_zero", -7.9f, -7},
                    ConversionCase{"minus_half_gives_zero", -0.5f, 0},
                    ConversionCase{"largest_float_below_2_pow_31_is_kept", 2147483520.0f, 2147483520},
                    ConversionCase{"2_pow_31_wraps_to_int_min", 2147483648.0f, INT_MIN},
                    ConversionCase{"3e9_keeps_its_unsigned_bit_pattern", 3e9f, -1294967296},
                    ConversionCase{"largest_float_below_2_pow_32_gives_minus_256", 4294967040.0f, -256},
                    ConversionCase{"2_pow_32_is_out_of_range", 4294967296.0f, INT_MIN},
                    ConversionCase{"minus_2_pow_31_is_int_min", -2147483648.0f, INT_MIN},
                    ConversionCase{"below_minus_2_pow_31_is_out_of_range", -3e9f, INT_MIN},
                    ConversionCase{"nan_is_out_of_range", kNaN, INT_MIN},
                    ConversionCase{"infinity_is_out_of_range", kInf, INT_MIN},
                    ConversionCase{"minus_infinity_is_out_of_range", -kInf, INT_MIN}),
    pulsor::test::CaseName());

// Frame-size requests at a block length, through construction. Rows up to
// "above_8192" are the plain rounding rule; the rest are requests it would
// leave below 64, below the block length or not a power of two.
struct FrameCase {
    // `vs` is the host's block length and `request` the raw float input. `BufSize` is the frame
    // size expected once the request has been converted, limited and rounded.
    const char* name;
    int vs;
    float request;
    int BufSize;
    bool too_big_message;
};

class FrameSizeRequest : public testing::TestWithParam<FrameCase> {};

// The request goes through the whole construction, so the float conversion, the rounding and the
// console message are checked together. The analysis size has to equal the frame size in every
// row.
TEST_P(FrameSizeRequest, IsAPowerOfTwoThatHoldsABlock)
{
    const FrameCase& c = GetParam();
    UnitHost host(44100.0, c.vs);
    PulsorSettings settings;
    settings.frame = c.request;
    settings.hop = 1.0f;  // raised to the block length
    std::string console;
    auto instance = host.create(settings, &console);
    ASSERT_TRUE(instance);
    const Pulsor* x = record(*instance);
    EXPECT_EQ(x->BufSize, c.BufSize);
    EXPECT_EQ(x->FFTSize, c.BufSize);
    const std::string message = "   Maximum FFT size is 8192 samples! \n";
    // The flag is compared in both directions, so a message that appears without a cut fails as
    // well. On a console text shorter than the message, compare() looks at what is there and
    // reports a difference.
    EXPECT_EQ(console.compare(0, message.size(), message) == 0, c.too_big_message) << console;
}

// Infinity gives 64 and no message, because the conversion has already turned it into INT_MIN
// before the upper limit is applied; 3e9 turns negative in the same way. The block length is a
// lower bound that is itself rounded up: a block of 300 with a request of 256 needs 512, the first
// power of two that holds 300 samples.
INSTANTIATE_TEST_SUITE_P(
    Requests, FrameSizeRequest,
    testing::Values(FrameCase{"between_powers_rounds_up_1000", 64, 1000, 1024, false},
                    FrameCase{"power_of_two_is_kept_1024", 64, 1024, 1024, false},
                    FrameCase{"power_of_two_is_kept_128", 64, 128, 128, false},
                    FrameCase{"between_powers_rounds_up_129", 64, 129, 256, false},
                    FrameCase{"between_powers_rounds_up_5000", 64, 5000, 8192, false},
                    FrameCase{"8192_is_kept", 64, 8192, 8192, false},
                    FrameCase{"above_block_below_128_gives_128", 64, 100, 128, false},
                    FrameCase{"block_length_64_is_kept", 64, 64, 64, false},
                    FrameCase{"above_8192_is_cut_and_reported", 64, 10000, 8192, true},
                    FrameCase{"below_64_rounds_up_to_64", 64, 50, 64, false},
                    FrameCase{"zero_gives_64", 64, 0, 64, false},
                    FrameCase{"negative_gives_64", 64, -1024, 64, false},
                    FrameCase{"nan_gives_64", 64, kNaN, 64, false},
                    FrameCase{"infinity_gives_64", 64, kInf, 64, false},
                    FrameCase{"2_pow_31_and_up_wrap_negative_and_give_64", 64, 3e9f, 64, false},
                    FrameCase{"tiny_block_and_request_give_64", 1, 1, 64, false},
                    FrameCase{"block_of_32_kept_request_gives_64", 32, 32, 64, false},
                    FrameCase{"kept_non_power_of_two_rounds_up", 100, 100, 128, false},
                    FrameCase{"kept_request_below_the_block_rounds_up", 128, 96, 128, false},
                    FrameCase{"power_of_two_below_the_block_gives_the_block", 512, 256, 512, false},
                    FrameCase{"non_power_of_two_block_rounds_up", 300, 256, 512, false},
                    FrameCase{"largest_block_gives_8192", 8192, 1024, 8192, false},
                    FrameCase{"largest_block_too_big_request", 8192, 10000, 8192, true}),
    pulsor::test::CaseName());

// HopRequest requests against the hop, the overlap and the decision period.
struct HopCase {
    // `request` is the raw hop input. The last three fields are the hop in samples, the samples
    // two successive frames share, and the decision period in frames.
    const char* name;
    int vs;
    float frame;
    float request;
    int x_hop, x_overlap, frameRate;
};

class HopRequest : public testing::TestWithParam<HopCase> {};

// The hop is limited to the range from block length to frame size, and the other values follow
// from it. A request of 256 in a frame of 1024 leaves an overlap of 1024 - 256 = 768 and a period
// of 1280 / 256 = 5. A request of 2000 in the same frame is cut to 1024, which leaves no overlap
// and a period of 1.
TEST_P(HopRequest, LiesBetweenTheBlockAndTheFrame)
{
    const HopCase& c = GetParam();
    UnitHost host(44100.0, c.vs);
    PulsorSettings settings;
    settings.frame = c.frame;
    settings.hop = c.request;
    std::string console;
    auto instance = host.create(settings, &console);
    ASSERT_TRUE(instance);
    const Pulsor* x = record(*instance);
    EXPECT_EQ(x->x_hop, c.x_hop);
    EXPECT_EQ(x->jump, c.x_hop);
    EXPECT_EQ(x->x_overlap, c.x_overlap);
    EXPECT_EQ(x->frameRate, c.frameRate);
}

// The period is rounded down: 1280 / 512 is 2.5 and gives 2. Hops above 1280 would give 0 and are
// raised to 1. NaN becomes INT_MIN in the conversion and so ends at the block length.
INSTANTIATE_TEST_SUITE_P(
    Requests, HopRequest,
    testing::Values(HopCase{"hop_128_decides_every_10_frames", 64, 1024, 128, 128, 896, 10},
                    HopCase{"hop_256_decides_every_5_frames", 64, 1024, 256, 256, 768, 5},
                    HopCase{"hop_512_decides_every_2_frames", 64, 1024, 512, 512, 512, 2},
                    HopCase{"hop_1000_decides_every_frame", 64, 1024, 1000, 1000, 24, 1},
                    HopCase{"hop_1280_decides_every_frame", 64, 2048, 1280, 1280, 768, 1},
                    HopCase{"below_the_block_gives_the_block", 64, 1024, 32, 64, 960, 20},
                    HopCase{"nan_gives_the_block", 64, 1024, kNaN, 64, 960, 20},
                    HopCase{"above_the_frame_gives_the_frame", 64, 1024, 2000, 1024, 0, 1},
                    HopCase{"above_1280_still_decides_every_frame", 64, 2048, 2000, 2000, 48, 1},
                    HopCase{"8192_still_decides_every_frame", 64, 8192, 8192, 8192, 0, 1},
                    HopCase{"hop_equal_to_frame_equal_to_block", 64, 64, 64, 64, 0, 20}),
    pulsor::test::CaseName());

// The invariant that frame assembly relies on, for every block length the
// host may use and a spread of requests (the converted values of the inputs).
TEST(FrameSizeRequest, EveryBlockLengthGetsAPowerOfTwoFrameThatHoldsTheBlockAndItsOverlap)
{
    // The values sit on and next to the limits 64 and 8192 and several powers of two. INT_MIN
    // stands for NaN and the infinities, which convert to it.
    const int requests[] = {INT_MIN, -1024, -1, 0, 1, 2, 63, 64, 65, 100, 127, 128, 129, 255, 256, 1000,
                            1024, 4095, 4096, 5000, 8191, 8192, 8193, 100000, INT_MAX};
    for (int vs = 1; vs <= 8192; vs++) {
        for (int request : requests) {
            const int size = frameSizeForRequest(request, vs);
            // The bit test clears the lowest set bit, so only a power of two leaves 0: 1024 & 1023
            // is 0, while 1000 & 999 is 992. Zero would pass it too, but the lower bound of 64
            // rules that out.
            ASSERT_TRUE(size >= 64 && size >= vs && (size & (size - 1)) == 0)
                << "vs=" << vs << " request=" << request << " size=" << size;
            ASSERT_LE(size, 8192);
            // When the frame is exactly one block long, vs + 1 lies above the frame and must be
            // cut back to it; otherwise it is a valid hop just above the lower limit.
            for (int hop_request : {INT_MIN, 0, vs, vs + 1, 1280, 1281, size, INT_MAX}) {
                const int hop = hopForRequest(hop_request, vs, size);
                const int overlap = size - hop > 0 ? size - hop : 0;
                // The samples kept from the previous frame plus one new block must fit in the
                // frame. A hop below the block length would break this: with a frame and block of
                // 64, a hop of 32 would need 32 + 64 = 96 samples.
                ASSERT_TRUE(hop >= vs && hop <= size && overlap + vs <= size)
                    << "vs=" << vs << " request=" << request << " hop request=" << hop_request;
            }
        }
    }
}

// From a hop of 1281 on, the integer quotient is 0. The lower bound of one matters because a frame
// counter can never meet a period of 0, so no decision would be taken.
TEST(FrameRate, IsTheQuotientOf1280AndTheHopRoundedDownAndAtLeastOne)
{
    for (int hop = 1; hop <= 8192; hop++) {
        SCOPED_TRACE("hop=" + std::to_string(hop));
        const int quotient = 1280 / hop;
        ASSERT_EQ(frameRateForHop(hop), quotient > 0 ? quotient : 1);
    }
}

// `numReson` is the size of the bank; the widest window allowed is one less than that.
struct TempoWindowCase {
    const char* name;
    float input;
    int numReson;
    int tempoWindow;
};

class TempoWindowInput : public testing::TestWithParam<TempoWindowCase> {};

// The order of the two limits matters. With one resonator the upper limit is 0, and raising to 1
// afterwards gives 1; the other way round the result would be 0.
TEST_P(TempoWindowInput, IsLimitedToTheBankThenRaisedToOne)
{
    const TempoWindowCase& c = GetParam();
    EXPECT_EQ(tempoWindowFromInput(c.input, c.numReson), c.tempoWindow);
}

// Large inputs saturate here and do not wrap as they do in settingToInt: 3e9 gives the widest
// window, 39, where a wrapped negative value would have given 1.
INSTANTIATE_TEST_SUITE_P(
    Inputs, TempoWindowInput,
    testing::Values(TempoWindowCase{"fraction_below_one_gives_one", 0.9f, 40, 1},
                    TempoWindowCase{"fraction_truncates", 5.7f, 40, 5},
                    TempoWindowCase{"too_wide_gives_bank_minus_one", 1000, 40, 39},
                    TempoWindowCase{"any_value_with_one_resonator_gives_one", 1000, 1, 1},
                    TempoWindowCase{"negative_gives_one", -5, 40, 1},
                    TempoWindowCase{"nan_gives_one", kNaN, 40, 1},
                    TempoWindowCase{"beyond_int_range_saturates", 3e9f, 40, 39},
                    TempoWindowCase{"infinity_saturates", kInf, 40, 39},
                    TempoWindowCase{"minus_infinity_gives_one", -kInf, 40, 1}),
    pulsor::test::CaseName());

// `type` is the window type expected after both the conversion and the range check.
struct WindowTypeCase {
    const char* name;
    float input;
    int type;
};

class WindowTypeInput : public testing::TestWithParam<WindowTypeCase> {};

// The two functions are chained, so truncation comes before the range check: -0.5 becomes 0 and
// 6.9 becomes 6, and both are accepted. NaN, the infinities and 5e9 arrive as INT_MIN and 3e9 as
// -1294967296, so they fall back to 4 like any other value outside 0 to 6.
TEST_P(WindowTypeInput, OutsideZeroToSixIsFour)
{
    EXPECT_EQ(windowTypeFromSetting(settingToInt(GetParam().input)), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, WindowTypeInput,
    testing::Values(WindowTypeCase{"fraction_truncates_to_2", 2.7f, 2},
                    WindowTypeCase{"minus_half_is_0", -0.5f, 0}, WindowTypeCase{"six_point_nine_is_6", 6.9f, 6},
                    WindowTypeCase{"seven_is_4", 7, 4}, WindowTypeCase{"minus_one_is_4", -1, 4},
                    WindowTypeCase{"nan_is_4", kNaN, 4}, WindowTypeCase{"infinity_is_4", kInf, 4},
                    WindowTypeCase{"minus_infinity_is_4", -kInf, 4},
                    WindowTypeCase{"2_pow_32_plus_is_4", 5e9f, 4},
                    WindowTypeCase{"wrapping_3e9_is_4", 3e9f, 4}),
    pulsor::test::CaseName());

}  // namespace
