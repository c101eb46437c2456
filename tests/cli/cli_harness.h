// SPDX-License-Identifier: MIT
// Runs the built pulsor binary as a user would and collects what it printed;
// writes generated audio into a per-test folder.
#ifndef TESTS_CLI_CLI_HARNESS_H
#define TESTS_CLI_CLI_HARNESS_H

#include <string>
#include <vector>

namespace pulsor::test {

struct RunResult {
    int exit_code = -1;  // 128 + signal if it was killed
    std::string out;
    std::string err;
    std::vector<std::string> err_lines() const;
};

// Runs PULSOR_EXE with `args`; `env` entries ("NAME=value") are added to the
// environment, and a "NAME=" entry removes NAME. Standard input is the file
// `input` (/dev/null by default).
RunResult run_pulsor(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                     const std::string& input = "/dev/null");

// A fresh empty folder under the build tree for one test.
std::string fresh_dir(const std::string& name);

// Writes `channels` interleaved float samples as 16-bit WAV.
void write_wav_file(const std::string& path, const std::vector<float>& interleaved, int channels,
                    int sample_rate);

struct WavInfo {
    long frames = 0;
    int channels = 0;
    int sample_rate = 0;
    std::vector<float> samples;  // interleaved
};
WavInfo read_wav_file(const std::string& path);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& dir);  // names, sorted
std::vector<std::string> split_lines(const std::string& text);
std::vector<double> parse_times(const std::string& text);  // one number per line

}  // namespace pulsor::test

#endif  // TESTS_CLI_CLI_HARNESS_H
