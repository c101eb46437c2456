// SPDX-License-Identifier: MIT
// The unit's beat and tempo lines are read as sscanf reads their formats,
// whatever their shape: the lines the unit prints (every kind of number
// printf writes), and lines that bend the formats (other spacing, exponents,
// infinities, numbers out of range, fields run together, fields missing).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/console_capture.h"

namespace pulsor::cli {
namespace {

// Holds parse_beat_line and parse_tempo_line to what sscanf itself returns. Each line of the table
// goes through both formats, so a beat line also checks that the tempo parser refuses it, and the
// reverse. The two sides must first agree on whether the line is accepted, and their fields are
// compared only when it is. A second test does the same for beat lines printed from generated
// numbers.
struct LineCase {
    const char* name;
    const char* line;
};

// No expected results are listed, since sscanf supplies them at run time. A space in a format
// matches any run of white space, even none, so "beat!1 2.5 3" is accepted, while " beat! 1 2.5 3"
// fails at its first character.
const LineCase kLines[] = {
    {"beat", "beat! 1 14.371948 2.000000"},
    {"beat_no_pulse", "beat! 0 0.000000 2.000000"},
    {"beat_negative_zero", "beat! 0 -0.000000 -12.500000"},
    {"beat_huge", "beat! 1 123456789012345678901234567890.123456 2.000000"},
    {"beat_inf_nan", "beat! 1 inf -nan"},
    {"beat_exponent", "beat! 1 1.5e3 2"},
    {"beat_tabs_and_runs", "beat!\t1   14.5\t\t2.25"},
    {"beat_no_space", "beat!1 2.5 3"},
    {"beat_trailing_text", "beat! 1 2.5 3.25xyz"},
    {"beat_int_overflow", "beat! 99999999999 2.5 3"},
    {"beat_missing_field", "beat! 1 2.5"},
    {"beat_point_first", "beat! 1 .5 3."},
    {"beat_plus_sign", "beat! +1 +2.5 3"},
    {"beat_leading_space", " beat! 1 2.5 3"},
    {"beat_short", "beat"},
    {"tempo", "absTempoIndex 114 TempoInd1  0 TempoInd2 183 Tempo 119.176914"},
    {"tempo_negative", "absTempoIndex -3 TempoInd1  -1 TempoInd2 -2 Tempo -60.000000"},
    {"tempo_run_together", "absTempoIndex 114TempoInd1 0 TempoInd2 183 Tempo 119.5"},
    {"tempo_wrong_word", "absTempoIndex 114 TempoInd2 0 TempoInd2 183 Tempo 119.5"},
    {"tempo_no_tempo", "absTempoIndex 114 TempoInd1 0 TempoInd2 183"},
    {"tempo_long_fraction", "absTempoIndex 1 TempoInd1 0 TempoInd2 2 Tempo 0.1000000000000000055511151231257827"},
    {"other_line", "Number of resonators = 184"},
    {"empty", ""},
};

class UnitLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(UnitLines, ReadAsSscanfReadsTheFormat) {
    const std::string line = GetParam().line;
    BeatLine b;
    // Only a count of 3 is a match: "beat! 1 2.5" gives 2, and an empty line gives EOF.
    const bool beat = std::sscanf(line.c_str(), "beat! %d %lf %lf", &b.pulse, &b.strength, &b.threshold) == 3;
    const auto got_beat = parse_beat_line(line);
    ASSERT_EQ(beat, got_beat.has_value());
    if (beat) {
        EXPECT_EQ(b.pulse, got_beat->pulse);
        // Bytes are compared because == would take -0.0 for 0.0 and would fail a NaN against
        // itself.
        EXPECT_EQ(0, std::memcmp(&b.strength, &got_beat->strength, sizeof(double)));
        EXPECT_EQ(0, std::memcmp(&b.threshold, &got_beat->threshold, sizeof(double)));
    }
    TempoLine t;
    const bool tempo = std::sscanf(line.c_str(), "absTempoIndex %d TempoInd1 %d TempoInd2 %d Tempo %lf",
                                   &t.index, &t.window_first, &t.window_last, &t.bpm) == 4;
    const auto got_tempo = parse_tempo_line(line);
    ASSERT_EQ(tempo, got_tempo.has_value());
    if (tempo) {
        EXPECT_EQ(t.index, got_tempo->index);
        EXPECT_EQ(t.window_first, got_tempo->window_first);
        EXPECT_EQ(t.window_last, got_tempo->window_last);
        EXPECT_EQ(0, std::memcmp(&t.bpm, &got_tempo->bpm, sizeof(double)));
    }
}

// Random values printed as the unit prints them.
TEST(UnitLinesPrinted, EveryPrintedValueReadBack) {
    uint64_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift leaves 53 bits, which a double holds exactly; scaled by 2^-30 they stay below
        // 2^23. The last factor runs from -3 to 3, so signs mix and every seventh value is zero.
        const double x = static_cast<double>(static_cast<int64_t>(state >> 11)) * 0x1p-30 * ((i % 7) - 3);
        char text[160];
        std::snprintf(text, sizeof text, "beat! %d %f %f", i % 2, x, x * 1e-5);
        double strength = 0, threshold = 0;
        int pulse = 0;
        // %f keeps six decimals, so the reference is the number read back from the text, not x.
        ASSERT_EQ(3, std::sscanf(text, "beat! %d %lf %lf", &pulse, &strength, &threshold));
        const auto got = parse_beat_line(text);
        ASSERT_TRUE(got.has_value()) << text;
        ASSERT_EQ(0, std::memcmp(&strength, &got->strength, sizeof(double))) << text;
        ASSERT_EQ(0, std::memcmp(&threshold, &got->threshold, sizeof(double))) << text;
    }
}

// gtest builds test names from these, so each must be unique and hold only letters, digits and
// underscores.
std::string case_name(const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Lines, UnitLines, ::testing::ValuesIn(kLines), case_name);

}  // namespace
}  // namespace pulsor::cli
