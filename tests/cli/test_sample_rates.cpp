// SPDX-License-Identifier: MIT
// The tool converts its timing defaults at each file's rate: the hop and the
// frame it gives the unit, and the block it runs, as its JSON reports them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_harness.h"
#include "support/signals.h"

namespace pulsor::test {
namespace {

struct RateCase {
    const char* name;
    int rate_hz;
    std::vector<std::string> options;
    int hop;  // samples the unit uses
    int frame;
    int block;
};

// The defaults follow the rate (hop rate * 128 / 44100 rounded down, the
// shortest power of two lasting 46 ms, blocks of min(64, hop)); values given
// in samples stay.
// The offline mode (the default) runs the unit at the rate 44100 * 2^k
// nearest to the file's, at most 44.1 kHz, when hop, frame and block follow
// the rate (11.025 and 44.1 kHz here); the live mode at the file's own rate.
const RateCase kCases[] = {
    {"defaults_at_8kHz", 8000, {"--live"}, 23, 512, 23},
    {"defaults_at_44100Hz", 44100, {"--live"}, 128, 2048, 64},
    {"defaults_at_48kHz", 48000, {"--live"}, 139, 4096, 64},
    {"defaults_at_96kHz", 96000, {"--live"}, 278, 8192, 64},
    {"offline_at_8kHz", 8000, {}, 32, 512, 32},
    {"offline_at_44100Hz", 44100, {}, 128, 2048, 64},
    {"offline_at_48kHz", 48000, {}, 128, 2048, 64},
    {"offline_at_96kHz", 96000, {}, 128, 2048, 64},
    {"samples_given_stay_samples_at_96kHz",
     96000,
     {"--hop", "128", "--frame", "2048"},
     128,
     2048,
     64},
    {"a_given_buffer_stays_at_8kHz", 8000, {"--buffer", "16"}, 23, 512, 16},
    {"a_given_frame_with_the_hop_following_at_48kHz", 48000, {"--frame", "1024"}, 139, 1024, 64},
};

class ToolAtRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(ToolAtRate, GivesTheUnitTheConvertedHopFrameAndBlock) {
    const RateCase& c = GetParam();
    const std::string dir = fresh_dir(std::string("rates_") + c.name);
    const std::string wav = dir + "/clicks.wav";
    write_wav_file(wav, click_track(c.rate_hz, 120.0, 3.0, test_seed()), 1, c.rate_hz);
    std::vector<std::string> args = {"track", "--format", "json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(wav);
    const RunResult r = run_pulsor(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\"block_length\": " + std::to_string(c.block) + ","), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"frame\": " + std::to_string(c.frame) +
                         ", \"hop\": " + std::to_string(c.hop) + ","),
              std::string::npos)
        << r.out.substr(0, 800);
}

INSTANTIATE_TEST_SUITE_P(Rates, ToolAtRate, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A block longer than the frame at a low rate cannot run; the tool says so.
TEST(ToolAtRate, ABlockLongerThanTheFrameAtALowRateIsAnError) {
    const std::string dir = fresh_dir("rates_long_block");
    const std::string wav = dir + "/clicks_4kHz.wav";
    write_wav_file(wav, click_track(4000, 120.0, 3.0, test_seed()), 1, 4000);
    const RunResult r = run_pulsor({"track", "--quiet", "--buffer", "1024", wav});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("shorter than the 1024-sample block"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace pulsor::test
