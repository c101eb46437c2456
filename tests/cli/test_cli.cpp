// SPDX-License-Identifier: MIT
// The pulsor command as a user meets it: results and their formats, the
// options that shape them, bad input, and batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "cli_harness.h"
#include "support/signals.h"

namespace pulsor::test {
namespace {

// Runs the pulsor executable on synthesised drum recordings and judges it by exit code, standard
// output, standard error and the files it leaves. The fixture writes the recordings before a
// suite's first test, and its `track_ok` helper runs `track`, checks for a quiet success and hands
// the printed text to small parsers. Expected values come largely from other runs of the same
// tool, so a test compares two formats, two channels or a batch with a single run instead of
// stored beat times. Bad input and output formats are tables of cases fed to parameterised tests.
// The interruption test forks the tool itself, because it has to signal it while it is running.
constexpr int kRate = 44100;
constexpr int kBlock = 64;  // the tool's default block length

// `a` is taken by value, so the caller's list stays unchanged and can be extended again for
// another run. The order is kept, `a` first and then `b`, which matters because the subcommand has
// to come before its options.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Empty fields are kept and the text after the last separator is added too, so "a,,b" gives three
// fields and a line without a separator gives one. The result therefore has at least one element,
// and callers may read index 0 even for an empty line.
std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t p; (p = line.find(sep, start)) != std::string::npos; start = p + 1)
        out.push_back(line.substr(start, p - start));
    out.push_back(line.substr(start));
    return out;
}

// A median keeps one missed or extra beat from shifting the result as it would shift a mean. Times
// 0, 0.5, 1 and 2 give intervals 0.5, 0.5 and 1, and index 3 / 2 = 1 picks 0.5. With an even
// number of intervals the upper of the middle two is returned, and fewer than two times give 0,
// which a caller taking a logarithm must rule out first.
double median_interval(const std::vector<double>& t) {
    std::vector<double> d;
    for (std::size_t i = 1; i < t.size(); ++i) d.push_back(t[i] - t[i - 1]);
    std::sort(d.begin(), d.end());
    return d.empty() ? 0 : d[d.size() / 2];
}

// The two modes of `pulsor track`: the unit's own pulses, and the default
// offline mode.
const std::vector<std::vector<std::string>> kModes = {{"--live"}, {}};
// The empty option list stands for the offline mode, so the label depends on emptiness alone. A
// further mode in `kModes` would be labelled "live" unless this changes too.
std::string mode_name(const std::vector<std::string>& mode) { return mode.empty() ? "offline" : "live"; }

class PulsorTool : public ::testing::Test {
protected:
    // Googletest calls this once per test suite, not once per test. The format and error suites
    // inherit it and so write the inputs again for themselves. Tests share these files and should
    // treat them as read-only; one that needs to alter a file makes its own copy or directory.
    static void SetUpTestSuite() {
        dir_ = fresh_dir("inputs");
        const uint32_t seed = test_seed();
        for (double bpm : {100.0, 120.0, 140.0}) {
            const std::string path = dir_ + "/drums_" + std::to_string(static_cast<int>(bpm)) + ".wav";
            write_wav_file(path, drum_track(kRate, bpm, 20, seed), 1, kRate);
        }
        // Silence on the left, the 120 BPM drums on the right.
        const std::vector<float> drums = drum_track(kRate, 120, 20, seed);
        // Samples are interleaved, so frame i has its left sample at 2i and its right one at 2i +
        // 1. Filling with zeros first leaves the left channel silent, which the channel and click
        // tests depend on.
        std::vector<float> stereo(2 * drums.size(), 0.0f);
        for (std::size_t i = 0; i < drums.size(); ++i) stereo[2 * i + 1] = drums[i];
        write_wav_file(dir_ + "/stereo_right.wav", stereo, 2, kRate);
    }
    static std::string input(const char* name) { return dir_ + "/" + name; }
    static std::string drums() { return input("drums_120.wav"); }

