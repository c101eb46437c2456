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

// How long the server may take to close a client, or to let one start once
// it has been asked to stop.
constexpr auto kServerAnswerLimit = std::chrono::seconds(5);

// Deactivates (if asked) and closes the client on a thread of its own. True
// once closed; false with `why` set when the server has not answered within
// kServerAnswerLimit or a stop signal came meanwhile: the thread then stays
// blocked in JACK with the client, and the caller must leave the process
// without touching either.
bool close_within_limit(jack_client_t* jack, bool deactivate, const sigset_t& stop_signals,
                        std::string& why);

// Watches, while the main thread sets up the client, for a stop signal that
// stays pending: a start blocked on a stalled server would never take it. The
// signal is left pending for the main loop; if it is still pending after
// kServerAnswerLimit, `leave(why)` is called on the watching thread and must
// end the process.
class StartWatch {
public:
    using Leave = void (*)(const std::string& why);
    explicit StartWatch(Leave leave);
    ~StartWatch();  // the start is over: stops watching
    StartWatch(const StartWatch&) = delete;
    StartWatch& operator=(const StartWatch&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace pulsor::live

#endif  // LIVE_SERVER_WAIT_H
