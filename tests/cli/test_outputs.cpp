// SPDX-License-Identifier: MIT
// What the pulsor command does to the files it writes: it never writes over
// an input however the output is spelled or linked, keeps the permission bits
// of a file it replaces, writes the click track in the format its name asks
// for (RF64 when plain WAV cannot hold it), and leaves nothing behind when a
// batch's parent dies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/click.h"
#include "cli_harness.h"
#include "support/signals.h"

namespace pulsor::test {
namespace {

constexpr int kRate = 44100;

struct Inputs {
    std::string dir, wav, before;
};

Inputs make_input(const std::string& name, double seconds = 4) {
    Inputs in;
    in.dir = fresh_dir(name);
    in.wav = in.dir + "/in.wav";
    write_wav_file(in.wav, drum_track(kRate, 120, seconds, test_seed()), 1, kRate);
    in.before = read_file(in.wav);
    return in;
}

// Every output option, aimed at the input through a symbolic link or a hard
// link, is refused before anything is written.
struct LinkCase {
    const char* name;
    const char* option;
    const char* link_name;
    bool hard;
};

const LinkCase kLinkCases[] = {
    {"result_through_a_symlink", "-o", "r.txt", false},
    {"click_through_a_symlink", "--click", "c.wav", false},
    {"plot_through_a_symlink", "--plot", "p.png", false},
    {"curve_through_a_symlink", "--tempo-curve", "t.csv", false},
    {"result_through_a_hard_link", "-o", "r.txt", true},
    {"click_through_a_hard_link", "--click", "c.wav", true},
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class OutputLinkedToTheInput : public ::testing::TestWithParam<LinkCase> {};

TEST_P(OutputLinkedToTheInput, IsRefusedAndTheInputIsUntouched) {
    const LinkCase& c = GetParam();
    const Inputs in = make_input(std::string("linked_") + c.name);
    const std::string link = in.dir + "/" + c.link_name;
    ASSERT_EQ(c.hard ? ::link(in.wav.c_str(), link.c_str()) : symlink("in.wav", link.c_str()), 0);
    const RunResult r = run_pulsor({"track", in.wav, c.option, link});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(in.wav), in.before);
    std::vector<std::string> expected = {c.link_name, "in.wav"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_dir(in.dir), expected);
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputLinkedToTheInput, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(OutputFiles, ReplacingAFileKeepsItsPermissionBitsAndNewFilesFollowTheUmask) {
    const Inputs in = make_input("modes");
    for (mode_t mode : {0600, 0640, 0755, 0444}) {
        SCOPED_TRACE(std::to_string(mode));
        const std::string out = in.dir + "/r.txt";
        write_file(out, "old\n");
        ASSERT_EQ(chmod(out.c_str(), mode), 0);
        const RunResult r = run_pulsor({"track", in.wav, "-o", out});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(read_file(out), "old\n");
        struct stat st {};
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        unlink(out.c_str());
    }
    const mode_t mask = umask(022);
    const RunResult r = run_pulsor({"track", in.wav, "-o", in.dir + "/new.txt"});
    umask(mask);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((in.dir + "/new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The click track's container follows its name; a WAV whose audio would pass
// the 32-bit size fields is RF64. PULSOR_WAV_DATA_LIMIT lowers the limit so
// that a small file shows the rule: 4 s of mono 16-bit audio is 352800 bytes.
struct ClickCase {
    const char* name;
    const char* file;
    const char* limit;  // PULSOR_WAV_DATA_LIMIT, or "" for the real one
    const char* magic;
};

const ClickCase kClickCases[] = {
    {"wav_that_fits", "c.wav", "", "RIFF"},
    {"wav_in_capitals", "c.WAV", "", "RIFF"},
    {"wav_just_within_the_limit", "c.wav", "352800", "RIFF"},
    {"wav_one_byte_too_large_is_rf64", "c.wav", "352799", "RF64"},
    {"flac", "c.flac", "", "fLaC"},
    {"flac_in_capitals", "c.FLAC", "1", "fLaC"},
};

void PrintTo(const ClickCase& c, std::ostream* out) { *out << c.name; }

class ClickFormat : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickFormat, FollowsTheNameAndHoldsTheWholeInput) {
    const ClickCase& c = GetParam();
    const Inputs in = make_input(std::string("click_") + c.name);
    const std::string out = in.dir + "/" + c.file;
    std::vector<std::string> env = {std::string("PULSOR_WAV_DATA_LIMIT=") + c.limit};
    const RunResult r = run_pulsor({"track", in.wav, "--click", out}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(out).substr(0, 4), c.magic);
    const WavInfo a = read_wav_file(in.wav), b = read_wav_file(out);
    EXPECT_EQ(b.frames, a.frames);
    EXPECT_EQ(b.sample_rate, kRate);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ClickFormat, ::testing::ValuesIn(kClickCases),
                         [](const ::testing::TestParamInfo<ClickCase>& row) {
                             return std::string(row.param.name);
                         });

// The real rule at its real limit: the 16-bit audio of `frames` frames must
// fit the 32-bit size fields with room for the header, 0xFFFFFFFF - 4096
// bytes, or the file is RF64. FLAC has no such limit.
struct ContainerCase {
    const char* name;
    const char* path;
    int64_t frames;
    int channels;
    int format;
};

const ContainerCase kContainerCases[] = {
    {"mono_at_the_limit", "c.wav", 2147481599, 1, SF_FORMAT_WAV},     // 4294963198 bytes
    {"mono_past_the_limit", "c.wav", 2147481600, 1, SF_FORMAT_RF64},  // 4294963200 bytes
    {"stereo_at_the_limit", "c.WAV", 1073740799, 2, SF_FORMAT_WAV},
    {"stereo_past_the_limit", "c.Wav", 1073740800, 2, SF_FORMAT_RF64},
    {"six_hours_of_48khz_stereo_fit", "c.wav", 6LL * 3600 * 48000, 2, SF_FORMAT_WAV},
    {"seven_hours_of_48khz_stereo_do_not", "c.wav", 7LL * 3600 * 48000, 2, SF_FORMAT_RF64},
    {"flac_of_any_length", "c.flac", 6LL * 3600 * 48000, 2, SF_FORMAT_FLAC},
};

void PrintTo(const ContainerCase& c, std::ostream* out) { *out << c.name; }

class ClickContainer : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(ClickContainer, IsPlainWavOnlyWhileTheAudioFits) {
    const ContainerCase& c = GetParam();
    const int format = cli::click_file_format(c.path, c.frames, c.channels);
    EXPECT_EQ(format & SF_FORMAT_TYPEMASK, c.format);
    EXPECT_EQ(format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ClickContainer, ::testing::ValuesIn(kContainerCases),
                         [](const ::testing::TestParamInfo<ContainerCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(OutputFiles, ThePlotsFormatFollowsItsExtensionInAnyCase) {
    const Inputs in = make_input("plot_case");
    for (const char* name : {"p.SVG", "p.Png"}) {
        SCOPED_TRACE(name);
        const RunResult r = run_pulsor({"track", in.wav, "--plot", in.dir + "/" + name});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string bytes = read_file(in.dir + "/" + name);
        if (name[2] == 'S') {
            EXPECT_NE(bytes.find("<svg"), std::string::npos);
        } else {
            EXPECT_EQ(bytes.substr(0, 4), "\x89PNG");
        }
    }
}

TEST(OutputFiles, OtherClickAndPlotExtensionsAreRefusedAndCreateNothing) {
    const Inputs in = make_input("bad_extensions");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--click", in.dir + "/c.mp3"},
          {"--click", in.dir + "/c"},
          {"--plot", in.dir + "/p.jpg"},
          {"--click", in.dir + "/.wav"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const RunResult r = run_pulsor({"track", in.wav, args[0], args[1], "-o", in.dir + "/new/"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_EQ(list_dir(in.dir), std::vector<std::string>{"in.wav"});
    }
}

// A batch whose parent dies: every worker stops with it, and neither the
// workers' temporaries nor the parent's private folder stay behind.
struct DeathCase {
    const char* name;
    int signal;      // sent to the parent alone; 0: its standard output is a closed pipe
    bool to_stdout;  // results to standard output (through the parent's folder)
};

const DeathCase kDeathCases[] = {
    {"sigterm_with_results_in_a_folder", SIGTERM, false},
    {"sigint_with_results_on_stdout", SIGINT, true},
    {"sigkill_with_results_in_a_folder", SIGKILL, false},
    {"sigpipe_on_stdout", 0, true},
};

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    const std::string list = read_file("/proc/" + std::to_string(parent) + "/task/" +
                                       std::to_string(parent) + "/children");
    for (std::size_t at = 0; at < list.size();) {
        std::size_t used = 0;
        const long pid = std::stol(list.substr(at), &used);
        out.push_back(static_cast<pid_t>(pid));
        at += used;
        while (at < list.size() && list[at] == ' ') ++at;
    }
    return out;
}

bool alive(pid_t pid) {
    // A worker whose parent died is reparented and reaped by its new parent;
    // a zombie left unreaped counts as stopped.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] != 'Z';
}

void PrintTo(const DeathCase& c, std::ostream* out) { *out << c.name; }

// How many of the long inputs (in1..in3) have a temporary output in `out`.
int long_workers_writing(const std::string& out) {
    int n = 0;
    for (const char* prefix : {".in1.", ".in2.", ".in3."})
        for (const std::string& name : list_dir(out))
            if (name.rfind(prefix, 0) == 0) {
                ++n;
                break;
            }
    return n;
}

class ParentDeath : public ::testing::TestWithParam<DeathCase> {};

TEST_P(ParentDeath, StopsEveryWorkerAndLeavesNoFiles) {
    const DeathCase& c = GetParam();
    const std::string work = fresh_dir(std::string("parent_death_") + c.name);
    const std::string out = fresh_dir(std::string("parent_death_") + c.name + "/out");
    const std::string tmp = fresh_dir(std::string("parent_death_") + c.name + "/tmp");
    std::vector<std::string> inputs;
    // A short first file, so that the parent writes a result early (the
    // closed pipe needs a write to be noticed), then long ones.
    for (int i = 0; i < 4; ++i) {
        inputs.push_back(work + "/in" + std::to_string(i) + ".wav");
        write_wav_file(inputs.back(), drum_track(kRate, 120, i == 0 ? 1 : 90, test_seed()), 1,
                       kRate);
    }
    int pipe_fds[2] = {-1, -1};
    if (c.signal == 0) {
        ASSERT_EQ(pipe(pipe_fds), 0);
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(c.signal == 0 ? pipe_fds[1] : null, 1);
        dup2(null, 2);
        if (c.signal == 0) {
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        }
        setenv("TMPDIR", tmp.c_str(), 1);
        std::vector<std::string> args = {"pulsor", "track",   "-j",
                                         "4",      "--click", out + "/%n.click.wav"};
        if (!c.to_stdout) args.insert(args.end(), {"-o", out + "/"});
        args.insert(args.end(), inputs.begin(), inputs.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Its own process group, so that a signal reaches the parent alone.
        setpgid(0, 0);
        execv(PULSOR_EXE, argv.data());
        _exit(127);
    }
    if (c.signal == 0) {
        close(pipe_fds[0]);  // nobody reads: the first result written raises SIGPIPE
        close(pipe_fds[1]);
    }
    // Wait until the three long files' workers run with their temporaries open,
    // then signal the parent (or let its first result meet the closed pipe).
    std::set<pid_t> workers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool signalled = c.signal == 0;
    for (;;) {
        for (pid_t w : children_of(pid)) workers.insert(w);
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (!signalled && long_workers_writing(out) == 3) {
            kill(pid, c.signal);
            signalled = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the batch did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(WIFSIGNALED(status)) << "the parent finished instead of dying";
    EXPECT_GE(workers.size(), 3u) << "the workers were not seen";
    for (pid_t w : workers) {
        while (alive(w) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(alive(w)) << "worker " << w << " outlived its parent";
    }
    // Only the short first file may have finished; nothing else is there,
    // whole or partial.
    for (const std::string& name : list_dir(out)) EXPECT_EQ(name.rfind("in0.", 0), 0u) << name;
    EXPECT_EQ(list_dir(tmp), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Batch, ParentDeath, ::testing::ValuesIn(kDeathCases),
                         [](const ::testing::TestParamInfo<DeathCase>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace pulsor::test
