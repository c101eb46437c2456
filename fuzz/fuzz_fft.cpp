// SPDX-License-Identifier: MIT
// libFuzzer target: the transforms alone. An input is a sequence of
// operations on four scratch blocks (two of them side by side in one
// allocation, so that releasing one must keep the other's tables) and on
// data arrays of exactly the floats a call may touch: complex and real
// transforms of every size and direction (non-powers of two, zero and
// negative sizes, and the direction flag 2 among them), with a block, with a
// null block, in place twice on one array, releases of whole blocks (then
// freed) and of ranges that start or end inside a table. Every result must
// equal the plain path's bit for bit (NaNs alike), a refused call must leave
// the array as it was, and no cache entry may point anywhere but into a
// live block. AddressSanitizer catches a write outside an array or a block,
// and a table read from a freed block.
//
// Input layout: bytes 0-3 seed the data (uniform floats in [-1, 1], with
// some infinities, NaNs, subnormals and huge values when bit 0 of byte 3 is
// set); then up to 64 operations of 4 bytes each:
//   op     % 8: 0 fftComplex, 1 realfft, 2 fftRealfast or ifftRealfast,
//               3 release the block and free it, 4 release a range of it,
//               5 forward then inverse on one array, 6-7 as 0-1 with a null block
//   size   % 16 = k: k <= 12 gives 2^k complex points; 13 zero; 14 a
//               non-power of two; 15 a negative size (size >> 4 scales them)
//   slot   % 5: blocks 0-3, or 4 for a null block
//   flags  bit 0: forward; bits 1-2 both set: direction flag 2;
//          bit 3: the array starts one float into its allocation;
//          bits 4-7: where a range release starts and ends
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "plugins/fft/fft.h"
#include "plugins/fft/fft_internal.h"

