// SPDX-License-Identifier: MIT
#include "live/live_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "session/parameters.h"

namespace pulsor::live {
namespace {

// Splits one command line between two parsers. Options listed in the table here are applied
// straight to LiveOptions; the others that mean something live are collected into a `track`
// command line and handed to cli::parse_options, which fills the `tool` member. The usage text is
// built from the same option table and parameter rows, so a row added to either shows up in
// parsing and in help.
struct LiveOption {
    const char* name;
    const char* arg;  // placeholder, or null for a flag
    const char* help;
    // Stores the value, or returns false with the reason in the last argument; parse_live_options
    // puts the option name and value in front of it. A flag is given an empty value.
    std::function<bool(LiveOptions&, const std::string&, std::string&)> apply;
};

// Accepts the text only if all of it is a number within lo..hi, both ends included: "12x" stops at
// x and fails, and NaN fails both comparisons. `value` is written even when the result is false.
bool parse_double(const std::string& text, double lo, double hi, double& value) {
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old error would otherwise
    // refuse a good number.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && errno == 0 && *end == '\0' && value >= lo && value <= hi;
}

// Built on the first call and kept for the life of the process, so the pointers find_live_option
// returns into it stay valid.
const std::vector<LiveOption>& live_table() {
    static const std::vector<LiveOption> table = {
        {"--connect", "PORT", "connect the input to PORT (repeatable; default: the first physical capture port)",
         [](LiveOptions& o, const std::string& v, std::string&) {
             o.connect.push_back(v);
             return true;
         }},
        {"--osc", "HOST:PORT", "send /pulsor/beat and /pulsor/tempo over UDP to HOST:PORT",
         [](LiveOptions& o, const std::string& v, std::string& err) {
             // Splitting at the last colon leaves earlier ones in the host: "::1:9000" gives host
             // "::1" and port "9000".
             const std::size_t colon = v.rfind(':');
             double port = 0;
             // A colon at position 0 means an empty host, which is refused because an empty
             // osc_host stands for no OSC. The floor test refuses fractions such as 9000.5.
             if (colon == std::string::npos || colon == 0 ||
                 !parse_double(v.substr(colon + 1), 1, 65535, port) || port != std::floor(port))
                 return err = "not HOST:PORT with a port in 1..65535", false;
             o.osc_host = v.substr(0, colon);
             o.osc_port = v.substr(colon + 1);
             return true;
         }},
        {"--midi-note", "N", "also send note N (0..127, channel 10) on every beat",
         [](LiveOptions& o, const std::string& v, std::string& err) {
             double n = 0;
             // The comma expression sets the reason and returns false in one statement.
             if (!parse_double(v, 0, 127, n) || n != std::floor(n)) return err = "not a note number 0..127", false;
             o.midi_note = static_cast<int>(n);
             return true;
         }},
        {"--ahead", "MS", "send clock, note and OSC this long before the predicted beat, 0..2000",
         [](LiveOptions& o, const std::string& v, std::string& err) {
             if (!parse_double(v, 0, 2000, o.ahead_ms)) return err = "not a number of milliseconds 0..2000", false;
             return true;
         }},
        {"--no-latency-compensation", nullptr, "do not add the MIDI port's playback latency to --ahead",
         [](LiveOptions& o, const std::string&, std::string&) { return !(o.compensate_latency = false); }},
        {"--log", "FILE", "write every pulse, beat and tempo decision to FILE as CSV",
         [](LiveOptions& o, const std::string& v, std::string&) {
             o.log_path = v;
             return true;
         }},
        {"--name", "NAME", "JACK client name (default pulsor)",
         [](LiveOptions& o, const std::string& v, std::string& err) {
             if (v.empty()) return err = "empty", false;
             o.client_name = v;
             return true;
         }},
        {"--server", "NAME", "JACK server name (default: JACK_DEFAULT_SERVER or the default server)",
         [](LiveOptions& o, const std::string& v, std::string&) {
             o.server_name = v;
             return true;
         }},
        {"--start-server", nullptr, "start a JACK server if none runs",
         [](LiveOptions& o, const std::string&, std::string&) { return o.start_server = true; }},
    };
    return table;
}

// Matches whole names only, without abbreviations. Null sends the word on to the checks for the
// tool's options.
const LiveOption* find_live_option(const std::string& name) {
    for (const LiveOption& o : live_table())
        if (name == o.name) return &o;
    return nullptr;
}

// The `pulsor track` option of a parameter row: its symbol with dashes.
std::string option_name(const session::ParameterInfo& info) {
    // A symbol a_b becomes --a-b; the parser and the usage text both rely on this one spelling.
    std::string option = std::string("--") + info.symbol;
    for (char& c : option)
        if (c == '_') c = '-';
    return option;
}

// These take no value, so parse_live_options must not forward the following word along with them.
bool is_flag(const std::string& name) {
    for (const char* flag : {"--quiet", "-q", "--verbose", "-v", "--help", "-h"})
        if (name == flag) return true;
    return false;
}

// `pulsor track`'s options that mean something live: the unit's settings
// and controls (one per row of the parameter table, named after its
// symbol), and the general ones.
bool tool_option_applies(const std::string& name) {
    // --bundle is accepted here but is not a flag, so its value is forwarded too.
    if (name == "--bundle" || is_flag(name)) return true;
    for (const session::ParameterInfo& info : session::kParameters)
        if (name == option_name(info)) return true;
    return false;
}

}  // namespace

// Stops at the first error; options applied before it stay in `o`. For example, `live --osc h:9000
// --quiet` sets the OSC target here and forwards only --quiet.
bool parse_live_options(int argc, char** argv, LiveOptions& o, std::string& error) {
    // "track" takes the place of "live", so the tool's parser sees a command line of its own kind.
    // The vector borrows argv's pointers and copies no text.
    std::vector<char*> rest = {argv[0], const_cast<char*>("track")};
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        std::string value;
        bool has_value = false;
        // Only words that begin with two dashes are split, and at the first equals sign:
        // "--connect=a=b" has the value "a=b".
        if (const std::size_t eq = word.find('='); word.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = word.substr(eq + 1);
            word = word.substr(0, eq);
            has_value = true;
        }
        if (const LiveOption* live = find_live_option(word)) {
            // The next word is taken as the value whatever it looks like, even when it starts with
            // a dash; ++i keeps it from being read again as an option.
            if (live->arg && !has_value) {
                if (i + 1 >= argc) return error = "option " + word + " needs a value", false;
                value = argv[++i];
            } else if (!live->arg && has_value) {
                return error = "option " + word + " takes no value", false;
            }
            std::string why;
            if (!live->apply(o, value, why)) return error = "option " + word + " '" + value + "': " + why, false;
            continue;
        }
        if (word.empty() || word[0] != '-') return error = "pulsor live takes no input files ('" + word + "')", false;
        const std::string& name = word;
        if (!tool_option_applies(name))
            return error = "option " + name + " does not apply to pulsor live (try: pulsor live --help)", false;
        // The word goes on as it was typed, with any "=value" still attached. "--bundle=p"
        // therefore forwards one word and "--bundle p" forwards two.
        rest.push_back(argv[i]);
        if (!has_value && !is_flag(name) && i + 1 < argc) rest.push_back(argv[++i]);
    }
    if (!cli::parse_options(static_cast<int>(rest.size()), rest.data(), o.tool, error)) return false;
    // Help flags are forwarded like the rest, and the tool's parser reports them as the command
    // "help".
    o.help = o.tool.command == "help";
    return true;
}

