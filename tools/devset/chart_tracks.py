# SPDX-License-Identifier: MIT
"""Real recordings: the songs of a game's song pack, whose note charts are
MIDI files with the song's tempo map (ticks per beat and tempo markers).

The charts were made to be played along with the recording, so their beat
grid follows its tempo; but the game plays them with an audio delay of its
own, and their grid sits a few tens of milliseconds ahead of the recording.
That lead is measured over the whole song (the onset envelope's peak lag
in every 10 s window, against the same measure on the MIDI renders, whose
beats are exact) and taken away: the shift is one constant per song,
recorded in the manifest. Each clip is then checked against the onset
envelope and dropped if the two disagree.
"""
import os
import subprocess
import tempfile

import numpy as np

import audio
import clips
import debian
from midifile import MidiTiming

TOOLS = ["vorbis-tools"]
PACKAGE = "fretsonfire-songs-sectoid"
SONGS_DIR = "usr/share/games/fretsonfire/data/songs/sectoid"

# The peak lag the onset envelope finds on the MIDI renders, whose beat
# times are exact: the envelope's own bias (the median over the renders).
ENVELOPE_BIAS = -0.010
WINDOW = 10  # seconds per window when measuring a song's lead

# name, song folder, style, clip starts (s).
SONGS = [
    ("real_sectoid_chaosland", "Escape from chaosland", "rock", (20, 80, 140)),
    ("real_sectoid_feelings", "Feelings", "rock", (20, 90, 160, 220)),
    ("real_sectoid_metal", "Metal madness", "metal", (15, 75)),
    ("real_sectoid_freedom", "War of freedom", "metal", (15, 70, 120)),
]


def decode(ogg, wav):
    subprocess.run(["oggdec", "-Q", "-o", wav, ogg], check=True)
    return audio.read_wav(wav)


def song_audio(folder):
    """The recording as the game plays it: the backing track and the
    guitar track summed."""
    with tempfile.TemporaryDirectory() as tmp:
        parts = []
        for stem in ("song", "guitar"):
            path = os.path.join(folder, stem + ".ogg")
            if os.path.exists(path):
                parts.append(decode(path, os.path.join(tmp, stem + ".wav")))
    rate = parts[0][1]
    n = min(x.size for x, _ in parts)
    return sum(x[:n] for x, _ in parts), rate


def chart_lead(samples, rate, beats):
    """How far the annotated beats sit ahead of the recording (seconds, one
    value for the whole song, a multiple of the envelope's step)."""
    lags = []
    for w0 in range(0, int(samples.size / rate) - WINDOW, WINDOW):
        inside = beats[(beats >= w0) & (beats < w0 + WINDOW)] - w0
        lag, contrast = audio.alignment(samples[w0 * rate:(w0 + WINDOW) * rate], rate, inside,
                                        max_lag=0.1)
        if contrast >= clips.MIN_CONTRAST:
            lags.append(lag)
    return float(np.median(lags)) - ENVELOPE_BIAS if lags else 0.0


def make_song(name, folder, style, starts, length, outdir, shift=True):
    timing = MidiTiming.from_file(os.path.join(folder, "notes.mid"))
    samples, rate = song_audio(folder)
    end = timing.notes[-1][0] + 1 if timing.notes else 0
    pairs = timing.beat_ticks(end)
    beats = np.array([timing.seconds(t) for t, _ in pairs])
    down = np.array([timing.seconds(t) for t, d in pairs if d])
    lead = chart_lead(samples, rate, beats) if shift else 0.0
    beats, down = beats + lead, down + lead
    rows, dropped = [], []
    for k, start in enumerate(starts):
        clip_name = "%s_%d" % (name, k + 1)
        meta = {"category": "real", "style": style, "meter": "4/4",
                "origin": "%s:/%s/%s @%ds" % (PACKAGE, SONGS_DIR, os.path.basename(folder), start)}
        try:
            r = clips.write_clip(outdir, clip_name, samples, rate, beats, down, start, length, meta)
            r["shift_ms"] = "%+.0f" % (1000 * lead)
            rows.append(r)
        except clips.Dropped as why:
            dropped.append((clip_name, str(why)))
    return rows, dropped


def jobs(names, cache, shift=True):
    """One job a song (all its clips); `shift` False keeps the charts' times."""
    out = []
    for name, folder, style, starts in SONGS:
        if names is None or any("%s_%d" % (name, k + 1) in names for k in range(len(starts))):
            def run(outdir, length, n=name, f=folder, s=style, st=starts):
                root = debian.unpacked(PACKAGE, cache)
                return make_song(n, os.path.join(root, SONGS_DIR, f), s, st, length, outdir, shift)
            out.append((name, run))
    return out
