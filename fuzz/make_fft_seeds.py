#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Writes the seed corpus of fuzz_fft into fuzz/corpus_fft (the layout is at
# the top of fuzz_fft.cpp). Each file name says what its operations do.
import os
import struct
import sys

COMPLEX, REALFFT, REALFAST, FREE, RELEASE_RANGE, ROUND_TRIP, COMPLEX_NULL, REALFFT_NULL = range(8)
NULL_SLOT = 4
FORWARD = 1


def seed(data_seed, specials, ops):
    head = struct.pack("<I", (data_seed & 0x00FFFFFF) | ((1 if specials else 0) << 24))
    return head + b"".join(bytes([op, size, slot, flags]) for op, size, slot, flags in ops)


def main(folder):
    seeds = {
        # Real frames of 2 ... 8192 samples, forward, one block each.
        "every_size_forward_real": seed(1, False, [(REALFAST, k, 0, FORWARD) for k in range(0, 13)]),
        # One size built in block 0, hit from block 1 and with a null block,
        # then block 0 freed: the null-block call after it must be refused.
        "shared_then_freed": seed(2, False, [
            (COMPLEX, 8, 0, FORWARD), (COMPLEX, 8, 1, FORWARD), (COMPLEX_NULL, 8, NULL_SLOT, FORWARD),
            (FREE, 0, 0, 0), (COMPLEX_NULL, 8, NULL_SLOT, FORWARD), (COMPLEX, 8, 1, FORWARD)]),
        # Blocks 2 and 3 side by side: a range released at the end of block 2
        # must keep block 3's tables.
        "adjacent_blocks_range_release": seed(3, False, [
            (REALFFT, 9, 2, FORWARD), (REALFFT, 9, 3, 0), (RELEASE_RANGE, 0, 2, 0xF0),
            (REALFFT_NULL, 9, NULL_SLOT, 0), (REALFFT, 9, 2, FORWARD)]),
        # Zero, non-power-of-two and negative sizes, with and without blocks.
        "refused_sizes": seed(4, False, [(COMPLEX, 13, 0, 1), (REALFFT, 14 | 0x30, 1, 0),
                                         (REALFAST, 15 | 0x70, 2, 1), (COMPLEX_NULL, 14, NULL_SLOT, 1)]),
        # Forward then inverse in place, with infinities, NaNs and subnormals,
        # on arrays one float off alignment; direction flag 2 at the end.
        "round_trips_with_specials": seed(5, True, [
            (ROUND_TRIP, 10, 0, 0x08), (ROUND_TRIP, 11, 1, 0x18), (ROUND_TRIP, 3, 2, 0x08),
            (COMPLEX, 6, 3, 0x06 | 1)]),
        # More keys than the cache's eight entries, round robin.
        "nine_keys_cycle": seed(6, False, [(COMPLEX, k, k % 4, FORWARD) for k in range(1, 10)] * 2),
    }
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus_fft"))
