// SPDX-License-Identifier: MIT
// The twiddle cache: table values, lookup and round-robin replacement, the
// hit path that writes nothing, the n = 1 slot, null blocks, and the lifetime
// of tables whose block is released.
#include <cfloat>
#include <cmath>
#include <vector>

#include "fft_test_helpers.h"

namespace pulsor::fft::testing {
namespace {

using TwiddleCache = CacheTest;

const float kHalfRoot2 = static_cast<float>(std::sqrt(0.5));

TEST_F(TwiddleCache, ForwardTableOfEightHoldsTheFirstFourRootsOfUnity) {
  // A table for n points is n/2 complex values, that is n floats, and a block has room for eight
  // such tables, so callers pass 8 * n floats. Entry i of the cache puts its table at float i * n
  // of the block it was given on the miss.
  std::vector<float> block(8 * 8, 0.0f);
  const float* twiddle = lookup(8, 1, block.data());
  ASSERT_EQ(twiddle, block.data());
  const float expected[8] = {1.0f, 0.0f, kHalfRoot2, kHalfRoot2, 0.0f, 1.0f, -kHalfRoot2, kHalfRoot2};
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(twiddle[i], expected[i], FLT_EPSILON) << "float " << i;
  }
}

// Value 0 is (1, +0) in both directions; from value 1 on, the inverse's
// imaginary parts are the forward's negated, bit for bit.
TEST_F(TwiddleCache, InverseTableIsTheForwardTableConjugatedBitForBit) {
  std::vector<float> block(8 * 8, 0.0f);
  const float* forward = lookup(8, 1, block.data());
  const float* inverse = lookup(8, 0, block.data());
  ASSERT_NE(forward, inverse) << "forward and inverse share a slot";
  EXPECT_EQ(inverse, block.data() + 8) << "the inverse goes into slot 1";
  // same_bits tells -0.0f from +0.0f, so a negated forward zero would not match the inverse one.
  // Value 0 is therefore checked by itself and the loop starts at 1.
  const float value0[2] = {1.0f, 0.0f};
  EXPECT_TRUE(same_bits(forward, value0, 2));
  EXPECT_TRUE(same_bits(inverse, value0, 2));
  for (int k = 1; k < 4; ++k) {
    EXPECT_TRUE(same_bits(&forward[2 * k], &inverse[2 * k], 1)) << "real part " << k;
    const float negated = -forward[2 * k + 1];
    EXPECT_TRUE(same_bits(&negated, &inverse[2 * k + 1], 1)) << "imaginary part " << k;
  }
}

TEST_F(TwiddleCache, TableOf4096StaysWithinAboutOnePointTwoMillionthsOfTheExactRoots) {
  const int n = 4096;
  std::vector<float> block(8 * n);
  const float* twiddle = lookup(n, 1, block.data());
  double worst = 0.0;
  for (int k = 0; k < n / 2; ++k) {
    const double angle = 6.283185307179586 * k / n;
    worst = std::fmax(worst, std::hypot(twiddle[2 * k] - std::cos(angle), twiddle[2 * k + 1] - std::sin(angle)));
  }
  EXPECT_LT(worst, 1.5e-6);
}

TEST_F(TwiddleCache, SecondLookupOfTheSameKeyHitsAndWritesNothingIntoTheCallersBlock) {
  const int n = 64;
  std::vector<float> first(8 * n, 0.0f);
  Guarded second(8 * n);
  const float* built = lookup(n, 1, first.data());
  const int next_before = cache_next();
  // The hit returns a pointer into the first block. The cache keeps no copy of the table, so the
  // block given on the miss has to stay alive and unchanged as long as its entry exists.
  EXPECT_EQ(lookup(n, 1, second.data()), built);
  EXPECT_EQ(cache_next(), next_before);
  for (std::size_t i = 0; i < second.size(); ++i) {
    ASSERT_TRUE(Guarded::is_guard(second.data()[i])) << "float " << i << " of the second block was written";
  }
}

TEST_F(TwiddleCache, AHitAfterATransformLeavesTheSecondCallersScratchUntouched) {
  const int n = 256;
  std::vector<float> a_scratch(8 * n);
  Guarded b_scratch(8 * n);
  std::vector<float> data = random_floats(2 * n, test_seed());
  fftComplex(n, data.data(), 1, a_scratch.data());
  fftComplex(n, data.data(), 1, b_scratch.data());
  for (std::size_t i = 0; i < b_scratch.size(); ++i) {
    ASSERT_TRUE(Guarded::is_guard(b_scratch.data()[i])) << "float " << i;
  }
}

TEST_F(TwiddleCache, ForwardAndInverseOfOneSizeAreTwoEntriesInTwoSlots) {
  std::vector<float> block(8 * 16);
  lookup(16, 1, block.data());
  lookup(16, 0, block.data());
  EXPECT_EQ(cache_find(16, 1), 0);
  EXPECT_EQ(cache_find(16, 0), 1);
  EXPECT_EQ(cache_entry(0).twiddle, block.data());
  EXPECT_EQ(cache_entry(1).twiddle, block.data() + 16);
  EXPECT_EQ(cache_next(), 2);
}

TEST_F(TwiddleCache, DirectionIsComparedAsAnIntegerNotAsATruthValue) {
  std::vector<float> block(8 * 16);
  lookup(16, 1, block.data());
  lookup(16, 2, block.data());
  EXPECT_EQ(cache_find(16, 2), 1);
  EXPECT_EQ(cache_next(), 2);
}

// Nine distinct keys (sizes 2 ... 512 forward, then 2 inverse), each in its own block.
struct KeyedBlocks {
  // Separate blocks keep the tables apart: in a shared one, slot 1 of size 4 (floats 4 to 7) would
  // lie inside slot 0 of size 8 (floats 0 to 7).
  std::vector<std::vector<float>> blocks;
  KeyedBlocks() {
    for (int i = 0; i < 10; ++i) {
      blocks.emplace_back(8 * 1024);
    }
  }
  void lookup(int key) {
    // Keys 0 to 8 are forward sizes, for example key 3 gives 2 << 3 = 16. Key 9 is size 4 inverse,
    // which differs from key 1 in direction only.
    const int n = key < 9 ? (2 << key) : 4;
    const int direction = key < 9 ? 1 : 0;
    // The qualifier is needed because this member function hides the free function of the same
    // name.
    testing::lookup(n, direction, blocks[static_cast<std::size_t>(key)].data());
  }
  static int size_of(int key) { return key < 9 ? (2 << key) : 4; }
};

TEST_F(TwiddleCache, NinthKeyReplacesEntryZeroEvenRightAfterAHitAndTenthReplacesEntryOne) {
  KeyedBlocks keys;
  // Eight misses fill entries 0 to 7 and bring the replacement index back to 0.
  for (int key = 0; key < 8; ++key) {
    keys.lookup(key);
  }
  keys.lookup(0);  // a hit on entry 0 does not protect it
  EXPECT_EQ(cache_find(KeyedBlocks::size_of(0), 1), 0);
  keys.lookup(8);
  EXPECT_EQ(cache_find(KeyedBlocks::size_of(8), 1), 0);
  EXPECT_EQ(cache_find(KeyedBlocks::size_of(0), 1), -1);
  keys.lookup(9);
  EXPECT_EQ(cache_find(4, 0), 1);
  EXPECT_EQ(cache_find(KeyedBlocks::size_of(1), 1), -1);
  EXPECT_EQ(cache_next(), 2);
}

TEST_F(TwiddleCache, TwoKeysUsedAlternatelyHitAfterTheirFirstUse) {
  KeyedBlocks keys;
  keys.lookup(3);
  keys.lookup(4);
  for (int round = 0; round < 20; ++round) {
    keys.lookup(round % 2 == 0 ? 3 : 4);
  }
  EXPECT_EQ(cache_next(), 2) << "only the two first uses missed";
}

TEST_F(TwiddleCache, NineKeysUsedInACycleMissEveryTime) {
  KeyedBlocks keys;
  int misses = 0;
  for (int round = 0; round < 27; ++round) {
    const int key = round % 9;
    // The state is read before the lookup, since afterwards the key is cached in either case.
    // Round 8 puts key 8 over key 0 in entry 0, just before round 9 asks for key 0, and each later
    // miss likewise evicts the key needed next.
    const bool cached = cache_find(KeyedBlocks::size_of(key), 1) >= 0;
    keys.lookup(key);
    misses += cached ? 0 : 1;
  }
  EXPECT_EQ(misses, 27);
  EXPECT_EQ(cache_next(), 27 % 8);
}

TEST_F(TwiddleCache, SizeAbove32767NeverMatchesSoTwoTransformsInARowTakeTwoEntries) {
  const int n = 32768;
  std::vector<float> block(8L * n);
  std::vector<float> data(2L * n, 0.0f);
  data[2] = 1.0f;
  fftComplex(n, data.data(), 1, block.data());
  fftComplex(n, data.data(), 1, block.data());
  // Both calls claimed an entry although size and direction were the same, and the second table
  // went to slot 1, at float 32768. Repeated transforms of such a size move on through the slots
  // of the block.
  EXPECT_EQ(cache_next(), 2);
  EXPECT_EQ(cache_entry(0).twiddle, block.data());
  EXPECT_EQ(cache_entry(1).twiddle, block.data() + n);
  EXPECT_EQ(cache_find(n, 1), -1);
}

// n = 1 (the complex transform inside a real transform of N = 2) has no
// twiddle value at all: its slot is one float, and the build writes nothing.
TEST_F(TwiddleCache, SizeOneWritesNothingIntoItsOneFloatSlot) {
  Guarded block(8);
  for (int i = 0; i < 8; ++i) {
    block.data()[i] = 100.0f + static_cast<float>(i);
  }
  lookup(4, 1, block.data());  // another key first, so that n = 1 lands in slot 1
  for (int i = 0; i < 8; ++i) {
    block.data()[i] = 100.0f + static_cast<float>(i);
  }
  EXPECT_EQ(lookup(1, 1, block.data()), block.data() + 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(block.data()[i], 100.0f + static_cast<float>(i)) << "float " << i;
  }
  EXPECT_TRUE(block.intact());
}

TEST_F(TwiddleCache, RealTransformOfTwoSamplesStaysInsideAnEightFloatBlock) {
  Guarded block(8);
  float r[2] = {1.0f, 2.0f};
  // Two real samples form one complex value, so the results are the sum 1 + 2 = 3 and the
  // difference 1 - 2 = -1, both exact in single precision.
  fftRealfast(2, r, block.data());
  EXPECT_EQ(r[0], 3.0f);
  EXPECT_EQ(r[1], -1.0f);
  EXPECT_TRUE(block.intact());
}

TEST_F(TwiddleCache, NullBlockStillHitsATableBuiltEarlier) {
  std::vector<float> block(8 * 4);
  lookup(4, 1, block.data());
  EXPECT_EQ(lookup(4, 1, nullptr), block.data());
}

TEST_F(TwiddleCache, NullBlockOnAMissSelectsNoTableAndClaimsNoEntry) {
  // A null block has to be noticed before an entry is claimed; otherwise the replacement index
  // would move, or an entry would hold a key without a table.
  EXPECT_EQ(lookup(4, 1, nullptr), nullptr);
  EXPECT_EQ(cache_next(), 0);
  EXPECT_EQ(cache_find(4, 1), -1);
  EXPECT_EQ(cache_entry(0).twiddle, nullptr);
}

TEST_F(TwiddleCache, TransformsWithANullBlockAndNoCachedTableLeaveTheDataAsTheyWere) {
  const std::vector<float> input = random_floats(16, test_seed());
  std::vector<float> data = input;
  fftComplex(8, data.data(), 1, nullptr);
  // Bitwise equality also rules out a partly done transform, such as a reordering without
  // butterflies or an inverse that was only scaled.
  EXPECT_TRUE(same_bits(data.data(), input.data(), 16));
  fftRealfast(16, data.data(), nullptr);
  EXPECT_TRUE(same_bits(data.data(), input.data(), 16));
  ifftRealfast(16, data.data(), nullptr);
  EXPECT_TRUE(same_bits(data.data(), input.data(), 16));
  EXPECT_EQ(cache_next(), 0);
}

TEST_F(TwiddleCache, EmptyEntriesNeverMatchEvenForTheirZeroKey) {
  // An empty entry holds size 0 and direction 0, so a search that compared the key alone would
  // find it here.
  EXPECT_EQ(cache_find(0, 0), -1);
}

// The unit's teardown: instance A builds the table, A's block is released
// (fftReleaseScratch, then poisoned as a reused block would be), and
// instance B of the same size must still transform correctly.
TEST_F(TwiddleCache, InstanceOfTheSameSizeStillTransformsCorrectlyAfterAnotherInstancesBlockIsReleased) {
  const int size = 1024;  // real samples, as the unit's FFTSize
  const std::uint32_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  const std::vector<float> frame = random_floats(size, seed);

  std::vector<float> expected = frame;
  {
    std::vector<float> reference_scratch(8 * size);
    realfftPlain(size / 2, expected.data(), 1, reference_scratch.data());
    // The table lies in reference_scratch, which is freed at the closing brace. Without the
    // release the cache would keep a dangling pointer, and instance A would hit it instead of
    // building its own table.
    fftReleaseScratch(reference_scratch.data(), 8L * size);
  }

  std::vector<float> a_scratch(8 * size);
  std::vector<float> b_scratch(8 * size);
  std::vector<float> a_frame = frame;
  fftRealfast(size, a_frame.data(), a_scratch.data());
  ASSERT_TRUE(same_bits(a_frame.data(), expected.data(), size));

  // The release comes before the block is overwritten, while its table is still valid. The NaNs
  // would then spread into B's output if B read the old table.
  fftReleaseScratch(a_scratch.data(), 8L * size);
  for (float& v : a_scratch) {
    v = std::numeric_limits<float>::quiet_NaN();
  }

  std::vector<float> b_frame = frame;
  fftRealfast(size, b_frame.data(), b_scratch.data());
  EXPECT_TRUE(same_bits(b_frame.data(), expected.data(), size));
  // Tables are keyed by complex size, so 1024 real samples use the entry for 512.
  const int entry = cache_find(size / 2, 1);
  ASSERT_GE(entry, 0);
  EXPECT_GE(cache_entry(entry).twiddle, b_scratch.data()) << "B built its own table, in its own block";
  EXPECT_LT(cache_entry(entry).twiddle, b_scratch.data() + 8 * size);
}

TEST_F(TwiddleCache, ReleasingABlockForgetsExactlyTheEntriesInsideIt) {
  std::vector<float> first(8 * 32);
  std::vector<float> second(8 * 32);
  lookup(32, 1, first.data());   // entry 0
  lookup(32, 0, second.data());  // entry 1
  // Entry 2 of size 16 starts at float 2 * 16 = 32, right after the size 32 table in floats 0 to
  // 31.
  lookup(16, 1, first.data());   // entry 2, in the first block too
  fftReleaseScratch(first.data(), 8L * 32);
  EXPECT_EQ(cache_find(32, 1), -1);
  EXPECT_EQ(cache_find(16, 1), -1);
  EXPECT_EQ(cache_find(32, 0), 1);
  EXPECT_EQ(cache_next(), 3) << "round robin goes on where it was";
  EXPECT_EQ(cache_entry(0).twiddle, nullptr);
  EXPECT_EQ(cache_entry(0).ncache, 0);
  EXPECT_EQ(cache_entry(0).ffttype, 0);
}

TEST_F(TwiddleCache, ReleasingTheFloatsJustOutsideATableKeepsIt) {
  std::vector<float> block(8 * 32);
  lookup(32, 1, block.data() + 32);  // slot 0 of a block starting at float 32
  fftReleaseScratch(block.data(), 32);    // floats 0 ... 31: ends right before the table
  EXPECT_EQ(cache_find(32, 1), 0);
  // The range covers all of the table but its first float. An entry is dropped only if the address
  // where its table starts lies in the released range, so an owner has to pass the start of its
  // whole block.
  fftReleaseScratch(block.data() + 33, 100);  // starts after the table's first float
  EXPECT_EQ(cache_find(32, 1), 0);
  fftReleaseScratch(block.data() + 32, 1);
  EXPECT_EQ(cache_find(32, 1), -1);
}

TEST_F(TwiddleCache, ReleasingANullOrEmptyRangeChangesNothing) {
  std::vector<float> block(8 * 8);
  lookup(8, 1, block.data());
  fftReleaseScratch(nullptr, 1000);
  fftReleaseScratch(block.data(), 0);
  // A negative length counts as empty. Read as unsigned, it would be a huge range that takes in
  // the table.
  fftReleaseScratch(block.data(), -5);
  EXPECT_EQ(cache_find(8, 1), 0);
}

}  // namespace
}  // namespace pulsor::fft::testing
