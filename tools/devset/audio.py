# SPDX-License-Identifier: MIT
"""Wave files in and out, and a check that beat annotations sit on the audio.

The check needs no listening: an onset envelope (log-magnitude spectral
flux) is sampled at the annotated beats shifted by small lags. Beats that
sit on the music give the highest mean envelope near lag 0; a shifted or
drifting annotation peaks elsewhere or nowhere.
"""
import wave

import numpy as np

HOP = 220  # 5 ms at 44.1 kHz
FRAME = 2048


def read_wav(path):
    """(mono float samples in [-1, 1], sample rate) of a 16-bit PCM file."""
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            raise ValueError("%s: only 16-bit PCM is read" % path)
        rate, channels = w.getframerate(), w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    x = data.astype(np.float64).reshape(-1, channels).mean(axis=1) / 32768.0
    return x, rate


def write_wav(path, samples, rate, peak=0.7):
    """16-bit mono, scaled so that the loudest sample is `peak`."""
    x = samples * (peak / max(1e-9, float(np.max(np.abs(samples)))))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes((np.clip(x, -1, 1) * 32767).astype("<i2").tobytes())


def write_times(path, times):
    with open(path, "w") as f:
        for t in times:
            f.write("%.6f\n" % t)


def onset_envelope(x, rate):
    """Spectral flux every HOP samples, with its local mean taken away;
    sample k describes the time k * HOP / rate."""
    if x.size < FRAME:
        return np.zeros(1), HOP / rate
    window = np.hanning(FRAME)
    n = 1 + (x.size - FRAME) // HOP
    frames = np.lib.stride_tricks.as_strided(
        x, shape=(n, FRAME), strides=(x.strides[0] * HOP, x.strides[0]))
    spectrum = np.log1p(100 * np.abs(np.fft.rfft(frames * window, axis=1)))
    flux = np.maximum(np.diff(spectrum, axis=0), 0).sum(axis=1)
    flux = np.concatenate([[0.0], flux])
    # The frame centred on a sample is FRAME/2 ahead of where it starts.
    shift = FRAME // (2 * HOP)
    flux = np.concatenate([np.zeros(shift), flux])
    local = np.convolve(flux, np.ones(81) / 81, mode="same")
    return np.maximum(flux - local, 0), HOP / rate


def alignment(x, rate, beats, max_lag=0.08):
    """(best lag in seconds, phase contrast) of the annotated beats.

    The lag is where the mean onset envelope at beat + lag peaks within
    +-max_lag; the contrast is that peak over the mean envelope at every
    phase of the median beat period (1 means the beats sit nowhere special).
    """
    env, step = onset_envelope(x, rate)
    beats = np.asarray(beats)
    if beats.size < 4 or not env.any():
        return float("nan"), 0.0

    def mean_at(lag):
        idx = np.round((beats + lag) / step).astype(int)
        idx = idx[(idx >= 0) & (idx < env.size)]
        # The strongest of three neighbouring frames: onsets smear over 5 ms.
        near = np.maximum(env[np.clip(idx - 1, 0, env.size - 1)],
                          np.maximum(env[idx], env[np.clip(idx + 1, 0, env.size - 1)]))
        return float(near.mean()) if idx.size else 0.0

    lags = np.arange(-max_lag, max_lag + 1e-9, step)
    scores = np.array([mean_at(l) for l in lags])
    period = float(np.median(np.diff(beats)))
    phases = np.arange(0, period, step)
    baseline = float(np.mean([mean_at(p) for p in phases]))
    best = int(np.argmax(scores))
    return float(lags[best]), scores[best] / max(baseline, 1e-12)
