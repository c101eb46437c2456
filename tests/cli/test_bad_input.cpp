// SPDX-License-Identifier: MIT
// The pulsor command under bad input and hostile surroundings: corrupt WAV
// headers (refused, or read with a warning where the audio is still there), a file deleted while a batch runs, an output folder it may not
// write, writes that fail half way, and outputs that are devices. Each must
// give one clear line on standard error, the right exit status, and leave no
// partial output behind.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"
#include "support/signals.h"

namespace pulsor::test {
namespace {

constexpr int kRate = 44100;

// How the child runs: as the unprivileged user nobody (so that permissions
// apply even when the tests run as root), with a file-size limit (writes past
// it fail with EFBIG, as on a full disk), and with a hook called every few
// milliseconds while it runs until the hook returns true.
struct ChildOptions {
    bool as_nobody = false;
    long file_size_limit_bytes = -1;
    std::function<bool(pid_t)> while_running;
};

constexpr uid_t kNobody = 65534;
constexpr int kCannotDropPrivileges = 125;  // the child's exit status when setuid fails
constexpr auto kHangLimit = std::chrono::seconds(60);

RunResult run_child(const std::vector<std::string>& args, const ChildOptions& options,
                    const std::string& work)
{
    const std::string out_path = work + "/child.stdout", err_path = work + "/child.stderr";
    RunResult result;
    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (options.file_size_limit_bytes >= 0) {
            signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit_bytes),
                               static_cast<rlim_t>(options.file_size_limit_bytes)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.as_nobody && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
                _exit(kCannotDropPrivileges);
            }
        }
        std::vector<char*> argv;
        static char name[] = "pulsor";
        argv.push_back(name);
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PULSOR_EXE, argv.data());
        _exit(127);
    }
    bool hook_done = !options.while_running;
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (!hook_done) hook_done = options.while_running(pid);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "pulsor did not finish within " << kHangLimit.count() << " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(hook_done ? 20 : 2));
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return result;
}

// Whether `root` or one of its child processes has `path` open.
bool tree_has_open(pid_t root, const std::string& path)
{
    std::vector<pid_t> pids = {root};
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
            if (pid <= 0) continue;
            const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");  // "" if gone
            const std::size_t close_paren = stat.rfind(')');
            if (close_paren == std::string::npos) continue;
            int parent = 0;
            if (std::sscanf(stat.c_str() + close_paren + 1, " %*c %d", &parent) == 1 && parent == root) {
                pids.push_back(pid);
            }
        }
        closedir(proc);
    }
    for (pid_t pid : pids) {
        const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
        DIR* fds = opendir(fd_dir.c_str());
        if (fds == nullptr) continue;
        bool found = false;
        while (dirent* entry = readdir(fds)) {
            char target[4096];
            const std::string link = fd_dir + "/" + entry->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) found = true;
        }
        closedir(fds);
        if (found) return true;
    }
    return false;
}

