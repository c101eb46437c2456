#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Writes the seed corpus of the unit fuzz targets into fuzz/corpus (the
# layout is in unit_input.h). Each file name gives the seed's settings.
import math
import os
import random
import struct
import sys

RATES = [8000, 11025, 22050, 44100, 48000, 96000, 192000, 384000]
NAN = float("nan")
INF = float("inf")

# inputs 1..13: threshold, phase lock, tempo lock, tempo window, min BPM, max BPM,
# resonators, bands, half-life ms, frame, hop, window, sound buffer
DEFAULTS = [1.0, 0.8, 1.0, 5.0, 60, 240, 100, 3, 3000, 1024, 128, 4, 0]


def seed(inputs, later, rate, block, buffers, frames, run_code, hold, audio):
    header = struct.pack("<13f", *inputs) + struct.pack("<4f", *later)
    rate_code = RATES.index(rate) if rate in RATES else 8 + 9 * (rate - 1000)
    header += struct.pack("<IHBBHH", rate_code, block - 1, buffers, hold - 1, frames, run_code)
    assert len(header) == 80
    return header + b"".join(struct.pack("<f", v) for v in audio)


def clicks(values_per_beat):
    return [1.0, -1.0] + [0.0] * (values_per_beat - 2)


def main(folder):
    rng = random.Random(20261222)
    noise = [rng.uniform(-1.0, 1.0) for _ in range(400)]
    square = ([1.0] * 8 + [-1.0] * 8) * 20
    denormal = [v * 1e-40 for v in noise]
    bursts = [NAN, INF, -INF] + noise[:60] + [NAN] * 4
    seeds = {
        "defaults_44100Hz_block64_clicks120bpm_buffer400":
            seed(DEFAULTS, DEFAULTS[:4], 44100, 64, 2, 400, 255, 150, clicks(147)),
        "largest_bank_frame8192_48000Hz_block256_noise_buffer10":
            seed([0.5, 0.8, 0.5, 40, 20, 300, 300, 25, 20000, 8192, 128, 1, 0],
                 [0.0, 1.0, 1.0, 2], 48000, 256, 2, 10, 127, 4, noise),
        "nan_and_inf_settings_block1_no_buffers_bursts":
            seed([NAN, INF, -INF, NAN, NAN, INF, -INF, NAN, INF, NAN, -INF, NAN, INF],
                 [INF, NAN, -INF, INF], 12345, 1, 0, 0, 40, 1, bursts),
        "zero_and_negative_8000Hz_block100_empty_buffer_square":
            seed([0, 0, 0, 0, 0, -5, -1, 0, -3000, 0, -5, 7, -1],
                 [-1, -0.5, 0, -10], 8000, 100, 1, 0, 200, 3, square),
        "hop2000_frame4096_96000Hz_block1000_denormals":
            seed([0.1, 0.8, 0.9, 3, 60, 240, 50, 5, 1000, 4096, 2000, 0, 0],
                 [0.1, 2.0, 0.2, 100], 96000, 1000, 2, 300, 255, 8, denormal),
        "frame100_hop63_11025Hz_block7_two_buffers_stereo":
            seed([0.2, 0.8, 0.5, 2, 100, 100, 3, 1, 5000, 100, 63, 6, 1],
                 [0.2, 0.8, 0.5, 1], 11025, 7, 7, 64, 100, 30, noise[:100]),
        "huge_values_384000Hz_block4096":
            seed([-INF, 1e9, -1.0, 3e9, 1e30, -1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 3e9, 4e9],
                 [3.4e38, -3.4e38, 1e-45, -2.5], 384000, 4096, 3, 65535, 255, 200, noise[:50]),
    }
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus"))
