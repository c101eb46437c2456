#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the Python module's unit lock costs, in two figures (medians of runs):

1. per call: one Tracker fed the same signal in pieces of 64, 512 and 4096
   samples against one process() call for all of it; the extra time divided
   by the number of calls that ran a block is the cost of taking the lock
   and pointing standard output at the capture pipe once;
2. threads: N signals tracked on N threads at once against the same N one
   after another (1.0: the threads take turns; 1/N: fully parallel).

    PYTHONPATH=build/python /usr/bin/python3 bench/python_lock.py [seconds] [runs] [threads]
"""
import statistics
import sys
import threading
import time

import numpy as np

import pulsor

RATE = 44100


def signal(seconds, bpm=123, seed=1):
    rng = np.random.default_rng(seed)
    y = rng.standard_normal(int(seconds * RATE)).astype(np.float32) * 0.01
    step = int(RATE * 60 / bpm)
    for i in range(RATE // 2, len(y) - 2000, step):
        y[i:i + 2000] += np.exp(-np.arange(2000) / 300.0).astype(np.float32)
    return y


def timed(f):
    t = time.perf_counter()
    f()
    return time.perf_counter() - t


def feed(y, piece):
    with pulsor.Tracker(RATE) as t:
        for i in range(0, len(y), piece):
            t.process(y[i:i + piece])


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    threads = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    y = signal(seconds)
    whole = statistics.median(timed(lambda: feed(y, len(y))) for _ in range(runs))
    print(f"{seconds:g} s of audio at {RATE} Hz, median of {runs} runs")
    print(f"one call: {whole * 1e3:.1f} ms ({seconds / whole:.0f}x real time)")
    for piece in (64, 512, 4096):
        t = statistics.median(timed(lambda: feed(y, piece)) for _ in range(runs))
        calls = len(y) // piece
        print(f"pieces of {piece:5d}: {t * 1e3:7.1f} ms, {(t - whole) / calls * 1e6:6.2f} us more per call "
              f"({calls} calls)")

    signals = [signal(seconds, bpm=100 + 7 * k, seed=k) for k in range(threads)]

    def one_after_another():
        for s in signals:
            pulsor.track(s, RATE)

    def together():
        ts = [threading.Thread(target=pulsor.track, args=(s, RATE)) for s in signals]
        for t in ts:
            t.start()
        for t in ts:
            t.join()

    ratios = []
    for _ in range(runs):
        a = timed(one_after_another)
        b = timed(together)
        ratios.append(b / a)
    print(f"{threads} threads at once / one after another: {statistics.median(ratios):.2f} "
          f"(1.00: they take turns, {1 / threads:.2f}: fully parallel)")


if __name__ == "__main__":
    main()
