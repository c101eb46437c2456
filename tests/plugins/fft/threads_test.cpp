// SPDX-License-Identifier: MIT
// The transforms on several threads at once: callers of one size share a
// table that lives in whichever block built it, blocks are released and
// freed while other threads transform, and the cache's eight entries are
// contended by more keys than they hold. Every result must equal the plain
// path's, computed beforehand on one thread; a call with a null block may
// be refused (the data left as they were) but never half done. Run under
// ThreadSanitizer in CI, where any unordered access to an entry or a table
// is a report.
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "fft_test_helpers.h"

namespace pulsor::fft::testing {
namespace {

using TransformThreads = CacheTest;

// One transform: its kind, size and direction, its input and the plain
// path's output for it.
struct Job {
  enum Kind { real_forward, real_inverse, complex_forward, complex_inverse } kind;
  int n;  // complex points
  std::vector<float> input;
  std::vector<float> expected;
};

// Sizes 1 ... 4096 complex points (real frames of 2 ... 8192 samples); the
// small and the frame-sized ones repeat so that threads share them.
std::vector<Job> make_jobs(std::uint32_t seed) {
  const int sizes[] = {32, 64, 512, 1024, 2048, 4096, 64, 512, 1, 2, 8, 128, 256};
  std::vector<Job> jobs;
  for (int i = 0; i < 48; ++i) {
    Job job;
    job.kind = static_cast<Job::Kind>(i % 4);
    job.n = sizes[static_cast<std::size_t>(i) % (sizeof sizes / sizeof sizes[0])];
    job.input = random_floats(2 * static_cast<std::size_t>(job.n), seed + static_cast<std::uint32_t>(i));
    job.expected = job.input;
    std::vector<float> scratch(8 * static_cast<std::size_t>(job.n));
    const int notinverse = (job.kind == Job::real_forward || job.kind == Job::complex_forward) ? 1 : 0;
    if (job.kind == Job::real_forward || job.kind == Job::real_inverse) {
      realfftPlain(job.n, job.expected.data(), notinverse, scratch.data());
    } else {
      fftComplexPlain(job.n, job.expected.data(), notinverse, scratch.data());
    }
    fftReleaseScratch(scratch.data(), 8L * job.n);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

void run_job(const Job& job, std::vector<float>& data, float* scratch) {
  switch (job.kind) {
    case Job::real_forward: realfft(job.n, data.data(), 1, scratch); break;
    case Job::real_inverse: realfft(job.n, data.data(), 0, scratch); break;
    case Job::complex_forward: fftComplex(job.n, data.data(), 1, scratch); break;
    case Job::complex_inverse: fftComplex(job.n, data.data(), 0, scratch); break;
  }
}

struct Tally {
  long wrong = 0;
  long half_done = 0;  // null-block calls neither refused nor complete
  long refused = 0;
  long done = 0;
};

// One thread's life: scratch blocks made for a job, used for a few
// transforms of it (sometimes interleaved with another job's null-block
// call, which can only hit a table someone else built), then released and
// freed at once, while the other threads go on.
void worker(const std::vector<Job>& jobs, std::uint32_t seed, int rounds, Tally& tally) {
  std::mt19937 random(seed);
  for (int round = 0; round < rounds; ++round) {
    const Job& job = jobs[random() % jobs.size()];
    auto scratch = std::make_unique<float[]>(8 * static_cast<std::size_t>(job.n));
    const int uses = 1 + static_cast<int>(random() % 4);
    for (int use = 0; use < uses; ++use) {
      std::vector<float> data = job.input;
      run_job(job, data, scratch.get());
      tally.wrong += same_bits(data.data(), job.expected.data(), data.size()) ? 0 : 1;
      ++tally.done;
      if (random() % 3 == 0) {
        const Job& other = jobs[random() % jobs.size()];
        std::vector<float> borrowed = other.input;
        run_job(other, borrowed, nullptr);
        if (same_bits(borrowed.data(), other.input.data(), borrowed.size())) {
          ++tally.refused;
        } else if (!same_bits(borrowed.data(), other.expected.data(), borrowed.size())) {
          ++tally.half_done;
        }
      }
    }
    fftReleaseScratch(scratch.get(), 8L * job.n);
  }
}

TEST_F(TransformThreads, EightThreadsSharingAndReleasingTablesGetThePlainResults) {
  const std::uint32_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  const std::vector<Job> jobs = make_jobs(seed);
  constexpr int kThreads = 8;
  std::vector<Tally> tallies(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(worker, std::cref(jobs), seed * 31u + static_cast<std::uint32_t>(t), 150,
                         std::ref(tallies[static_cast<std::size_t>(t)]));
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  Tally total;
  for (const Tally& t : tallies) {
    total.wrong += t.wrong;
    total.half_done += t.half_done;
    total.refused += t.refused;
    total.done += t.done;
  }
  EXPECT_EQ(total.wrong, 0) << "of " << total.done;
  EXPECT_EQ(total.half_done, 0);
  // Every block was released: nothing in the cache points at freed memory.
  for (int e = 0; e < kCacheEntries; ++e) {
    EXPECT_EQ(cache_entry(e).twiddle, nullptr) << "entry " << e;
  }
}

// Round by round: an owner builds the table of one size in its block; two
// other threads, each with a block of its own, then transform that size over
// and over, sharing the owner's table, while the owner releases its block and
// overwrites it as a reused block would be. Every result must be the plain
// one: a reader either still holds the owner's table (and the release waits
// for it) or builds its own.
TEST_F(TransformThreads, AReleaseWaitsForTheThreadsReadingTheTablesInItsBlock) {
  const int n = 512;  // a real frame of 1024 samples
  constexpr int kRounds = 100;
  constexpr int kReaders = 2;
  const std::vector<float> input = random_floats(2 * n, test_seed());
  std::vector<float> expected = input;
  {
    std::vector<float> scratch(8 * n);
    realfftPlain(n, expected.data(), 1, scratch.data());
    fftReleaseScratch(scratch.data(), 8L * n);
  }
  std::atomic<int> built{-1};
  std::atomic<int> released{-1};
  std::atomic<int> started{0};   // readers that did a transform this round
  std::atomic<int> finished{0};  // readers done with the round
  std::atomic<long> wrong{0};
  std::atomic<long> shared_first{0};
  const auto wait_for = [](const std::atomic<int>& value, int at_least) {
    while (value.load() < at_least) {
      std::this_thread::yield();
    }
  };
  const auto transform_ok = [&](float* scratch) {
    std::vector<float> data = input;
    realfft(n, data.data(), 1, scratch);
    return same_bits(data.data(), expected.data(), data.size());
  };
  const auto reader = [&] {
    for (int round = 0; round < kRounds; ++round) {
      wait_for(built, round);
      std::vector<float> scratch(8 * n);
      const int e = cache_find(n, 1);
      const float* table = e >= 0 ? cache_entry(e).twiddle : nullptr;
      shared_first.fetch_add(table != nullptr && (table < scratch.data() || table >= scratch.data() + 8 * n));
      wrong.fetch_add(transform_ok(scratch.data()) ? 0 : 1);
      started.fetch_add(1);
      while (released.load() < round) {
        wrong.fetch_add(transform_ok(scratch.data()) ? 0 : 1);
      }
      wrong.fetch_add(transform_ok(scratch.data()) ? 0 : 1);
      fftReleaseScratch(scratch.data(), 8L * n);
      finished.fetch_add(1);
    }
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back(reader);
  }
  for (int round = 0; round < kRounds; ++round) {
    auto owner = std::make_unique<float[]>(8 * n);
    wrong.fetch_add(transform_ok(owner.get()) ? 0 : 1);
    built.store(round);
    wait_for(started, kReaders * (round + 1));
    fftReleaseScratch(owner.get(), 8L * n);
    for (int f = 0; f < 8 * n; ++f) {
      owner[static_cast<std::size_t>(f)] = std::numeric_limits<float>::quiet_NaN();
    }
    released.store(round);
    wait_for(finished, kReaders * (round + 1));
  }
  for (std::thread& thread : readers) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(shared_first.load(), kRounds * kReaders) << "each reader's first transform used the owner's table";
}

}  // namespace
}  // namespace pulsor::fft::testing
