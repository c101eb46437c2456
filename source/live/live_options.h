// SPDX-License-Identifier: MIT
// The command line of `pulsor live`: the options of its own, and the unit's
// settings and controls, which are `pulsor track`'s options under the same
// names and defaults, parsed by the tool's own option table.
#ifndef LIVE_LIVE_OPTIONS_H
#define LIVE_LIVE_OPTIONS_H

#include <string>
#include <vector>

#include "cli/options.h"

namespace pulsor::live {

struct LiveOptions {
    cli::Options tool;                 // settings, controls, --bundle, --quiet, --verbose
    std::vector<std::string> connect;  // --connect PORT, in order; empty: first physical capture port
    std::string client_name = "pulsor";
    std::string server_name;  // --server NAME; empty: JACK's default (JACK_DEFAULT_SERVER)
    bool start_server = false;
    std::string osc_host;     // --osc HOST:PORT; empty host: no OSC
    std::string osc_port;
    std::string log_path;     // --log FILE
    int midi_note = -1;       // --midi-note N, 0..127
    double ahead_ms = 0.0;    // --ahead MS, 0..2000
    bool compensate_latency = true;  // off with --no-latency-compensation
    bool help = false;
};

// Parses argv of `pulsor live ...` (argv[1] is "live"). False with `error`
// set to one line on a bad command line.
bool parse_live_options(int argc, char** argv, LiveOptions& options, std::string& error);

std::string live_usage_text();

}  // namespace pulsor::live

#endif  // LIVE_LIVE_OPTIONS_H
