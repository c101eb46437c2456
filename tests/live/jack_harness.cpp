// SPDX-License-Identifier: MIT
#include "jack_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <jack/midiport.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// Runs the processes and in-process JACK clients that a live test needs, and collects what they
// emit. Servers and child programs both go through spawn() and are reaped with waitpid, directly
// or through wait_exit(); a pid of -1 means there is no process to signal. Player and Recorder
// work in JACK's process callback on storage allocated beforehand, and OscReceiver fills a locked
// list from its own thread. A server must be ready before clients open on it, and a Recorder must
// be stopped before its vectors are read.
extern char** environ;

namespace pulsor::test {
namespace {

using Clock = std::chrono::steady_clock;

// Polls because waitpid has no timeout. False means either that time ran out or that waitpid
// failed; status is only meaningful after true, when the child is reaped and its pid must not be
// used again.
bool wait_exit(pid_t pid, double seconds, int& status) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void silent(const char*) {}

jack_client_t* open_client_once(const std::string& server, const std::string& name);

// Starts argv with envp, stdout and stderr going to the given files, and
// asks the kernel to send the child `on_parent_death` when this thread ends,
// so that a test killed by its timeout or a crash leaves no server or client
// behind. Between fork and exec only async-signal-safe calls are made: the
// test process has threads.
pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, const char* out_path,
            const char* err_path, int on_parent_death) {
    // The pointer arrays are built before the fork because push_back may allocate. They point into
    // args and env, which are taken by value and so outlive the exec call.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The parent may die between fork and prctl, in which case no death signal would ever come; a
    // changed parent pid reveals that and the child leaves at once.
    if (prctl(PR_SET_PDEATHSIG, on_parent_death) != 0 || getppid() != parent) _exit(127);
    const int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // With one path for both streams the descriptor is shared, and so is its file offset. Two
    // separate opens would each write from offset 0 and overwrite one another.
    const int err = std::strcmp(out_path, err_path) == 0
                        ? out
                        : open(err_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // dup2 clears close-on-exec on the copies, so 1 and 2 survive the exec while the descriptors
    // opened above close by themselves.
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** v = environ; *v != nullptr; ++v) env.push_back(*v);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

}  // namespace

// The pid separates test processes running side by side and the counter separates calls within
// one: the first call with stem "live_log" in process 1234 gives live_log_1234_1. The counter is a
// plain int, so calls must not overlap between threads.
std::string unique_name(const char* stem) {
    static int counter = 0;
    return std::string(stem) + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// A file that cannot be opened gives an empty string, not an error; wait_until_blocking() relies
// on this when the child's /proc entry is gone.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

JackServer::JackServer(int rate_hz, int period_frames) {
    jack_set_error_function(silent);
    jack_set_info_function(silent);
    // JACK keeps few server slots per machine, and servers that start at the
    // same moment contend for its shared registry: a server that gives up at
    // start is started again, under a new name, until one minute has passed
    // (other tests end and free their slots meanwhile).
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // The deadline is checked only between attempts, so an attempt begun just before it still runs
    // to its own end.
    for (int attempt = 1; !ready_ && Clock::now() < deadline; ++attempt) {
        // The pause grows from 500 ms before the second attempt to 750 ms before the third, and
        // stays at 2000 ms from the eighth on.
        if (attempt > 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(250 * attempt, 2000)));
        start(rate_hz, period_frames);
    }
}

void JackServer::start(int rate_hz, int period_frames) {
    name_ = unique_name("pulsortest");
    rate_hz_ = rate_hz;
    period_frames_ = period_frames;
    launch();
}

// Uses the name and rates already stored, so the destructor can call it again to bring back a
// server under the same name. Expects pid_ to be -1, since it overwrites it.
void JackServer::launch() {
    const char* tmp = std::getenv("TMPDIR");
    log_path_ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name_ + ".jackd.log";
    const std::string rate = std::to_string(rate_hz_), period = std::to_string(period_frames_);
    // No desktop session bus here: jackd must not try to reserve a sound
    // card. SIGTERM on the test's death lets it remove its files. A client
    // timeout of 5 s: clients on a loaded machine can be slow to answer.
    pid_ = spawn({"jackd", "-n", name_, "-t", "5000", "-d", "dummy", "-r", rate, "-p", period},
                 environment_with({"JACK_NO_AUDIO_RESERVATION=1"}), log_path_.c_str(),
                 log_path_.c_str(), SIGTERM);
    if (pid_ < 0) return;
    // Ready when a client can open; give a loaded machine 20 s.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        int status = 0;
        // This call also reaps the process, so pid_ is cleared to keep later calls from signalling
        // a number the system may have given away.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it could not start
            pid_ = -1;
            std::fprintf(stderr, "jackd %s ended at start: %s\n", name_.c_str(),
                         read_file(log_path_).c_str());
            return;
        }
        // A single try is enough here, as this loop does the retrying and must get back to
        // checking whether the process has ended.
        if (jack_client_t* probe = open_client_once(name_, "probe")) {
            jack_client_close(probe);
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "jackd %s not ready after 20 s: %s\n", name_.c_str(),
                 read_file(log_path_).c_str());
    kill_now();
}

