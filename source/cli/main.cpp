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
#include "cli/unit_limits.h"
#include "session/rate_settings.h"
#ifdef PULSOR_HAVE_LIVE
#include "live/live_main.h"
#endif

using namespace pulsor::cli;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The options as the unit would take them at 44.1 kHz. A hop or frame that
// follows the rate is valid at every rate; the ones given in samples are
// checked and noted once, here.
Options at_reference_rate(const Options& given) {
    Options o = given;
    o.settings = pulsor::session::settings_at_rate(pulsor::session::kReferenceRateHz, given.settings);
    if (o.block_length == 0) o.block_length = pulsor::session::block_length_for(o.settings);
    return o;
}

// Frames must suit the transform (a power of two) and hold at least one
// block; the unit leaves other sizes undefined, so they are refused here.
bool check_frame(const Options& o, std::string& error) {
    const EffectiveSettings e = effective_settings(o.settings, o.block_length);
    const bool power_of_two = e.frame >= 128 && e.frame <= 8192 && (e.frame & (e.frame - 1)) == 0;
    if (power_of_two && e.frame >= o.block_length) return true;
    error = "--frame " + std::to_string(static_cast<long>(o.settings.frame)) + " with --buffer " +
            std::to_string(o.block_length) + " gives frames of " + std::to_string(e.frame) +
            " samples; a frame must be a power of two from 128 to 8192 and at least one block";
    return false;
}

// A phase lock of 0 searches no part of the period, so the unit never finds
// a phase and never emits a beat; an empty tempo range has no resonators.
bool check_controls(const Options& o, std::string& error) {
    if (!(o.settings.phase_lock > 0)) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "--phase-lock %g: a phase lock of 0 or less searches nothing, so no beat would ever be "
                      "output; give a value above 0, up to 1",
                      static_cast<double>(o.settings.phase_lock));
        error = line;
        return false;
    }
    const EffectiveSettings e = effective_settings(o.settings, o.block_length);
    if (e.min_bpm == e.max_bpm) {
        error = "--min-bpm and --max-bpm give the empty tempo range " + std::to_string(e.min_bpm) + ".." +
                std::to_string(e.max_bpm) + " BPM";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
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
    if (const char* limit = std::getenv("PULSOR_WAV_DATA_LIMIT"); limit && *limit)
        o.wav_data_limit = std::strtoull(limit, nullptr, 10);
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
    if (!check_controls(at_reference_rate(o), error) || !check_frame(at_reference_rate(o), error)) {
        error_line(error);
        return kExitUsage;
    }
    const std::string bundle = find_bundle(o.bundle);
    if (bundle.empty()) {
        error_line("cannot find the Pulsor bundle (Pulsor.so); give it with --bundle PATH or PULSOR_BUNDLE");
        return kExitFailed;
    }
    std::vector<Adjustment> adjustments;
    clamp_controls(o.settings, &adjustments);
    if (!o.quiet) {
        const Options checked = at_reference_rate(o);
        const EffectiveSettings e = effective_settings(checked.settings, checked.block_length, &adjustments);
        for (const Adjustment& a : adjustments) error_line("note: " + describe(a));
        if (static_cast<int>(o.settings.min_bpm) > static_cast<int>(o.settings.max_bpm))
            error_line("note: --min-bpm " + std::to_string(static_cast<int>(o.settings.min_bpm)) +
                       " is above --max-bpm " + std::to_string(static_cast<int>(o.settings.max_bpm)) +
                       "; the unit swaps them and searches " + std::to_string(e.min_bpm) + ".." +
                       std::to_string(e.max_bpm) + " BPM");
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
