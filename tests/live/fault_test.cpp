// SPDX-License-Identifier: MIT
// pulsor live when things go wrong: no server, the server going away or not
// answering, a signal, an output nobody reads, an OSC target nobody listens
// on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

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

// Asks `holds` every 50 ms until it is true, for up to `seconds`.
template <typename Condition>
bool within(double seconds, Condition holds) {
    for (int waited = 0; waited < seconds * 20; ++waited) {
        if (holds()) return true;
        usleep(50000);
    }
    return false;
}

// Waits until `text` shows in the file at `path`.
bool wait_for_text(const std::string& path, const std::string& text, double seconds) {
    return within(seconds, [&] { return read_file(path).find(text) != std::string::npos; });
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
        // Its note comes once it is active and connected, past every request
        // of its start: a fault now meets it running.
        ASSERT_TRUE(wait_for_text(f.err, "Ctrl-C ends", 20)) << read_file(f.err);
    }
    void TearDown() override {
        if (watcher != nullptr) jack_client_close(watcher);
    }
    JackServer server{44100, 256};
    Files f;
    std::unique_ptr<Child> live;
    jack_client_t* watcher = nullptr;
};

// Whether the server, running, drops the pulsor live client that left
// without closing (a server stopped while it drops a client waits a minute).
bool dropped_by_server(const JackServer& server) {
    jack_client_t* watcher = open_client(server.name(), "watcher");
    if (watcher == nullptr) return false;
    const bool dropped =
        within(20, [&] { return jack_port_by_name(watcher, "pulsor_f:midi") == nullptr; });
    jack_client_close(watcher);
    return dropped;
}

std::string signal_name(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGKILL:
            return "SIGKILL";
        default:
            return std::to_string(sig);
    }
}

// The server ended by SIGTERM (it shuts down) or SIGKILL (as in a crash).
class ServerGoingAway : public RunningLive, public ::testing::WithParamInterface<int> {};

TEST_P(ServerGoingAway, EndsWithStatusOneAClearLineAndACompleteLog) {
    ASSERT_NO_FATAL_FAILURE(start());
    jack_client_close(watcher);
    watcher = nullptr;
    usleep(300000);
    if (GetParam() == SIGKILL) {
        server.kill_hard();
    } else {
        server.kill_now();
    }
    EXPECT_EQ(1, live->wait(20)) << read_file(f.err);
    const std::string err = read_file(f.err);
    EXPECT_EQ(0u, last_line(err).rfind("pulsor: the JACK server has gone away: ", 0)) << err;
    EXPECT_EQ(0u, last_line(read_file(f.log)).rfind("end,", 0)) << read_file(f.log);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerGoingAway, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& test_info) { return signal_name(test_info.param); });

// A stopped server answers nothing, so the client cannot be deactivated or
// closed: pulsor live leaves without it once the wait is over, or at once at
// a second stop signal.
struct StalledCase {
    const char* name;
    std::vector<int> signals;
    const char* last_line;
};

void PrintTo(const StalledCase& c, std::ostream* os) { *os << c.name; }

class StalledServer : public RunningLive, public ::testing::WithParamInterface<StalledCase> {};

TEST_P(StalledServer, StopEndsWithStatusOneAClearLineAndACompleteLog) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The watcher's own requests would wait on the stopped server too.
    jack_client_close(watcher);
    watcher = nullptr;
    server.pause();
    for (int sig : GetParam().signals) live->signal(sig);
    const int status = live->wait(60);
    server.resume();
    EXPECT_EQ(1, status) << read_file(f.err);
    EXPECT_EQ(GetParam().last_line, last_line(read_file(f.err)));
    EXPECT_EQ(0u, last_line(read_file(f.log)).rfind("end,", 0)) << read_file(f.log);
    EXPECT_TRUE(dropped_by_server(server));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StalledServer,
    ::testing::Values(StalledCase{"OneSignal",
                                  {SIGTERM},
                                  "pulsor: the JACK server has not answered for 5 s; leaving "
                                  "without closing the JACK client"},
                      // Two signals pending at once are both taken, whatever
                      // the moment each arrives.
                      StalledCase{"SecondSignal",
                                  {SIGTERM, SIGINT},
                                  "pulsor: stopped while waiting for the JACK server; leaving "
                                  "without closing the JACK client"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// Against a stopped server the start blocks in its first request; a stop
// signal then waits for it a while, and pulsor live leaves without it.
TEST(LiveFaults, StopWhileAStoppedServerHoldsTheStartEndsWithStatusOne) {
    JackServer server(44100, 256);
    ASSERT_TRUE(server.ready());
    Files f;
    server.pause();
    Child live({kPulsor, "live", "--bundle", kBundle, "--name", "pulsor_f"},
               {"JACK_DEFAULT_SERVER=" + server.name()}, f.out, f.err);
    ASSERT_TRUE(live.wait_until_blocking(SIGINT, 20));
    live.signal(SIGINT);
    const int status = live.wait(60);
    server.resume();
    EXPECT_EQ(1, status) << read_file(f.err);
    EXPECT_EQ(
        "pulsor: stopped, but held up for 5 s by the JACK server or an output; leaving "
        "without closing the JACK client",
        last_line(read_file(f.err)));
    // Running again, the server takes clients (and can then stop at once).
    jack_client_t* probe = open_client(server.name(), "probe");
    EXPECT_NE(nullptr, probe);
    if (probe != nullptr) jack_client_close(probe);
}

// Whether the process's main thread waits in a write to a full pipe.
bool writing_to_full_pipe(pid_t pid) {
    const std::string tid = std::to_string(pid);
    return read_file("/proc/" + tid + "/task/" + tid + "/wchan").find("pipe_write") !=
           std::string::npos;
}

// Standard error into a full pipe that nobody reads: the first line blocks
// the main thread, and a stop signal would wait for ever.
TEST(LiveFaults, StopWhileStandardErrorIsBlockedEndsWithStatusOne) {
    JackServer server(44100, 256);
    ASSERT_TRUE(server.ready());
    Files f;
    const std::string fifo = temp_path("fault_fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'x');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    {
        Child live({kPulsor, "live", "--bundle", kBundle, "--name", "pulsor_f"},
                   {"JACK_DEFAULT_SERVER=" + server.name()}, f.out, fifo);
        ASSERT_TRUE(within(20, [&] { return writing_to_full_pipe(live.pid()); }));
        live.signal(SIGINT);
        EXPECT_EQ(1, live.wait(60));
    }
    EXPECT_TRUE(dropped_by_server(server));
    close(filler);
    close(reader);
    std::remove(fifo.c_str());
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
                         [](const auto& test_info) { return signal_name(test_info.param); });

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
