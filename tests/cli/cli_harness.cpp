// SPDX-License-Identifier: MIT
#include "cli_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Runs the pulsor executable in a child process and gives tests the files, folders and parsed
// output they need around it. A run sends the child's standard output and error to files, waits
// for the child to end, then loads both files into the result. Folders come from fresh_dir, under
// a root named after the process id, so test processes running side by side don't collide. A
// global gtest environment deletes that root at the end unless a test failed.
extern char** environ;

namespace pulsor::test {

std::vector<std::string> RunResult::err_lines() const { return split_lines(err); }

RunResult run_pulsor(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& input) {
    // The folder is emptied on each call, so only the last run's captures stay on disk; earlier
    // results live on as strings in their RunResult.
    const std::string dir = fresh_dir("run_capture");
    const std::string out_path = dir + "/stdout", err_path = dir + "/stderr";
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Compares whole names up to the '=', so an entry for PATH doesn't displace PATH_X.
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& x) {
            return x.substr(0, x.find('=')) == name;
        });
        // The bundle a test uses is the build tree's unless it says otherwise.
        if (!replaced && name != "PULSOR_BUNDLE") envs.push_back(entry);
    }
    // A "NAME=" entry has already kept the inherited NAME out above; skipping it here leaves the
    // variable unset rather than set to empty.
    for (const std::string& e : env)
        if (e.back() != '=') envs.push_back(e);

    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(PULSOR_EXE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(PULSOR_EXE, argv.data(), envp.data());
        // Reached only if execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which exit would run and flush a second time.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r;
    // A child killed by signal 11 gives 139.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

namespace {

// ctest runs every test in a process of its own, many at once: each process
// works in a folder of its own, removed at the end unless a test failed.
const std::string& process_root() {
    static const std::string root = std::string(TEST_WORK_DIR) + "/pid" + std::to_string(getpid());
    return root;
}

class RemoveWorkFolder : public ::testing::Environment {
public:
    void TearDown() override {
        if (::testing::UnitTest::GetInstance()->Failed()) return;
        const std::string cmd = "rm -rf '" + process_root() + "'";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", process_root().c_str());
    }
};
::testing::Environment* const remove_work_folder = ::testing::AddGlobalTestEnvironment(new RemoveWorkFolder);

}  // namespace

// A nested name such as "a/out" works because of mkdir -p, but asking for "a" afterwards deletes
// "a/out" with it.
std::string fresh_dir(const std::string& name) {
    const std::string dir = process_root() + "/" + name;
    const std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make " + dir);
    return dir;
}

void write_wav_file(const std::string& path, const std::vector<float>& interleaved, int channels,
                    int sample_rate) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error("cannot write " + path);
    // The count is in frames, not samples: 88200 values in 2 channels are 44100 frames.
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(f);
}

WavInfo read_wav_file(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error("cannot read " + path);
    WavInfo w;
    w.frames = static_cast<long>(info.frames);
    w.channels = info.channels;
    w.sample_rate = info.samplerate;
    w.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, w.samples.data(), info.frames);
    sf_close(f);
    return w;
}

// A file that can't be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is written out before a
    // child can read it.
    std::ofstream(path, std::ios::binary) << text;
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A folder that can't be opened gives the same empty list as an empty one.
std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    // A final newline adds no empty line: "a\nb\n" gives two lines, while "a\n\nb" gives three.
    for (std::string line; std::getline(ss, line);) lines.push_back(line);
    return lines;
}

std::vector<double> parse_times(const std::string& text) {
    std::vector<double> times;
    for (const std::string& line : split_lines(text)) {
        char* end = nullptr;
        const double v = std::strtod(line.c_str(), &end);
        // The first test catches lines with no number, including empty ones; the second catches
        // trailing text, as in "1.5,1".
        if (end == line.c_str() || *end != '\0') throw std::runtime_error("not a number: '" + line + "'");
        times.push_back(v);
    }
    return times;
}

}  // namespace pulsor::test