void JackServer::kill_now() {
    if (pid_ < 0) return;
    // A stopped process does not act on SIGTERM until it is continued, so without this a paused
    // server would sit out the whole 10 s and then be killed.
    resume();
    int status = 0;
    ::kill(pid_, SIGTERM);
    if (!wait_exit(pid_, 10, status)) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    // One that did not end by itself may not have left JACK's registry (as
    // it shuts down, the server can die of SIGPIPE, writing to a client
    // that has gone).
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // This is the raw wait status: 0x9 for a server ended by SIGKILL, 0x100 for one that
        // exited with status 1.
        std::fprintf(stderr, "jackd %s ended with status %#x; freeing its registry entry\n",
                     name_.c_str(), static_cast<unsigned>(status));
        slot_held_ = true;
    }
    pid_ = -1;
}

void JackServer::kill_hard() {
    if (pid_ < 0) return;
    int status = 0;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // SIGKILL ends a stopped process too, so no resume is needed, only the flag reset.
    paused_ = false;
    slot_held_ = true;
}

void JackServer::pause() {
    if (pid_ < 0 || paused_) return;
    int status = 0;
    ::kill(pid_, SIGSTOP);
    // WUNTRACED makes waitpid return on a stop as well as on an exit, and WIFSTOPPED tells them
    // apart; a server that ended instead is not marked as paused.
    paused_ = waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
}

void JackServer::resume() {
    if (pid_ < 0 || !paused_) return;
    ::kill(pid_, SIGCONT);
    paused_ = false;
}

JackServer::~JackServer() {
    kill_now();
    // A killed server keeps its entry in JACK's registry of servers (eight
    // per machine) until a server of the same name starts: start one under
    // that name and stop it, which frees the entry.
    if (slot_held_) {
        // Cleared first because the kill_now() below may set it again. The relaunch is made once,
        // whatever its outcome.
        slot_held_ = false;
        launch();
        kill_now();
    }
    if (!log_path_.empty()) std::remove(log_path_.c_str());
}

namespace {
// JackNoStartServer makes a missing server a failure instead of starting one, and JackServerName
// makes JACK read the last argument. JackUseExactName refuses a name already taken rather than
// altering it, so port names such as "player:out" stay predictable.
jack_client_t* open_client_once(const std::string& server, const std::string& name) {
    jack_status_t status{};
    return jack_client_open(
        name.c_str(),
        static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName), &status,
        server.c_str());
}
}  // namespace

