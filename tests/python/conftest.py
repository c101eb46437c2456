# SPDX-License-Identifier: MIT
"""Fixtures for the Python module's tests: short drum-like signals written as
sound files, and a runner for the pulsor command on the same files."""
import os
import struct
import subprocess
import wave

import numpy as np
import pytest

RATE = 22050


def drums(bpm, seconds, rate=RATE, seed=1):
    """A kick on every beat and a noise hat on every off-beat, from 0.5 s."""
    rng = np.random.default_rng(seed)
    y = np.zeros(int(seconds * rate))
    period = 60.0 / bpm
    kick = np.exp(-np.arange(3000) / 400.0) * np.sin(2 * np.pi * 55 * np.arange(3000) / rate)
    hat = rng.standard_normal(800) * np.exp(-np.arange(800) / 80.0) * 0.3
    t = 0.5
    while t < seconds:
        for offset, sound in ((0.0, kick), (period / 2, hat)):
            i = int((t + offset) * rate)
            n = min(len(sound), len(y) - i)
            if n > 0:
                y[i:i + n] += sound[:n]
        t += period
    return (0.8 * y / np.max(np.abs(y))).astype(np.float32)


def write_pcm16(path, y, rate=RATE):
    pcm = np.clip(np.round(y * 32767), -32768, 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())
    return pcm.astype(np.float32) / 32768  # what a reader normalising by 2^15 gives


def write_float32(path, y, rate=RATE):
    """A 32-bit float WAV (format 3), which keeps NaN and infinite samples."""
    data = np.asarray(y, dtype="<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


class Sound:
    def __init__(self, path, samples, bpm, rate=RATE):
        self.path = str(path)
        self.samples = samples  # float32, as the file's reader sees it
        self.bpm = bpm
        self.rate = rate


@pytest.fixture(scope="session")
def sounds(tmp_path_factory):
    d = tmp_path_factory.mktemp("sounds")
    out = {}
    for name, bpm, seconds in (("steady120", 120, 20), ("steady96", 96, 16)):
        y = drums(bpm, seconds)
        out[name] = Sound(d / f"{name}.wav", write_pcm16(d / f"{name}.wav", y), bpm)
    for rate in (8000, 48000):
        name = f"steady110_{rate}"
        y = drums(110, 12, rate=rate)
        out[name] = Sound(d / f"{name}.wav", write_pcm16(d / f"{name}.wav", y, rate), 110, rate)
    y = drums(120, 16)
    y[RATE * 6:RATE * 6 + 300] = np.nan
    y[RATE * 9 + 17] = np.inf
    write_float32(d / "nan.wav", y)
    out["nan"] = Sound(d / "nan.wav", y, 120)
    return out


def command_path():
    path = os.environ.get("PULSOR_CLI")
    if path:
        return path
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "..", "build", "bin", "pulsor")


def run_command(command, path, mode, block=None, **settings):
    """Standard output of `pulsor COMMAND` on a file, in a mode, with settings."""
    args = [command_path(), command, "--quiet"] + (["--live"] if mode == "live" else [])
    if block is not None:
        args += ["--buffer", str(block)]
    for name, value in settings.items():
        option = name[:-3] if name.endswith("_ms") else name
        args += ["--" + option.replace("_", "-"), repr(value)]
    return subprocess.run(args + [path], check=True, capture_output=True, text=True).stdout


def command_beat_samples(path, rate, mode, **settings):
    """Beat sample indices as the pulsor command reports them for a file."""
    out = run_command("track", path, mode, **settings)
    times = np.array([float(t) for t in out.split()])
    # Times are printed with six decimals; a beat is a sample index.
    return np.round(times * rate).astype(np.int64)
