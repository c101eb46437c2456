# SPDX-License-Identifier: MIT
"""Real recordings: the songs of a game's song pack, whose note charts are
MIDI files with the song's tempo map (ticks per beat and tempo markers).

The charts were made to be played along with the recording, so their beat
grid follows it; each clip is still checked against the recording's onset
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


def make_song(name, folder, style, starts, length, outdir):
    timing = MidiTiming.from_file(os.path.join(folder, "notes.mid"))
    samples, rate = song_audio(folder)
    end = timing.notes[-1][0] + 1 if timing.notes else 0
    pairs = timing.beat_ticks(end)
    beats = np.array([timing.seconds(t) for t, _ in pairs])
    down = np.array([timing.seconds(t) for t, d in pairs if d])
    rows, dropped = [], []
    for k, start in enumerate(starts):
        clip_name = "%s_%d" % (name, k + 1)
        meta = {"category": "real", "style": style, "meter": "4/4",
                "origin": "%s:/%s/%s @%ds" % (PACKAGE, SONGS_DIR, os.path.basename(folder), start)}
        try:
            rows.append(clips.write_clip(outdir, clip_name, samples, rate, beats, down,
                                         start, length, meta))
        except clips.Dropped as why:
            dropped.append((clip_name, str(why)))
    return rows, dropped


def jobs(names, cache):
    out = []
    for name, folder, style, starts in SONGS:
        wanted = [s for k, s in enumerate(starts)
                  if names is None or "%s_%d" % (name, k + 1) in names]
        if len(wanted) == len(starts) or (wanted and names is not None):
            def run(outdir, length, n=name, f=folder, s=style, st=starts):
                root = debian.unpacked(PACKAGE, cache)
                return make_song(n, os.path.join(root, SONGS_DIR, f), s, st, length, outdir)
            out.append((name, run))
    return out
