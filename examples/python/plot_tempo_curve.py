#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The tempo curve of a sound file over time, drawn with matplotlib: after
every block, the curve of the latest tempo decision; the chosen tempo on top.

    python3 plot_tempo_curve.py song.wav curve.png
"""
import sys
import wave

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import pulsor  # noqa: E402


def main():
    path, picture = sys.argv[1], sys.argv[2]
    with wave.open(path) as w:
        rate, channels = w.getframerate(), w.getnchannels()
        pcm = np.frombuffer(w.readframes(w.getnframes()), "<i2")
    y = (pcm.astype(np.float32) / 32768).reshape(-1, channels).mean(axis=1)

    step = rate // 10  # a column every 0.1 s
    columns, times, chosen = [], [], []
    with pulsor.Tracker(rate) as tracker:
        for start in range(0, len(y), step):
            tracker.process(y[start:start + step])
            columns.append(tracker.tempo_curve)
            times.append((start + step) / rate)
            chosen.append(tracker.tempo or np.nan)
        tempi = tracker.tempi

    fig, ax = plt.subplots(figsize=(10, 4))
    ax.pcolormesh(times, tempi, np.array(columns).T, shading="nearest", cmap="magma")
    ax.plot(times, chosen, color="cyan", linewidth=1, label="chosen tempo")
    ax.set_yscale("log")
    ax.set_xlabel("time (s)")
    ax.set_ylabel("tempo (BPM)")
    ax.legend(loc="upper right")
    fig.tight_layout()
    fig.savefig(picture, dpi=100)


if __name__ == "__main__":
    main()
