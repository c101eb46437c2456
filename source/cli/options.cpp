// SPDX-License-Identifier: MIT
#include "cli/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "cli/output_file.h"
#include "cli/unit_limits.h"

namespace pulsor::cli {
namespace {

// Decimal notation only: an optional sign, digits with at most one point,
// an optional exponent. No hexadecimal, no "inf" or "nan", no spaces.
bool is_decimal(const std::string& text, bool whole) {
    // One index walks sign, mantissa and exponent in that order, and the text passes only if the
    // walk ends exactly at its end. "-1.5e3" takes the sign, two digits with the point between
    // them, then "e3", and stops at 6, its length.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "+" fail.
    std::size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && !point && !whole) {
            point = true;
        } else {
            // Leaves i on the first character that is not part of the mantissa. A second point, or
            // any point when whole is set, ends up here too and fails the final length test.
            break;
        }
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E') && !whole) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        // At least one digit must follow the exponent sign: "1e" and "1e+" are refused, not read
        // as 1.
        const std::size_t first = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        if (i == first) return false;
    }
    return i == text.size();
}

// The form is checked before the conversion because strtod itself also takes hexadecimal, "inf",
// "nan" and leading spaces. The value may be overwritten even when the result is false.
bool parse_number(const std::string& text, double& value) {
    if (!is_decimal(text, false)) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // An overflow such as "1e999" sets errno. The end test also refuses a number that strtod
    // stopped inside, as it does at the point under a locale with another decimal sign.
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Both bounds are inclusive. Base 10 is given explicitly, so a leading zero does not mean octal:
// "010" is 10. Numbers too large for a long fail through errno before the bounds matter.
bool parse_count(const std::string& text, long lo, long hi, long& value) {
    if (!is_decimal(text, true)) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= lo && value <= hi;
}

// The subcommands an option means something to; kTrack covers `tempo`,
// which analyses files as `track` does.
enum Applies { kAny, kTrack, kTrackAndDemo, kDemo };

// One row serves the parser, the check against the command and the help text, so an option is
// added by adding a row to the table.
struct OptionInfo {
    const char* name;  // "--min-bpm"; short alias after a '|', e.g. "--output|-o"
    const char* arg;   // placeholder for the help text, or null for a flag
    const char* help;
    // Stores the value in the options, or returns false with the reason in the last string;
    // parse_options puts the option's name and value in front of it. Flags are called with an
    // empty value.
    std::function<bool(Options&, const std::string&, std::string&)> apply;
    // Rows that name no group get this one: track, tempo and demo.
    Applies applies = kTrackAndDemo;
};

bool applies_to(Applies a, const std::string& command) {
    switch (a) {
        case kAny: return true;
        case kTrack: return command == "track" || command == "tempo";
        case kTrackAndDemo: return command == "track" || command == "tempo" || command == "demo";
        case kDemo: return command == "demo";
    }
    return false;
}

// Makes the apply function for a float field of the settings. It checks the number's form and size
// only; the ranges in the help text are not tested here. The member pointer is captured by value,
// as the function outlives this call.
std::function<bool(Options&, const std::string&, std::string&)> setting(float host::PulsorSettings::*field) {
    return [field](Options& o, const std::string& v, std::string& err) {
        double d = 0;
        if (!parse_number(v, d)) {
            err = "not a number";
            return false;
        }
        // Tested on the double, before the conversion to float below. A value that is not finite
        // has already been refused by parse_number.
        if (std::fabs(d) > kLargestSetting) {
            err = "too large";
            return false;
        }
        o.settings.*field = static_cast<float>(d);
        return true;
    };
}

// A whole-number option of the tool itself, stored in an int field.
std::function<bool(Options&, const std::string&, std::string&)> count(int Options::*field, long lo, long hi) {
    return [field, lo, hi](Options& o, const std::string& v, std::string& err) {
        long n = 0;
        if (!parse_count(v, lo, hi, n)) {
            err = "not a whole number in " + std::to_string(lo) + ".." + std::to_string(hi);
            return false;
        }
        // The cast relies on the table's bounds fitting an int, since n has been checked against
        // them and nothing else.
        o.*field = static_cast<int>(n);
        return true;
    };
}

// A path option, taken as given ("-" for -o is standard output, kept as
// the empty path).
std::function<bool(Options&, const std::string&, std::string&)> path(std::string Options::*field) {
    return [field](Options& o, const std::string& v, std::string&) {
        // Only the output field gives "-" this meaning; other paths keep it as a name. A later "-o
        // -" also undoes an earlier "-o FILE". An empty value from the command line never gets
        // here, as parse_options refuses it first.
        o.*field = field == &Options::output && v == "-" ? std::string() : v;
        return true;
    };
}

const std::vector<OptionInfo>& option_table() {
    // Built on the first call and kept until the program ends. find_option returns pointers into
    // it and parse_options holds on to them, so the rows must not move or change.
    static const std::vector<OptionInfo> table = {
        {"--min-bpm", "BPM", "slowest tempo of the search, 20..300", setting(&host::PulsorSettings::min_bpm)},
        {"--max-bpm", "BPM", "fastest tempo of the search, 20..300 (exclusive)", setting(&host::PulsorSettings::max_bpm)},
        {"--resonators", "N", "tempo resonators per band, 3..300", setting(&host::PulsorSettings::resonators)},
        {"--bands", "N", "Bark bands at 44.1 kHz, 1..25 (scaled to the sample rate)", setting(&host::PulsorSettings::bands)},
        {"--half-life", "MS", "echo half-life of the resonators, 1000..20000 ms", setting(&host::PulsorSettings::half_life_ms)},
        {"--frame", "SAMPLES", "analysis frame, a power of two 128..8192 (others round up); 0: >= 46 ms at the input's rate", setting(&host::PulsorSettings::frame)},
        {"--hop", "SAMPLES", "samples between frames, block length..frame; 0: >= 344.5 frames/s at the input's rate", setting(&host::PulsorSettings::hop)},
        {"--window", "TYPE", "analysis window 0..6: 0 none, 1 Hann, 2 Hamming, 3-6 cosine sums", setting(&host::PulsorSettings::window)},
        {"--threshold", "S", "strength a tempo decision needs for beats to be output, 0..1000", setting(&host::PulsorSettings::threshold)},
        {"--phase-lock", "F", "fraction of the beat period searched for the phase, above 0 up to 1", setting(&host::PulsorSettings::phase_lock)},
        {"--tempo-lock", "F", "1 searches every tempo; below 1 stays near the current one, 0..1", setting(&host::PulsorSettings::tempo_lock)},
        {"--tempo-window", "N", "half-width of that search, resonators, 1..resonators-1", setting(&host::PulsorSettings::tempo_window)},
        {"--buffer", "SAMPLES", "block length, 1..8192 (the unit prefers <= 256; default: min(64, hop))", count(&Options::block_length, 1, kMaxBlockLength)},
        {"--channel", "N", "analyse channel N (from 1) instead of the mix of all", count(&Options::channel, 0, 1024), kTrack},
        {"--format", "FMT", "txt | csv | json | labels",
         [](Options& o, const std::string& v, std::string& err) {
             // The comma expression sets the reason and then yields false, which is what the
             // function returns; the other checks in this table use the same form.
             if (!parse_format(v, o.format.format)) return err = "not one of txt, csv, json, labels", false;
             return true;
         }, kTrack},
        {"--offset", "SECONDS", "added to every reported time (negative: earlier)",
         [](Options& o, const std::string& v, std::string& err) {
             // Exactly 3600 s either way is accepted. The number is parsed straight into the
             // options, so a refused offset may remain there, but parse_options stops with an
             // error at that point.
             if (!parse_number(v, o.format.offset_s) || std::fabs(o.format.offset_s) > 3600)
                 return err = "not a number of seconds within an hour", false;
             return true;
         }},
        {"--all-events", nullptr, "also list beat events below the threshold",
         [](Options& o, const std::string&, std::string&) { return o.format.all_events = true; }, kTrack},
        {"--output|-o", "PATH", "result file, or a folder for one result per input",
         path(&Options::output), kTrack},
        {"--tempo-curve", "FILE", "tempo curve as CSV (%n: the input's name)",
         path(&Options::tempo_curve), kTrack},
        {"--plot", "FILE", "picture of the tempo curve, .png or .svg (%n: the input's name)",
         [](Options& o, const std::string& v, std::string& err) {
             if (!has_extension(v, ".png") && !has_extension(v, ".svg"))
                 return err = "must end in .png or .svg", false;
             o.plot = v;
             return true;
         }, kTrack},
        {"--click", "FILE", "the input with a click at every beat, .wav or .flac (%n: the input's name)",
         [](Options& o, const std::string& v, std::string& err) {
             // Only whether the result is 0 counts here; the format itself is not kept.
             if (click_file_format(v, 0, 1) == 0) return err = "must end in .wav or .flac", false;
             o.click = v;
             return true;
         }, kTrack},
        {"--jobs|-j", "N", "analyse up to N files at once, in separate processes", count(&Options::jobs, 1, 256), kTrack},
        {"--bundle", "PATH", "the Pulsor bundle to load",
         path(&Options::bundle), kAny},
        {"--write", "FILE", "demo: also save the synthesised track as WAV",
         path(&Options::write_audio), kDemo},
        {"--live", nullptr, "the pulses a host sees, from one causal pass (default: offline)",
         [](Options& o, const std::string&, std::string&) { return o.live = true; }},
        {"--verbose|-v", nullptr, "show the unit's console lines on standard error",
         [](Options& o, const std::string&, std::string&) { return o.verbose = true; }, kAny},
        {"--quiet|-q", nullptr, "nothing but results and errors",
         [](Options& o, const std::string&, std::string&) { return o.quiet = true; }, kAny},
        {"--help|-h", nullptr, "this text",
         [](Options& o, const std::string&, std::string&) { o.command = "help"; return true; }, kAny},
        {"--version", nullptr, "the tool's version",
         [](Options& o, const std::string&, std::string&) { o.command = "version"; return true; }, kAny},
    };
    return table;
}

const OptionInfo* find_option(const std::string& name) {
    for (const OptionInfo& s : option_table()) {
        const std::string n = s.name;
        const std::size_t bar = n.find('|');
        // Without a bar, substr(0, npos) is the whole name. "--output|-o" has its bar at 8 and
        // matches "--output" or "-o". Names must match in full, so "--out" is unknown.
        if (n.substr(0, bar) == name || (bar != std::string::npos && n.substr(bar + 1) == name)) return &s;
    }
    return nullptr;
}

}  // namespace

