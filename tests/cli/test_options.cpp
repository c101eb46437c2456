// SPDX-License-Identifier: MIT
// The pulsor command line: options refused where they do not apply or do not
// parse, controls clamped with a note, tempo ranges that cannot work, the
// offset applied alike to every output, and machine-readable results for
// several inputs.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "support/signals.h"

namespace pulsor::test {
namespace {

// Runs the program through run_pulsor and judges it by exit code, standard error, standard output
// and the files it leaves. The Options fixture writes two drum tracks that its tests and the
// suites derived from it read. Two tables feed the parametrised suites, one for command lines that
// must fail and one for values that must be corrected. The offset test takes its expected times
// from a plain run of the same input, shifts them, and compares JSON, CSV, audio and plot pixels
// with them. The last tests check the JSON text itself, with Python as an outside parser where it
// is installed.
constexpr int kRate = 44100;
// Besides the inputs' length, this is the upper limit for shifted times and the span of the plot's
// time axis.
constexpr double kSeconds = 20;

class Options : public ::testing::Test {
protected:
    // Refused and Clamped inherit this, so it runs once for each of those suites as well as for
    // Options. The tests of a suite share the files and must leave them unchanged.
    static void SetUpTestSuite() {
        dir_ = fresh_dir("options_inputs");
        write_wav_file(a(), drum_track(kRate, 120, kSeconds, test_seed()), 1, kRate);
        // The same seed as the first input, with 100 BPM in place of 120.
        write_wav_file(b(), drum_track(kRate, 100, kSeconds, test_seed()), 1, kRate);
    }
    // dir_ is empty until SetUpTestSuite has run, so these paths are built on demand. The case
    // tables are initialised before that, which is why they hold placeholders.
    static std::string a() { return dir_ + "/a.wav"; }
    static std::string b() { return dir_ + "/b.wav"; }
    static std::string dir_;
};
std::string Options::dir_;

// A command line that cannot work: exit 2, one line naming the reason, and
// nothing created (the output folder "out/" is never made).
struct RefusedCase {
    // Ends up in the test's name and in its folder's name, so it must be unique and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;  // "A" and "B" stand for the two inputs, "OUT" for the folder
    const char* reason;
};

// A refusal has to be the one line printed, with no clamping note beside it. So a phase lock of -1
// must give the message for 0, and 400..301 must be called empty, although the reversed range
// 180..90 among the clamped cases is swapped and accepted.
const RefusedCase kRefused[] = {
    {"plot_for_demo", {"demo", "--plot", "OUT/p.png"}, "does not apply to 'demo'"},
    {"output_for_demo", {"demo", "-o", "OUT/r.txt"}, "does not apply to 'demo'"},
    {"jobs_for_demo", {"demo", "-j", "2"}, "does not apply to 'demo'"},
    {"write_for_track", {"track", "A", "--write", "OUT/w.wav"}, "does not apply to 'track'"},
    {"empty_output", {"track", "A", "-o", ""}, "empty"},
    {"empty_output_after_equals", {"track", "A", "--output="}, "empty"},
    {"empty_plot", {"track", "A", "--plot", ""}, "empty"},
    {"empty_threshold", {"track", "A", "--threshold", ""}, "empty"},
    {"hexadecimal_setting", {"track", "A", "--threshold", "0x10"}, "not a number"},
    {"hexadecimal_count", {"track", "A", "--buffer", "0x40"}, "not a whole number"},
    {"infinity", {"track", "A", "--min-bpm", "inf"}, "not a number"},
    {"not_a_number", {"track", "A", "--phase-lock", "nan"}, "not a number"},
    {"leading_space", {"track", "A", "--threshold", " 1"}, "not a number"},
    {"bare_exponent", {"track", "A", "--offset", "1e"}, "not a number"},
    {"phase_lock_zero", {"track", "A", "--phase-lock", "0"}, "phase lock of 0"},
    {"phase_lock_negative", {"track", "A", "--phase-lock", "-1", "-o", "OUT/"}, "phase lock of 0"},
    {"empty_tempo_range",
     {"track", "A", "--min-bpm", "120", "--max-bpm", "120"},
     "empty tempo range"},
    {"empty_tempo_range_after_clamping",
     {"track", "A", "--min-bpm", "400", "--max-bpm", "301"},
     "empty tempo range"},
    {"output_file_for_several_inputs", {"track", "A", "B", "-o", "OUT"}, "takes a folder"},
    {"csv_of_several_inputs_on_stdout", {"track", "A", "B", "--format", "csv"}, "need -o DIR"},
    {"labels_of_several_inputs_on_stdout",
     {"track", "A", "B", "--format", "labels"},
     "need -o DIR"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Without it a failure would print the struct's raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second
// ::testing::Test base beside the one from Options.
class Refused : public Options, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, ExitsWithTwoAndCreatesNothing) {
    const std::string work = fresh_dir(std::string("refused_") + GetParam().name);
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args) {
        // An input placeholder must be the whole argument.
        std::string v = arg == "A" ? a() : arg == "B" ? b() : arg;
        // "OUT" is replaced as a prefix, so "OUT/p.png" becomes work + "/out/p.png" and "OUT/"
        // keeps its slash. The test itself does not create that folder.
        if (v.rfind("OUT", 0) == 0) v = work + "/out" + v.substr(3);
        args.push_back(v);
    }
    const RunResult r = run_pulsor(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // The work folder exists but must still be empty: an "out" entry would mean that the program
    // made its output before it refused.
    EXPECT_EQ(list_dir(work), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Refused, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& row) {
                             return std::string(row.param.name);
                         });

// A control outside its range is clamped, with one note naming the value
// used, and the JSON shows what the unit was given.
struct ClampCase {
    const char* name;
    std::vector<std::string> args;
    const char* note;  // in the one line on standard error
    // The comma at the end closes the number: "1," does not match a value such as 1.5.
    const char* json;  // in the JSON result
};

// Threshold and the two locks go to the nearest limit, but a window outside 0..6 becomes 1 from
// either side: both 9 and -2 give 1. The reversed tempo range is swapped, not clamped.
const ClampCase kClamps[] = {
    {"negative_threshold",
     {"--threshold", "-1"},
     "--threshold -1 is outside 0..1000",
     "\"threshold\": 0,"},
    {"phase_lock_above_one",
     {"--phase-lock", "2.5"},
     "--phase-lock 2.5 is outside 0..1",
     "\"phase_lock\": 1,"},
    {"tempo_lock_above_one",
     {"--tempo-lock", "3"},
     "--tempo-lock 3 is outside 0..1",
     "\"tempo_lock\": 1,"},
    {"window_above_six", {"--window", "9"}, "--window 9 is outside 0..6", "\"window\": 1,"},
    {"negative_window", {"--window", "-2"}, "using 1", "\"window\": 1,"},
    {"inverted_tempo_range",
     {"--min-bpm", "180", "--max-bpm", "90"},
     "swaps them and searches 90..180 BPM",
     "\"min_bpm\": 90, \"max_bpm\": 180,"},
};

void PrintTo(const ClampCase& c, std::ostream* out) { *out << c.name; }

class Clamped : public Options, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(Clamped, GivesOneNoteAndUsesTheValueItNames) {
    std::vector<std::string> args = {"track", "--format", "json", a()};
    // The case's options follow the input path, so this also needs options to be accepted after a
    // file name.
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult r = run_pulsor(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    // rfind with position 0 matches at the start only, so the note has to open the output.
    EXPECT_EQ(r.err.rfind("pulsor: note: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().note), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(GetParam().json), std::string::npos) << r.out.substr(0, 800);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Clamped, ::testing::ValuesIn(kClamps),
                         [](const ::testing::TestParamInfo<ClampCase>& row) {
                             return std::string(row.param.name);
                         });

// The range 120..121 is in order and not empty, so the run succeeds; the one line must say why it
// is too narrow and for which input.
TEST_F(Options, ATempoRangeWithFewerThanThreeResonatorsIsNamed) {
    const RunResult r = run_pulsor({"track", "--min-bpm", "120", "--max-bpm", "121", a()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("fewer than the 3"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(a()), std::string::npos) << r.err;
}

TEST_F(Options, SettingsPrintAtTheirOwnPrecisionInJson) {
    const RunResult r = run_pulsor({"track", "--format", "json", "--threshold", "0.3", a()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A 0.3 held as a float and printed with a double's digits would show as 0.300000012, which
    // the comma rules out. The other three values are not given on this command line, so they are
    // the ones a plain run uses.
    for (const char* s : {"\"threshold\": 0.3,", "\"phase_lock\": 0.8,", "\"min_bpm\": 60,",
                          "\"half_life_ms\": 2000,"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s;
}

// Every output moves by the offset and keeps only times within the input:
// beats, decisions, curve rows, the click track and the plot's ticks.
std::vector<double> numbers_after(const std::string& text, const std::string& key) {
    std::vector<double> v;
    // The key goes into the pattern as it is, so callers pass its quotes and would have to escape
    // any regex characters.
    const std::regex re(key + ": ([-0-9.e+]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        v.push_back(std::stod((*it)[1]));
    return v;
}

// Columns of the PNG plot's beat strip (rows 28..38) that hold a red tick,
// as runs of adjacent columns; and the leftmost column of the cyan tempo line.
struct PlotMarks {
    int ticks = 0;
    // Stays -1 when no pixel passes for the line.
    int first_line_x = -1;
};

PlotMarks read_plot(const std::string& path) {
    PlotMarks m;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s), width = cairo_image_surface_get_width(s);
    const int height = cairo_image_surface_get_height(s);
    // Rows are `stride` bytes apart, which may be more than 4 * width. The byte order holds for
    // cairo's 32-bit pixels on a little-endian machine.
    auto px = [&](int x, int y) { return data + y * stride + 4 * x; };  // B, G, R
    bool in_tick = false;
    for (int x = 0; x < width; ++x) {
        const unsigned char* p = px(x, 33);
        const bool red = p[2] > p[1] + 40 && p[2] > p[0] + 40;  // antialiased edges too
        // Counts the change from not red to red, so a tick several columns wide counts once. Two
        // ticks need a column between them that is not red.
        if (red && !in_tick) ++m.ticks;
        in_tick = red;
    }
    // Goes column by column, so the first hit is the leftmost; the break leaves the inner loop and
    // the condition ends the outer one. Rows above 40 and the bottom 50 are left out.
    for (int x = 0; x < width && m.first_line_x < 0; ++x)
        for (int y = 40; y < height - 50; ++y) {
            const unsigned char* p = px(x, y);
            if (p[0] > 200 && p[1] > 180 && p[2] < 120) {
                m.first_line_x = x;
                break;
            }
        }
    // The pixels belong to the surface, so it is released after the last read.
    cairo_surface_destroy(s);
    return m;
}

TEST_F(Options, TheOffsetMovesEveryOutputAndDropsTimesOutsideTheInput) {
    const std::string out = fresh_dir("offset_everywhere");
    const RunResult plain =
        run_pulsor({"track", "--format", "json", "--plot", out + "/p0.png", a()});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    // Beats and decisions both use the key "time", and beats come first. Cutting the text at
    // "decisions" keeps the two lists apart.
    const std::size_t beats0_at = plain.out.find("\"beats\"");
    const std::vector<double> beats0 = numbers_after(
        plain.out.substr(beats0_at, plain.out.find("\"decisions\"") - beats0_at), "\"time\"");
    const std::vector<double> decisions0 =
        numbers_after(plain.out.substr(plain.out.find("\"decisions\"")), "\"time\"");
    const PlotMarks marks0 = read_plot(out + "/p0.png");
    // One offset for each end: with -2.5 a beat at 2.4 s falls before 0 and is dropped, with 1.5 a
    // beat at 18.6 s lands at 20.1 s, past the end.
    for (double offset : {-2.5, 1.5}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        const std::string o = std::to_string(offset);
        const RunResult r =
            run_pulsor({"track", "--format", "json", "--offset", o, "--tempo-curve", out + "/c.csv",
                        "--plot", out + "/p.png", "--click", out + "/k.wav", a()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::size_t beats_at = r.out.find("\"beats\""),
                          decisions_at = r.out.find("\"decisions\"");
        const std::vector<double> beats =
            numbers_after(r.out.substr(beats_at, decisions_at - beats_at), "\"time\"");
        const std::vector<double> decisions = numbers_after(r.out.substr(decisions_at), "\"time\"");
        std::vector<double> expected;
        for (double t : beats0)
            if (t + offset >= 0 && t + offset <= kSeconds) expected.push_back(t + offset);
        ASSERT_EQ(beats.size(), expected.size());
        // Without a dropped beat the comparison would pass while showing nothing about the limits.
        ASSERT_LT(expected.size(), beats0.size()) << "the offset drops some beats";
        // Both times were read back from printed text, so the tolerance leaves room for the
        // rounding of each.
        for (std::size_t i = 0; i < beats.size(); ++i) EXPECT_NEAR(beats[i], expected[i], 2e-6);

        // Decisions and curve rows: the same times, all within the input.
        std::vector<double> rows;
        for (const std::string& line : split_lines(read_file(out + "/c.csv")))
            if (line.rfind("time_s", 0) != 0)
                rows.push_back(std::stod(line.substr(0, line.find(','))));
        ASSERT_EQ(rows.size(), decisions.size());
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_NEAR(rows[i], decisions[i], 2e-6);
        ASSERT_FALSE(rows.empty());
        EXPECT_GE(rows.front(), 0.0);
        EXPECT_LE(rows.back(), kSeconds);
        std::vector<double> expected_decisions;
        for (double t : decisions0)
            if (t + offset >= 0 && t + offset <= kSeconds) expected_decisions.push_back(t + offset);
        ASSERT_EQ(decisions.size(), expected_decisions.size());
        for (std::size_t i = 0; i < decisions.size(); ++i)
            EXPECT_NEAR(decisions[i], expected_decisions[i], 2e-6);

        // The click track has a click where each reported beat is, and only there.
        const WavInfo in = read_wav_file(a()), click = read_wav_file(out + "/k.wav");
        // The offset must not change the audio's length, and the loop below indexes both files by
        // the same frame.
        ASSERT_EQ(click.frames, in.frames);
        long clicks = 0;
        for (long f = 1; f < in.frames; ++f) {
            // Subtracting the input leaves the click alone; 0.01 is far above the rounding of
            // 16-bit samples.
            const bool now = std::fabs(click.samples[f] - in.samples[f]) > 0.01;
            const bool before = std::fabs(click.samples[f - 1] - in.samples[f - 1]) > 0.01;
            // A click swings through zero, so its difference can cross the threshold several
            // times.
            if (now && !before) {
                const double t = static_cast<double>(f) / kRate;
                const bool near_a_beat =
                    std::any_of(expected.begin(), expected.end(),
                                [&](double b) { return t >= b - 1e-3 && t < b + 0.021; });
                EXPECT_TRUE(near_a_beat) << "a click at " << t << " s";
                // A crossing up to 21 ms after a beat is accepted as part of its click, but only
                // one in the first 5 ms counts. For a beat at 3.0 s, a crossing at 3.008 s passes
                // the check above and is skipped here.
                if (std::none_of(expected.begin(), expected.end(),
                                 [&](double b) { return t >= b - 1e-3 && t < b + 0.005; }))
                    continue;  // a click's later swing
                ++clicks;
            }
        }
        // A lower bound, because one click can cross more than once within its first 5 ms.
        EXPECT_GE(clicks, static_cast<long>(expected.size()));

        // The plot: one tick per beat listed, and the tempo line moved by the
        // offset (1130 pixels for 20 s), clipped at the left edge.
        const PlotMarks marks = read_plot(out + "/p.png");
        EXPECT_EQ(marks.ticks, static_cast<int>(expected.size()));
        ASSERT_GE(marks0.first_line_x, 0);
        // At 56.5 pixels a second, 1.5 s moves the line's start 84.75 pixels to the right. An
        // offset of -2.5 s would push it 141.25 to the left, past the plot's edge at column 70,
        // where it is cut.
        const double expected_x = offset < 0 ? 70 : marks0.first_line_x + offset * 1130 / kSeconds;
        EXPECT_NEAR(marks.first_line_x, expected_x, 3);
    }
}

TEST_F(Options, SeveralJsonResultsOnStandardOutputAreJsonLines) {
    const RunResult r = run_pulsor({"track", "--format", "json", "-j", "2", a(), b()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out.substr(0, 400);
    // Results must come in the order of the command line, although two jobs run.
    EXPECT_EQ(lines[0].rfind("{\"input\": \"" + a() + "\"", 0), 0u);
    EXPECT_EQ(lines[1].rfind("{\"input\": \"" + b() + "\"", 0), 0u);
    // Each line is the one-input result without its line breaks.
    const RunResult one = run_pulsor({"track", "--format", "json", b()});
    std::string joined;
    // Undoes the one-input layout by removing each line's indentation and the breaks. A line of
    // spaces alone would make substr throw.
    for (const std::string& line : split_lines(one.out))
        joined += line.substr(line.find_first_not_of(' '));
    EXPECT_EQ(lines[1], joined);
    if (file_exists("/usr/bin/python3")) {
        const std::string path = fresh_dir("json_lines") + "/out.jsonl";
        write_file(path, r.out);
        const std::string cmd =
            "/usr/bin/python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' " +
            path;
        // json.loads raises on a malformed line, which gives a nonzero status.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
}

TEST_F(Options, FileNamesThatAreNotUtf8StayValidJson) {
    if (!file_exists("/usr/bin/python3"))
        GTEST_SKIP() << "no /usr/bin/python3 to check the JSON with";
    const std::string out = fresh_dir("latin1_name");
    // "été" in Latin-1, a lone continuation byte, a truncated sequence and
    // an overlong form, then valid UTF-8 ("é") that must pass through.
    const std::string name = out + "/\xe9t\xe9 \x80 \xe2\x82 \xc0\xaf \xc3\xa9.wav";
    // The audio is an ordinary copy of the first input; only the name is unusual.
    write_file(name, read_file(a()));
    const RunResult r = run_pulsor({"track", "--format", "json", "-o", out + "/r.json", name});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Each byte that is not part of valid UTF-8 must appear as the code point of the same value:
    // 0xE9 as U+00E9, and 0xC0 0xAF as U+00C0 U+00AF. The valid pair 0xC3 0xA9 must stay one
    // character, U+00E9. Status 3 means a wrong name; a file that is not UTF-8 or not JSON makes
    // Python fail by itself.
    const std::string cmd =
        "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1], encoding=\"utf-8\")); "
        "sys.exit(0 if d[\"input\"].endswith(\"/\\u00e9t\\u00e9 \\u0080 \\u00e2\\u0082 "
        "\\u00c0\\u00af \\u00e9.wav\") else 3)' " +
        out + "/r.json";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(out + "/r.json").substr(0, 200);
}

}  // namespace
}  // namespace pulsor::test
