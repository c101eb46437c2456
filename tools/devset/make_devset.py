#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes the development set: tracks with known beat times.

Each track NAME gives NAME.wav (16-bit mono), NAME.beats (one beat time in
seconds per line) and, where the bars are known, NAME.downbeats (the beats
that start a bar). OUTDIR/devset.tsv lists every track with its category,
style, meter, tempo range and origin.

Three categories:
  synthetic  drum-like tracks made here: steady and changing tempi, a ramp,
             swing, syncopation, sparse patterns, noise, quiet passages and
             three sample rates, from a fixed seed;
  midi       MIDI files from Debian packages, and chord sheets arranged by
             mma, rendered by fluidsynth with the General MIDI sound font;
             beats and downbeats from each file's tempo map and time
             signatures (midi_tracks.py);
  real       recordings from a game's song pack, with beats from the tempo
             map of the song's chart (chart_tracks.py).
Rendered and real pieces are cut to clips (--seconds); a clip whose
annotation the onset envelope does not confirm is dropped and reported.
The Debian packages needed are installed (tools) or downloaded and unpacked
into --cache (data); the synthetic tracks need none.

usage: make_devset.py OUTDIR [--seed N] [--only NAME,NAME...]
                      [--sources synthetic,midi,real] [--seconds S] [-j N]
                      [--cache DIR] [--raw-charts]