// The one-line error contract: a non-zero status, one line that starts with
// the tool's name and names `subject`, nothing on standard output.
void expect_one_clear_error(const RunResult& r, int exit_code, const std::string& subject,
                            const std::string& reason)
{
    EXPECT_EQ(r.exit_code, exit_code) << r.err;
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("pulsor: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(subject), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

std::string drum_wav_bytes(const std::string& work, double seconds)
{
    const std::string path = work + "/drums.wav";
    write_wav_file(path, drum_track(kRate, 120, seconds, test_seed()), 1, kRate);
    const std::string bytes = read_file(path);
    unlink(path.c_str());
    return bytes;
}

void put_u16(std::string& b, std::size_t at, uint16_t v)
{
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>(v >> 8);
}

void put_u32(std::string& b, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Offsets in a canonical PCM WAV header, found by the chunk ids.
struct Layout {
    std::size_t fmt;   // "fmt " id; +8 format tag, +10 channels, +12 rate, +16 byte rate, +22 bits
    std::size_t data;  // "data" id; +4 size, +8 first sample
};
Layout layout_of(const std::string& wav)
{
    return {wav.find("fmt "), wav.find("data")};
}

struct HeaderCase {
    const char* name;
    std::function<void(std::string&, const Layout&)> corrupt;
    int exit_code;       // 0: the file is still readable and tracks as the intact one
    const char* reason;  // part of the message (with exit 0: of the one warning, "" for none)
};

void set_rate(std::string& b, const Layout& l, uint32_t rate)
{
    put_u32(b, l.fmt + 12, rate);
    put_u32(b, l.fmt + 16, rate * 2);
}

const HeaderCase kHeaderCases[] = {
    {"cut_inside_the_riff_id", [](std::string& b, const Layout&) { b.resize(3); }, 1,
     "not a readable sound file"},
    {"cut_after_the_wave_id", [](std::string& b, const Layout&) { b.resize(12); }, 1,
     "not a readable sound file"},
    {"cut_inside_the_fmt_chunk", [](std::string& b, const Layout& l) { b.resize(l.fmt + 12); }, 1,
     "not a readable sound file"},
    {"cut_before_the_data_chunk", [](std::string& b, const Layout& l) { b.resize(l.data); }, 1,
     "not a readable sound file"},
    {"header_without_samples", [](std::string& b, const Layout& l) { b.resize(l.data + 8); }, 1,
     "no audio frames"},
    {"wrong_wave_id", [](std::string& b, const Layout&) { b.replace(8, 4, "WAVX"); }, 1,
     "not a readable sound file"},
    {"unknown_format_tag", [](std::string& b, const Layout& l) { put_u16(b, l.fmt + 8, 0x1234); }, 1,
     "not a readable sound file"},
    {"zero_channels", [](std::string& b, const Layout& l) { put_u16(b, l.fmt + 10, 0); }, 1,
     "not a readable sound file"},
    {"forty_thousand_channels", [](std::string& b, const Layout& l) { put_u16(b, l.fmt + 10, 40000); },
     1, "not a readable sound file"},
    {"zero_sample_rate", [](std::string& b, const Layout& l) { set_rate(b, l, 0); }, 1,
     "not a readable sound file"},
    {"fmt_chunk_longer_than_the_file",
     [](std::string& b, const Layout& l) { put_u32(b, l.fmt + 4, 0xffffff00u); }, 1,
     "not a readable sound file"},
    // A data chunk that claims more than the file holds is read to the end
    // of the file with one warning; "unknown" sizes are what streaming
    // writers leave.
    {"data_chunk_longer_than_the_file",
     [](std::string& b, const Layout& l) { put_u32(b, l.data + 4, 0xfffffff0u); }, 0, "truncated"},
    {"data_and_riff_sizes_unknown",
     [](std::string& b, const Layout& l) {
         put_u32(b, 4, 0xffffffffu);
         put_u32(b, l.data + 4, 0xffffffffu);
     },
     0, "length unknown"},
    // A rate no audio has: the unit cannot analyse 1 Hz, and 2 GHz would give
    // it delay lines of hundreds of millions of frames. Refused by name.
    {"sample_rate_of_1_hz", [](std::string& b, const Layout& l) { set_rate(b, l, 1); }, 1,
     "sample rate"},
    {"sample_rate_of_2_ghz", [](std::string& b, const Layout& l) { set_rate(b, l, 2000000000u); }, 1,
     "sample rate"},
    // Readers ignore the RIFF size; so does the tool.
    {"riff_size_too_small", [](std::string& b, const Layout&) { put_u32(b, 4, 10); }, 0, ""},
};

void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class CorruptHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(CorruptHeader, GivesOneLineAndNoOutputs)
{
    const HeaderCase& c = GetParam();
    const std::string work = fresh_dir(std::string("header_") + c.name);
    const std::string out = fresh_dir(std::string("header_") + c.name + "/out");
    const std::string intact = drum_wav_bytes(work, 4.0);
    std::string bytes = intact;
    c.corrupt(bytes, layout_of(intact));
    const std::string in = work + "/input.wav";
    write_file(in, bytes);

    const RunResult r = run_child({"track", in, "-o", out + "/beats.txt", "--tempo-curve",
                                   out + "/curve.csv", "--click", out + "/click.wav"},
                                  {}, work);
    if (c.exit_code == 0) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        if (*c.reason) {
            ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
            EXPECT_EQ(r.err.rfind("pulsor: warning: " + in + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        write_file(in, intact);
        const RunResult reference = run_child({"track", in}, {}, work);
        EXPECT_EQ(read_file(out + "/beats.txt"), reference.out);
        return;
    }
    expect_one_clear_error(r, c.exit_code, in, c.reason);
    EXPECT_EQ(list_dir(out), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Wav, CorruptHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& row) {
                             return std::string(row.param.name);
                         });

// The second file of a batch is deleted while the first is being analysed:
// the batch finishes the others, names the missing one, and fails.
TEST(BadSurroundings, AFileDeletedDuringABatchIsNamedAndTheOthersFinish)
{
    const std::string work = fresh_dir("deleted_mid_batch");
    const std::string out = fresh_dir("deleted_mid_batch/out");
    const std::string first = work + "/first.wav", victim = work + "/victim.wav",
                      last = work + "/last.wav";
    write_wav_file(first, drum_track(kRate, 120, 60, test_seed()), 1, kRate);
    write_wav_file(victim, drum_track(kRate, 100, 5, test_seed()), 1, kRate);
    write_wav_file(last, drum_track(kRate, 140, 5, test_seed()), 1, kRate);

    bool deleted_while_first_open = false;
    ChildOptions options;
    options.while_running = [&](pid_t pid) {
        if (!tree_has_open(pid, first)) return false;
        deleted_while_first_open = unlink(victim.c_str()) == 0;
        return true;
    };
    const RunResult r = run_child({"track", "-j", "1", "-o", out, first, victim, last}, options, work);
    ASSERT_TRUE(deleted_while_first_open) << "the first file was never seen open";
    expect_one_clear_error(r, 1, victim, "No such file");
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{"first.txt", "last.txt"}));
    EXPECT_EQ(read_file(out + "/last.txt"), run_child({"track", last}, {}, work).out);
}

// An output folder the tool may not write into: as root the child drops to
// the user nobody, for whom the test's root-owned folder is read-only.
TEST(BadSurroundings, AReadOnlyOutputFolderIsNamedAndNothingIsWritten)
{
    const std::string work = fresh_dir("read_only_out");
    const std::string out = fresh_dir("read_only_out/out");
    const std::string in = work + "/drums.wav";
    write_wav_file(in, drum_track(kRate, 120, 4, test_seed()), 1, kRate);
    ASSERT_EQ(chmod(out.c_str(), 0555), 0);
    ChildOptions options;
    options.as_nobody = true;
    for (const std::vector<std::string>& outputs :
         {std::vector<std::string>{"-o", out + "/beats.txt"}, std::vector<std::string>{"-o", out},
          std::vector<std::string>{"--click", out + "/click.wav"},
          std::vector<std::string>{"--tempo-curve", out + "/curve.csv"}}) {
        SCOPED_TRACE(outputs[0] + " " + outputs[1]);
        std::vector<std::string> args = {"track", in};
        args.insert(args.end(), outputs.begin(), outputs.end());
        const RunResult r = run_child(args, options, work);
        if (r.exit_code == kCannotDropPrivileges && r.err.empty()) {
            GTEST_SKIP() << "cannot run as the user nobody here";
        }
        expect_one_clear_error(r, 1, out + "/", "Permission denied");
        EXPECT_EQ(list_dir(out), std::vector<std::string>{});
    }
    chmod(out.c_str(), 0755);
}

// Writes that fail part way (a full disk, here a file-size limit of 1 KiB):
// the error names the file, and neither the outputs nor their temporaries
// stay behind.
TEST(BadSurroundings, WritesThatFailHalfWayLeaveNoPartialFiles)
{
    const std::string work = fresh_dir("short_writes");
    const std::string out = fresh_dir("short_writes/out");
    const std::string in = work + "/drums.wav";
    write_wav_file(in, drum_track(kRate, 120, 20, test_seed()), 1, kRate);
    ChildOptions options;
    options.file_size_limit_bytes = 1024;
    for (const char* name : {"beats.json", "click.wav", "curve.csv"}) {
        SCOPED_TRACE(name);
        const std::string target = out + "/" + name;
        const std::string option = name[0] == 'b' ? "-o" : name[0] == 'c' && name[1] == 'l' ? "--click"
                                                                                             : "--tempo-curve";
        std::vector<std::string> args = {"track", in, option, target};
        if (option == "-o") args.insert(args.end(), {"--format", "json"});
        const RunResult r = run_child(args, options, work);
        expect_one_clear_error(r, 1, target, "File too large");
        EXPECT_EQ(list_dir(out), std::vector<std::string>{});
    }
}

// Results may go to a device: written in place, never replaced by a file.
// The devices are the test's own nodes (root only), so that a tool which
// renamed a file over them could not damage the system's /dev.
TEST(BadSurroundings, DeviceOutputsAreWrittenInPlace)
{
    if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
    const std::string work = fresh_dir("device_outputs");
    const std::string in = work + "/drums.wav";
    write_wav_file(in, drum_track(kRate, 120, 4, test_seed()), 1, kRate);
    const std::string null_node = work + "/null", full_node = work + "/full";
    if (mknod(null_node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(full_node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
    }
    auto is_device = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
    };

    const RunResult to_null = run_child({"track", in, "-o", null_node}, {}, work);
    EXPECT_EQ(to_null.exit_code, 0) << to_null.err;
    EXPECT_TRUE(is_device(null_node)) << "the null device was replaced";

    const RunResult to_full = run_child({"track", in, "-o", full_node}, {}, work);
    expect_one_clear_error(to_full, 1, full_node, "No space left on device");
    EXPECT_TRUE(is_device(full_node)) << "the full device was replaced";
    EXPECT_EQ(list_dir(work), (std::vector<std::string>{"drums.wav", "full", "null"}));
}

}  // namespace
}  // namespace pulsor::test
