// SPDX-License-Identifier: MIT
// The counting real-time allocator behind fRTAlloc/fRTFree.
//
// Every live block is kept in a table with its size, so that the counts are
// exact and a free of a pointer the table does not hold is caught before it
// reaches the C heap. Addresses freed earlier are remembered until they are
// handed out again, which tells a second free of the same block apart from a
// pointer that never came from here.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "host/host.h"

namespace pulsor::host {

namespace {

// Cache-line alignment: more than any double or SIMD vector needs.
constexpr std::size_t kAlignment_bytes = 64;

}  // namespace

struct RtAllocator::State {
    std::unordered_map<void*, std::size_t> live;  // block -> requested bytes
    std::unordered_set<void*> freed;              // freed and not handed out since
    std::size_t live_bytes = 0;
    std::size_t total_allocations = 0;
    std::size_t failed_allocations = 0;
    long successes_before_failure = -1;  // negative: never fail
    bool sticky = false;
    std::vector<std::string> errors;
};

RtAllocator::RtAllocator() : state_(std::make_shared<State>()) {}

void* RtAllocator::alloc(std::size_t bytes) {
    State& s = *state_;
    // Failure injection: count down the successes still allowed.
    if (s.successes_before_failure == 0) {
        if (!s.sticky) s.successes_before_failure = -1;
        ++s.failed_allocations;
        return nullptr;
    }
    // aligned_alloc wants a multiple of the alignment; a 0-byte request still
    // gets its own block so that it can be told apart and freed.
    const std::size_t padded =
        bytes == 0 ? kAlignment_bytes : (bytes + kAlignment_bytes - 1) / kAlignment_bytes * kAlignment_bytes;
    if (padded < bytes) return nullptr;  // the rounding overflowed
    void* block = std::aligned_alloc(kAlignment_bytes, padded);
    if (block == nullptr) return nullptr;
    if (s.successes_before_failure > 0) --s.successes_before_failure;
    s.live.emplace(block, bytes);
    s.freed.erase(block);
    s.live_bytes += bytes;
    ++s.total_allocations;
    return block;
}

void RtAllocator::free(void* block) {
    if (block == nullptr) return;
    State& s = *state_;
    auto it = s.live.find(block);
    if (it == s.live.end()) {
        char line[128];
        std::snprintf(line, sizeof line, "fRTFree: %p %s", block,
                      s.freed.count(block) != 0 ? "was already freed" : "did not come from fRTAlloc");
        s.errors.emplace_back(line);
        std::fprintf(stderr, "pulsor host: %s\n", line);
        return;
    }
    s.live_bytes -= it->second;
    s.live.erase(it);
    s.freed.insert(block);
    std::free(block);
}

std::size_t RtAllocator::live_blocks() const { return state_->live.size(); }
std::size_t RtAllocator::live_bytes() const { return state_->live_bytes; }
std::size_t RtAllocator::total_allocations() const { return state_->total_allocations; }
std::size_t RtAllocator::failed_allocations() const { return state_->failed_allocations; }
const std::vector<std::string>& RtAllocator::errors() const { return state_->errors; }

void RtAllocator::fail_after(long successes, bool sticky) {
    state_->successes_before_failure = successes < 0 ? -1 : successes;
    state_->sticky = sticky;
}

}  // namespace pulsor::host
