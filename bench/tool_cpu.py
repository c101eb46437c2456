#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whole-process CPU time (user + system, the operating system's accounting
of the finished child) of commands run on the same file, in turn: A B C A B
C ..., so that a drift of the machine's speed touches every command alike.

    tool_cpu.py --reps N --out FILE.json NAME=COMMAND [NAME=COMMAND ...]

COMMAND is split as a shell splits words but run without a shell. Each
command's standard output is discarded; a command that fails stops the
measurement. A command that prints "unit_cpu_seconds=S" on its standard
error (bench_unit_on_file) is recorded with S, its own timing of the unit,
instead of its process time. The JSON holds every run's seconds per name,
for summarize.py."""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile


def cpu_seconds(argv):
    with open(os.devnull, "wb") as null, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(argv, stdout=null, stderr=err, stdin=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        err.seek(0)
        text = err.read().decode(errors="replace")
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"tool_cpu.py: {shlex.join(argv)} exited with {code}: {text.strip()}")
    inner = re.findall(r"^unit_cpu_seconds=([0-9.]+)$", text, re.M)
    return float(inner[-1]) if inner else usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--out", required=True)
    parser.add_argument("commands", nargs="+", metavar="NAME=COMMAND")
    args = parser.parse_args()
    commands = []
    for item in args.commands:
        name, sep, command = item.partition("=")
        if not sep or not name or not command:
            parser.error(f"expected NAME=COMMAND, got {item!r}")
        commands.append((name, shlex.split(command)))
    runs = {name: [] for name, _ in commands}
    for _ in range(max(args.reps, 1)):
        for name, argv in commands:
            runs[name].append(cpu_seconds(argv))
    with open(args.out, "w") as f:
        json.dump({"tool_cpu": runs, "commands": {n: shlex.join(a) for n, a in commands}}, f, indent=1)


if __name__ == "__main__":
    main()
