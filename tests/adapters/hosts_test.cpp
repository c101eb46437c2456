// SPDX-License-Identifier: MIT
// The adapters in Debian's own plug-in hosts, run as separate programs on a
// generated WAV file: lv2apply and lv2file write the pulse output to a WAV,
// vamp-simple-host lists the beats. Every host's pulses must fall on the
// samples of a host-layer run of the same file and settings, and on the
// times that `pulsor track` reports when the tool is built.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "adapter_support.h"
#include "session/parameters.h"
#include "adapters/lv2/ports.h"
#include "host/pulsor_settings.h"

namespace pulsor::test {
namespace {

constexpr int kRate = 44100;
using Setting = std::pair<const char*, float>;  // parameter symbol, value

host::PulsorSettings settings_from(const std::vector<Setting>& list) {
    host::PulsorSettings settings = tool_defaults();
    for (const auto& [symbol, value] : list) {
        bool known = false;
        for (const auto& info : session::kParameters) {
            if (std::string(info.symbol) == symbol) {
                settings.*(info.field) = value;
                known = true;
            }
        }
        EXPECT_TRUE(known) << symbol;
    }
    return settings;
}

std::string number(float value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The input file for one test: a drum track, written as 16-bit PCM and read
// back, so that the reference sees exactly the samples the hosts see.
struct InputFile {
    std::string dir;
    std::string path;
    std::vector<float> samples;
    int rate_hz;
};
InputFile make_input(const std::string& name, int rate_hz = kRate) {
    InputFile input;
    input.dir = scratch_dir(name);
    input.path = input.dir + "/" + std::to_string(rate_hz) + "Hz_120bpm_drums_12s.wav";
    input.rate_hz = rate_hz;
    write_wav(input.path, test_track(rate_hz, 120.0, 12.0), rate_hz);
    input.samples = read_wav(input.path);
    return input;
}

// The environment of a Debian host program: under AddressSanitizer its
// runtime is preloaded (the plug-ins need it, the programs lack it), and the
// programs' own leaks at exit are not reported.
std::string host_env() {
#ifdef PULSOR_HOST_PRELOAD
    return std::string("LD_PRELOAD='") + PULSOR_HOST_PRELOAD + "' ASAN_OPTIONS=detect_leaks=0 ";
#else
    return "";
#endif
}
std::string lv2_env() { return host_env() + "LV2_PATH='" + PULSOR_LV2_PATH + "' "; }
std::string vamp_env() { return host_env() + "VAMP_PATH='" + PULSOR_VAMP_DIR + "' "; }

#ifdef PULSOR_CLI_PATH
// Beat times in seconds from `pulsor track`, as sample positions.
std::vector<int64_t> cli_beats(const InputFile& input, const std::vector<Setting>& settings) {
    std::string command = std::string("'") + PULSOR_CLI_PATH + "' track --live '" + input.path + "' --buffer 64";
    for (const auto& [symbol, value] : settings) {
        std::string option = symbol;
        for (char& c : option) c = c == '_' ? '-' : c;
        command += " --" + option + " " + number(value);
    }
    const std::string out = input.dir + "/cli.txt";
    const int status = run_command(command + " -o '" + out + "'", input.dir + "/cli.log");
    EXPECT_EQ(status, 0) << command << "\n" << read_file(input.dir + "/cli.log");
    std::vector<int64_t> samples;
    std::istringstream lines(read_file(out));
    for (double seconds = 0; lines >> seconds;) samples.push_back(std::llround(seconds * input.rate_hz));
    return samples;
}
#endif

struct Lv2HostCase {
    const char* name;
    const char* program;  // "lv2apply" or "lv2file"
    int block;            // lv2file's --blocksize, 0 for its default
    std::vector<Setting> settings;
    int rate_hz = kRate;  // of the input file
};

class Lv2Hosts : public ::testing::TestWithParam<Lv2HostCase> {};

TEST_P(Lv2Hosts, PulsesFallOnTheSamplesOfAHostLayerRun) {
    const Lv2HostCase& c = GetParam();
    const InputFile input = make_input(std::string("lv2_") + c.name, c.rate_hz);
    const ReferenceRun expected = reference_run(input.samples, c.rate_hz, 64, settings_from(c.settings));
    ASSERT_GE(expected.pulses.size(), 10u);

    const std::string out = input.dir + "/pulse.wav";
    std::string command = lv2_env();
    if (std::string(c.program) == "lv2apply") {
        command += std::string("'") + PULSOR_LV2APPLY + "' -i '" + input.path + "' -o '" + out + "'";
        for (const auto& [symbol, value] : c.settings) command += std::string(" -c ") + symbol + " " + number(value);
        command += std::string(" ") + adapters::lv2::kPluginUri;
    } else {
        command += std::string("'") + PULSOR_LV2FILE + "' " + adapters::lv2::kPluginUri + " -i '" + input.path +
                   "' -o '" + out + "'";
        if (c.block > 0) command += " -b " + std::to_string(c.block);
        for (const auto& [symbol, value] : c.settings) command += std::string(" -p ") + symbol + ":" + number(value);
    }
    const int status = run_command(command, input.dir + "/host.log");
    ASSERT_EQ(status, 0) << command << "\n" << read_file(input.dir + "/host.log").substr(0, 2000);
    const std::vector<float> output = read_wav(out);
    EXPECT_EQ(output.size(), input.samples.size());
    EXPECT_EQ(pulse_positions(output), expected.pulses) << command;
#ifdef PULSOR_CLI_PATH
    EXPECT_EQ(cli_beats(input, c.settings), expected.pulses) << "pulsor track on the same file";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    DebianHosts, Lv2Hosts,
    ::testing::Values(
        Lv2HostCase{"lv2apply_defaults", "lv2apply", 0, {}},
        Lv2HostCase{"lv2apply_settings", "lv2apply", 0,
                    {{"min_bpm", 80.0f}, {"frame", 1024.0f}, {"hop", 256.0f}, {"threshold", 3.0f}}},
        Lv2HostCase{"lv2file_default_blocks", "lv2file", 0, {}},
        Lv2HostCase{"lv2file_one_frame_blocks", "lv2file", 1, {}},
        Lv2HostCase{"lv2file_odd_blocks_and_settings", "lv2file", 1000,
                    {{"bands", 5.0f}, {"window", 2.0f}, {"tempo_lock", 0.0f}, {"tempo_window", 8.0f}}},
        Lv2HostCase{"lv2apply_at_48kHz", "lv2apply", 0, {}, 48000},
        Lv2HostCase{"lv2file_at_22050Hz", "lv2file", 256, {{"hop", 64.0f}}, 22050}),
    [](const ::testing::TestParamInfo<Lv2HostCase>& p) { return std::string(p.param.name); });

// lv2info shows every port under its symbol, with the name, range and
// default of the parameter table and the shared settings' defaults.
TEST(Lv2Info, ShowsEveryPortWithItsNameRangeAndDefault) {
    const std::string dir = scratch_dir("lv2info");
    const std::string log = dir + "/lv2info.txt";
    ASSERT_EQ(run_command(lv2_env() + "'" + PULSOR_LV2INFO + "' " + adapters::lv2::kPluginUri, log), 0)
        << read_file(log);
    // Port sections: "Symbol:  x", "Name:  y", "Minimum:  m", ... until the next "Port".
    std::map<std::string, std::map<std::string, std::string>> ports;
    std::istringstream lines(read_file(log));
    std::string line;
    std::map<std::string, std::string> section;
    auto close_section = [&] {
        if (section.count("Symbol") != 0) ports[section["Symbol"]] = section;
        section.clear();
    };
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(0, key.find_first_not_of(" \t"));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (key.rfind("Port ", 0) == 0) close_section();
        section[key] = value;
    }
    close_section();

    EXPECT_NE(read_file(log).find("Has latency:       no"), std::string::npos);
    for (const char* signal : {"in", "pulse", "tempo", "strength"}) EXPECT_EQ(ports.count(signal), 1u) << signal;
    EXPECT_EQ(ports.size(), adapters::lv2::kNumPorts);
    const host::PulsorSettings defaults = tool_defaults();
    for (const auto& info : session::kParameters) {
        SCOPED_TRACE(info.symbol);
        ASSERT_EQ(ports.count(info.symbol), 1u);
        auto& port = ports[info.symbol];
        EXPECT_EQ(port["Name"], info.name);
        EXPECT_FLOAT_EQ(std::stof(port["Minimum"]), info.min_value);
        EXPECT_FLOAT_EQ(std::stof(port["Maximum"]), info.max_value);
        EXPECT_FLOAT_EQ(std::stof(port["Default"]), defaults.*(info.field));
    }
}

// The units as an LV2 host reads them: lv2info -p writes lilv's view of the
// plug-in back as Turtle, one blank node per port.
TEST(Lv2Info, GivesTempoPortsInBpmTimesInMsAndSizesInFrames) {
    const std::string dir = scratch_dir("lv2info_units");
    const std::string description = dir + "/description.ttl";
    ASSERT_EQ(run_command(lv2_env() + "'" + PULSOR_LV2INFO + "' -p '" + description + "' " +
                              adapters::lv2::kPluginUri,
                          dir + "/lv2info.log"),
              0)
        << read_file(dir + "/lv2info.log");
    // Port nodes are the outermost brackets; scale points nest inside them.
    std::map<std::string, std::string> units;  // port symbol -> unit, "" for none
    std::string symbol;
    std::string unit;
    int depth = 0;
    std::istringstream lines(read_file(description));
    for (std::string line; std::getline(lines, line);) {
        const std::string unit_key = "extensions/units#unit> <http://lv2plug.in/ns/extensions/units#";
        if (const auto at = line.find(unit_key); at != std::string::npos && depth == 1) {
            const auto begin = at + unit_key.size();
            unit = line.substr(begin, line.find('>', begin) - begin);
        }
        if (const auto at = line.find("lv2:symbol \""); at != std::string::npos && depth == 1) {
            const auto begin = at + 12;
            symbol = line.substr(begin, line.find('"', begin) - begin);
        }
        for (const char c : line) {
            if (c == '[') ++depth;
            if (c == ']' && --depth == 0) {
                if (!symbol.empty()) units[symbol] = unit;
                symbol.clear();
                unit.clear();
            }
        }
    }
    const std::map<std::string, std::string> expected = {
        {"in", ""},        {"pulse", ""},         {"tempo", "bpm"},    {"strength", ""},
        {"threshold", ""}, {"phase_lock", ""},    {"tempo_lock", ""},  {"tempo_window", ""},
        {"min_bpm", "bpm"}, {"max_bpm", "bpm"},   {"resonators", ""},  {"bands", ""},
        {"half_life", "ms"}, {"frame", "frame"},  {"hop", "frame"},    {"window", ""},
    };
    EXPECT_EQ(units, expected);
}

#ifdef PULSOR_LV2_VALIDATE
// The Turtle files pass the LV2 validator (it checks units, properties and
// types against the installed LV2 vocabulary).
TEST(Lv2Validate, DescriptionIsValidLv2) {
    const std::string dir = scratch_dir("lv2_validate");
    const std::string bundle = PULSOR_LV2_BUNDLE_DIR;
    const std::string command = std::string("'") + PULSOR_LV2_VALIDATE + "' '" + bundle + "/manifest.ttl' '" +
                                bundle + "/pulsor.ttl'";
    const int status = run_command(command, dir + "/validate.log");
    const std::string log = read_file(dir + "/validate.log");
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("Found 0 errors"), std::string::npos) << log;
}
#endif

struct VampHostCase {
    const char* name;
    const char* output;
    bool frames;          // -s: timestamps in sample frames instead of seconds
    int rate_hz = kRate;  // of the input file
};

class VampSimpleHost : public ::testing::TestWithParam<VampHostCase> {};

// vamp-simple-host, with the plug-in's defaults and preferred blocks, lists
// beats and tempi at the samples of a host-layer run.
TEST_P(VampSimpleHost, ListsFeaturesAtTheSamplesOfAHostLayerRun) {
    const VampHostCase& c = GetParam();
    const InputFile input = make_input(std::string("vamp_") + c.name, c.rate_hz);
    // vamp-simple-host feeds the plug-in's preferred blocks of 1024 samples.
    const ReferenceRun expected =
        reference_run(as_vamp_host_feeds(input.samples, 1024), c.rate_hz, 64, tool_defaults());
    ASSERT_GE(expected.pulses.size(), 10u);
    const std::string out = input.dir + "/features.txt";
    const std::string command = vamp_env() + "'" + PULSOR_VAMP_SIMPLE_HOST + "' " + (c.frames ? "-s " : "") +
                                "pulsor_vamp:pulsor:" + c.output + " '" + input.path + "' -o '" + out + "'";
    ASSERT_EQ(run_command(command, input.dir + "/host.log"), 0)
        << command << "\n" << read_file(input.dir + "/host.log").substr(0, 2000);

    // Lines read " TIME: VALUES LABEL".
    std::vector<int64_t> times;
    std::vector<std::string> rest;
    std::istringstream lines(read_file(out));
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << line;
        const double t = std::stod(line.substr(0, colon));
        times.push_back(c.frames ? std::llround(t) : std::llround(t * c.rate_hz));
        rest.push_back(line.substr(colon + 1));
    }
    const bool beats = std::string(c.output) == "beats";
    const std::vector<int64_t>& want = beats ? expected.pulses : expected.decision_block_ends;
    EXPECT_EQ(times, want);
    if (!beats) {
        ASSERT_EQ(rest.size(), expected.decision_bpm.size());
        for (std::size_t i = 0; i < rest.size(); ++i) {
            EXPECT_NEAR(std::stod(rest[i]), expected.decision_bpm[i], 1e-3) << "decision " << i;
        }
    }
#ifdef PULSOR_CLI_PATH
    // The tool drops beats in the padding after the file's end; so does this
    // comparison.
    if (beats) {
        std::vector<int64_t> inside;
        for (int64_t p : expected.pulses) {
            if (p < static_cast<int64_t>(input.samples.size())) inside.push_back(p);
        }
        EXPECT_EQ(cli_beats(input, {}), inside) << "pulsor track on the same file";
    }
#endif
}

