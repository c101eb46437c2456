// SPDX-License-Identifier: MIT
// A fixed-capacity, lock-free ring for one producer thread and one consumer
// thread. The storage is allocated once by the constructor; push and pop
// allocate nothing, take no lock and never wait: push returns false when the
// ring is full, pop returns false when it is empty.
#ifndef LIVE_SPSC_RING_H
#define LIVE_SPSC_RING_H

#include <atomic>
#include <cstddef>
#include <vector>

namespace pulsor::live {

template <class T>
class SpscRing {
public:
    // Room for capacity - 1 items (one slot tells full from empty).
    explicit SpscRing(std::size_t capacity) : slots_(capacity < 2 ? 2 : capacity) {}

    // Producer thread only.
    bool push(const T& item) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t next = head + 1 == slots_.size() ? 0 : head + 1;
        if (next == tail_.load(std::memory_order_acquire)) return false;
        slots_[head] = item;
        head_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer thread only.
    bool pop(T& item) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) return false;
        item = slots_[tail];
        tail_.store(tail + 1 == slots_.size() ? 0 : tail + 1, std::memory_order_release);
        return true;
    }

private:
    std::vector<T> slots_;
    alignas(64) std::atomic<std::size_t> head_{0};  // next slot the producer writes
    alignas(64) std::atomic<std::size_t> tail_{0};  // next slot the consumer reads
};

}  // namespace pulsor::live

#endif  // LIVE_SPSC_RING_H