    // Runs `track` and insists that it succeeded quietly.
    static std::string track_ok(const std::vector<std::string>& args) {
        const RunResult r = run_pulsor(with({"track"}, args));
        // These are EXPECT checks because googletest's ASSERT macros can only be used in functions
        // returning void. After a failure the output is still returned, so callers check sizes
        // before they index into parsed times.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }

    // Static because `SetUpTestSuite` runs before a test object exists, and the tests of a suite
    // then share the one directory.
    static std::string dir_;
};
std::string PulsorTool::dir_;

TEST_F(PulsorTool, BeatTimesAreTheLastSampleOfAPulseBlockOverTheSampleRate) {
    SCOPED_TRACE("seed=" + std::to_string(test_seed()));
    for (int block : {kBlock, 128}) {
        SCOPED_TRACE("block " + std::to_string(block));
        const std::vector<double> t = parse_times(track_ok({"--live", "--buffer", std::to_string(block), drums()}));
        // Besides showing that beats were found, this keeps the median interval below from being
        // 0, whose logarithm would be minus infinity.
        ASSERT_GT(t.size(), 10u);
        EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
        for (double time : t) {
            // A printed time must map back to a whole sample. The margin of 0.05 samples is about
            // 1.1 microseconds at 44100 Hz, which leaves room for the rounding of the printed
            // decimals but not for a time that lies between samples.
            const double sample = time * kRate;
            EXPECT_NEAR(sample, std::round(sample), 0.05);
            // Samples count from 0, so a block ends one before a multiple of its length. With
            // blocks of 64 the second block ends at sample 127, and (127 + 1) % 64 is 0.
            EXPECT_EQ((std::lround(sample) + 1) % block, 0) << "time " << time;
        }
        // The beat period at 120 BPM, or a whole-octave error of it.
        const double period = median_interval(t);
        // Measures the error in octaves: a period of 0.5 s gives 0, 0.25 s gives -1 and 1 s gives
        // 1, all accepted by the rounding below. A period of 0.75 s gives about 0.58 and fails.
        // The margin of 0.05 octaves is roughly 3.5 percent of the period.
        const double octaves = std::log2(period / 0.5);
        EXPECT_NEAR(octaves, std::round(octaves), 0.05) << "median interval " << period;
    }
}

TEST_F(PulsorTool, OffsetShiftsEveryTimeAndDropsTimesOutsideTheInput) {
    for (const std::vector<std::string>& mode : kModes) {
        SCOPED_TRACE(mode_name(mode));
        const std::vector<double> base = parse_times(track_ok(with(mode, {drums()})));
        ASSERT_GT(base.size(), 10u);
        // Times moved past the end of the 20 s input are dropped as well.
        const std::vector<double> later = parse_times(track_ok(with(mode, {"--offset", "0.25", drums()})));
        // Works out from the unshifted run how many beats should survive. A beat landing exactly
        // on 20.0 s counts as inside, and since times ascend the dropped ones are at the end, so
        // index i means the same beat in both lists.
        const std::size_t kept = static_cast<std::size_t>(
            std::count_if(base.begin(), base.end(), [](double t) { return t + 0.25 <= 20.0; }));
        // Without a beat in the last quarter second the dropping would go untested, so the live
        // mode insists on one. The offline mode may have none there, and then the check covers
        // just the shift.
        if (!mode.empty()) {
            ASSERT_LT(kept, base.size()) << "the test needs a live beat within 0.25 s of the end";
        }
        ASSERT_EQ(later.size(), kept);
        for (std::size_t i = 0; i < kept; ++i) EXPECT_NEAR(later[i] - base[i], 0.25, 2e-6);

        // A first beat at 0.4 s gives a shift of 0.401 and lands at -0.001, so it must vanish
        // while the second beat becomes the first. This relies on the second beat coming more than
        // 1 ms after the first.
        const double shift = base[0] + 0.001;  // moves the first beat before 0
        const std::vector<double> earlier =
            parse_times(track_ok(with(mode, {"--offset", std::to_string(-shift), drums()})));
        ASSERT_EQ(earlier.size(), base.size() - 1);
        // Index i is compared with i + 1 because the first beat was dropped. The tolerance of 2e-6
        // absorbs the rounding of both printed times and of the offset, which `std::to_string`
        // writes with six decimals.
        for (std::size_t i = 0; i < earlier.size(); ++i) EXPECT_NEAR(earlier[i], base[i + 1] - shift, 2e-6);
    }
}

// Each format parsed back into beat times, which must be the plain times.
struct FormatCase {
    // Serves both as the value given to `--format` and as the suffix of the test's name, so it
    // must be a spelling the tool accepts and contain only characters googletest allows in names.
    const char* name;
    std::vector<double> (*parse)(const std::string& out);
};

std::vector<double> times_from_csv(const std::string& out) {
    const std::vector<std::string> lines = split_lines(out);
    // `at(0)` throws on empty output, which googletest reports as a failure of this test, where
    // `[0]` would be undefined behaviour.
    EXPECT_EQ(lines.at(0), "time_s,tempo_bpm,strength");
    std::vector<double> t;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = split(lines[i], ',');
        EXPECT_EQ(f.size(), 3u) << lines[i];
        t.push_back(std::stod(f[0]));
        // The lowest tempo is included and the highest excluded, the same limits the tempo curve
        // test puts on its first and last columns.
        EXPECT_GE(std::stod(f[1]), 60.0) << "tempo within the default search";
        EXPECT_LT(std::stod(f[1]), 200.0);
        EXPECT_GT(std::stod(f[2]), 0.0) << "a beat has a strength";
    }
    return t;
}

std::vector<double> times_from_labels(const std::string& out) {
    std::vector<double> t;
    int n = 0;
    for (const std::string& line : split_lines(out)) {
        const std::vector<std::string> f = split(line, '\t');
        EXPECT_EQ(f.size(), 3u) << line;
        // Compared as text, so the two fields must match digit for digit and not merely be close.
        EXPECT_EQ(f[0], f[1]) << "point labels start and end together";
        EXPECT_EQ(f[2], std::to_string(++n));
        t.push_back(std::stod(f[0]));
    }
    return t;
}

std::vector<double> times_from_json(const std::string& out) {
    for (const char* key : {"\"input\"", "\"mode\"", "\"tempo_bpm\"", "\"tempo_sections\"", "\"tempo_path\"",
                            "\"requested\"", "\"used\"", "\"tempi_bpm\"", "\"decisions\""})
        EXPECT_NE(out.find(key), std::string::npos) << key;
    // Takes the text from the key to the first closing bracket, which works because the beat
    // objects hold no arrays. If the key is missing, `find` gives `npos` and `substr` throws, so
    // the test fails instead of reading some other array.
    const std::size_t beats = out.find("\"beats\": [");
    const std::size_t end = out.find(']', beats);
    const std::string section = out.substr(beats, end - beats);
    std::vector<double> t;
    // The pattern fixes the order of the keys and the spacing between them. A beat written
    // differently is passed over without an error here and shows up as a wrong count in the
    // caller.
    const std::regex time_re("\\{\"time\": ([-0-9.e]+), \"tempo_bpm\": [0-9.e]+, \"strength\": [0-9.e]+\\}");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), time_re); it != std::sregex_iterator(); ++it)
        t.push_back(std::stod((*it)[1]));
    return t;
}