std::string live_usage_text() {
    std::string out =
        "Usage: pulsor live [OPTIONS]   track the beat of a JACK input in real time\n\n"
        "Ports: in (audio), pulse (audio, 1.0 on each beat), click (audio), midi (MIDI beat clock).\n"
        "Standard output: one line per beat. Standard error: a status line on a terminal.\n\n"
        "Options:\n";
    // snprintf cuts a longer row to fit, newline included, so option names and help texts must
    // stay within this size.
    char line[256];
    for (const LiveOption& o : live_table()) {
        std::string name = o.name;
        if (o.arg) name += std::string(" ") + o.arg;
        std::snprintf(line, sizeof line, "  %-30s %s\n", name.c_str(), o.help);
        out += line;
    }
    // Written by hand because these options belong to the tool's parser and have no row in the
    // live table.
    out += "  --bundle PATH                  the Pulsor bundle to load\n"
           "  -q, --quiet                    no status line, no beat lines\n"
           "  -v, --verbose                  show the unit's console lines on standard error\n\n"
           "Settings and controls, as for pulsor track (defaults in brackets):\n";
    for (const session::ParameterInfo& info : session::kParameters) {
        std::snprintf(line, sizeof line, "  %-30s %s [%g]\n", option_name(info).c_str(), info.name,
                      static_cast<double>(session::default_value(info)));
        out += line;
    }
    out += "\nExit status: 0 after SIGINT or SIGTERM, 1 on a JACK or bundle failure, 2 bad command line.\n";
    return out;
}

}  // namespace pulsor::live
