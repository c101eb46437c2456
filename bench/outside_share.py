#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The share of a command's process time spent outside the unit, from perf
profiles: commands run in turn (A B A B ...), each under `perf record
--call-graph dwarf`; a sample counts as the unit's when its leaf is in
Pulsor.so, or in libm called from Pulsor.so. Prints each command's pooled
share, its runs, and the largest items outside the unit side by side, each
item named by the nearest frame of the command itself.

    outside_share.py --runs N NAME=COMMAND [NAME=COMMAND ...]

COMMAND is split as a shell splits words and run without a shell, its
standard output discarded. Needs perf with DWARF unwinding."""
import argparse
import collections
import os
import re
import shlex
import subprocess
import sys
import tempfile

FRAME = re.compile(r"([0-9a-f]+)\s+(.*)\s+\((.*)\)$")


def samples(data):
    """(period, [(symbol, dso), ...] leaf first) of every sample."""
    text = subprocess.run(["perf", "script", "-i", data, "-F", "period,ip,sym,dso"],
                          capture_output=True, text=True, check=True).stdout
    for block in text.split("\n\n"):
        lines = [l.strip() for l in block.strip().split("\n") if l.strip()]
        if not lines:
            continue
        head = lines[0].split(None, 1)
        if not head[0].isdigit():
            continue
        frames = [m.groups()[1:] for m in (FRAME.match(l) for l in head[1:] + lines[1:]) if m]
        yield int(head[0]), with_inlined_dsos(frames)


def with_inlined_dsos(frames):
    """An inlined frame is printed with "inlined" for its object: give it the
    object of the function it was inlined into, the next frame that has one."""
    resolved = []
    dso = ""
    for symbol, frame_dso in reversed(frames):
        if frame_dso != "inlined":
            dso = frame_dso
        resolved.append((symbol, dso))
    return resolved[::-1]


def item(frames, command):
    for symbol, dso in frames:
        if os.path.basename(dso) == command:
            return re.sub(r"\(.*", "", symbol.replace("(anonymous namespace)", "anon"))[:60]
    return "[" + os.path.basename(frames[0][1]) + "]" if frames else "?"


def profile(data, command):
    total = unit = 0
    items = collections.Counter()
    for period, frames in samples(data):
        total += period
        leaf = frames[0][1] if frames else ""
        if "Pulsor.so" in leaf or ("libm" in leaf and any("Pulsor.so" in d for _, d in frames[:6])):
            unit += period
        else:
            items[item(frames, command)] += period
    return total, unit, items


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--items", type=int, default=20)
    parser.add_argument("commands", nargs="+", metavar="NAME=COMMAND")
    args = parser.parse_args()
    commands = [c.split("=", 1) for c in args.commands]
    pooled = {name: [0, 0, collections.Counter(), []] for name, _ in commands}
    with tempfile.TemporaryDirectory() as work:
        for run in range(args.runs):
            for name, command in commands:
                argv = shlex.split(command)
                data = os.path.join(work, "%s.%d.data" % (name, run))
                with open(os.devnull, "wb") as null:
                    subprocess.run(["perf", "record", "-q", "-F", "2000", "--call-graph", "dwarf,16384",
                                    "-o", data, "--"] + argv, stdout=null, check=True)
                total, unit, items = profile(data, os.path.basename(argv[0]))
                p = pooled[name]
                p[0] += total
                p[1] += unit
                p[2] += items
                p[3].append(100.0 * (total - unit) / total)
                os.remove(data)
    for name, (total, unit, _, runs) in pooled.items():
        print("%-10s outside the unit %.2f %% pooled; runs %s" %
              (name, 100.0 * (total - unit) / total, " ".join("%.2f" % r for r in sorted(runs))))
    names = [name for name, _ in commands]
    shares = collections.Counter()
    for name in names:
        shares += collections.Counter({k: v / pooled[name][0] for k, v in pooled[name][2].items()})
    print("%-62s" % "item" + "".join("%10s" % n for n in names))
    for key, _ in shares.most_common(args.items):
        print("%-62s" % key + "".join("%9.2f%%" % (100.0 * pooled[n][2][key] / pooled[n][0]) for n in names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