// Joins the fixture's inputs and helpers to googletest's parameter support, so one test body runs
// for each format in the table below.
class FormatTest : public PulsorTool, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, CarriesTheSameBeatsAsPlainText) {
    for (const std::vector<std::string>& mode : kModes) {
        SCOPED_TRACE(mode_name(mode));
        const std::vector<double> plain = parse_times(track_ok(with(mode, {drums()})));
        const std::vector<double> t = GetParam().parse(track_ok(with(mode, {"--format", GetParam().name, drums()})));
        // Without a minimum, two empty lists would count as equal. The size check that follows
        // must stay fatal, because the loop indexes both lists with the same i.
        ASSERT_GT(plain.size(), 10u);
        ASSERT_EQ(t.size(), plain.size());
        for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], plain[i], 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest,
                         ::testing::Values(FormatCase{"csv", times_from_csv}, FormatCase{"json", times_from_json},
                                           FormatCase{"labels", times_from_labels}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PulsorTool, AllEventsAddsTheEventsBelowTheThreshold) {
    // In text, an event that made no pulse carries a "-" after its time.
    const std::vector<double> pulses = parse_times(track_ok({"--live", drums()}));
    std::vector<double> marked_pulses, all;
    for (const std::string& line :
         split_lines(track_ok({"--live", "--all-events", "--threshold", "120", drums()}))) {
        // The length is tested first because `line.size() - 2` is unsigned and would wrap round to
        // a huge position for a line shorter than two characters.
        const bool mark = line.size() > 2 && line.compare(line.size() - 2, 2, " -") == 0;
        // The marker is cut off before parsing so that the parser sees a plain time, and `at(0)`
        // throws if the line held none.
        const double t = parse_times(mark ? line.substr(0, line.size() - 2) : line).at(0);
        all.push_back(t);
        if (!mark) marked_pulses.push_back(t);
    }
    const std::vector<double> strong = parse_times(track_ok({"--live", "--threshold", "120", drums()}));
    // Exact equality of doubles is intended: both lists are parsed from text that must be printed
    // identically, whether or not the weaker events are listed as well.
    EXPECT_EQ(marked_pulses, strong);
    EXPECT_LT(strong.size(), all.size()) << "some events fall below a threshold of 120";
    EXPECT_GT(strong.size(), 0u) << "and some exceed it";
    EXPECT_GE(all.size(), pulses.size());

    // A threshold no decision reaches: no pulses, yet the events remain.
    EXPECT_EQ(track_ok({"--live", "--threshold", "1000", drums()}), "");
    EXPECT_EQ(track_ok({"--threshold", "1000", drums()}), "") << "nor beats offline where the unit found none";
    const std::vector<std::string> rows =
        split_lines(track_ok({"--live", "--threshold", "1000", "--all-events", "--format", "csv", drums()}));
    ASSERT_GT(rows.size(), 10u);
    EXPECT_EQ(rows[0], "time_s,tempo_bpm,strength,pulse");
    // The last two characters are the comma and the value of the pulse column, so this reads the
    // final column without splitting the row.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].substr(rows[i].size() - 2), ",0") << rows[i];
}

TEST_F(PulsorTool, ChannelPicksOneChannelAndTheMixIsTheDefault) {
    const std::string right = input("stereo_right.wav");
    // Channels count from 1, so 2 is the right one. Its samples are the same drums as in the mono
    // file, and text output for a single input does not name the file, so the two outputs can be
    // compared whole.
    EXPECT_EQ(track_ok({"--channel", "2", right}), track_ok({drums()}));
    EXPECT_EQ(track_ok({"--channel", "1", right}), "") << "the left channel is silent";
    EXPECT_NE(track_ok({right}), "") << "the mix carries the drums";
    const RunResult r = run_pulsor({"track", "--channel", "3", right});
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find(right), std::string::npos);
    EXPECT_NE(r.err.find("2 channel"), std::string::npos);
}