// The listing on standard output is the host's alone: no line of the unit's
// configuration report, which it prints whenever one is built.
TEST(VampSimpleHostListing, HoldsNoLineOfTheUnit) {
    const std::string dir = scratch_dir("vamp_listing");
    const std::string command = vamp_env() + "'" + PULSOR_VAMP_SIMPLE_HOST + "' --list 2>/dev/null";
    ASSERT_EQ(run_command(command, dir + "/list.txt"), 0) << read_file(dir + "/list.txt");
    const std::string listing = read_file(dir + "/list.txt");
    EXPECT_NE(listing.find("\"pulsor\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("\"tempocurve\""), std::string::npos) << listing;
    for (const char* line : {"Number of resonators =", "Minimum Tempo =", "FFT size =", "Frame rate ="})
        EXPECT_EQ(listing.find(line), std::string::npos) << line << "\n" << listing;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, VampSimpleHost,
    ::testing::Values(VampHostCase{"beats_in_frames", "beats", true},
                      VampHostCase{"beats_in_seconds", "beats", false},
                      VampHostCase{"tempo_in_frames", "tempo", true},
                      VampHostCase{"beats_at_48kHz_in_seconds", "beats", false, 48000}),
    [](const ::testing::TestParamInfo<VampHostCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pulsor::test
