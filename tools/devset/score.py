#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Runs `pulsor track` over the development set and scores it with mir_eval.

For every NAME.wav with a NAME.beats beside it, the beats found by pulsor are
compared with the known ones by the standard beat-tracking metrics of
mir_eval (F-measure at +-70 ms, CMLt, AMLt, P-score; the first 5 s of both
lists are left out, as mir_eval.beat does by default). Also reports the
median signed error (found minus true) of the beats matched within 70 ms,
which shows how the default time alignment sits against the onsets.

usage: score.py --pulsor BIN DEVSET_DIR [-- PULSOR_OPTIONS...]
       score.py --pulsor BIN --grid [--try=OPTION=V1,V2,...]... DEVSET_DIR [-- PULSOR_OPTIONS...]
  --grid scores every combination of the --try values (default: GRID below)
  and lists the best five by F-measure + AMLt.
"""
import argparse
import glob
import itertools
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import mir_eval

METRICS = ("F-measure", "CMLt", "AMLt", "P-score")


def run_pulsor(pulsor, wavs, options, jobs):
    with tempfile.TemporaryDirectory() as out:
        cmd = [pulsor, "track", "--quiet", "-j", str(jobs), "-o", out + "/"] + options + wavs
        proc = subprocess.run(cmd, capture_output=True, text=True)
        if proc.returncode != 0:
            sys.exit("pulsor failed (%d): %s" % (proc.returncode, proc.stderr.strip()))
        found = {}
        for w in wavs:
            name = os.path.splitext(os.path.basename(w))[0]
            found[name] = np.loadtxt(os.path.join(out, name + ".txt"), ndmin=1)
        return found


def score_one(reference, estimated):
    ref = mir_eval.beat.trim_beats(reference)
    est = mir_eval.beat.trim_beats(estimated)
    f = mir_eval.beat.f_measure(ref, est)
    _, cmlt, _, amlt = mir_eval.beat.continuity(ref, est)
    p = mir_eval.beat.p_score(ref, est)
    errors = []
    for r in ref:
        if est.size:
            k = np.argmin(np.abs(est - r))
            if abs(est[k] - r) <= 0.07:
                errors.append(est[k] - r)
    return {"F-measure": f, "CMLt": cmlt, "AMLt": amlt, "P-score": p}, errors


def evaluate(pulsor, devset, options, jobs):
    wavs = sorted(w for w in glob.glob(os.path.join(devset, "*.wav"))
                  if os.path.exists(w[:-4] + ".beats"))
    if not wavs:
        sys.exit("no NAME.wav with NAME.beats in " + devset)
    found = run_pulsor(pulsor, wavs, options, jobs)
    rows, errors = {}, []
    for w in wavs:
        name = os.path.splitext(os.path.basename(w))[0]
        ref = np.loadtxt(w[:-4] + ".beats", ndmin=1)
        rows[name], e = score_one(ref, found[name])
        errors += e
    mean = {m: float(np.mean([r[m] for r in rows.values()])) for m in METRICS}
    return rows, mean, (float(np.median(errors)) if errors else float("nan"))


# Settings tried by --grid: each entry is a list of pulsor options.
GRID = {
    "--half-life": ["2000", "3000", "5000", "8000"],
    "--bands": ["3", "6", "12"],
    "--min-bpm": ["40", "60"],
    "--max-bpm": ["180", "200", "240"],
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pulsor", required=True)
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--grid", action="store_true")
    ap.add_argument("--try", dest="tries", action="append", default=[],
                    help="OPTION=V1,V2,...: values of one pulsor option for --grid")
    ap.add_argument("--json", help="also write the scores as JSON to this file")
    ap.add_argument("devset")
    ap.add_argument("options", nargs="*")
    args = ap.parse_args()

    if args.grid:
        grid = GRID
        if args.tries:
            grid = {}
            for t in args.tries:
                option, _, values = t.partition("=")
                grid[option] = values.split(",")
        keys = list(grid)
        results = []
        for values in itertools.product(*(grid[k] for k in keys)):
            opts = [x for kv in zip(keys, values) for x in kv] + args.options
            _, mean, lag = evaluate(args.pulsor, args.devset, opts, args.jobs)
            results.append((mean, lag, opts))
            print("%s  F %.3f CMLt %.3f AMLt %.3f P %.3f" % (
                " ".join(opts), mean["F-measure"], mean["CMLt"], mean["AMLt"], mean["P-score"]), flush=True)
        results.sort(key=lambda r: -(r[0]["F-measure"] + r[0]["AMLt"]))
        print("\nbest by F-measure + AMLt:")
        for mean, lag, opts in results[:5]:
            print("  %s  F %.3f CMLt %.3f AMLt %.3f P %.3f" % (
                " ".join(opts), mean["F-measure"], mean["CMLt"], mean["AMLt"], mean["P-score"]))
        return

    rows, mean, lag = evaluate(args.pulsor, args.devset, args.options, args.jobs)
    print("%-24s %9s %6s %6s %7s" % ("track", *METRICS))
    for name, r in rows.items():
        print("%-24s %9.3f %6.3f %6.3f %7.3f" % (name, *(r[m] for m in METRICS)))
    print("%-24s %9.3f %6.3f %6.3f %7.3f" % ("mean", *(mean[m] for m in METRICS)))
    print("median error of matched beats (found - true): %+.1f ms" % (1000 * lag))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"tracks": rows, "mean": mean, "median_error_s": lag}, f, indent=1)


if __name__ == "__main__":
    main()
