// SPDX-License-Identifier: MIT
// pulsor live when things go wrong: no server, the server going away, a
// signal, an OSC target nobody listens on.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "jack_harness.h"

namespace pulsor::test {
namespace {

const std::string kPulsor = PULSOR_TOOL_PATH;
const std::string kBundle = PULSOR_BUNDLE_PATH;

std::string temp_path(const char* name) { return ::testing::TempDir() + unique_name(name); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

std::string last_line(const std::string& text) {
    const std::vector<std::string> lines = lines_of(text);
    return lines.empty() ? std::string() : lines.back();
}

struct Files {
    std::string log = temp_path("fault_log"), out = temp_path("fault_out"),
                err = temp_path("fault_err");
};

TEST(LiveFaults, NoServerRunningGivesOneClearLineAndStatusOne) {
    Files f;
    Child live({kPulsor, "live", "--bundle", kBundle},
               {"JACK_DEFAULT_SERVER=" + unique_name("absent")}, f.out, f.err);
    EXPECT_EQ(1, live.wait(20));
    const std::vector<std::string> lines = lines_of(read_file(f.err));
    ASSERT_EQ(1u, lines.size()) << read_file(f.err);
    EXPECT_NE(std::string::npos, lines[0].find("no JACK server is running")) << lines[0];
}

// A running pulsor live with its log, on a fresh server, ports up.
class RunningLive : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& extra = {}) {
        ASSERT_TRUE(server.ready());
        std::vector<std::string> args = {kPulsor,  "live",     "--bundle", kBundle,
                                         "--name", "pulsor_f", "--log",    f.log};
        args.insert(args.end(), extra.begin(), extra.end());
        watcher = open_client(server.name(), "watcher");
        ASSERT_NE(nullptr, watcher);
        std::string why;
        live = start_jack_client(watcher, server.name(), args, f.out, f.err, "pulsor_f:midi", why);
        ASSERT_NE(nullptr, live) << why;
    }
    void TearDown() override {
        if (watcher != nullptr) jack_client_close(watcher);
    }
    JackServer server{44100, 256};
    Files f;
    std::unique_ptr<Child> live;
    jack_client_t* watcher = nullptr;
};

TEST_F(RunningLive, ServerGoingAwayEndsWithStatusOneAndACompleteLog) {
    ASSERT_NO_FATAL_FAILURE(start());
    jack_client_close(watcher);
    watcher = nullptr;
    usleep(300000);
    server.kill_now();
    EXPECT_EQ(1, live->wait(20));
    EXPECT_NE(std::string::npos, read_file(f.err).find("the JACK server has gone away"))
        << read_file(f.err);
    EXPECT_EQ(0u, last_line(read_file(f.log)).rfind("end,", 0)) << read_file(f.log);
}

class StopSignal : public RunningLive, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignal, ClosesThePortsAndCompletesTheLog) {
    ASSERT_NO_FATAL_FAILURE(start());
    usleep(300000);
    live->signal(GetParam());
    EXPECT_EQ(0, live->wait(20)) << read_file(f.err);
    EXPECT_EQ(nullptr, jack_port_by_name(watcher, "pulsor_f:in"));
    EXPECT_EQ(nullptr, jack_port_by_name(watcher, "pulsor_f:midi"));
    EXPECT_EQ(0u, last_line(read_file(f.log)).rfind("end,", 0)) << read_file(f.log);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& test_info) {
                             return std::string(test_info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

TEST_F(RunningLive, UnreachableOscTargetWarnsAndTrackingGoesOn) {
    // A port on the loopback address that nobody listens on: bind one, note
    // its number, close it.
    int port = 0;
    {
        OscReceiver probe;
        port = probe.port();
    }
    // The tempo decisions of a click-free input still send /pulsor/tempo.
    ASSERT_NO_FATAL_FAILURE(
        start({"--osc", "127.0.0.1:" + std::to_string(port), "--threshold", "0"}));
    std::vector<float> noise(44100 * 3);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = (i % 22050) < 400 ? 0.5f : 0.0f;
    Player player(server.name(), noise);
    ASSERT_TRUE(player.ok());
    ASSERT_TRUE(connect_within(watcher, "player:out", "pulsor_f:in", 20));
    player.start();
    for (int i = 0; i < 100 && !player.done(); ++i) usleep(100000);
    live->signal(SIGTERM);
    EXPECT_EQ(0, live->wait(20)) << read_file(f.err);
    const std::string err = read_file(f.err);
    EXPECT_NE(std::string::npos, err.find("warning: --osc 127.0.0.1:" + std::to_string(port)))
        << err;
    // Tracking went on after the warning: decisions kept coming to the log.
    const std::string log = read_file(f.log);
    std::size_t decisions = 0;
    for (const std::string& line : lines_of(log))
        if (line.rfind("tempo,", 0) == 0) ++decisions;
    EXPECT_GE(decisions, 3u) << log;
}

}  // namespace
}  // namespace pulsor::test
