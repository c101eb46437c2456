// SPDX-License-Identifier: MIT
// The process-wide twiddle cache: eight entries keyed by (size, direction),
// filled round robin, each pointing at a table built in a caller's scratch
// block.
//
// Threads. A lookup that hits takes no lock: it scans the entries with
// acquire loads of their table pointers. Everything that changes an entry (a
// claim on a miss, a release) holds one spin lock, so at most one entry ever
// matches a key and the round robin is the same whatever the threads. A claim
// empties its entry first, then writes the key, builds the table and
// publishes the pointer last, with release semantics.
//
// Lifetime. A table in the caller's own block needs no protection: only that
// caller builds into its block, and only it releases the block. A table in
// another caller's block is used under the entry's reference count (pinned):
// a claim of that entry, which may rebuild the slot, and a release of that
// block, which frees it, wait until the count is zero. A pin lasts one
// transform, so these waits are bounded by one transform on another thread;
// they happen only on a miss (an instance's first frame) and at teardown.
#include <emmintrin.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "plugins/fft/fft.h"
#include "plugins/fft/fft_internal.h"

namespace pulsor::fft {
namespace {

// The entries' keys and pointers, read by every lookup, share two cache
// lines; the reference counts, written by lookups on other threads, have a
// line each so that they do not evict the keys.
struct Entry {
  std::atomic<std::int16_t> ncache{0};
  std::atomic<int> ffttype{0};
  std::atomic<float*> table{nullptr};
};

struct alignas(64) Pins {
  std::atomic<int> count{0};
};

Entry g_entries[kCacheEntries];
Pins g_pins[kCacheEntries];
int g_next = 0;  // entry that the next miss fills; changed under g_lock only
std::atomic<bool> g_lock{false};
// The rotation and stage tables' lock is not the cache's: a transform takes
// it while it holds a pin on a table in another caller's block, and a
// release holds the cache's lock while it waits for such pins to go, so
// sharing one lock could leave each waiting for the other.
std::atomic<bool> g_static_tables_lock{false};

// Spins with pause instructions, backing off up to 64 pauses a try. It
// calls nothing, so a miss on an audio thread makes no system call; the
// holder it waits for is finishing one transform or one table build.
template <typename Done>
void spin_until(Done done) {
  for (int backoff = 1; !done(); backoff = backoff < 64 ? 2 * backoff : 64) {
    for (int i = 0; i < backoff; ++i) {
      _mm_pause();
    }
  }
}

}  // namespace

void cache_lock() {
  spin_until([] { return !g_lock.exchange(true, std::memory_order_acquire); });
}

void cache_unlock() { g_lock.store(false, std::memory_order_release); }

void static_tables_lock() {
  spin_until([] { return !g_static_tables_lock.exchange(true, std::memory_order_acquire); });
}

void static_tables_unlock() { g_static_tables_lock.store(false, std::memory_order_release); }

namespace {

void lock() { cache_lock(); }

void unlock() { cache_unlock(); }

bool key_matches(const Entry& entry, int n, int notinverse) {
  return static_cast<int>(entry.ncache.load(std::memory_order_relaxed)) == n &&
         entry.ffttype.load(std::memory_order_relaxed) == notinverse;
}

// True when `table` starts inside the caller's block of 8 * n floats.
bool in_block(const float* table, const float* block, int n) {
  if (block == nullptr) {
    return false;
  }
  const auto at = reinterpret_cast<std::uintptr_t>(table);
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  return at >= begin && at - begin < static_cast<std::uintptr_t>(n) * 8u * sizeof(float);
}

// Takes entry e's reference count, then checks that the entry still holds a
// table for the key: a claim or release that emptied it before the count was
// taken fails the check; one that empties it after waits for the count.
TableUse pin_if_still(int e, int n, int notinverse) {
  g_pins[e].count.fetch_add(1, std::memory_order_seq_cst);
  const float* table = g_entries[e].table.load(std::memory_order_seq_cst);
  if (table != nullptr && key_matches(g_entries[e], n, notinverse)) {
    return TableUse{table, e};
  }
  g_pins[e].count.fetch_sub(1, std::memory_order_release);
  return TableUse{nullptr, -1};
}

// The lock-free lookup. A candidate in the caller's own block is confirmed
// by reading its pointer again after the key (a claim empties the pointer
// before it rewrites the key, and only this caller republishes a slot of its
// block); any other candidate is pinned. `found` tells a hit from a miss.
TableUse find_without_lock(int n, int notinverse, const float* PtrMemory, bool& found) {
  found = false;
  for (int e = 0; e < kCacheEntries; ++e) {
    const float* table = g_entries[e].table.load(std::memory_order_acquire);
    if (table == nullptr || !key_matches(g_entries[e], n, notinverse)) {
      continue;
    }
    if (in_block(table, PtrMemory, n)) {
      std::atomic_thread_fence(std::memory_order_acquire);
      found = g_entries[e].table.load(std::memory_order_relaxed) == table;
      return TableUse{found ? table : nullptr, -1};
    }
    const TableUse use = pin_if_still(e, n, notinverse);
    found = use.table != nullptr;
    return use;
  }
  return TableUse{nullptr, -1};
}

// Empties entry e (under the lock) and waits until nobody uses its table.
void empty_entry(int e) {
  g_entries[e].table.store(nullptr, std::memory_order_seq_cst);
  spin_until([e] { return g_pins[e].count.load(std::memory_order_seq_cst) == 0; });
  g_entries[e].ncache.store(0, std::memory_order_relaxed);
  g_entries[e].ffttype.store(0, std::memory_order_relaxed);
}

}  // namespace

// Builds the n/2 values in double, rounding each to single on store; value k
// rotates the stored value k-1 so the error stays one rounding per step from
// the stored neighbour. The slot holds n floats, so for n = 1 (no value at
// all, n/2 = 0) nothing is written: storing value 0 there would put its
// imaginary part into the next slot.
void build_twiddle_table(float* table, int n, int notinverse) {
  double arg = 6.283185307179586 / static_cast<double>(n);
  if (notinverse == 0) {
    arg = -arg;
  }
  if (n < 2) {
    return;
  }
  table[0] = 1.0f;
  table[1] = 0.0f;
  if (n < 4) {
    return;
  }
  const double cos_arg = std::cos(arg);
  const double sin_arg = std::sin(arg);
  table[2] = static_cast<float>(cos_arg);
  table[3] = static_cast<float>(sin_arg);
  for (int k = 2; k < n / 2; ++k) {
    const double re = table[2 * k - 2];
    const double im = table[2 * k - 1];
    table[2 * k] = static_cast<float>(re * cos_arg - im * sin_arg);
    table[2 * k + 1] = static_cast<float>(re * sin_arg + im * cos_arg);
  }
}

// A hit needs the size (the stored low 16 bits widened with their sign), the
// direction flag as an integer, and a table: empty or forgotten entries carry a
// null pointer and never match, so a lookup can only select a table that was
// built and whose block has not been released.
int cache_find(int n, int notinverse) {
  for (int e = 0; e < kCacheEntries; ++e) {
    if (g_entries[e].table.load(std::memory_order_acquire) != nullptr && key_matches(g_entries[e], n, notinverse)) {
      return e;
    }
  }
  return -1;
}

TableUse maketwiddle(int n, int notinverse, float* PtrMemory) {
  // Lookup: a hit selects the table and writes nothing into any block.
  bool found = false;
  const TableUse hit = find_without_lock(n, notinverse, PtrMemory, found);
  // Without a block there is nowhere to build: claim nothing and select no
  // table, which the transforms read as "do not run".
  if (found || PtrMemory == nullptr) {
    return hit;
  }

  lock();
  // Another thread may have built the table meanwhile; under the lock
  // nothing changes the entries, so a hit found here stands.
  const int e_hit = cache_find(n, notinverse);
  if (e_hit >= 0) {
    float* table = g_entries[e_hit].table.load(std::memory_order_relaxed);
    TableUse use{table, -1};
    if (!in_block(table, PtrMemory, n)) {
      g_pins[e_hit].count.fetch_add(1, std::memory_order_seq_cst);
      use.pinned = e_hit;
    }
    unlock();
    return use;
  }

  // Claim entry g_next and its slot, then advance round robin. The table is
  // published last, complete.
  const int e = g_next;
  float* table = PtrMemory + static_cast<std::ptrdiff_t>(e) * n;
  empty_entry(e);
  g_entries[e].ncache.store(static_cast<std::int16_t>(n), std::memory_order_relaxed);
  g_entries[e].ffttype.store(notinverse, std::memory_order_relaxed);
  build_twiddle_table(table, n, notinverse);
  g_entries[e].table.store(table, std::memory_order_release);
  g_next = (e + 1) % kCacheEntries;
  unlock();
  return TableUse{table, -1};
}

void release_pin(int entry) { g_pins[entry].count.fetch_sub(1, std::memory_order_release); }

CacheEntry cache_entry(int e) {
  const Entry& entry = g_entries[e];
  return CacheEntry{entry.ncache.load(std::memory_order_relaxed), entry.table.load(std::memory_order_acquire),
                    entry.ffttype.load(std::memory_order_relaxed)};
}

int cache_next() {
  lock();
  const int next = g_next;
  unlock();
  return next;
}

void cache_reset_for_tests() {
  lock();
  for (int e = 0; e < kCacheEntries; ++e) {
    empty_entry(e);
  }
  g_next = 0;
  unlock();
}

}  // namespace pulsor::fft

// Forgets every entry whose table starts inside [PtrMemory, PtrMemory +
// numFloats), waiting until no transform on another thread still reads it.
// Tables never straddle a block (a table fills one slot of the block it was
// built in), so testing the start address is enough. The forgotten entry
// becomes empty; the round-robin position does not move, so round robin goes
// on as if the entry had been filled. Under the lock no claim is half done,
// so every reader of a table in the block holds the pin of an entry that
// points there.
extern "C" void fftReleaseScratch(const float* PtrMemory, long numFloats) {
  using namespace pulsor::fft;
  if (PtrMemory == nullptr || numFloats <= 0) {
    return;
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(PtrMemory);
  const auto end = begin + static_cast<std::uintptr_t>(numFloats) * sizeof(float);
  lock();
  for (int e = 0; e < kCacheEntries; ++e) {
    const auto at = reinterpret_cast<std::uintptr_t>(g_entries[e].table.load(std::memory_order_relaxed));
    if (at != 0 && at >= begin && at < end) {
      empty_entry(e);
    }
  }
  unlock();
}