TEST_F(PulsorTool, ClampedValuesAreReportedOnceWithTheValueUsed) {
    const RunResult r = run_pulsor({"track", "--format", "json", "--min-bpm", "10", "--resonators", "1000",
                                    "--frame", "1000", drums()});
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<std::string> lines = r.err_lines();
    // The lines are matched by position below, so this count has to be fatal. It also catches a
    // value that is reported twice.
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_NE(lines[0].find("--min-bpm 10"), std::string::npos);
    EXPECT_NE(lines[0].find("using 20"), std::string::npos);
    EXPECT_NE(lines[1].find("using 300"), std::string::npos);
    EXPECT_NE(lines[2].find("using 1024"), std::string::npos);
    // The comma belongs to the search: without it, 20 would also match a value such as 200.
    EXPECT_NE(r.out.find("\"min_bpm\": 20,"), std::string::npos);
    EXPECT_NE(r.out.find("\"frame\": 1024,"), std::string::npos);

    // A long block raises the hop to one block, and the unit's advice about
    // block lengths, which it prints on its own console, is passed on.
    const RunResult long_blocks = run_pulsor({"track", "--buffer", "512", drums()});
    EXPECT_EQ(long_blocks.exit_code, 0);
    const std::vector<std::string> notes = long_blocks.err_lines();
    ASSERT_EQ(notes.size(), 2u) << long_blocks.err;
    EXPECT_NE(notes[0].find("--hop 128"), std::string::npos);
    EXPECT_NE(notes[0].find("using 512"), std::string::npos);
    EXPECT_NE(notes[1].find("256 samples or less"), std::string::npos);

    // Repeats both kinds of message from above, a clamped option and the unit's own advice on
    // block length. `--quiet` must silence the two of them while the run still succeeds.
    const RunResult quiet = run_pulsor({"track", "--quiet", "--min-bpm", "10", "--buffer", "512", drums()});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(PulsorTool, TheUnitsConsoleLinesGoToStandardErrorOnlyWhenVerbose) {
    const std::string plain = track_ok({drums()});
    const RunResult v = run_pulsor({"track", "--verbose", drums()});
    EXPECT_EQ(v.exit_code, 0);
    // The extra lines may appear on standard error alone; a script reading the beats from standard
    // output must get the same text with or without `--verbose`.
    EXPECT_EQ(v.out, plain);
    EXPECT_NE(v.err.find("Number of resonators = "), std::string::npos);
    EXPECT_NE(v.err.find("beat! 1 "), std::string::npos);
}

// Bad input: one line on standard error naming the file and the reason, a
// non-zero exit, nothing on standard output, and no output file touched.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // {IN} and {OUT} are replaced
    // The name also selects the set-up: the test compares it with the names it knows and creates
    // the matching file or folder. "missing.wav" matches none of them, so that path stays absent,
    // and so would a misspelled name.
    const char* input;              // file set up by the case, under {IN}
    const char* names;              // what the message must name ({IN}, {OUT} or text)
    const char* reason;
    // In the table, 2 marks a command line that is refused and 1 a run that failed on an input, an
    // output or the bundle.
    int exit_code;
};

class ErrorTest : public PulsorTool, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorTest, GivesOneLineAndLeavesTheOutputsAlone) {
    const ErrorCase& c = GetParam();
    const std::string work = fresh_dir(std::string("error_") + c.name);
    const std::string in = work + "/" + c.input;
    const std::string out = work + "/out";
    fresh_dir(std::string("error_") + c.name + "/out");
    // The old content is a marker: if the tool truncated, replaced or deleted the output before
    // noticing the error, the last two checks would show it.
    write_file(out + "/result.txt", "old\n");

    const std::string kind = c.input;
    if (kind == "empty.wav") write_file(in, "");
    if (kind == "notes.wav") write_file(in, "these are not audio samples\n");
    if (kind == "folder.wav") fresh_dir(std::string("error_") + c.name + "/folder.wav");
    if (kind == "truncated.wav") {
        write_wav_file(in, drum_track(kRate, 120, 5, test_seed()), 1, kRate);
        // Cut before its first sample: a file cut inside its audio is read
        // with a warning, one with no audio left is an error.
        const std::string whole = read_file(in);
        // Keeps the 4-byte "data" tag and the 4-byte size after it, and nothing of the samples.
        // With the tag at byte 36 the file is cut to 44 bytes, while its header still announces 5
        // s of audio.
        write_file(in, whole.substr(0, whole.find("data") + 8));
    }
    if (kind == "good.wav") write_wav_file(in, drum_track(kRate, 120, 3, test_seed()), 1, kRate);