// Goes through the words once from left to right and applies each option as it is met, so the last
// of repeated options wins. On false, the options may be partly filled and error holds the
// message.
bool parse_options(int argc, char** argv, Options& o, std::string& error) {
    bool only_inputs = false;
    // Options may stand before the command, as in "-q track a.wav", so whether they apply to it
    // can only be decided after the loop. The word is kept as typed, without its value, for the
    // message.
    std::vector<std::pair<std::string, const OptionInfo*>> given;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // A lone "-" is an input, not an option. After "--" every word lands here, even one that
        // starts with a dash.
        if (only_inputs || word.empty() || word[0] != '-' || word == "-") {
            // The first plain word is the command unless --help or --version has already set one;
            // in "--help track", the word "track" becomes an input.
            if (o.command.empty()) {
                if (word != "track" && word != "tempo" && word != "demo" && word != "help" && word != "version") {
                    error = "unknown command '" + word + "' (try: pulsor --help)";
                    return false;
                }
                o.command = word;
            } else {
                o.inputs.push_back(word);
            }
            continue;
        }
        if (word == "--") {
            only_inputs = true;
            continue;
        }
        std::string value;
        bool has_value = false;
        // Split at the first "=", so "--output=a=b" gives the value "a=b". Short options have no
        // "=" form: "-j=4" passes "=4" on to the number check, which refuses it.
        if (const std::size_t eq = word.find('='); word.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = word.substr(eq + 1);
            word = word.substr(0, eq);
            has_value = true;
        } else if (word.size() > 2 && word[1] != '-') {
            // -j4, -ofile
            value = word.substr(2);
            // Short flags cannot be joined: "-qv" is read as -q with the value "v" and refused
            // below.
            word = word.substr(0, 2);
            has_value = true;
        }
        const OptionInfo* info = find_option(word);
        if (!info) {
            error = "unknown option " + word + " (try: pulsor --help)";
            return false;
        }
        if (info->arg && !has_value) {
            if (i + 1 >= argc) {
                error = "option " + word + " needs a value";
                return false;
            }
            // The next word is taken whatever it looks like, so that "--offset -0.5" and "-o -"
            // work. Advancing i keeps the loop from reading it again.
            value = argv[++i];
        } else if (!info->arg && has_value) {
            error = "option " + word + " takes no value";
            return false;
        }
        // Catches both "--output=" and an empty next word. The empty path must stay reserved for
        // standard output, which path() stores for "-".
        if (info->arg && value.empty()) {
            error = "option " + word + " needs a value, not an empty one";
            return false;
        }
        given.emplace_back(word, info);
        std::string why;
        if (!info->apply(o, value, why)) {
            error = "option " + word + " '" + value + "': " + why;
            return false;
        }
    }
    if (o.command.empty()) o.command = "help";
    // Help and version skip the check below, so "track --write a.wav --help" shows the help.
    // Unknown options and bad values have already failed in the loop.
    const bool informational = o.command == "help" || o.command == "version";
    for (const auto& [word, info] : given)
        if (!informational && !applies_to(info->applies, o.command)) {
            error = "option " + word + " does not apply to '" + o.command + "'";
            return false;
        }
    return true;
}

