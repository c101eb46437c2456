// SPDX-License-Identifier: MIT
// pulsor: beat times of audio files, through the Pulsor bundle.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/bundle_path.h"
#include "cli/demo.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/run.h"
#include "cli/settings_check.h"
#ifdef PULSOR_HAVE_LIVE
#include "live/live_main.h"
#endif

using namespace pulsor::cli;

namespace {

// A script can tell the two apart: 2 means the arguments, settings or job plan were rejected, 1
// that accepted work could not be done.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
    // Tested before parse_options, so the live mode receives the untouched argument list.
    if (argc > 1 && std::string(argv[1]) == "live") {
#ifdef PULSOR_HAVE_LIVE
        return pulsor::live::live_main(argc, argv);
#else
        error_line("live: this pulsor was built without JACK and liblo (libjack-jackd2-dev, liblo-dev)");
        return kExitFailed;
#endif
    }
    remove_temporaries_on_signals();
    Options o;
    std::string error;
    if (!parse_options(argc, argv, o, error)) {
        error_line(error);
        return kExitUsage;
    }
    // Unset or empty keeps the default; strtoull stops at the first non-digit, so "4096k" gives
    // 4096.
    if (const char* limit = std::getenv("PULSOR_WAV_DATA_LIMIT"); limit && *limit)
        o.wav_data_limit = std::strtoull(limit, nullptr, 10);
    // Help and version return before the bundle search, so both work where no bundle is installed.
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
    if (!check_settings(o.settings, o.block_length, error)) {
        error_line(error);
        return kExitUsage;
    }
    const std::string bundle = find_bundle(o.bundle);
    if (bundle.empty()) {
        error_line("cannot find the Pulsor bundle (Pulsor.so); give it with --bundle PATH or PULSOR_BUNDLE");
        return kExitFailed;
    }
    const std::vector<std::string> notes = settings_notes(o.settings, o.block_length);
    if (!o.quiet)
        for (const std::string& note : notes) error_line("note: " + note);
    // The demo has no inputs to plan, so it leaves before plan_jobs.
    if (o.command == "demo") return run_demo(o, bundle);

    std::vector<Job> jobs;
    if (!plan_jobs(o, jobs, error)) {
        error_line(error);
        return kExitUsage;
    }
    // A single job hands its text back, and it is written only once the job has succeeded; any
    // other count goes to run_batch, whose result becomes the exit status.
    if (jobs.size() == 1) {
        std::string text;
        if (!run_job(jobs[0], o, bundle, !o.quiet && isatty(2), text, error)) {
            error_line(error);
            return kExitFailed;
        }
        // A failed write must not exit 0, or a caller would take cut-off output as complete.
        if (!write_all(1, text)) {
            error_line("standard output: cannot write");
            return kExitFailed;
        }
        return 0;
    }
    return run_batch(jobs, o, bundle);
}
