// SPDX-License-Identifier: MIT
// pulsor: beat times of audio files, through the Pulsor bundle.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/bundle_path.h"
#include "cli/demo.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/run.h"
#include "cli/unit_limits.h"

using namespace pulsor::cli;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

bool check_frame(const Options& o, std::string& error) {
    const EffectiveSettings e = effective_settings(o.settings, o.block_length);
    if (frame_usable(e, o.block_length)) return true;
    error = "--frame " + std::to_string(static_cast<long>(o.settings.frame)) + " with --buffer " +
            std::to_string(o.block_length) + " gives frames of " + std::to_string(e.frame) +
            " samples; a frame must be a power of two from 128 to 8192 and at least one block";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    remove_temporaries_on_signals();
    Options o;
    std::string error;
    if (!parse_options(argc, argv, o, error)) {
        error_line(error);
        return kExitUsage;
    }
    if (o.command == "help") {
        write_all(1, usage_text());
        return 0;
    }
    if (o.command == "version") {
        write_all(1, "pulsor 0.1.0\n");
        return 0;
    }
    if (o.command == "demo" && !o.inputs.empty()) {
        error_line("demo takes no input files");
        return kExitUsage;
    }
    if (!check_frame(o, error)) {
        error_line(error);
        return kExitUsage;
    }
    const std::string bundle = find_bundle(o.bundle);
    if (bundle.empty()) {
        error_line("cannot find the Pulsor bundle (Pulsor.so); give it with --bundle PATH or PULSOR_BUNDLE");
        return kExitFailed;
    }
    if (!o.quiet) {
        std::vector<Adjustment> adjustments;
        effective_settings(o.settings, o.block_length, &adjustments);
        for (const Adjustment& a : adjustments) error_line("note: " + describe(a));
        if (o.block_length > 256)
            error_line("note: --buffer " + std::to_string(o.block_length) +
                       ": the unit recommends blocks of 256 samples or less");
    }
    if (o.command == "demo") return run_demo(o, bundle);

    std::vector<Job> jobs;
    if (!plan_jobs(o, jobs, error)) {
        error_line(error);
        return kExitUsage;
    }
    if (jobs.size() == 1) {
        std::string text;
        if (!run_job(jobs[0], o, bundle, !o.quiet && isatty(2), text, error)) {
            error_line(error);
            return kExitFailed;
        }
        if (!write_all(1, text)) {
            error_line("standard output: cannot write");
            return kExitFailed;
        }
        return 0;
    }
    return run_batch(jobs, o, bundle);
}
