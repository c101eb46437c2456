// SPDX-License-Identifier: MIT
// The counting real-time allocator: exact live counts, alignment, bad frees
// reported rather than crashing, and failure injection.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"

namespace pulsor::host {
namespace {

// Checks the bookkeeping of the real-time allocator by comparing its counters and error list with
// totals the tests keep themselves. Blocks are taken and returned directly in the first tests,
// under a planned refusal in the parameterized one, and through the interface table in the last.
// Live counts must fall as blocks return, whereas the allocation total only grows. Misused frees
// must show up as error entries, so the tests without any expect that list to be empty.
bool aligned_for_doubles(const void* block) {
    return reinterpret_cast<std::uintptr_t>(block) % alignof(double) == 0 &&
           reinterpret_cast<std::uintptr_t>(block) % 16 == 0;
}

TEST(RtAllocator, CountsLiveBlocksAndBytesUntilEveryBlockIsBack) {
    // Size 0 must still yield a non-null block that counts as live while adding no bytes. The
    // sizes 63, 64 and 65 straddle a power of two, and the whole list sums to 104300 bytes.
    const std::vector<std::size_t> sizes = {0, 1, 3, 8, 63, 64, 65, 4096, 100000};
    RtAllocator allocator;
    std::vector<void*> blocks;
    std::size_t expected_bytes = 0;
    for (std::size_t bytes : sizes) {
        SCOPED_TRACE("bytes=" + std::to_string(bytes));
        void* block = allocator.alloc(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(aligned_for_doubles(block));
        std::memset(block, 0xA5, bytes);  // the whole request is writable
        blocks.push_back(block);
        // Only the requested bytes are expected in the count, so padding or bookkeeping added by
        // the allocator must not appear in it.
        expected_bytes += bytes;
        EXPECT_EQ(allocator.live_blocks(), blocks.size());
        EXPECT_EQ(allocator.live_bytes(), expected_bytes);
    }
    EXPECT_EQ(allocator.total_allocations(), sizes.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        allocator.free(blocks[i]);
        expected_bytes -= sizes[i];
        EXPECT_EQ(allocator.live_bytes(), expected_bytes);
    }
    EXPECT_EQ(allocator.live_blocks(), 0u);
    EXPECT_EQ(allocator.total_allocations(), sizes.size());
    EXPECT_TRUE(allocator.errors().empty());
}

TEST(RtAllocator, ReportsFreesOfUnknownAndAlreadyFreedBlocks) {
    RtAllocator allocator;
    void* kept = allocator.alloc(32);
    void* freed = allocator.alloc(16);
    allocator.free(freed);
    // A stack variable gives a valid address that the allocator never handed out.
    double not_from_here = 0.0;

    allocator.free(&not_from_here);
    // No allocation happens between the two frees of this block, so its address cannot have been
    // handed out again and the second free stays recognizable.
    allocator.free(freed);
    allocator.free(nullptr);  // like free(NULL): nothing to report

    ASSERT_EQ(allocator.errors().size(), 2u);
    EXPECT_NE(allocator.errors()[0].find("did not come from fRTAlloc"), std::string::npos)
        << allocator.errors()[0];
    EXPECT_NE(allocator.errors()[1].find("already freed"), std::string::npos) << allocator.errors()[1];
    // The rejected frees must leave the counters alone: only the 32-byte block is still out.
    EXPECT_EQ(allocator.live_blocks(), 1u);
    EXPECT_EQ(allocator.live_bytes(), 32u);
    allocator.free(kept);
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

struct FailureCase {
    const char* name;
    // Number of allocations granted before the refusal; -1 means none is refused.
    long successes;
    // When false, one allocation is refused and later ones succeed: 2 successes give "ooxooo".
    // When true, refusal continues: "ooxxxx".
    bool sticky;
    const char* expected;  // one letter per allocation: 'o' a block, 'x' null
};

class RtAllocatorFailAfter : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RtAllocatorFailAfter, RefusesExactlyTheChosenAllocations) {
    const FailureCase& c = GetParam();
    RtAllocator allocator;
    allocator.fail_after(c.successes, c.sticky);
    std::string obtained;
    std::vector<void*> blocks;
    // The length of the expected string sets how many allocations are tried.
    for (std::size_t i = 0; c.expected[i] != '\0'; ++i) {
        void* block = allocator.alloc(24);
        obtained += block != nullptr ? 'o' : 'x';
        if (block != nullptr) blocks.push_back(block);
    }
    EXPECT_EQ(obtained, c.expected);
    EXPECT_EQ(allocator.live_blocks(), blocks.size());
    // Refused requests count as failed, not as allocations, so "ooxooo" gives a total of 5 and 1
    // failure.
    EXPECT_EQ(allocator.total_allocations(), blocks.size());
    EXPECT_EQ(allocator.failed_allocations(), obtained.size() - blocks.size());
    for (void* block : blocks) allocator.free(block);
    EXPECT_EQ(allocator.live_blocks(), 0u);
    EXPECT_TRUE(allocator.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    RtAllocator, RtAllocatorFailAfter,
    ::testing::Values(FailureCase{"never", -1, false, "oooooo"},
                      FailureCase{"first_once", 0, false, "xooooo"},
                      FailureCase{"third_once", 2, false, "ooxooo"},
                      FailureCase{"third_and_later", 2, true, "ooxxxx"},
                      FailureCase{"every_one", 0, true, "xxxxxx"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RtAllocator, InterfaceTableReachesTheAllocatorOfTheWorldItIsGiven) {
    Host host(WorldConfig{});
    InterfaceTable* table = host.interface_table();
    void* block = table->fRTAlloc(host.world(), 40);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(host.allocator().live_blocks(), 1u);
    EXPECT_EQ(host.allocator().live_bytes(), 40u);
    table->fRTFree(host.world(), block);
    EXPECT_EQ(host.allocator().live_blocks(), 0u);
    // The repeated free must be recorded by this host's own allocator.
    table->fRTFree(host.world(), block);
    EXPECT_EQ(host.allocator().errors().size(), 1u);
}

}  // namespace
}  // namespace pulsor::host
