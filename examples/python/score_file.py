#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Beats of a sound file scored against the reference beats of a .beats file
(one time in seconds per line; more columns are ignored).

    python3 score_file.py song.wav song.beats [--min-bpm 80]
"""
import argparse

import mir_eval

import pulsor


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("audio")
    ap.add_argument("beats")
    ap.add_argument("--min-bpm", type=float)
    ap.add_argument("--skip", type=float, default=5.0,
                    help="seconds at the start left out of the score (the tracker settling)")
    args = ap.parse_args()
    settings = {} if args.min_bpm is None else {"min_bpm": args.min_bpm}

    estimated = pulsor.track_file(args.audio, mode=pulsor.DEFAULT_MODE, **settings)
    reference = mir_eval.io.load_events(args.beats)
    reference = mir_eval.beat.trim_beats(reference, min_beat_time=args.skip)
    estimated = mir_eval.beat.trim_beats(estimated, min_beat_time=args.skip)
    cmlc, cmlt, amlc, amlt = mir_eval.beat.continuity(reference, estimated)
    print(f"beats      {len(estimated)} (reference {len(reference)})")
    print(f"F-measure  {mir_eval.beat.f_measure(reference, estimated):.3f}")
    print(f"CMLt       {cmlt:.3f}")
    print(f"AMLt       {amlt:.3f}")


if __name__ == "__main__":
    main()
