#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Scores `pulsor track` on the development set resampled to several rates.

Every NAME.wav of DEVSET_DIR (with its NAME.beats) is resampled with sox to
each rate (kept in a cache folder, made once per rate), the pulsor command
line given runs over each copy, and the mean scores of score.py are printed
per rate with their difference from the 44.1 kHz row. A rate passes when its
F-measure and AMLt lie within --tolerance (0.02) of the 44.1 kHz figures.

usage: rates.py --pulsor BIN [--rates 8000,16000,...] DEVSET_DIR [-- PULSOR_OPTIONS...]
The exit status is 1 when some rate misses the tolerance, so the script can
gate a change; the table is printed either way.
"""
import argparse
import concurrent.futures
import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score  # noqa: E402  (score.py sits next to this script)

RATES = (8000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000)
REFERENCE_HZ = 44100


def resample_set(devset, rate, cache):
    """Returns a folder holding every scored track of devset at `rate`."""
    out = os.path.join(cache, str(rate))
    os.makedirs(out, exist_ok=True)
    wavs = sorted(w for w in glob.glob(os.path.join(devset, "*.wav"))
                  if os.path.exists(w[:-4] + ".beats"))
    if not wavs:
        sys.exit("no NAME.wav with NAME.beats in " + devset)

    def one(wav):
        name = os.path.basename(wav)
        target = os.path.join(out, name)
        beats = os.path.join(out, name[:-4] + ".beats")
        if not os.path.exists(beats):
            os.symlink(os.path.abspath(wav[:-4] + ".beats"), beats)
        if os.path.exists(target):
            return
        # Written under a temporary name so that an interrupted run leaves no
        # half file that a later run would take as done.
        partial = target + ".part.wav"
        subprocess.run(["sox", "-q", wav, "-b", "16", partial, "rate", "-v", str(rate)],
                       check=True)
        os.replace(partial, target)

    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        list(pool.map(one, wavs))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pulsor", required=True, help="the pulsor program")
    ap.add_argument("--rates", default=",".join(str(r) for r in RATES),
                    help="comma-separated sample rates in Hz")
    ap.add_argument("--cache", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "pulsor-rates"),
                    help="folder for the resampled copies (one subfolder per set and rate)")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--tolerance", type=float, default=0.02)
    ap.add_argument("devset")
    ap.add_argument("options", nargs="*", help="pulsor options, after --")
    args = ap.parse_args()

    rates = [int(r) for r in args.rates.split(",")]
    if REFERENCE_HZ not in rates:
        rates.append(REFERENCE_HZ)
    cache = os.path.join(args.cache, os.path.basename(os.path.normpath(args.devset)))
    means = {}
    for rate in rates:
        folder = resample_set(args.devset, rate, cache)
        _, means[rate], _ = score.evaluate(args.pulsor, folder, args.options, args.jobs)
        print("scored %d Hz" % rate, file=sys.stderr, flush=True)

    ref = means[REFERENCE_HZ]
    print("pulsor track %s" % " ".join(args.options))
    print("%8s %9s %6s %6s %8s %8s  %s" % ("rate Hz", "F-measure", "CMLt", "AMLt", "dF", "dAMLt",
                                          "within %.2f" % args.tolerance))
    all_ok = True
    for rate in sorted(means):
        m = means[rate]
        d_f = m["F-measure"] - ref["F-measure"]
        d_a = m["AMLt"] - ref["AMLt"]
        ok = abs(d_f) <= args.tolerance and abs(d_a) <= args.tolerance
        all_ok = all_ok and ok
        print("%8d %9.3f %6.3f %6.3f %+8.3f %+8.3f  %s" % (rate, m["F-measure"], m["CMLt"], m["AMLt"],
                                                          d_f, d_a, "yes" if ok else "NO"))
    sys.exit(0 if all_ok else 1)


if __name__ == "__main__":
    main()