namespace {

using namespace pulsor::fft;

[[noreturn]] void fail(const char* what, long a, long b)
{
    std::fprintf(stderr, "fuzz_fft: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

// Blocks 2 and 3 share one allocation: block 3 starts right after block 2.
struct Blocks {
    std::unique_ptr<float[]> own[2];
    std::unique_ptr<float[]> pair;
    float* at[4] = {};
    int points[4] = {};  // complex points each block serves; 0: none

    static long floats_for(int m) { return 8L * m; }

    // The block for transforms of m complex points, made (or remade, the
    // old one released first) when the slot serves another size.
    float* get(int slot, int m)
    {
        if (points[slot] == m) return at[slot];
        release(slot);
        if (slot < 2) {
            own[slot] = std::make_unique<float[]>(static_cast<std::size_t>(floats_for(m)));
            at[slot] = own[slot].get();
        } else {
            release(5 - slot);  // its neighbour goes too: the pair is one allocation
            pair = std::make_unique<float[]>(static_cast<std::size_t>(2 * floats_for(m)));
            at[2] = pair.get();
            at[3] = pair.get() + floats_for(m);
            points[5 - slot] = m;
        }
        points[slot] = m;
        return at[slot];
    }

    void release(int slot)
    {
        if (points[slot] == 0) return;
        fftReleaseScratch(at[slot], floats_for(points[slot]));
        points[slot] = 0;
        at[slot] = nullptr;
        if (slot < 2) {
            own[slot].reset();
        } else if (points[5 - slot] == 0) {
            pair.reset();
        }
    }

    bool holds(const float* p) const
    {
        for (int s = 0; s < 4; ++s) {
            if (points[s] != 0 && p >= at[s] && p < at[s] + floats_for(points[s])) return true;
        }
        return false;
    }

    ~Blocks()
    {
        for (int s = 0; s < 4; ++s) release(s);
    }
};

enum Kind { complex_kind, realfft_kind, realfast_kind };

// The call under test, by kind; n counts complex points (real samples are 2n).
void transform(Kind kind, int n, float* a, int notinverse, float* block)
{
    switch (kind) {
        case complex_kind: fftComplex(n, a, notinverse, block); break;
        case realfft_kind: realfft(n, a, notinverse, block); break;
        case realfast_kind:
            if (notinverse != 0) {
                fftRealfast(2 * n, a, block);
            } else {
                ifftRealfast(2 * n, a, block);
            }
            break;
    }
}

// The plain path's result, with a block of its own released afterwards.
void reference(Kind kind, int n, float* a, int notinverse)
{
    if (!is_power_of_two(n) || (kind == realfast_kind && n < 1)) return;
    std::vector<float> block(static_cast<std::size_t>(8 * n));
    const int flag = kind == realfast_kind ? (notinverse != 0 ? 1 : 0) : notinverse;
    if (kind == complex_kind) {
        fftComplexPlain(n, a, flag, block.data());
    } else {
        realfftPlain(n, a, flag, block.data());
    }
    fftReleaseScratch(block.data(), static_cast<long>(block.size()));
}

bool same_or_both_nan(const float* a, const float* b, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (!(std::isnan(a[i]) && std::isnan(b[i])) && std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
    }
    return true;
}

std::vector<float> make_data(std::size_t count, std::mt19937& random, bool specials)
{
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const float special[] = {INFINITY, -INFINITY, NAN, 1e-40f, -3e38f, 0.0f, -0.0f};
    std::vector<float> out(count);
    for (float& v : out) {
        v = specials && random() % 16 == 0 ? special[random() % 7] : uniform(random);
    }
    return out;
}

int size_for(uint8_t code)
{
    const int k = code % 16;
    const int scale = code >> 4;
    if (k <= 12) return 1 << k;
    if (k == 13) return 0;
    if (k == 14) return 3 + 7 * scale;  // 3, 10, ..., 108: never a power of two
    return -1 - scale;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 4) return -1;
    uint32_t seed;
    std::memcpy(&seed, data, sizeof seed);
    std::mt19937 random(seed);
    const bool specials = (data[3] & 1) != 0;
    cache_reset_for_tests();  // every input starts from the state at load
    Blocks blocks;
    for (std::size_t at = 4; at + 4 <= size && at < 4 + 4 * 64; at += 4) {
        const uint8_t op = data[at] % 8;
        const int n = size_for(data[at + 1]);
        const int slot = data[at + 2] % 5;
        const uint8_t flags = data[at + 3];
        const int notinverse = (flags & 6) == 6 ? 2 : (flags & 1);
        if (op == 3 || op == 4) {
            if (slot == 4 || blocks.points[slot] == 0) continue;
            if (op == 3) {
                blocks.release(slot);
            } else {
                const long floats = Blocks::floats_for(blocks.points[slot]);
                const long from = floats * (flags >> 4 & 3) / 4 + (flags >> 6);
                fftReleaseScratch(blocks.at[slot] + from, floats / 4 + (flags >> 6));
            }
        } else {
            const Kind kind = op == 5 ? static_cast<Kind>(flags >> 4 & 1) : static_cast<Kind>(op % 2 + (op == 2));
            const bool with_block = op < 6 && slot < 4;
            const int points = n > 0 ? n : 1;
            float* block = with_block ? blocks.get(slot, points) : nullptr;
            // Exactly the floats the call may touch (two for a refused size).
            const std::size_t floats = is_power_of_two(n) ? 2 * static_cast<std::size_t>(n) : 2;
            const std::size_t lead = (flags & 8) != 0 ? 1 : 0;
            std::unique_ptr<float[]> storage = std::make_unique<float[]>(floats + lead);
            float* a = storage.get() + lead;
            const std::vector<float> input = make_data(floats, random, specials);
            std::memcpy(a, input.data(), floats * sizeof(float));
            std::vector<float> expected = input;
            // Op 5 runs forward then inverse; the others one call as flagged.
            const int passes = op == 5 ? 2 : 1;
            for (int pass = 0; pass < passes; ++pass) {
                const int flag = op == 5 ? 1 - pass : notinverse;
                const int key = kind == realfast_kind ? (flag != 0 ? 1 : 0) : flag;
                const bool refused = !is_power_of_two(n) || (block == nullptr && cache_find(n, key) < 0);
                transform(kind, n, a, flag, block);
                if (!refused) reference(kind, n, expected.data(), flag);
            }
            if (!same_or_both_nan(a, expected.data(), floats)) fail("result differs from the plain path", op, n);
        }
        for (int e = 0; e < kCacheEntries; ++e) {
            const float* table = cache_entry(e).twiddle;
            if (table != nullptr && !blocks.holds(table)) fail("a cache entry outside every live block", e, op);
        }
    }
    return 0;
}