    // Replaces the placeholders in arguments and in the expected text, so both name the same real
    // paths. The search restarts from the front after each replacement, so it would not end if a
    // path itself contained the placeholder.
    auto expand = [&](std::string s) {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{IN}", in}, {"{OUT}", out}})
            for (std::size_t p; (p = s.find(key)) != std::string::npos;) s.replace(p, key.size(), value);
        return s;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a));
    const RunResult r = run_pulsor(args);

    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    // `rfind` with position 0 can match only at the very start, so this tests for the prefix
    // without scanning the rest of the message.
    EXPECT_EQ(r.err.rfind("pulsor: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(expand(c.names)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // An exact listing, so a new curve, plot or click file, or a temporary file left behind, fails
    // as surely as a missing result.
    EXPECT_EQ(list_dir(out), std::vector<std::string>{"result.txt"});
    EXPECT_EQ(read_file(out + "/result.txt"), "old\n");
}

// Asks for the four kinds of output together, so one failing run shows that none of them was
// started. Cases that concern an output path give their own shorter list instead.
const std::vector<std::string> kOutputs = {"-o", "{OUT}/result.txt", "--tempo-curve", "{OUT}/curve.csv",
                                           "--plot", "{OUT}/plot.png", "--click", "{OUT}/click.wav"};

// Some cases depend on how the arguments are arranged. `--hop` comes last so that nothing follows
// it to be taken as its value, and the frame of 32 is below the default block of 64. For the
// unwritable click track, the folder "no" does not exist while the result file is writable, so
// this checks that the good output is left alone when another one fails.
INSTANTIATE_TEST_SUITE_P(
    BadInput, ErrorTest,
    ::testing::Values(
        ErrorCase{"missing_file", with({"track", "{IN}"}, kOutputs), "missing.wav", "{IN}", "No such file", 1},
        ErrorCase{"directory", with({"track", "{IN}"}, kOutputs), "folder.wav", "{IN}", "is a directory", 1},
        ErrorCase{"empty_file", with({"track", "{IN}"}, kOutputs), "empty.wav", "{IN}", "empty", 1},
        ErrorCase{"not_audio", with({"track", "{IN}"}, kOutputs), "notes.wav", "{IN}", "not a readable sound file", 1},
        ErrorCase{"truncated", with({"track", "{IN}"}, kOutputs), "truncated.wav", "{IN}", "no audio frames", 1},
        ErrorCase{"unknown_option", with({"track", "--frobnicate", "{IN}"}, kOutputs), "good.wav", "--frobnicate",
                  "unknown option", 2},
        ErrorCase{"unparseable_value", with({"track", "--threshold", "high", "{IN}"}, kOutputs), "good.wav",
                  "--threshold", "not a number", 2},
        ErrorCase{"missing_value", with(with({"track", "{IN}"}, kOutputs), {"--hop"}), "good.wav", "--hop",
                  "needs a value", 2},
        ErrorCase{"frame_shorter_than_block", with({"track", "--frame", "32", "{IN}"}, kOutputs), "good.wav",
                  "--frame 32", "power of two", 2},
        ErrorCase{"plot_format", with({"track", "{IN}", "--plot", "{OUT}/plot.gif"}, {"-o", "{OUT}/result.txt"}),
                  "good.wav", "--plot", ".png or .svg", 2},
        ErrorCase{"output_not_writable", with({"track", "{IN}", "-o", "{OUT}/result.txt", "--click"}, {"{OUT}/no/c.wav"}),
                  "good.wav", "{OUT}/no/c.wav", "cannot write", 1},
        ErrorCase{"missing_bundle", with({"track", "--bundle", "{OUT}/none.so", "{IN}"}, kOutputs), "good.wav",
                  "{OUT}/none.so", "cannot open shared object", 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PulsorTool, ABatchWithOneBadFileFinishesTheOthersAndFails) {
    const std::string out = fresh_dir("batch_out");
    const std::string bad = fresh_dir("batch_in") + "/broken.wav";
    write_file(bad, "RIFF but not really");
    const std::vector<std::string> good = {input("drums_100.wav"), input("drums_120.wav"), input("drums_140.wav")};
    // The broken file stands second of four with three jobs, so good files come both before and
    // after it and the failure must not stop either.
    const RunResult r = run_pulsor({"track", "-j", "3", "-o", out, good[0], bad, good[1], good[2]});
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find(bad), std::string::npos);
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{"drums_100.txt", "drums_120.txt", "drums_140.txt"}));
    for (const std::string& g : good) {
        SCOPED_TRACE(g);
        // Strips the folder and the ".wav" ending. For "/d/drums_100.wav" the size is 16 and the
        // last slash is at 2, so 16 - 2 - 5 = 9 characters remain, "drums_100".
        const std::string name = g.substr(g.rfind('/') + 1, g.size() - g.rfind('/') - 5);
        const std::string alone = track_ok({g});
        EXPECT_FALSE(alone.empty());
        EXPECT_EQ(read_file(out + "/" + name + ".txt"), alone);
    }
}

TEST_F(PulsorTool, ABatchOnStandardOutputKeepsTheInputOrder) {
    // The 140 BPM file comes first on purpose: output sorted by name would put the 100 BPM file
    // ahead and fail.
    const std::string a = input("drums_140.wav"), b = input("drums_100.wav");
    const std::string expected = "# " + a + "\n" + track_ok({a}) + "# " + b + "\n" + track_ok({b});
    EXPECT_EQ(track_ok({"-j", "2", a, b}), expected);
}

TEST_F(PulsorTool, OutputsThatWouldCollideOrOverwriteAnInputAreRefused) {
    const std::string d1 = fresh_dir("collide/a"), d2 = fresh_dir("collide/b");
    const std::string x1 = d1 + "/x.wav", x2 = d2 + "/x.wav";
    write_wav_file(x1, drum_track(kRate, 120, 3, 1), 1, kRate);
    write_wav_file(x2, drum_track(kRate, 120, 3, 1), 1, kRate);
    // Keeps the input's bytes from before the runs, because two of the cases aim an output at this
    // very file and the refusal must come before it is opened for writing.
    const std::string before = read_file(x1);
    const std::string out = fresh_dir("collide_out");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {"same name from two folders", {"-o", out, x1, x2}, "written for both"},
        {"one plot for several inputs", {"-o", out, "--plot", out + "/p.png", x1, x2}, "needs %n"},
        {"result over the input", {"-o", x1, x1}, "is the input"},
        {"click track over the input, spelled differently", {"--click", d2 + "/../a/x.wav", x1}, "is the input"},
    };
    // The last case reaches the first file through the other folder and "..", so a comparison of
    // path strings would miss it. Refusals count as bad command lines, hence exit code 2, and the
    // output folder must stay empty throughout.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run_pulsor(with({"track"}, c.args));
        EXPECT_EQ(r.exit_code, 2);
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(list_dir(out).empty());
        EXPECT_EQ(read_file(x1), before);
    }
}

TEST_F(PulsorTool, AnOutputThroughALinkReplacesTheFileTheLinkPointsAt) {
    const std::string out = fresh_dir("link");
    write_file(out + "/real.txt", "old\n");
    // The target is relative, so it is resolved from the link's own folder and not from the folder
    // the test runs in.
    ASSERT_EQ(symlink("real.txt", (out + "/link.txt").c_str()), 0);
    const std::string beats = track_ok({drums()});
    EXPECT_EQ(track_ok({"-o", out + "/link.txt", drums()}), "");
    EXPECT_EQ(read_file(out + "/real.txt"), beats);
    // `readlink` does not end its result with a zero byte, so the buffer starts zeroed and one
    // byte is held back. On a regular file the call returns -1, which is how a replaced link is
    // noticed.
    char target[64] = {};
    ASSERT_GT(readlink((out + "/link.txt").c_str(), target, sizeof target - 1), 0) << "the link was replaced";
    EXPECT_STREQ(target, "real.txt");
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{"link.txt", "real.txt"}));
}

