// SPDX-License-Identifier: MIT
// The engine the process callback runs, and the hand-over to a new one built
// on the main thread (after a change of the sample rate).
//
// The callback calls begin_cycle() at the start of every cycle, which takes
// over a pending replacement, and end_cycle() when it is done with the
// engine. The main thread calls replace(): it offers the new engine, waits
// for a cycle to take it, and gets back the engine it replaced once no cycle
// can still be running it, to drain and free. When no cycle comes (the graph
// is stopped), replace() swaps it in itself, after any cycle that was still
// running on the old engine has ended.
//
// Threads: begin_cycle() and end_cycle() on the audio thread (no lock, no
// allocation, no wait); everything else on one main thread.
#ifndef LIVE_ENGINE_SLOT_H
#define LIVE_ENGINE_SLOT_H

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace pulsor::live {

template <class T>
class EngineSlot {
public:
    explicit EngineSlot(std::unique_ptr<T> first) : current_(first.release()) {}
    ~EngineSlot() {
        delete pending_.exchange(nullptr);
        delete current_.load();
    }
    EngineSlot(const EngineSlot&) = delete;
    EngineSlot& operator=(const EngineSlot&) = delete;

    // Audio thread: the engine to run this cycle.
    T* begin_cycle() {
        in_cycle_.store(true);  // seq_cst: ordered before the loads below
        if (T* next = pending_.exchange(nullptr)) {
            retired_.store(current_.exchange(next));
        }
        return current_.load();
    }
    void end_cycle() { in_cycle_.store(false); }

    // Main thread: the engine in use (valid until the next replace()).
    T& current() { return *current_.load(); }

    // Main thread: makes `next` the engine of the following cycles; returns
    // the engine it replaced, which no cycle runs any more.
    std::unique_ptr<T> replace(std::unique_ptr<T> next, std::chrono::milliseconds wait_for_cycle) {
        pending_.store(next.release());
        const auto deadline = std::chrono::steady_clock::now() + wait_for_cycle;
        while (pending_.load() != nullptr && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (T* unclaimed = pending_.exchange(nullptr)) {
            // No cycle took it: swap it in here. A cycle that loaded the old
            // engine before the swap is still marked in_cycle_.
            retired_.store(current_.exchange(unclaimed));
        }
        // A cycle that took the replacement itself, or one that began before
        // our swap, may still be running the old engine.
        while (in_cycle_.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        return std::unique_ptr<T>(retired_.exchange(nullptr));
    }

private:
    std::atomic<T*> current_;
    std::atomic<T*> pending_{nullptr};
    std::atomic<T*> retired_{nullptr};
    std::atomic<bool> in_cycle_{false};
};

}  // namespace pulsor::live

#endif  // LIVE_ENGINE_SLOT_H
