// SPDX-License-Identifier: MIT
// Inputs users have: standard input and named pipes, WAV files streamed with
// their sizes left unknown, and files cut short inside their audio. Each is
// read as far as it goes and tracked exactly as the same audio in a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"
#include "support/signals.h"

namespace pulsor::test {
namespace {

constexpr int kRate = 44100;

// Writes `bytes` into the named pipe `path` once a reader opens it (giving up
// after a minute, so that a reader that never comes cannot hang the test).
std::thread feed_pipe(const std::string& path, std::string bytes) {
    return std::thread([path, bytes = std::move(bytes)] {
        int fd = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (fd < 0) return;
        fcntl(fd, F_SETFL, 0);
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;  // the reader stopped early
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    });
}

void put_u32(std::string& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

enum class Damage { None, SizesUnknown, CutInsideTheAudio };
enum class Route { StdinFromAFile, StdinFromAPipe, NamedPipe };

struct StreamCase {
    const char* name;
    Route route;
    Damage damage;
    const char* warning;  // part of the one warning line, or "" for none
};

const StreamCase kStreamCases[] = {
    {"stdin_from_a_file", Route::StdinFromAFile, Damage::None, ""},
    {"stdin_from_a_pipe", Route::StdinFromAPipe, Damage::None, ""},
    {"named_pipe", Route::NamedPipe, Damage::None, ""},
    {"stdin_pipe_with_sizes_unknown", Route::StdinFromAPipe, Damage::SizesUnknown,
     "length unknown"},
    {"named_pipe_cut_inside_the_audio", Route::NamedPipe, Damage::CutInsideTheAudio, "truncated"},
    {"stdin_file_with_sizes_unknown", Route::StdinFromAFile, Damage::SizesUnknown,
     "length unknown"},
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class Streams : public ::testing::TestWithParam<StreamCase> {};

// The result of a stream is the result of the same bytes in a file, with the
// same warning.
TEST_P(Streams, TrackAsTheSameBytesInAFile) {
    const StreamCase& c = GetParam();
    const std::string work = fresh_dir(std::string("stream_") + c.name);
    const std::string file = work + "/in.wav";
    write_wav_file(file, drum_track(kRate, 120, 12, test_seed()), 1, kRate);
    std::string bytes = read_file(file);
    const std::size_t data = bytes.find("data");
    if (c.damage == Damage::SizesUnknown) {
        put_u32(bytes, 4, 0xFFFFFFFFu);
        put_u32(bytes, data + 4, 0xFFFFFFFFu);
    } else if (c.damage == Damage::CutInsideTheAudio) {
        bytes.resize(data + 8 + 2 * 7 * kRate + 1);  // 7 s and half a sample
    }
    write_file(file, bytes);
    const RunResult from_file = run_pulsor({"track", "--format", "csv", file});
    ASSERT_EQ(from_file.exit_code, 0) << from_file.err;

    RunResult r;
    const std::string fifo = work + "/fifo";
    if (c.route == Route::StdinFromAFile) {
        r = run_pulsor({"track", "--format", "csv", "-"}, {}, file);
    } else {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::thread writer = feed_pipe(fifo, bytes);
        r = c.route == Route::NamedPipe ? run_pulsor({"track", "--format", "csv", fifo})
                                        : run_pulsor({"track", "--format", "csv", "-"}, {}, fifo);
        writer.join();
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, from_file.out);
    EXPECT_GT(split_lines(r.out).size(), 10u);
    if (*c.warning) {
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("pulsor: warning: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        EXPECT_EQ(from_file.err_lines().size(), 1u) << from_file.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Streams, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& row) {
                             return std::string(row.param.name);
                         });

// A file cut inside its audio tracks as its readable part: the unit is
// causal, so the beats are those of the whole file up to the cut.
TEST(Inputs, AFileCutInsideItsAudioGivesTheBeatsUpToTheCut) {
    const std::string work = fresh_dir("cut_audio");
    const std::string whole = work + "/whole.wav", cut = work + "/cut.wav";
    write_wav_file(whole, drum_track(kRate, 120, 16, test_seed()), 1, kRate);
    const std::string bytes = read_file(whole);
    const double cut_s = 9.0;
    write_file(
        cut, bytes.substr(0, bytes.find("data") + 8 + static_cast<std::size_t>(2 * cut_s * kRate)));
    const RunResult all = run_pulsor({"track", "--live", whole});
    const RunResult part = run_pulsor({"track", "--live", cut});
    ASSERT_EQ(all.exit_code, 0) << all.err;
    EXPECT_EQ(part.exit_code, 0) << part.err;
    ASSERT_EQ(part.err_lines().size(), 1u) << part.err;
    EXPECT_NE(part.err.find("truncated"), std::string::npos);
    EXPECT_NE(part.err.find(cut), std::string::npos);
    std::vector<double> expected;
    for (double t : parse_times(all.out))
        if (t <= cut_s) expected.push_back(t);
    EXPECT_EQ(parse_times(part.out), expected);
    EXPECT_GT(expected.size(), 10u);
}

TEST(Inputs, StreamsAreReadOnceAndDashOIsStandardOutput) {
    const std::string work = fresh_dir("stream_rules");
    const std::string file = work + "/in.wav";
    write_wav_file(file, drum_track(kRate, 120, 6, test_seed()), 1, kRate);
    const RunResult twice = run_pulsor({"track", "-", "-"}, {}, file);
    EXPECT_EQ(twice.exit_code, 2);
    EXPECT_NE(twice.err.find("only once"), std::string::npos) << twice.err;
    const RunResult click = run_pulsor({"track", "-", "--click", work + "/k.wav"}, {}, file);
    EXPECT_EQ(click.exit_code, 2);
    EXPECT_NE(click.err.find("--click"), std::string::npos) << click.err;
    EXPECT_FALSE(file_exists(work + "/k.wav"));

    const RunResult plain = run_pulsor({"track", file});
    const RunResult dash = run_pulsor({"track", "-o", "-", file});
    EXPECT_EQ(dash.exit_code, 0) << dash.err;
    EXPECT_EQ(dash.out, plain.out);
    EXPECT_FALSE(plain.out.empty());
    // Standard input with -o DIR is named "stdin" there.
    const RunResult to_dir = run_pulsor({"track", "-", "-o", work + "/out/"}, {}, file);
    EXPECT_EQ(to_dir.exit_code, 0) << to_dir.err;
    EXPECT_EQ(read_file(work + "/out/stdin.txt"), plain.out);
}

// A stream's length is known only at its end; the tempo curve still keeps
// only the rows within it, the same as the JSON decisions.
TEST(Inputs, AStreamCutShortKeepsTheCurveWithinItsAudio) {
    const std::string work = fresh_dir("stream_curve");
    const std::string file = work + "/in.wav", fifo = work + "/fifo";
    write_wav_file(file, drum_track(kRate, 120, 10, test_seed()), 1, kRate);
    std::string bytes = read_file(file);
    bytes.resize(bytes.find("data") + 8 + 2 * 6 * kRate);  // 6 s of the 10 s the header promises
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer = feed_pipe(fifo, bytes);
    const RunResult r = run_pulsor(
        {"track", "-", "--offset", "1.5", "--format", "json", "--tempo-curve", work + "/c.csv"}, {},
        fifo);
    writer.join();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<double> decisions;
    const std::string section = r.out.substr(r.out.find("\"decisions\""));
    for (std::size_t at = 0; (at = section.find("\"time\": ", at)) != std::string::npos; at += 8)
        decisions.push_back(std::stod(section.substr(at + 8)));
    std::vector<double> rows;
    for (const std::string& line : split_lines(read_file(work + "/c.csv")))
        if (line.rfind("time_s", 0) != 0) rows.push_back(std::stod(line.substr(0, line.find(','))));
    ASSERT_GT(rows.size(), 100u);
    ASSERT_EQ(rows.size(), decisions.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_NEAR(rows[i], decisions[i], 2e-6);
    EXPECT_LE(rows.back(), 6.0);
    EXPECT_GT(rows.back(), 5.9);
}

// Only a stream with no audio at all is an error.
TEST(Inputs, AStreamWithoutAudioIsAnError) {
    const std::string work = fresh_dir("stream_empty");
    const std::string file = work + "/in.wav";
    write_wav_file(file, drum_track(kRate, 120, 1, test_seed()), 1, kRate);
    const std::string bytes = read_file(file);
    write_file(file, bytes.substr(0, bytes.find("data") + 8));
    const RunResult r = run_pulsor({"track", "-"}, {}, file);
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("no audio"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace pulsor::test