TEST_F(PulsorTool, AnInterruptedRunLeavesNoTemporaryFiles) {
    const std::string out = fresh_dir("interrupted");
    const std::string in = out + "/long.wav";
    write_wav_file(in, drum_track(kRate, 120, 10, test_seed()), 1, kRate);
    const std::string wav = read_file(in);
    // The outputs get a folder apart from the input, so the number of entries in it is exactly the
    // number of files the tool has created there.
    const std::string dir = fresh_dir("interrupted/out");
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        // The input comes through a pipe that stays open: the run waits for
        // the rest of it, so it is still running whenever the signal comes.
        int feed[2] = {-1, -1};
        ASSERT_EQ(pipe(feed), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(feed[0], 0);
            dup2(null, 1);
            dup2(null, 2);
            close(feed[0]);
            // The child must drop its copy of the writing end; a reader that holds one itself
            // would never see the end of its input.
            close(feed[1]);
            execl(PULSOR_EXE, PULSOR_EXE, "track", "-", "-o", (dir + "/r.txt").c_str(), "--tempo-curve",
                  (dir + "/c.csv").c_str(), static_cast<char*>(nullptr));
            // Reached only if `execl` fails. `_exit` leaves without running the exit handlers or
            // flushing the buffers copied from the test process, which would otherwise print its
            // pending output twice.
            _exit(127);
        }
        close(feed[0]);
        // The header and the first samples, within what a pipe holds without
        // a reader.
        const std::size_t head = std::min<std::size_t>(wav.size(), 16384);
        ASSERT_EQ(write(feed[1], wav.data(), head), static_cast<ssize_t>(head));
        // Interrupt it once its temporary files exist.
        int status = 0;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits for two entries, one for each requested output, or until the tool ends or 60 s
        // pass. `waitpid` with `WNOHANG` returns 0 while the child runs and its pid once it has
        // ended, and that call also collects the status, so `ended` must be remembered.
        while (list_dir(dir).size() < 2 && std::chrono::steady_clock::now() < deadline &&
               !(ended = waitpid(pid, &status, WNOHANG) == pid))
            usleep(1000);
        EXPECT_FALSE(ended) << "it ended by itself";
        EXPECT_EQ(list_dir(dir).size(), 2u) << "no temporary files appeared";
        // A child already collected must not be signalled, since its pid may by then belong to
        // another process.
        if (!ended) {
            kill(pid, sig);
            waitpid(pid, &status, 0);
        }
        // Closed only after the child is gone. Closing it earlier would signal the end of the
        // input and let the run finish by itself instead of by the signal.
        close(feed[1]);
        // The process has to die of the signal itself, so that a calling shell sees an
        // interruption. Cleaning up and then exiting with an ordinary code would fail here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
        EXPECT_TRUE(list_dir(dir).empty());
    }
}

TEST_F(PulsorTool, AFileShorterThanOneFrameHasNoBeatsAndAnEmptyCurve) {
    const std::string out = fresh_dir("short");
    const std::string in = out + "/blip.wav";
    write_wav_file(in, drum_track(kRate, 120, 0.03, 1), 1, kRate);  // 1323 samples, under one 2048 frame
    for (const std::vector<std::string>& mode : kModes) {
        SCOPED_TRACE(mode_name(mode));
        EXPECT_EQ(track_ok(with(mode, {"--tempo-curve", out + "/c.csv", in})), "");
        const std::vector<std::string> rows = split_lines(read_file(out + "/c.csv"));
        // The header alone: the columns are written even when no decision was made, so a reader of
        // the curve can still learn the tempi.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].rfind("time_s,60.000,", 0), 0u) << rows[0];
    }
}

