// SPDX-License-Identifier: MIT
// `pulsor track`: the analysis of one input with all of its outputs, and the
// batch runner that analyses many inputs in parallel processes.
#ifndef CLI_RUN_H
#define CLI_RUN_H

#include <string>
#include <vector>

#include "cli/options.h"

namespace pulsor::cli {

// One input and where each of its outputs goes. An empty result path means
// standard output; empty curve, plot or click paths mean none.
struct Job {
    std::string input;
    std::string result_path;
    std::string curve_path;
    std::string plot_path;
    std::string click_path;
};

// Works out the jobs for the inputs of `options`: output names, "%n"
// substitution, a folder for -o with several inputs. Returns false with
// `error` set for a command line that cannot work (nothing has been written).
bool plan_jobs(const Options& options, std::vector<Job>& jobs, std::string& error);

// Analyses one input and writes its outputs, all or none. When the result
// goes to standard output it is returned in `result_text` instead. On
// failure `error` is one line naming the file concerned and the reason.
bool run_job(const Job& job, const Options& options, const std::string& bundle, bool progress,
             std::string& result_text, std::string& error);

// Runs every job, up to options.jobs at a time, each in a child process so
// that one input's crash cannot take the others down. Results for standard
// output are printed in input order. Returns the exit status.
int run_batch(const std::vector<Job>& jobs, const Options& options, const std::string& bundle);

// Writes one line to standard error in a single write, so that lines from
// parallel processes do not interleave.
void error_line(const std::string& text);

// A progress bar on standard error, drawn only when `enabled`.
class ProgressBar {
public:
    ProgressBar(bool enabled, std::string label) : enabled_(enabled), label_(std::move(label)) {}
    ~ProgressBar() { finish(); }
    void update(double fraction);
    void finish();

private:
    bool enabled_;
    std::string label_;
    int shown_ = -1;
};

}  // namespace pulsor::cli

#endif  // CLI_RUN_H
