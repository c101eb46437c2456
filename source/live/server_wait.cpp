// SPDX-License-Identifier: MIT
#include "live/server_wait.h"

#include <memory>
#include <optional>

namespace pulsor::live {
namespace {

// Bounds the time pulsor live can be held up by JACK, by polling at this interval. Closing runs on
// a helper thread while the caller waits for its flag, a signal or the deadline; separately, a
// watching thread times how long a stop signal stays pending.
constexpr auto kPoll = std::chrono::milliseconds(20);

// Only looks: sigpending does not consume the signal.
bool stop_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

}  // namespace

bool close_within_limit(jack_client_t* jack, bool deactivate, const sigset_t& stop_signals,
                        std::string& why) {
    // Shared ownership keeps the flag alive for a detached thread after this function has
    // returned.
    const auto closed = std::make_shared<std::atomic<bool>>(false);
    std::thread closing([jack, deactivate, closed] {
        if (deactivate) jack_deactivate(jack);
        jack_client_close(jack);
        closed->store(true, std::memory_order_release);
    });
    const auto deadline = std::chrono::steady_clock::now() + kServerAnswerLimit;
    while (!closed->load(std::memory_order_acquire)) {
        const timespec wait{0, std::chrono::duration_cast<std::chrono::nanoseconds>(kPoll).count()};
        // Serves as both the poll's sleep and the signal check; a signal it returns is consumed.
        const int sig = sigtimedwait(&stop_signals, nullptr, &wait);
        if (sig == SIGINT || sig == SIGTERM) {
            why = "stopped while waiting for the JACK server";
        } else if (std::chrono::steady_clock::now() >= deadline) {
            why = "the JACK server has not answered for " +
                  std::to_string(kServerAnswerLimit.count()) + " s";
        } else {
            continue;
        }
        // Destroying a thread that is still joinable would end the program through std::terminate.
        closing.detach();
        return false;
    }
    closing.join();
    return true;
}

StopWatch::StopWatch(Leave leave)
    : thread_([this, leave] {
          std::optional<std::chrono::steady_clock::time_point> since;
          while (!done_.load(std::memory_order_acquire)) {
              std::this_thread::sleep_for(kPoll);
              if (!stop_pending()) {
                  // A signal that was taken ends the count; the next one gets the full limit.
                  since.reset();
                  continue;
              }
              const auto now = std::chrono::steady_clock::now();
              if (!since) since = now;
              if (now - *since >= kServerAnswerLimit)
                  leave("stopped, but held up for " + std::to_string(kServerAnswerLimit.count()) +
                        " s by the JACK server or an output");
          }
      }) {}

// Joining takes about one poll interval at most, unless `leave` is running.
StopWatch::~StopWatch() {
    done_.store(true, std::memory_order_release);
    thread_.join();
}

}  // namespace pulsor::live
