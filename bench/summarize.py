#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads Google Benchmark JSON files written by bench/run.sh and prints the
suite's tables: real-time factors with their ratios to the peers, the FFT
against FFTW (FFTW = 1.0), the frame costs against the work, the fast paths
against the plain ones, and blocks of silence against blocks of music. Every figure
is the median over the repetitions of one run."""
import json
import re
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def medians(paths):
    """name -> benchmark entry: the median aggregate when there are
    repetitions, otherwise the single run."""
    single, median = {}, {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("error_occurred"):
                continue
            name = b.get("run_name", b["name"])
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    median[name] = b
            else:
                single.setdefault(name, b)
    single.update(median)
    return single


def cpu_ns(b):
    return b["cpu_time"] * UNIT_NS[b.get("time_unit", "ns")]


def verdict(value, target):
    return "meets" if value >= target else "MISSES"


def realtime(rows):
    names = [n for n in rows if re.match(r"(Pulsor|Pulsor-previous|aubio|QM)/", n)]
    if not names:
        return
    print("Real-time factors (audio seconds per CPU second), median")
    print(f"  {'tracker':<46} {'CPU ms':>10} {'x realtime':>11} {'beats':>7}")
    for n in names:
        b = rows[n]
        print(f"  {n.replace('/iterations:1', ''):<46} {cpu_ns(b) / 1e6:>10.1f} "
              f"{b['x_realtime']:>11.1f} {b.get('beats', 0):>7.0f}")

    def rt(prefix):
        for n in names:
            if n.startswith(prefix):
                return rows[n]["x_realtime"]
        return None

    pulsor = rt("Pulsor/example/hop:128")
    pulsor512 = rt("Pulsor/example/hop:512")
    largest = rt("Pulsor/bands:25/")
    aubio128, aubio512, qm = rt("aubio/hop:128"), rt("aubio/hop:512"), rt("QM/")
    print("Ratios (Pulsor's real-time factor over the peer's)")
    for label, a, b in [("Pulsor hop 128 / aubio hop 128", pulsor, aubio128),
                        ("Pulsor hop 512 / aubio hop 512", pulsor512, aubio512),
                        ("Pulsor hop 512 / QM DSP step 512", pulsor512, qm),
                        ("Pulsor hop 128 / QM DSP step 512", pulsor, qm)]:
        if a and b:
            print(f"  {label:<40} {a / b:8.2f}")
    previous = rt("Pulsor-previous/example/hop:128")
    previous_largest = rt("Pulsor-previous/bands:25/")
    for label, a, b in [("Pulsor hop 128 / previous code, same run", pulsor, previous),
                        ("25 x 289 bank / previous code, same run", largest, previous_largest)]:
        if a and b:
            print(f"  {label:<40} {a / b:8.2f}")
    print("Targets")
    if pulsor and previous:
        print(f"  example configuration >= 1.7x the previous code: {pulsor / previous:.2f}x, "
              f"{verdict(pulsor / previous, 1.7)}")
    if pulsor:
        print(f"  example configuration >= 1500x real time: {pulsor:.0f}x, {verdict(pulsor, 1500)}")
    if pulsor and aubio128:
        print(f"  >= 10x aubio at hop 128: {pulsor / aubio128:.1f}x, {verdict(pulsor / aubio128, 10)}")
    if largest:
        print(f"  25 bands x 289 resonators >= 100x real time: {largest:.1f}x, {verdict(largest, 100)}")
    print()


def bandwidth_bound(rows):
    """How close the largest bank runs to what one core's memory bandwidth
    allows. The bound counts the traffic no layout avoids once the bank
    outgrows the caches: a decision frame (one in ten) reads every delay
    line once, after which each line's current 64-byte cache line must be
    fetched and written back again (128 bytes per line per decision), and
    between decisions each line moves on to a new cache line every eight
    frames (16 bytes per line per frame). The bound's time is those bytes
    over the streaming read bandwidth."""
    big = next((rows[n] for n in rows if n.startswith("Pulsor/bands:25/")), None)
    read = next((rows[n] for n in rows if n.startswith("BM_StreamRead")), None)
    write = next((rows[n] for n in rows if n.startswith("BM_StreamWrite")), None)
    if not big or not read or "bank_bytes" not in big:
        return
    bw = read["bytes_per_s"]
    frames = big["audio_s"] * 44100 / 128
    traffic = frames / 10 * (big["bank_bytes"] + big["lines"] * 128) + frames * big["lines"] * 16
    bound_s = traffic / bw
    measured_s = cpu_ns(big) / 1e9
    print("Memory bandwidth (one core, streaming) and the 25 x 289 bank")
    print(f"  read {bw / 1e9:.1f} GB/s" + (f", write {write['bytes_per_s'] / 1e9:.1f} GB/s" if write else ""))
    print(f"  bank {big['bank_bytes'] / 1e6:.1f} MB in {big['lines']:.0f} lines; {traffic / 1e9:.2f} GB of "
          f"unavoidable traffic for {big['audio_s']:.0f} s of audio")
    print(f"  bound {bound_s * 1e3:.0f} ms ({big['audio_s'] / bound_s:.1f}x real time), measured "
          f"{measured_s * 1e3:.0f} ms ({big['x_realtime']:.1f}x): {bound_s / measured_s * 100:.0f} % of the "
          f"bound's speed")
    if measured_s < bound_s:
        print("  (faster than the bound: part of the traffic is served by the last-level cache, so on this "
              "machine the row is not bound by memory alone)")
    print()


def tool(paths, rows):
    """The pulsor command against QM DSP's pipeline and the previous command,
    from tool_cpu.py's runs, and the share of the command's time outside the
    unit (bench_unit_on_file's timing of the unit alone on the same audio),
    one row per mode of the command."""
    runs = None
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        if "tool_cpu" in data:
            runs = data["tool_cpu"]
    if not runs:
        return
    med = {n: sorted(v)[len(v) // 2] for n, v in runs.items() if v}
    spread = {n: (min(v), max(v)) for n, v in runs.items() if v}
    reps = min(len(v) for v in runs.values())
    print(f"pulsor track on the benchmark music as a WAV file: whole-process CPU time (user + system), "
          f"median of {reps} runs in turn")
    labels = {"pulsor": "pulsor track (default: offline)", "pulsor_live": "pulsor track --live",
              "qm": "QM DSP's beat pipeline (bench_qm_beats)",
              "pulsor_previous": "previous command (its only mode: --live's)",
              "unit_alone": "the unit alone, its blocks only (bench_unit_on_file)"}
    print(f"  {'command':<54} {'CPU s':>8} {'min..max s':>14}")
    for n in med:
        lo, hi = spread[n]
        print(f"  {labels.get(n, n):<54} {med[n]:>8.3f} {lo:>6.2f}..{hi:<6.2f}")
    qm, previous, unit = med.get("qm"), med.get("pulsor_previous"), med.get("unit_alone")
    modes = [(n, label) for n, label in (("pulsor", "default (offline)"), ("pulsor_live", "--live"))
             if med.get(n)]
    if not modes:
        print()
        return
    print("  Targets, per mode (ratios of the medians; outside the unit = 1 - unit alone / command)")
    print(f"  {'mode':<20} {'CPU s':>8} {'QM / it (>= 1.25)':>22} {'previous / it (>= 1.5)':>26} "
          f"{'outside the unit (<= 5 %)':>28}")
    for n, label in modes:
        cmd = med[n]
        cells = []
        for ref, target in ((qm, 1.25), (previous, 1.5)):
            cells.append(f"{ref / cmd:.2f}x {verdict(ref / cmd, target)}" if ref else "-")
        if unit:
            outside = 1 - unit / cmd
            # The unit alone timed above the whole command is noise, not a share.
            verdict_outside = "NOT MEASURED" if outside < 0 else "meets" if outside <= 0.05 else "MISSES"
            cells.append(f"{outside * 100:.1f} % {verdict_outside}")
        else:
            cells.append("-")
        print(f"  {label:<20} {cmd:>8.3f} {cells[0]:>22} {cells[1]:>26} {cells[2]:>28}")
    print()


def fft(rows):
    table = {}
    for n, b in rows.items():
        m = re.match(r"BM_(\w+)/(\d+)$", n)
        if m:
            table.setdefault(int(m.group(2)), {})[m.group(1)] = cpu_ns(b)
    if not table:
        return
    impls = sorted({i for r in table.values() for i in r}, key=lambda i: (i != "pulsor", i))
    print("Forward real FFT, ns per transform (median) and time relative to FFTW_MEASURE r2c (FFTW = 1.0)")
    print("  " + f"{'N':>6}" + "".join(f"{i + ' ns':>14}" for i in impls)
          + "".join(f"{i + '/fftw':>14}" for i in impls if i != "fftw"))
    for size in sorted(table):
        r = table[size]
        line = f"  {size:>6}" + "".join(f"{r.get(i, float('nan')):>14.1f}" for i in impls)
        if "fftw" in r:
            line += "".join(f"{r.get(i, float('nan')) / r['fftw']:>14.2f}" for i in impls if i != "fftw")
        print(line)
    if 1024 in table and "pulsor" in table[1024] and "fftw" in table[1024]:
        ratio = table[1024]["pulsor"] / table[1024]["fftw"]
        print(f"  Target: N = 1024 at most 2x FFTW's time: {ratio:.2f}x, {'meets' if ratio <= 2 else 'MISSES'}")
    print()


def scaling(rows):
    pat = re.compile(r"(ordinary|decision)/bands:(\d+)/resonators:(\d+)/frame:(\d+)/tempi:([\d-]+)")
    table = {}
    for n, b in rows.items():
        m = pat.match(n)
        if m:
            key = (int(m.group(2)), int(m.group(3)), int(m.group(4)), m.group(5))
            table.setdefault(key, {})[m.group(1)] = b
    if not table:
        return
    print("Frame cost against the work, hop 128 at 44100 Hz (one decision frame in ten), median")
    print(f"  {'bands':>5} {'res':>4} {'frame':>5} {'tempi':>7} {'bank bytes':>11} {'elements':>9} "
          f"{'ordinary us':>11} {'decision us':>11} {'extra ns/elem':>13} {'x realtime':>10}")
    frame_s = 128 / 44100.0
    extra = []
    for key in sorted(table):
        r = table[key]
        if "ordinary" not in r or "decision" not in r:
            continue
        o, d = cpu_ns(r["ordinary"]), cpu_ns(r["decision"])
        elements = r["decision"]["elements"]
        per_elem = (d - o) / elements
        extra.append(per_elem)
        xrt = frame_s / ((9 * o + d) / 10 * 1e-9)
        print(f"  {key[0]:>5} {r['decision']['resonators']:>4.0f} {key[2]:>5} {key[3]:>7} "
              f"{r['decision']['bank_bytes']:>11.0f} {elements:>9.0f} {o / 1e3:>11.2f} {d / 1e3:>11.2f} "
              f"{per_elem:>13.3f} {xrt:>10.1f}")
    if extra:
        extra.sort()
        print(f"  Decision frame's extra cost per element (bands x sum of delays): "
              f"median {extra[len(extra) // 2]:.3f} ns, range {extra[0]:.3f} to {extra[-1]:.3f} ns")
    print()


def fast_paths(rows):
    pairs = {}
    for n, b in rows.items():
        m = re.match(r"(.+)/(plain|fast)(/min_time:[\d.]+)?$", n)
        if m:
            pairs.setdefault(m.group(1), {})[m.group(2)] = cpu_ns(b)
    pairs = {k: v for k, v in pairs.items() if "plain" in v and "fast" in v}
    if not pairs:
        return
    print("Fast paths against the plain code, same state, same run (median)")
    print(f"  {'stage':<46} {'plain us':>10} {'fast us':>10} {'speed-up':>9}")
    for k, v in pairs.items():
        print(f"  {k:<46} {v['plain'] / 1e3:>10.2f} {v['fast'] / 1e3:>10.2f} {v['plain'] / v['fast']:>9.2f}")
    print()


def denormals(rows):
    cost = {}
    for n, b in rows.items():
        m = re.match(r"BM_Block/flush:(\d)/silence:(\d)/", n)
        if m:
            cost[(m.group(1), m.group(2))] = cpu_ns(b)
    if not cost:
        return
    print("Block cost in long silence after music against music, same run (median CPU time)")
    for flush, label in (("0", "flush-to-zero off"), ("1", "flush-to-zero on (the host layer's default)")):
        music, silence = cost.get((flush, "0")), cost.get((flush, "1"))
        if music and silence:
            ratio = silence / music
            mark = "meets" if ratio <= 1.2 else "MISSES"
            print(f"  {label:<46} silence/music {ratio:.2f} (target <= 1.2: {mark})")
    print()


def main(paths):
    rows = medians(paths)
    realtime(rows)
    bandwidth_bound(rows)
    tool(paths, rows)
    fft(rows)
    scaling(rows)
    fast_paths(rows)
    denormals(rows)


if __name__ == "__main__":
    main(sys.argv[1:])