TEST_F(PulsorTool, TempoCurveHasOneRowPerDecisionAndMatchesTheJsonDecisions) {
    const std::string out = fresh_dir("curve");
    const std::string json = track_ok({"--live", "--format", "json", "--tempo-curve", out + "/c.csv", drums()});
    const std::string csv = track_ok({"--live", "--format", "csv", drums()});
    const std::vector<std::string> rows = split_lines(read_file(out + "/c.csv"));
    // The 20 s input holds 882000 samples, and one decision per 1280 samples makes about 689 rows,
    // so 100 is a loose lower bound.
    ASSERT_GT(rows.size(), 100u);
    const std::vector<std::string> head = split(rows[0], ',');
    EXPECT_EQ(head[0], "time_s");
    std::vector<double> tempi;
    // Column 0 is the time, so the tempo with index k stands in column k + 1. The later lookups
    // rely on this shift.
    for (std::size_t i = 1; i < head.size(); ++i) tempi.push_back(std::stod(head[i]));
    EXPECT_TRUE(std::is_sorted(tempi.begin(), tempi.end()));
    EXPECT_NEAR(tempi.front(), 60.0, 1e-3);
    EXPECT_LT(tempi.back(), 200.0);

    // The tempo the unit printed at every beat is one of the curve's tempi.
    const std::vector<std::string> beats = split_lines(csv);
    ASSERT_GT(beats.size(), 10u);
    for (std::size_t i = 1; i < beats.size(); ++i) {
        const double bpm = std::stod(split(beats[i], ',')[1]);
        // Both numbers were rounded for printing, so they are matched within 2e-3 and not exactly.
        EXPECT_TRUE(std::any_of(tempi.begin(), tempi.end(), [&](double t) { return std::fabs(t - bpm) < 2e-3; }))
            << beats[i];
    }

    // The JSON decisions: time, the index chosen and its tempo.
    const std::regex d_re("\\{\"time\": ([0-9.e-]+), \"tempo_index\": ([0-9]+), \"tempo_bpm\": ([0-9.e]+)\\}");
    std::vector<std::smatch> decisions;
    // Cutting at the key keeps earlier parts of the document from matching. The text must be a
    // named variable that outlives `decisions`, because each `smatch` holds iterators into it and
    // not copies.
    const std::string listed = json.substr(json.find("\"decisions\""));
    for (auto it = std::sregex_iterator(listed.begin(), listed.end(), d_re); it != std::sregex_iterator(); ++it)
        decisions.push_back(*it);
    // The header row is left out of the count, so decision r - 1 belongs to row r.
    ASSERT_EQ(decisions.size(), rows.size() - 1);

    // With the default settings a decision comes every 10 frames of 128
    // samples, and the whole curve is normalised onto 0..1.
    const double period = 10.0 * 128 / kRate;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string> f = split(rows[r], ',');
        ASSERT_EQ(f.size(), head.size());
        if (r > 1) {
            EXPECT_NEAR(std::stod(f[0]) - std::stod(split(rows[r - 1], ',')[0]), period, 2e-6);
        }
        std::vector<double> v;
        for (std::size_t i = 1; i < f.size(); ++i) v.push_back(std::stod(f[i]));
        // On a tie `max_element` returns the first, so the tool is expected to choose the lower
        // index when two tempi both reach 1.
        const auto best = std::max_element(v.begin(), v.end());
        EXPECT_EQ(*std::min_element(v.begin(), v.end()), 0.0);
        EXPECT_EQ(*best, 1.0);
        const std::size_t index = static_cast<std::size_t>(best - v.begin());
        EXPECT_EQ(std::stoul(decisions[r - 1][2]), index);
        EXPECT_NEAR(std::stod(decisions[r - 1][3]), tempi[index], 1e-3);
        EXPECT_NEAR(std::stod(decisions[r - 1][1]), std::stod(f[0]), 1e-6);
    }
}

TEST_F(PulsorTool, WithTheTempoLockOffEachDecisionMovesWithinTheWindow) {
    const std::string out = fresh_dir("curve_window");
    const int window = 3;
    const std::string json = track_ok({"--live", "--format", "json", "--tempo-lock", "0.5", "--tempo-window",
                                       std::to_string(window), "--tempo-curve", out + "/c.csv", drums()});
    const std::vector<std::string> rows = split_lines(read_file(out + "/c.csv"));
    const std::regex d_re("\"tempo_index\": ([0-9]+)");
    std::vector<int> chosen;
    const std::string listed = json.substr(json.find("\"decisions\""));
    for (auto it = std::sregex_iterator(listed.begin(), listed.end(), d_re); it != std::sregex_iterator(); ++it)
        chosen.push_back(std::stoi((*it)[1]));
    ASSERT_EQ(chosen.size(), rows.size() - 1);
    ASSERT_GT(chosen.size(), 100u);
    // The search starts at the slowest tempo and follows the choice; the
    // published value at each choice is the normalised maximum, 1.
    int previous = 0;
    bool moved = false;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        SCOPED_TRACE("decision " + std::to_string(r));
        const int index = chosen[r - 1];
        // With a window of 3, a choice of index 10 may be followed by 7 to 13. The first decision
        // is held to the same limit from index 0, so it can be 3 at most.
        EXPECT_LE(std::abs(index - previous), window);
        moved = moved || index != previous;
        // The added 1 skips the time column.
        EXPECT_EQ(std::stod(split(rows[r], ',')[static_cast<std::size_t>(index) + 1]), 1.0);
        previous = index;
    }
    // A choice that stayed at index 0 would satisfy the window limit throughout, so some movement
    // is required as well.
    EXPECT_TRUE(moved);
}

