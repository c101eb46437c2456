#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A streaming loop: a sound file fed to a Tracker in blocks, as audio would
arrive from a sound card, printing each beat as it is found.

    python3 stream_blocks.py song.wav [block_samples]
"""
import sys
import wave

import numpy as np

import pulsor


def blocks(path, length):
    """16-bit PCM WAV blocks as float32 mono (channels mixed)."""
    with wave.open(path) as w:
        if w.getsampwidth() != 2:
            sys.exit(f"{path}: this example reads 16-bit PCM WAV only")
        channels = w.getnchannels()
        while True:
            frames = w.readframes(length)
            if not frames:
                return
            y = np.frombuffer(frames, "<i2").astype(np.float32) / 32768
            yield y.reshape(-1, channels).mean(axis=1)


def main():
    path = sys.argv[1]
    length = int(sys.argv[2]) if len(sys.argv) > 2 else 512
    with wave.open(path) as w:
        rate = w.getframerate()
    with pulsor.Tracker(rate) as tracker:
        for block in blocks(path, length):
            for t in tracker.process(block).seconds:
                print(f"beat at {t:8.3f} s, tempo {tracker.tempo:6.1f} BPM, "
                      f"strength {tracker.strength:6.1f}")


if __name__ == "__main__":
    main()