"""
import argparse
import concurrent.futures
import os
import sys
import wave

import numpy as np

import chart_tracks
import clips
import debian
import midi_tracks


def kick(sr, rng, pitch=1.0):
    t = np.arange(int(0.35 * sr)) / sr
    f = (45 + 110 * np.exp(-t / 0.035)) * pitch
    return 0.9 * np.exp(-t / 0.12) * np.sin(2 * np.pi * np.cumsum(f) / sr)


def snare(sr, rng):
    t = np.arange(int(0.22 * sr)) / sr
    body = 0.35 * np.exp(-t / 0.04) * np.sin(2 * np.pi * 180 * t)
    rattle = 0.4 * np.exp(-t / 0.06) * rng.uniform(-1, 1, t.size)
    return body + rattle


def hat(sr, rng, open_=False):
    t = np.arange(int((0.2 if open_ else 0.06) * sr)) / sr
    n = rng.uniform(-1, 1, t.size + 1)
    return 0.15 * np.exp(-t / (0.08 if open_ else 0.02)) * np.diff(n)


def bass_note(sr, freq, seconds):
    # A soft tonal part between the drums, so that not every onset is a beat.
    t = np.arange(int(seconds * sr)) / sr
    return 0.15 * np.exp(-t / 0.25) * np.sin(2 * np.pi * freq * t)


def place(out, sound, at):
    i = int(round(at))
    if i >= out.size or i < 0:
        return
    n = min(sound.size, out.size - i)
    out[i:i + n] += sound[:n]


def beat_times(duration, tempo_at, start=0.5):
    """Beats from `start`, each period taken from the tempo at that beat."""
    beats = []
    t = start
    while t < duration - 0.05:
        beats.append(t)
        t += 60.0 / tempo_at(t)
    return np.array(beats)


def render(name, sr, duration, tempo_at, rng, pattern="rock", swing=0.0, noise_db=None,
           quiet=None, outdir="."):
    beats = beat_times(duration, tempo_at)
    out = np.zeros(int(duration * sr))
    roots = [55.0, 65.4, 73.4, 49.0]
    for k, b in enumerate(beats):
        period = 60.0 / tempo_at(b)
        pos = k % 4
        at = b * sr
        off = (b + period * (0.5 + 0.5 * swing)) * sr  # the eighth note after the beat
        if pattern == "rock":
            place(out, kick(sr, rng) if pos in (0, 2) else snare(sr, rng), at)
            place(out, hat(sr, rng), at)
            place(out, hat(sr, rng), off)
        elif pattern == "four":  # kick on every beat, open hat on the off-beats
            place(out, kick(sr, rng), at)
            place(out, hat(sr, rng, open_=True), off)
            if pos in (1, 3):
                place(out, snare(sr, rng), at)
        elif pattern == "sync":  # kick on 1 and on the "and" of 2, snare on 3
            if pos == 0:
                place(out, kick(sr, rng), at)
            if pos == 1:
                place(out, kick(sr, rng), off)
            if pos == 2:
                place(out, snare(sr, rng), at)
            place(out, hat(sr, rng), at)
            place(out, hat(sr, rng), off)
        elif pattern == "sparse":  # kick on 1 only, a quiet hat on each beat
            if pos == 0:
                place(out, kick(sr, rng), at)
            place(out, 0.6 * hat(sr, rng), at)
        if k % 2 == 0:
            place(out, bass_note(sr, roots[(k // 8) % 4], 2 * period), off)
    if quiet is not None:
        q0, q1, gain_db = quiet
        g = np.ones(out.size)
        g[int(q0 * sr):int(q1 * sr)] = 10 ** (gain_db / 20)
        out *= g
    if noise_db is not None:
        rms = np.sqrt(np.mean(out ** 2))
        out += rng.normal(0, rms * 10 ** (noise_db / 20), out.size)
    out *= 0.7 / max(1e-9, np.max(np.abs(out)))
    with wave.open(os.path.join(outdir, name + ".wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(sr)
        w.writeframes((np.clip(out, -1, 1) * 32767).astype("<i2").tobytes())
    with open(os.path.join(outdir, name + ".beats"), "w") as f:
        for b in beats:
            f.write("%.6f\n" % b)
    return clips.row(name, "synthetic", pattern, "4/4", beats, duration, "generated")


def steady(bpm):
    return lambda t: bpm


def step(bpm1, bpm2, at):
    return lambda t: bpm1 if t < at else bpm2


def ramp(bpm1, bpm2, t0, t1):
    def f(t):
        if t <= t0:
            return bpm1
        if t >= t1:
            return bpm2
        return bpm1 + (bpm2 - bpm1) * (t - t0) / (t1 - t0)
    return f


TRACKS = [
    # name, sample rate, seconds, tempo, keyword arguments
    ("steady_070_rock", 44100, 30, steady(70), {}),
    ("steady_096_four", 44100, 30, steady(96), {"pattern": "four"}),
    ("steady_120_rock", 44100, 30, steady(120), {}),
    ("steady_128_four_48k", 48000, 30, steady(128), {"pattern": "four"}),
    ("steady_140_sync", 44100, 30, steady(140), {"pattern": "sync"}),
    ("steady_174_rock", 44100, 30, steady(174), {}),
    ("steady_105_sparse", 44100, 30, steady(105), {"pattern": "sparse"}),
    ("steady_110_rock_22k", 22050, 30, steady(110), {}),
    ("change_100_130_rock", 44100, 40, step(100, 130, 20), {}),
    ("change_150_115_four", 44100, 40, step(150, 115, 20), {"pattern": "four"}),
    ("ramp_090_125_rock", 44100, 40, ramp(90, 125, 10, 30), {}),
    ("swing_110_rock", 44100, 30, steady(110), {"swing": 0.33}),
    ("swing_092_sync", 44100, 30, steady(92), {"pattern": "sync", "swing": 0.4}),
    ("noise_120_rock", 44100, 30, steady(120), {"noise_db": -6}),
    ("noise_135_four", 44100, 30, steady(135), {"pattern": "four", "noise_db": 0}),
    ("quiet_118_rock", 44100, 40, steady(118), {"quiet": (15, 25, -30)}),
    ("quiet_085_four", 44100, 40, steady(85), {"pattern": "four", "quiet": (10, 18, -24)}),
]


def synthetic_jobs(names, seed):
    out = []
    for i, (name, sr, seconds, tempo, kw) in enumerate(TRACKS):
        if names is None or name in names:
            def run(outdir, length, i=i, name=name, sr=sr, seconds=seconds, tempo=tempo, kw=kw):
                rng = np.random.default_rng(seed + i)
                return render(name, sr, seconds, tempo, rng, outdir=outdir, **kw)
            out.append((name, run))
    return out


def run_job(job, outdir, length):
    """([manifest rows], [(name, why dropped)]) of one job."""
    name, run = job
    try:
        result = run(outdir, length)
    except clips.Dropped as why:
        return [], [(name, str(why))]
    return ([result], []) if isinstance(result, dict) else result


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("outdir")
    ap.add_argument("--seed", type=int, default=20261222)
    ap.add_argument("--only", help="comma-separated track names to write")
    ap.add_argument("--sources", default="synthetic,midi,real",
                    help="comma-separated categories to write")
    ap.add_argument("--seconds", type=float, default=40.0,
                    help="length of the rendered and real clips")
    ap.add_argument("--cache", default=os.path.join(
        os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "pulsor-devset"),
        help="where downloaded Debian packages are unpacked")
    ap.add_argument("--raw-charts", action="store_true",
                    help="keep the song charts' beat times (no correction of their lead)")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    args = ap.parse_args()
    names = set(args.only.split(",")) if args.only else None
    sources = set(args.sources.split(","))
    os.makedirs(args.outdir, exist_ok=True)
    jobs = []
    if "synthetic" in sources:
        jobs += synthetic_jobs(names, args.seed)
    tools = []
    for source, module, options in (("midi", midi_tracks, {}),
                                     ("real", chart_tracks, {"shift": not args.raw_charts})):
        if source in sources:
            found = module.jobs(names, args.cache, **options)
            if found:
                tools += module.TOOLS
            jobs += found
    if tools:
        debian.ensure_installed(tools)
    rows, dropped = [], []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for r, d in pool.map(lambda j: run_job(j, args.outdir, args.seconds), jobs):
            rows += r
            dropped += d
    for name, _ in dropped:
        clips.remove_track(args.outdir, name)
    clips.write_manifest(args.outdir, rows, [name for name, _ in dropped])
    for name, why in dropped:
        print("dropped %s: %s" % (name, why), file=sys.stderr)
    print("wrote %d tracks to %s (%d dropped)" % (len(rows), args.outdir, len(dropped)))


if __name__ == "__main__":
    main()
