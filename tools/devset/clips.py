# SPDX-License-Identifier: MIT
"""Cuts an annotated piece to a clip, checks it and writes it to the set.

A clip starts just before its first beat and keeps every beat (and downbeat)
inside it, shifted to the clip's own time. A clip is dropped, with the
reason, when its annotation is doubtful: too short, a tempo outside the
range the set covers, or beats that the onset envelope does not confirm.
"""
import os

import numpy as np

import audio

LEAD = 0.25          # seconds of audio kept before the first beat
MIN_SECONDS = 20.0
TEMPO_RANGE = (55.0, 210.0)
MAX_LAG = 0.04       # the envelope's peak must lie this close to the beats
MIN_CONTRAST = 1.15  # and stand this far above the mean over all phases

MANIFEST = "devset.tsv"
COLUMNS = ("name", "category", "style", "meter", "bpm_min", "bpm_median", "bpm_max",
           "tempo_change", "seconds", "lag_ms", "contrast", "shift_ms", "origin")


class Dropped(Exception):
    pass


def tempo_summary(beats):
    bpm = 60.0 / np.diff(beats)
    return float(bpm.min()), float(np.median(bpm)), float(bpm.max())


def row(name, category, style, meter, beats, seconds, origin, lag=float("nan"),
        contrast=float("nan")):
    lo, mid, hi = tempo_summary(beats)
    return {"name": name, "category": category, "style": style, "meter": meter,
            "bpm_min": "%.1f" % lo, "bpm_median": "%.1f" % mid, "bpm_max": "%.1f" % hi,
            "tempo_change": "yes" if hi > 1.04 * lo else "no", "seconds": "%.1f" % seconds,
            "lag_ms": "%.0f" % (1000 * lag), "contrast": "%.2f" % contrast, "origin": origin}


def write_clip(outdir, name, samples, rate, beats, downbeats, start, length, meta,
               check=True):
    """Writes NAME.wav, NAME.beats and NAME.downbeats for the clip of
    `length` seconds from the first beat at or after `start`; returns its
    manifest row or raises Dropped."""
    beats = np.asarray(beats, dtype=float)
    downbeats = np.asarray(downbeats, dtype=float)
    first = beats[beats >= start - 1e-9]
    if first.size < 8:
        raise Dropped("fewer than 8 beats after %.1f s" % start)
    t0 = max(0.0, first[0] - LEAD)
    t1 = min(t0 + length, samples.size / rate)
    if t1 - t0 < MIN_SECONDS:
        raise Dropped("only %.1f s of music" % (t1 - t0))
    keep = beats[(beats >= t0) & (beats < t1 - 0.05)] - t0
    down = downbeats[(downbeats >= t0) & (downbeats < t1 - 0.05)] - t0
    lo, mid, hi = tempo_summary(keep)
    if not TEMPO_RANGE[0] <= mid <= TEMPO_RANGE[1]:
        raise Dropped("tempo %.0f BPM outside %.0f-%.0f" % (mid, *TEMPO_RANGE))
    if lo < 0.8 * TEMPO_RANGE[0] or hi > 1.1 * TEMPO_RANGE[1]:
        raise Dropped("tempo reaches %.0f-%.0f BPM" % (lo, hi))
    clip = samples[int(round(t0 * rate)):int(round(t1 * rate))]
    if float(np.max(np.abs(clip))) < 1e-4:
        raise Dropped("silent clip")
    lag, contrast = audio.alignment(clip, rate, keep)
    if check and not (abs(lag) <= MAX_LAG and contrast >= MIN_CONTRAST):
        raise Dropped("annotation doubtful: envelope peak at %+.0f ms, contrast %.2f"
                      % (1000 * lag, contrast))
    audio.write_wav(os.path.join(outdir, name + ".wav"), clip, rate)
    audio.write_times(os.path.join(outdir, name + ".beats"), keep)
    if down.size:
        audio.write_times(os.path.join(outdir, name + ".downbeats"), down)
    return row(name, meta["category"], meta["style"], meta["meter"], keep, t1 - t0,
               meta["origin"], lag, contrast)


def remove_track(outdir, name):
    """Removes what an earlier run wrote for a track now dropped."""
    for ext in (".wav", ".beats", ".downbeats"):
        path = os.path.join(outdir, name + ext)
        if os.path.exists(path):
            os.remove(path)


def write_manifest(outdir, rows, dropped=()):
    """Merges `rows` into the set's manifest (rows of other tracks stay,
    those of the `dropped` names go)."""
    path = os.path.join(outdir, MANIFEST)
    merged = {}
    if os.path.exists(path):
        with open(path) as f:
            header = f.readline().rstrip("\n").split("\t")
            for line in f:
                values = line.rstrip("\n").split("\t")
                merged[values[0]] = dict(zip(header, values))
    for name in dropped:
        merged.pop(name, None)
    for r in rows:
        merged[r["name"]] = r
    with open(path, "w") as f:
        f.write("\t".join(COLUMNS) + "\n")
        for name in sorted(merged):
            f.write("\t".join(str(merged[name].get(c, "")) for c in COLUMNS) + "\n")