std::string usage_text() {
    const host::PulsorSettings d = session::rate_following_defaults();
    std::string out =
        "Usage: pulsor track [OPTIONS] FILE...   beat times of audio files (- for standard input)\n"
        "       pulsor tempo [OPTIONS] FILE...   tempo of audio files (and of each section)\n"
        "       pulsor demo [OPTIONS]            track a synthesised drum track and score it\n"
        "       pulsor live [OPTIONS]            track a JACK input live (pulsor live --help)\n"
        "       pulsor --help | --version\n\n"
        "Beat times are seconds from the start of the file: by default chosen with\n"
        "hindsight over the whole file, with --live at the moment the unit emits its\n"
        "pulse (see docs/cli.md); --offset shifts them.\n\nOptions:\n";
    // snprintf cuts a longer line, its newline included. The defaults below have 169 fixed
    // characters, which leaves 86 for their twelve numbers.
    char line[256];
    for (const OptionInfo& s : option_table()) {
        std::string name = s.name;
        // Puts the short name first: "--output|-o" becomes "-o, --output", and the placeholder
        // follows it.
        if (const std::size_t bar = name.find('|'); bar != std::string::npos)
            name = name.substr(bar + 1) + ", " + name.substr(0, bar);
        if (s.arg) name += std::string(" ") + s.arg;
        std::snprintf(line, sizeof line, "  %-24s %s\n", name.c_str(), s.help);
        out += line;
    }
    std::snprintf(line, sizeof line,
                  "\nDefaults: --min-bpm %g --max-bpm %g --resonators %g --bands %g --half-life %g\n"
                  "  --frame %g --hop %g --window %g --threshold %g --phase-lock %g --tempo-lock %g\n"
                  "  --tempo-window %g --format txt\n",
                  d.min_bpm, d.max_bpm, d.resonators, d.bands, d.half_life_ms, d.frame, d.hop, d.window,
                  d.threshold, d.phase_lock, d.tempo_lock, d.tempo_window);
    out += line;
    out += "Exit status: 0 all inputs done, 1 some input failed, 2 bad command line.\n";
    return out;
}

}  // namespace pulsor::cli