TEST_F(PulsorTool, PlotsArePngOrSvgByExtension) {
    const std::string out = fresh_dir("plot");
    track_ok({"--live", "--plot", out + "/live.png", drums()});
    track_ok({"--plot", out + "/p.png", drums()});
    EXPECT_NE(read_file(out + "/live.png"), read_file(out + "/p.png")) << "each shows its own path and beats";
    const std::string png = read_file(out + "/p.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // PNG stores its numbers with the high byte first. After the 8-byte signature come the first
    // chunk's length and tag, 4 bytes each, so the width is at 16 and the height at 20. The casts
    // keep bytes above 127 from turning negative: 1200 is 0, 0, 4, 176, that is 4 * 256 + 176.
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 1200u);
    EXPECT_EQ(be32(20), 600u);

    track_ok({"--plot", out + "/p.svg", drums()});
    const std::string svg = read_file(out + "/p.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{"live.png", "p.png", "p.svg"}));
}

TEST_F(PulsorTool, ClickTrackIsTheInputWithAClickAtEveryBeat) {
    const std::string out = fresh_dir("click");
    // The silent left channel makes this a stricter input, because a click added only where there
    // is sound would leave that channel unchanged.
    const std::string in = input("stereo_right.wav");
  for (const std::vector<std::string>& mode : kModes) {
    SCOPED_TRACE(mode_name(mode));
    const std::vector<double> beats = parse_times(track_ok(with(mode, {"--click", out + "/c.wav", in})));
    ASSERT_GT(beats.size(), 10u);
    const WavInfo a = read_wav_file(in), b = read_wav_file(out + "/c.wav");
    ASSERT_EQ(b.frames, a.frames);
    ASSERT_EQ(b.channels, 2);
    ASSERT_EQ(b.sample_rate, kRate);
    // Within 5 ms after each beat both channels change; 100 ms or more away
    // from any beat they equal the input.
    std::vector<bool> near(static_cast<std::size_t>(a.frames), false);
    for (double t : beats) {
        const long s = std::lround(t * kRate);
        for (int c = 0; c < 2; ++c) {
            double diff = 0;
            // 44100 / 200 is 220 frames in integer division, just under 5 ms. The limit by
            // `a.frames` keeps a beat near the end from reading past the samples.
            for (long f = s; f < std::min(s + kRate / 200, a.frames); ++f)
                diff = std::max(diff, std::fabs(double(b.samples[2 * f + c]) - a.samples[2 * f + c]));
            EXPECT_GT(diff, 0.05) << "beat " << t << " channel " << c;
        }
        // Marks 4410 frames on either side, cut off at both ends of the file. A beat at 2 s is
        // frame 88200, so frames 83790 to 92609 are exempt from the comparison with the input.
        for (long f = std::max(0L, s - kRate / 10); f < std::min(s + kRate / 10, a.frames); ++f) near[f] = true;
    }
    for (long f = 0; f < a.frames; ++f) {
        // Outside the marked stretches the samples must match within 1.5 steps of a 16-bit sample,
        // which allows for rounding when the file is written again but not for a change in level.
        if (near[f]) continue;
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR(b.samples[2 * f + c], a.samples[2 * f + c], 1.5 / 32768) << "frame " << f;
    }
  }
}

TEST_F(PulsorTool, JsonOutputIsValidJson) {
    if (!file_exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 to check the JSON with";
    const std::string out = fresh_dir("json");
    // The quotes and spaces test the escaping of the input's name in the JSON. The name never
    // enters the shell command below, which receives only the path of the result.
    const std::string odd = out + "/a \"quoted\" name.wav";
    write_file(odd, read_file(drums()));
    track_ok({"--format", "json", "--all-events", "-o", out + "/r.json", odd});
    const std::string cmd = "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                            "sys.exit(0 if d[\"beats\"] and d[\"decisions\"] and d[\"input\"].endswith(\"name.wav\") else 3)' '" +
                            out + "/r.json'";
    // Zero needs both valid JSON and the expected contents: a parse error makes Python exit with
    // 1, and missing beats, missing decisions or a wrong name give 3.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(PulsorCommand, DemoTracksItsOwnTrackAndPrintsTheScore) {
    const RunResult r = run_pulsor({"demo"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("beats: ([0-9]+) true, ([0-9]+) found")));
    EXPECT_GT(std::stoi(m[1]), 80);
    EXPECT_GT(std::stoi(m[2]), 0);
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("F-measure at \\+-70 ms.*: ([0-9.]+)")));
    // Only the range of a fraction is checked, so the test shows that a score is printed and well
    // formed, not that the tracking is good.
    EXPECT_GE(std::stod(m[1]), 0.0);
    EXPECT_LE(std::stod(m[1]), 1.0);
    EXPECT_NE(r.out.find("120.0 BPM"), std::string::npos);
    EXPECT_NE(r.out.find("150.0 BPM"), std::string::npos);
}

TEST(PulsorCommand, HelpNamesEveryOptionAndBadCommandsFail) {
    const RunResult help = run_pulsor({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    // The list is kept by hand, so a new option is checked only once it is added here.
    for (const char* option : {"--min-bpm", "--max-bpm", "--resonators", "--bands", "--half-life", "--frame", "--hop",
                               "--window", "--buffer", "--threshold", "--phase-lock", "--tempo-lock",
                               "--tempo-window", "--format", "--offset", "--tempo-curve", "--plot", "--click",
                               "--all-events", "--channel", "--jobs", "--quiet", "--verbose"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const RunResult bad = run_pulsor({"dance"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.err_lines().size(), 1u);
    const RunResult none = run_pulsor({"track"});
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_NE(none.err.find("no input files"), std::string::npos);
}

TEST(PulsorCommand, TheBundleComesFromTheOptionThenTheEnvironment) {
    const std::string dir = fresh_dir("bundle_env");
    // The path names a file that was not created, so the run must fail, and finding that path in
    // the message proves that the variable was read.
    const RunResult env = run_pulsor({"demo"}, {"PULSOR_BUNDLE=" + dir + "/env.so"});
    EXPECT_EQ(env.exit_code, 1);
    EXPECT_NE(env.err.find(dir + "/env.so"), std::string::npos) << env.err;
    // The variable still points at the missing file, so success here shows that the option takes
    // precedence over it.
    const RunResult opt = run_pulsor({"demo", "--bundle", PULSOR_BUNDLE_FILE}, {"PULSOR_BUNDLE=" + dir + "/env.so"});
    EXPECT_EQ(opt.exit_code, 0) << opt.err;
}

}  // namespace
}  // namespace pulsor::test
