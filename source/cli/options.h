// SPDX-License-Identifier: MIT
// The command line of `pulsor`: subcommand, inputs, the unit's settings and
// controls, and the tool's own options.
#ifndef CLI_OPTIONS_H
#define CLI_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/click.h"
#include "cli/formats.h"
#include "host/pulsor_settings.h"
#include "session/rate_settings.h"

namespace pulsor::cli {

struct Options {
    std::string command;              // "track", "tempo", "demo", "help" or "version"
    std::vector<std::string> inputs;  // track: the files to analyse
    // Hop and frame 0: at each input's rate (session/rate_settings.h).
    host::PulsorSettings settings = session::rate_following_defaults();
    int block_length = 0;  // samples per block (--buffer); 0: min(64, hop)
    int channel = 0;        // 0 mixes to mono, k >= 1 picks channel k
    FormatOptions format;
    std::string output;       // -o FILE or DIR; empty for standard output
    std::string tempo_curve;  // --tempo-curve FILE
    std::string plot;         // --plot FILE.png|FILE.svg
    std::string click;        // --click FILE.wav
    std::string bundle;       // --bundle PATH
    std::string write_audio;  // demo: --write FILE.wav keeps the synthesised track
    bool live = false;  // the unit's own pulses instead of the offline mode
    bool verbose = false;
    bool quiet = false;
    int jobs = 1;
    // Click tracks whose audio would pass this many bytes are written as RF64;
    // PULSOR_WAV_DATA_LIMIT lowers it so that tests need no 4 GiB file.
    uint64_t wav_data_limit = kWavDataLimit;
};

// Fills `options` from argv. On failure returns false with `error` set to
// one line (without the program name).
bool parse_options(int argc, char** argv, Options& options, std::string& error);

std::string usage_text();

}  // namespace pulsor::cli

#endif  // CLI_OPTIONS_H
