// SPDX-License-Identifier: MIT
// Waiting on a JACK server that may have stopped answering (stopped, or stuck
// while it shuts down): every request to it then blocks, and a blocked
// request can be neither cancelled nor left safely from the thread in it.
// So the main thread waits for such calls with a bound, taking SIGINT and
// SIGTERM meanwhile; when the bound passes, the process leaves.
//
// SIGINT and SIGTERM must be blocked in every thread (the main thread blocks
// them before JACK starts its threads).
#ifndef LIVE_SERVER_WAIT_H
#define LIVE_SERVER_WAIT_H

#include <jack/jack.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace pulsor::live {

// How long the server may take to close a client, and how long a stop
// signal may wait for the main thread.
constexpr auto kServerAnswerLimit = std::chrono::seconds(5);

// Deactivates (if asked) and closes the client on a thread of its own. True
// once closed; false with `why` set when the server has not answered within
// kServerAnswerLimit or a stop signal came meanwhile: the thread then stays
// blocked in JACK with the client, and the caller must leave the process
// without touching either.
bool close_within_limit(jack_client_t* jack, bool deactivate, const sigset_t& stop_signals,
                        std::string& why);

// Watches, for as long as pulsor live runs, for a stop signal that stays
// pending. The main thread takes one within a poll interval unless something
// holds it up: a request to a stalled server during the start, or a write to
// an output that nobody reads (a full pipe). The signal is left for the main
// thread; if it is still pending after kServerAnswerLimit, `leave(why)` is
// called on the watching thread and must end the process.
class StopWatch {
public:
    using Leave = void (*)(const std::string& why);
    explicit StopWatch(Leave leave);
    ~StopWatch();  // stops watching
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace pulsor::live

#endif  // LIVE_SERVER_WAIT_H