jack_client_t* open_client(const std::string& server, const std::string& name) {
    // On a loaded machine the server can miss the handshake's deadline: try
    // again for a while.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (jack_client_t* client = open_client_once(server, name)) return client;
        // The deadline is tested after the attempt, so at least one attempt is made and one more
        // follows the last sleep.
        if (Clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool wait_for_port(jack_client_t* client, const std::string& port, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        if (jack_port_by_name(client, port.c_str()) != nullptr) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool connect_within(jack_client_t* client, const std::string& from, const std::string& to,
                    double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        const int result = jack_connect(client, from.c_str(), to.c_str());
        // EEXIST means the two ports are already connected, which is the state the caller asked
        // for.
        if (result == 0 || result == EEXIST) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// On any failure client_ ends up null, which is what ok() reports. The callback is set before
// activation because JACK may call it as soon as the client is active.
Player::Player(const std::string& server, std::vector<float> track) : track_(std::move(track)) {
    client_ = open_client(server, "player");
    if (client_ == nullptr) return;
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, process, this);
    if (out_ == nullptr || jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

Player::~Player() {
    // Closing the client ends the callbacks, which use this object's members, before those members
    // are destroyed.
    if (client_ != nullptr) jack_client_close(client_);
}

int Player::process(jack_nframes_t n, void* arg) {
    Player& p = *static_cast<Player*>(arg);
    auto* out = static_cast<float*>(jack_port_get_buffer(p.out_, n));
    // Silence is written first, so the early return below and the frames after the track's end
    // need no further handling.
    std::memset(out, 0, n * sizeof(float));
    if (!p.playing_.load() || p.done_.load()) return 0;
    // The time of the cycle's first frame is the time of sample 0, because playback begins at the
    // start of a buffer.
    if (p.position_ == 0) p.first_frame_.store(jack_last_frame_time(p.client_));
    // Limits the copy to what is left: a track of 1000 samples in periods of 256 goes out as 256,
    // 256, 256 and 232, and the last 24 frames stay silent.
    const std::size_t take = std::min<std::size_t>(n, p.track_.size() - p.position_);
    std::memcpy(out, p.track_.data() + p.position_, take * sizeof(float));
    p.position_ += take;
    if (p.position_ >= p.track_.size()) p.done_.store(true);
    return 0;
}

Recorder::Recorder(const std::string& server) {
    // Reserved here so that push_back in the real-time callback never allocates; entries beyond
    // the capacity are dropped.
    pulses.reserve(1 << 16);
    midi.reserve(1 << 20);
    client_ = open_client(server, "recorder");
    if (client_ == nullptr) return;
    pulse_ = jack_port_register(client_, "pulse", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    midi_in_ = jack_port_register(client_, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, process, this);
    if (pulse_ == nullptr || midi_in_ == nullptr || jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

Recorder::~Recorder() { stop(); }

// After the close no callback can append, so the vectors can be read without a lock. A second call
// does nothing, and ok() is false from here on.
void Recorder::stop() {
    if (client_ == nullptr) return;
    jack_client_close(client_);
    client_ = nullptr;
}

// Test client: appends within the reserved capacity only.
int Recorder::process(jack_nframes_t n, void* arg) {
    Recorder& r = *static_cast<Recorder*>(arg);
    // Pulses and MIDI events are both stamped from this base, so their frames compare directly: in
    // a cycle starting at 5120, an offset of 17 is recorded as 5137.
    const jack_nframes_t first = jack_last_frame_time(r.client_);
    const auto* pulse = static_cast<const float*>(jack_port_get_buffer(r.pulse_, n));
    for (jack_nframes_t i = 0; i < n; ++i)
        if (pulse[i] > 0.5f && r.pulses.size() < r.pulses.capacity()) r.pulses.push_back(first + i);
    void* midi = jack_port_get_buffer(r.midi_in_, n);
    const uint32_t count = jack_midi_get_event_count(midi);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t e{};
        // An empty event is skipped because the status is read from its first byte.
        if (jack_midi_event_get(&e, midi, i) != 0 || e.size == 0) continue;
        if (r.midi.size() < r.midi.capacity())
            r.midi.push_back(
                MidiEvent{first + e.time, e.buffer[0], e.size > 1 ? e.buffer[1] : uint8_t{0}});
    }
    return 0;
}

OscReceiver::OscReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so tests running together do not collide;
    // getsockname then reads back the one chosen.
    addr.sin_port = 0;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the socket it reads is set up.
    thread_ = std::thread([this] {
        char buffer[2048];
        while (!stop_.load()) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms timeout bounds how long the destructor waits for the thread to notice
            // stop_ when no datagram arrives.
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) continue;
            const char* path = lo_get_path(buffer, got);
            int result = 0;
            lo_message m = lo_message_deserialise(buffer, static_cast<size_t>(got), &result);
            if (m == nullptr) continue;
            OscMessage message;
            message.path = path != nullptr ? path : "";
            const char* types = lo_message_get_types(m);
            lo_arg** argv = lo_message_get_argv(m);
            // liblo packs arguments at 4-byte offsets, so an 8-byte-aligned
            // union cannot be read in place: copy each value out.
            for (int i = 0; types[i] != '\0'; ++i) {
                // An argument of a type other than i or f is kept as 0.0, so later arguments hold
                // their positions: types "isf" give three values, the middle one 0.0.
                double value = 0.0;
                if (types[i] == 'i') {
                    int32_t v = 0;
                    std::memcpy(&v, argv[i], sizeof v);
                    value = v;
                } else if (types[i] == 'f') {
                    float v = 0.0f;
                    std::memcpy(&v, argv[i], sizeof v);
                    value = v;
                }
                message.args.push_back(value);
            }
            // Freed only after the loop, since argv points into data the message owns.
            lo_message_free(m);
            // Taken after the decoding, so messages() waits at most for one append.
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(message);
        }
    });
}

OscReceiver::~OscReceiver() {
    stop_.store(true);
    // The thread is joined before the descriptor is closed, so it cannot poll a number that has
    // since been reused.
    thread_.join();
    close(fd_);
}

std::vector<OscMessage> OscReceiver::messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

Child::Child(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& out_path, const std::string& err_path) {
    pid_ = spawn(args, environment_with(env), out_path.c_str(), err_path.c_str(), SIGKILL);
}

Child::~Child() {
    // The test matters beyond skipping a finished child: after a failed fork pid_ is -1, and
    // kill(-1) would signal every process the user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

void Child::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

bool Child::wait_until_blocking(int sig, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (pid_ > 0 && Clock::now() < deadline) {
        std::istringstream status(read_file("/proc/" + std::to_string(pid_) + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) != 0) continue;
            // SigBlk is a hexadecimal mask in which signal N is bit N-1: SIGTERM, 15, is bit 14,
            // so a mask of 4000 shifted right by 14 leaves 1.
            if ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1u) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int Child::wait(double seconds) {
    if (pid_ <= 0) return -1;
    int status = 0;
    // On a timeout pid_ is kept, so the caller can wait again and the destructor still kills the
    // child.
    if (!wait_exit(pid_, seconds, status)) return -1;
    pid_ = -1;
    // Death by a signal is reported the way shells do it: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace pulsor::test

namespace pulsor::test {

std::unique_ptr<Child> start_jack_client(jack_client_t* watcher, const std::string& server,
                                         const std::vector<std::string>& args,
                                         const std::string& out_path, const std::string& err_path,
                                         const std::string& port, std::string& why) {
    constexpr int kAttempts = 3;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        auto child = std::make_unique<Child>(
            args, std::vector<std::string>{"JACK_DEFAULT_SERVER=" + server}, out_path, err_path);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        int status = -1;
        while (Clock::now() < deadline) {
            // The port name must not exist on the server beforehand, or it would be taken for this
            // child's.
            if (jack_port_by_name(watcher, port.c_str()) != nullptr) return child;
            // This short wait also paces the loop, so an early exit is noticed without a separate
            // sleep.
            status = child->wait(0.05);
            if (status >= 0) break;
        }
        // Read before another attempt starts, because spawning the next child truncates the same
        // file.
        why = read_file(err_path);
        // Status 1 alone leads to another attempt. A timeout leaves -1, and returning then
        // destroys the child, which kills it.
        if (status != 1) return nullptr;
        std::fprintf(stderr, "*** %s ended at start (attempt %d of %d): %s", args[0].c_str(),
                     attempt, kAttempts, why.c_str());
    }
    return nullptr;
}

}  // namespace pulsor::test
