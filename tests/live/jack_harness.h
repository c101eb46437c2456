// SPDX-License-Identifier: MIT
// What the pulsor live tests need around the program: a private JACK server
// on the dummy driver, a player and a recorder client, a UDP receiver for
// OSC on the loopback address, and a child process with a deadline.
#ifndef LIVE_TEST_JACK_HARNESS_H
#define LIVE_TEST_JACK_HARNESS_H

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pulsor::test {

// jackd -n NAME -d dummy -r RATE -p PERIOD, with a name no other test uses;
// ready() once a client can open, within a few attempts.
class JackServer {
public:
    JackServer(int rate_hz, int period_frames);
    ~JackServer();  // stops the server (SIGTERM, then SIGKILL)
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }
    void kill_now();   // SIGTERM and wait, as when the server goes away
    void kill_hard();  // SIGKILL and wait, as when the server crashes
    void pause();      // SIGSTOP, returning once it is stopped: it answers nothing
    void resume();     // SIGCONT

private:
    void start(int rate_hz, int period_frames);
    void launch();
    std::string name_;
    std::string log_path_;  // the server's own output
    int rate_hz_ = 0, period_frames_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
    bool paused_ = false;
    bool slot_held_ = false;  // killed with its entry still in JACK's registry
};

// Opens a client on `server`, trying again for up to 10 s; null on failure.
jack_client_t* open_client(const std::string& server, const std::string& name);
// Waits until `port` exists on the client's server.
bool wait_for_port(jack_client_t* client, const std::string& port, double seconds);
// Connects `from` to `to`, retrying until both clients are active.
bool connect_within(jack_client_t* client, const std::string& from, const std::string& to,
                    double seconds);

struct MidiEvent {
    uint32_t frame = 0;  // JACK frame time
    uint8_t status = 0;
    uint8_t data1 = 0;
};

// Plays a track into port "player:out" once started; the track's sample 0
// goes out at first_frame().
class Player {
public:
    Player(const std::string& server, std::vector<float> track);
    ~Player();
    bool ok() const { return client_ != nullptr; }
    void start() { playing_.store(true); }
    bool done() const { return done_.load(); }
    uint32_t first_frame() const { return first_frame_.load(); }
    jack_client_t* client() { return client_; }

private:
    static int process(jack_nframes_t n, void* arg);
    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::vector<float> track_;
    std::size_t position_ = 0;
    std::atomic<bool> playing_{false};
    std::atomic<bool> done_{false};
    std::atomic<uint32_t> first_frame_{0};
};

// Records the frames where port "recorder:pulse" is set and every MIDI
// message arriving at "recorder:midi". Read after stop().
class Recorder {
public:
    explicit Recorder(const std::string& server);
    ~Recorder();
    bool ok() const { return client_ != nullptr; }
    void stop();
    std::vector<uint32_t> pulses;
    std::vector<MidiEvent> midi;

private:
    static int process(jack_nframes_t n, void* arg);
    jack_client_t* client_ = nullptr;
    jack_port_t* pulse_ = nullptr;
    jack_port_t* midi_in_ = nullptr;
};

struct OscMessage {
    std::string path;
    std::vector<double> args;
};

// A UDP socket on 127.0.0.1 that decodes OSC messages on a thread.
class OscReceiver {
public:
    OscReceiver();
    ~OscReceiver();
    int port() const { return port_; }
    std::vector<OscMessage> messages();

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<OscMessage> messages_;
    std::thread thread_;
};

// A child process with stdout and stderr in files.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& out_path, const std::string& err_path);
    ~Child();  // kills it if still running
    void signal(int sig);
    pid_t pid() const { return pid_; }
    // Waits until the child blocks `sig` (it then takes the signal itself).
    bool wait_until_blocking(int sig, double seconds);
    // Exit status, or -1 if it did not end within `seconds` (then it is killed).
    int wait(double seconds);

private:
    pid_t pid_ = -1;
};

// Starts `args` with JACK_DEFAULT_SERVER=`server` until its `port` shows on
// the watcher's server. A client that ended with status 1 at start (it could
// not open on a loaded machine) is started again, up to three times. Null,
// with the last child's standard error in `why`, when the port never shows.
std::unique_ptr<Child> start_jack_client(jack_client_t* watcher, const std::string& server,
                                         const std::vector<std::string>& args,
                                         const std::string& out_path, const std::string& err_path,
                                         const std::string& port, std::string& why);

std::string read_file(const std::string& path);
std::string unique_name(const char* stem);

}  // namespace pulsor::test

#endif  // LIVE_TEST_JACK_HARNESS_H
