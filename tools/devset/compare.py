#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Scores `pulsor track` command lines and the peer beat trackers side by side.

Every NAME.wav with a NAME.beats beside it in DEVSET is tracked by each row's
tracker; the beats are scored with mir_eval (F-measure at +-70 ms, CMLt,
AMLt; the first 5 s left out, mir_eval's default) and the tempo with Acc1:
the median inter-beat tempo of the found beats within 4 % of the annotated
one's. CPU is the tracker's CPU time per file. Rows are printed for the whole
set and for each category of DEVSET/devset.tsv (synthetic, midi, real).

Peers (never part of what the project ships):
  qm            QM DSP: detection function + TempoTrackV2 (offline)
  aubio         libaubio's causal tempo tracker, hop 512
  degara        essentia.js BeatTrackerDegara (offline)
  multifeature  essentia.js BeatTrackerMultiFeature (offline)
Their beats are cached per file under --cache and reused while the file is
unchanged; the pulsor rows always run. What a peer needs is set up on first
use: the Debian packages (apt-get), peer_beats (built in build-bench/ like
bench/run.sh does) and essentia.js (npm ci in tools/devset/peers/).

usage: compare.py DEVSET [--pulsor LABEL=COMMAND]... [--peers qm,aubio,...]
  --pulsor 'track (live)=build/bin/pulsor track'   a pulsor row: the command
      is split like a shell would (no shell runs it) and given
      "--quiet -j N -o OUTDIR/ FILE..." after its own arguments.
"""
import argparse
import concurrent.futures
import glob
import json
import os
import resource
import shlex
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
import mir_eval

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PEERS = ("qm", "aubio", "degara", "multifeature")
PEER_LABELS = {"qm": "QM DSP (TempoTrackV2)", "aubio": "aubio (causal)",
               "degara": "essentia.js Degara", "multifeature": "essentia.js MultiFeature"}
COLUMNS = ("F", "CMLt", "AMLt", "Acc1")


def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_pulsor(command, wavs, jobs):
    """({name: beats}, CPU seconds per file) of one pulsor command line."""
    with tempfile.TemporaryDirectory() as out:
        cmd = shlex.split(command) + ["--quiet", "-j", str(jobs), "-o", out + "/"] + wavs
        before = child_cpu()
        proc = subprocess.run(cmd, capture_output=True, text=True)
        cpu = (child_cpu() - before) / len(wavs)
        if proc.returncode != 0:
            sys.exit("%s failed (%d): %s" % (command, proc.returncode, proc.stderr.strip()))
        found = {}
        for w in wavs:
            name = stem(w)
            found[name] = load_times(os.path.join(out, name + ".txt"))
        return found, {stem(w): cpu for w in wavs}


def load_times(path):
    with open(path) as f:
        return np.array([float(x) for x in f.read().split()])


def stem(path):
    return os.path.splitext(os.path.basename(path))[0]


def file_key(path):
    st = os.stat(path)
    return "%d %d" % (st.st_size, int(st.st_mtime))


def peer_command(peer, peer_bin, outdir, wavs):
    if peer in ("qm", "aubio"):
        return [peer_bin, peer, outdir] + wavs
    return ["node", os.path.join(HERE, "peers", "essentia_beats.js"), peer, outdir] + wavs


def at_44k(wavs, tmp):
    """The files, those not at 44.1 kHz resampled (sox) into `tmp`."""
    out = []
    for w in wavs:
        proc = subprocess.run(["soxi", "-r", w], capture_output=True, text=True, check=True)
        if proc.stdout.strip() == "44100":
            out.append(w)
        else:
            r = os.path.join(tmp, os.path.basename(w))
            subprocess.run(["sox", w, "-r", "44100", r], check=True)
            out.append(r)
    return out


BENCH_PACKAGES = ["cmake", "g++", "pkg-config", "libbenchmark-dev", "libaubio-dev",
                  "libqm-dsp-dev", "libsndfile1-dev", "libfftw3-dev", "libkissfft-dev", "sox"]


def set_up(peer, peer_bin):
    """Makes the peer runnable: installs and builds what is missing."""
    import debian  # beside this file
    if peer in ("qm", "aubio"):
        if os.path.exists(peer_bin):
            return
        debian.ensure_installed(BENCH_PACKAGES)
        build = os.path.join(ROOT, "build-bench")
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                        "-DPULSOR_BUILD_BENCH=ON", "-DPULSOR_BUILD_TESTS=OFF",
                        "-DPULSOR_BUILD_TOOL=OFF", "-DPULSOR_BUILD_ADAPTERS=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "-j6", "--target", "peer_beats"],
                       check=True, stdout=subprocess.DEVNULL)
    else:
        if subprocess.run(["which", "node", "npm"], capture_output=True).returncode != 0:
            debian.ensure_installed(["nodejs", "npm"])
        if not os.path.isdir(os.path.join(HERE, "peers", "node_modules", "essentia.js")):
            subprocess.run(["npm", "ci", "--no-audit", "--no-fund"],
                           cwd=os.path.join(HERE, "peers"), check=True)


def run_peer(peer, wavs, cache, peer_bin, jobs):
    """({name: beats}, {name: CPU seconds}), running the peer only on files
    whose cached result is missing or stale."""
    folder = os.path.join(cache, peer)
    os.makedirs(folder, exist_ok=True)

    def cached(w):
        key = os.path.join(folder, stem(w) + ".key")
        return os.path.exists(key) and open(key).read() == file_key(w)

    todo = [w for w in wavs if not cached(w)]
    if todo:
        set_up(peer, peer_bin)
        print("running %s on %d files" % (peer, len(todo)), file=sys.stderr, flush=True)
        with tempfile.TemporaryDirectory() as tmp:
            inputs = at_44k(todo, tmp) if peer in ("degara", "multifeature") else todo
            chunks = [inputs[k::jobs] for k in range(jobs) if inputs[k::jobs]]

            def run(chunk):
                proc = subprocess.run(peer_command(peer, peer_bin, folder, chunk),
                                      capture_output=True, text=True)
                if proc.returncode != 0:
                    sys.exit("%s failed: %s" % (peer, proc.stderr.strip()))
                return proc.stdout

            with concurrent.futures.ThreadPoolExecutor(max_workers=len(chunks)) as pool:
                for stdout in pool.map(run, chunks):
                    for line in stdout.splitlines():
                        name, cpu = line.split("\t")
                        with open(os.path.join(folder, name + ".cpu"), "w") as f:
                            f.write(cpu)
        for w in todo:
            with open(os.path.join(folder, stem(w) + ".key"), "w") as f:
                f.write(file_key(w))
    found, cpu = {}, {}
    for w in wavs:
        name = stem(w)
        found[name] = load_times(os.path.join(folder, name + ".txt"))
        cpu[name] = float(open(os.path.join(folder, name + ".cpu")).read())
    return found, cpu


def median_tempo(beats):
    return 60.0 / np.median(np.diff(beats)) if len(beats) >= 2 else 0.0


def score(reference, estimated):
    # A tracker that finds nothing scores 0; mir_eval's warning says no more.
    warnings.filterwarnings("ignore", message="Estimated beats are empty")
    ref = mir_eval.beat.trim_beats(reference)
    est = mir_eval.beat.trim_beats(np.sort(estimated))
    f = mir_eval.beat.f_measure(ref, est)
    _, cmlt, _, amlt = mir_eval.beat.continuity(ref, est)
    true_bpm, found_bpm = median_tempo(reference), median_tempo(estimated)
    acc1 = float(true_bpm > 0 and abs(found_bpm - true_bpm) <= 0.04 * true_bpm)
    errors = [est[np.argmin(np.abs(est - r))] - r for r in ref
              if est.size and np.min(np.abs(est - r)) <= 0.07]
    return {"F": f, "CMLt": cmlt, "AMLt": amlt, "Acc1": acc1}, errors


def categories(devset):
    path = os.path.join(devset, "devset.tsv")
    out = {}
    if os.path.exists(path):
        with open(path) as f:
            header = f.readline().rstrip("\n").split("\t")
            for line in f:
                r = dict(zip(header, line.rstrip("\n").split("\t")))
                out[r["name"]] = r.get("category", "synthetic")
    return out


def summarize(label, names, per_track, cpu, errors):
    row = {c: float(np.mean([per_track[n][c] for n in names])) for c in COLUMNS}
    row["cpu_ms"] = 1000 * float(np.median([cpu[n] for n in names]))
    e = [x for n in names for x in errors[n]]
    row["lag_ms"] = 1000 * float(np.median(e)) if e else float("nan")
    row["label"] = label
    return row


def print_table(title, rows, count):
    print("\n%s (%d tracks)" % (title, count))
    print("%-34s %6s %6s %6s %6s %10s %8s" % ("tracker", *COLUMNS, "CPU ms/f", "lag ms"))
    for r in rows:
        print("%-34s %6.3f %6.3f %6.3f %6.3f %10.1f %+8.1f" % (
            r["label"], *(r[c] for c in COLUMNS), r["cpu_ms"], r["lag_ms"]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("devset")
    ap.add_argument("--pulsor", action="append", default=[], metavar="LABEL=COMMAND")
    ap.add_argument("--peers", default=",".join(PEERS), help="comma-separated; empty for none")
    ap.add_argument("--peer-bin", default=os.path.join(ROOT, "build-bench", "bench", "peer_beats"))
    ap.add_argument("--cache", help="peer results (default DEVSET/.peers)")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--only", help="comma-separated track names")
    ap.add_argument("--json", help="also write every row and track score to this file")
    args = ap.parse_args()

    wavs = sorted(w for w in glob.glob(os.path.join(args.devset, "*.wav"))
                  if os.path.exists(w[:-4] + ".beats"))
    if args.only:
        wanted = set(args.only.split(","))
        wavs = [w for w in wavs if stem(w) in wanted]
    if not wavs:
        sys.exit("no NAME.wav with NAME.beats in " + args.devset)
    refs = {stem(w): load_times(w[:-4] + ".beats") for w in wavs}
    cats = categories(args.devset)
    cache = args.cache or os.path.join(args.devset, ".peers")

    trackers = []
    for row in args.pulsor:
        label, sep, command = row.partition("=")
        if not sep or not command.strip():
            sys.exit("--pulsor wants LABEL=COMMAND, got " + row)
        trackers.append((label, lambda c=command: run_pulsor(c, wavs, args.jobs)))
    for peer in filter(None, args.peers.split(",")):
        if peer not in PEERS:
            sys.exit("unknown peer %s (known: %s)" % (peer, ", ".join(PEERS)))
        trackers.append((PEER_LABELS[peer],
                         lambda p=peer: run_peer(p, wavs, cache, args.peer_bin, args.jobs)))

    results = []
    for label, run in trackers:
        t0 = time.time()
        found, cpu = run()
        per_track, errors = {}, {}
        for name in refs:
            per_track[name], errors[name] = score(refs[name], found[name])
        results.append((label, per_track, cpu, errors))
        print("%s: %.1f s" % (label, time.time() - t0), file=sys.stderr, flush=True)

    groups = [("all", list(refs))]
    for cat in ("synthetic", "midi", "real"):
        names = [n for n in refs if cats.get(n, "synthetic") == cat]
        if names and len(names) < len(refs):
            groups.append((cat, names))
    report = {"tracks": {}, "tables": {}}
    for title, names in groups:
        rows = [summarize(label, names, pt, cpu, err) for label, pt, cpu, err in results]
        print_table(title, rows, len(names))
        report["tables"][title] = rows
    for label, per_track, _, _ in results:
        report["tracks"][label] = per_track
    print("\nF, CMLt, AMLt: mir_eval means; Acc1: share of tracks whose median "
          "inter-beat tempo is within 4 % of the annotation's; CPU: median per file; "
          "lag: median (found - annotated) of beats within 70 ms.")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)


if __name__ == "__main__":
    main()
