# SPDX-License-Identifier: MIT
"""The Python module against the pulsor command, and its own promises:
streaming equals one call, bad input raises, threads stay independent."""
import math
import os
import threading
import time
import warnings

import numpy as np
import pytest

import pulsor
from conftest import RATE, command_beat_samples, drums, run_command


def module_beat_samples(sound, **kw):
    return np.round(pulsor.track_file(sound.path, **kw) * sound.rate).astype(np.int64)


COMMAND_CASES = {
    "defaults": ("steady120", {}),
    "other_tempo": ("steady96", {}),
    "nan_and_inf_samples": ("nan", {}),
    "grid_and_frames": ("steady120", {"min_bpm": 80, "max_bpm": 160, "resonators": 60,
                                      "frame": 1024, "hop": 256, "window": 4}),
    "controls": ("steady96", {"threshold": 0.5, "phase_lock": 0.5, "tempo_lock": 0.0,
                              "tempo_window": 8, "half_life_ms": 4000, "bands": 3}),
    "long_block": ("steady120", {"block": 256}),
    "hop_below_block": ("steady96", {"block": 64, "hop": 32}),
    "clamped_values": ("steady120", {"min_bpm": 10, "resonators": 500, "frame": 1000,
                                     "threshold": -3, "window": 9}),
    "swapped_tempo_range": ("steady96", {"min_bpm": 180, "max_bpm": 70}),
    "rate_8k": ("steady110_8000", {}),
    "rate_48k": ("steady110_48000", {}),
    "rate_48k_hop_in_samples": ("steady110_48000", {"hop": 128, "frame": 2048}),
}


@pytest.mark.parametrize("mode", pulsor.MODES)
@pytest.mark.parametrize("name,settings", COMMAND_CASES.values(), ids=COMMAND_CASES.keys())
def test_beats_equal_the_command(sounds, name, settings, mode):
    sound = sounds[name]
    expected = command_beat_samples(sound.path, sound.rate, mode, **settings)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", pulsor.SettingAdjusted)
        from_file = module_beat_samples(sound, mode=mode, **settings)
        from_array = pulsor.track(sound.samples, sound.rate, mode=mode, **settings)
    assert len(expected) > 5 or name == "nan"
    np.testing.assert_array_equal(from_file, expected)
    np.testing.assert_array_equal(np.round(from_array * sound.rate).astype(np.int64), expected)


@pytest.mark.parametrize("length", [1, 7, 64, 10_000])
def test_streaming_in_blocks_equals_one_call(sounds, length):
    y = sounds["steady96"].samples[: RATE * 10]
    whole = pulsor.track(y, RATE, mode="live")
    assert len(whole) > 5
    samples, seconds = [], []
    with pulsor.Tracker(RATE) as t:
        for i in range(0, len(y), length):
            b = t.process(y[i:i + length])
            samples.extend(b.samples)
            seconds.extend(b.seconds)
        assert t.samples_processed == len(y)
    np.testing.assert_array_equal(np.array(samples) / RATE, whole)
    np.testing.assert_array_equal(np.array(seconds), whole)


@pytest.mark.parametrize("variant", ["float64", "strided", "reversed_twice", "list"])
def test_equivalent_inputs_give_the_same_beats(sounds, variant):
    y = sounds["steady120"].samples[: RATE * 8]
    expected = pulsor.track(y, RATE, mode="live")
    given = {
        "float64": y.astype(np.float64),
        "strided": np.stack([y, np.zeros_like(y)], axis=1)[:, 0],  # a column: stride 8 bytes
        "reversed_twice": y[::-1][::-1],
        "list": [float(v) for v in y],
    }[variant]
    np.testing.assert_array_equal(pulsor.track(given, RATE, mode="live"), expected)


@pytest.mark.parametrize("mode", pulsor.MODES)
@pytest.mark.parametrize("name", ["steady120", "steady110_48000"])
def test_tempo_equals_the_command(sounds, name, mode):
    sound = sounds[name]
    printed = float(run_command("tempo", sound.path, mode).split()[0])  # two decimals
    assert pulsor.tempo(sound.samples, sound.rate, mode=mode) == pytest.approx(printed, abs=0.005)
    assert abs(printed - sound.bpm) / sound.bpm < 0.04  # within Acc1's 4 % of the generated tempo


def test_tracker_state(sounds):
    sound = sounds["steady120"]
    with pulsor.Tracker(RATE) as t:
        assert t.tempo == 0 and not np.any(t.tempo_curve)
        t.process(sound.samples)
        assert t.tempo_curve.shape == t.tempi.shape == (t.settings["resonators"],)
        assert t.tempo == pytest.approx(t.tempi[int(np.argmax(t.tempo_curve))])
        assert t.strength > 0
        t.reset()
        assert t.samples_processed == 0 and t.tempo == 0
        # Shorter than one frame: the unit never decides.
        assert math.isnan(pulsor.tempo(np.zeros(1000, np.float32), RATE, mode="live"))


def test_settings_are_what_the_unit_used():
    with pytest.warns(pulsor.SettingAdjusted, match="min_bpm 10 is outside 20..300"):
        t = pulsor.Tracker(RATE, min_bpm=10, frame=1000, resonators=500)
    used = t.settings
    assert used["min_bpm"] == 20 and used["frame"] == 1024
    assert used["resonators"] <= 300  # equal delays merged by the unit
    assert used["block"] == 64
    defaults = {row["name"]: row["default"] for row in pulsor.settings_table()}
    plain = pulsor.Tracker(RATE).settings
    for name in ("min_bpm", "max_bpm", "half_life_ms", "window", "threshold"):
        assert plain[name] == pytest.approx(defaults[name]), name
    # Hop and frame follow the rate: 344.5 frames a second and 46.4 ms frames
    # (the nearest power of two) at 22.05 kHz; the block follows the hop.
    assert defaults["hop"] == defaults["frame"] == 0
    assert (plain["hop"], plain["frame"], plain["block"]) == (64, 1024, 64)
    assert pulsor.Tracker(8000).settings["hop"] == 23  # 8000 / 344.53, rounded


def stereo():
    return np.zeros((2, 4000), np.float32)


BAD_INPUTS = {
    "int_samples": (lambda: pulsor.track(np.zeros(4000, np.int16), RATE), TypeError, "int16"),
    "complex_samples": (lambda: pulsor.track(np.zeros(4000, complex), RATE), TypeError, "complex"),
    "float16_samples": (lambda: pulsor.track(np.zeros(4000, np.float16), RATE), TypeError, "float16"),
    "stereo_channels_first": (lambda: pulsor.track(stereo(), RATE), ValueError, r"y\.mean\(axis=0\)"),
    "stereo_channels_last": (lambda: pulsor.track(stereo().T, RATE), ValueError, r"y\[:, 0\]"),
    "three_dimensions": (lambda: pulsor.track(np.zeros((2, 2, 2)), RATE), ValueError, "1-D"),
    "scalar": (lambda: pulsor.track(np.float32(1), RATE), ValueError, "1-D"),
    "rate_too_low": (lambda: pulsor.track(np.zeros(4000), 999), ValueError, "1000..768000"),
    "rate_too_high": (lambda: pulsor.Tracker(800_000), ValueError, "1000..768000"),
    "rate_nan": (lambda: pulsor.track(np.zeros(4000), float("nan")), ValueError, "outside"),
    "unknown_setting": (lambda: pulsor.track(np.zeros(4000), RATE, min_tempo=80), TypeError,
                        "unknown setting 'min_tempo'"),
    "setting_not_a_number": (lambda: pulsor.Tracker(RATE, bands="6"), TypeError, "bands must be a number"),
    "setting_infinite": (lambda: pulsor.Tracker(RATE, hop=float("inf")), ValueError, "finite"),
    "setting_too_large": (lambda: pulsor.Tracker(RATE, resonators=1e12), ValueError, "1e9"),
    "frame_below_block": (lambda: pulsor.Tracker(RATE, block=512, frame=256), ValueError, "power of two"),
    "phase_lock_zero": (lambda: pulsor.Tracker(RATE, phase_lock=0), ValueError, "phase_lock 0"),
    "empty_tempo_range": (lambda: pulsor.Tracker(RATE, min_bpm=90, max_bpm=90.5), ValueError,
                          "empty tempo range"),
    "frame_below_long_block_at_low_rate": (lambda: pulsor.Tracker(1000, block=256), ValueError,
                                           "shorter than the 256-sample block"),
    "block_too_long": (lambda: pulsor.Tracker(RATE, block=9000), ValueError, "1..8192"),
    "block_zero": (lambda: pulsor.track(np.zeros(100), RATE, block=0), ValueError, "1..8192"),
    "unknown_mode": (lambda: pulsor.track(np.zeros(100), RATE, mode="fast"), ValueError, "mode"),
    "unknown_mode_of_a_file": (lambda: pulsor.track_file(os.environ["PULSOR_TEST_MONO"], mode="Live"),
                               ValueError, "mode"),
    "missing_file": (lambda: pulsor.track_file("/nonexistent/x.wav"), OSError, "x.wav"),
    "not_audio": (lambda: pulsor.track_file(__file__), OSError, "not a readable sound file"),
    "no_such_channel": (lambda: pulsor.track_file(os.environ["PULSOR_TEST_MONO"], channel=3),
                        OSError, "channel"),
}


@pytest.mark.parametrize("call,error,message", BAD_INPUTS.values(), ids=BAD_INPUTS.keys())
def test_bad_input_raises(sounds, monkeypatch, call, error, message):
    monkeypatch.setenv("PULSOR_TEST_MONO", sounds["steady96"].path)
    with pytest.raises(error, match=message), warnings.catch_warnings():
        warnings.simplefilter("ignore", pulsor.SettingAdjusted)
        call()


def test_closed_tracker_raises():
    t = pulsor.Tracker(RATE)
    t.close()
    with pytest.raises(RuntimeError, match="closed"):
        t.process(np.zeros(10, np.float32))


THREAD_CASES = {
    "two_files_whole": (["steady120", "steady96"], None),
    "four_streams_in_pieces": (["steady120", "steady96", "nan", "steady120"], 333),
}


@pytest.mark.parametrize("names,piece", THREAD_CASES.values(), ids=THREAD_CASES.keys())
def test_threads_at_once_give_each_signal_its_own_result(sounds, names, piece):
    alone = [pulsor.track(sounds[n].samples, RATE, mode="live") for n in names]
    together = [None] * len(names)
    start = threading.Barrier(len(names))

    def run(k):
        start.wait()
        if piece is None:
            together[k] = pulsor.track_file(sounds[names[k]].path, mode="live")
            return
        y, got = sounds[names[k]].samples, []
        with pulsor.Tracker(RATE) as t:
            for i in range(0, len(y), piece):
                got.extend(t.process(y[i:i + piece]).seconds)
        together[k] = np.array(got)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(names))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k in range(len(names)):
        np.testing.assert_array_equal(together[k], alone[k])


def test_tracker_freed_while_another_runs(sounds):
    y = sounds["steady120"].samples
    alone = pulsor.track(y, RATE, mode="live")
    got = []
    first_piece, churning = threading.Event(), threading.Event()

    def stream():
        with pulsor.Tracker(RATE) as t:
            for i in range(0, len(y), 512):
                got.extend(t.process(y[i:i + 512]).seconds)
                first_piece.set()
                churning.wait(timeout=60)  # the rest runs while trackers come and go

    worker = threading.Thread(target=stream)
    worker.start()
    first_piece.wait(timeout=60)
    expected_report = pulsor.Tracker(RATE, resonators=50).settings
    churned = 0
    while True:
        other = pulsor.Tracker(RATE, resonators=50)
        # Built while the stream runs: the report read is still this unit's.
        assert other.settings == expected_report
        other.process(y[:RATE])
        del other  # freed by reference counting, while the stream runs
        churned += 1
        churning.set()
        if not worker.is_alive():
            break
    worker.join()
    np.testing.assert_array_equal(np.array(got), alone)


def test_trackers_built_and_freed_on_many_threads_each_read_their_report(sounds):
    """Builds, runs, frees and offline calls on several threads at once: every
    tracker reads its own unit's report, whole, and results equal alone."""
    y = sounds["steady96"].samples[: RATE * 3]
    kinds = [{"resonators": 50}, {"resonators": 80, "min_bpm": 70}, {}]
    expected = [pulsor.Tracker(RATE, **kw).settings for kw in kinds]
    live_alone = pulsor.track(y, RATE, mode="live")
    offline_alone = pulsor.track(y, RATE)
    failures = []
    start = threading.Barrier(6)

    def churn(k):
        start.wait(timeout=60)
        for _ in range(15):
            t = pulsor.Tracker(RATE, **kinds[k % 3])
            if t.settings != expected[k % 3]:
                failures.append(("report", k, t.settings))
            t.process(y[: RATE // 2])
            del t

    def run(k):
        start.wait(timeout=60)
        for _ in range(3):
            live = pulsor.track(y, RATE, mode="live")
            offline = pulsor.track(y, RATE)
            if not (np.array_equal(live, live_alone) and np.array_equal(offline, offline_alone)):
                failures.append(("beats", k))

    threads = [threading.Thread(target=churn, args=(k,)) for k in range(4)]
    threads += [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_track_files_yields_every_file_with_its_error(sounds, tmp_path):
    missing = str(tmp_path / "missing.wav")
    paths = [sounds["steady120"].path, missing, sounds["steady96"].path]
    results = {r.path: r for r in pulsor.track_files(paths, jobs=2)}
    assert set(results) == set(paths)
    assert not results[missing].ok and "missing.wav" in results[missing].error
    for p in (sounds["steady120"].path, sounds["steady96"].path):
        assert results[p].ok
        np.testing.assert_array_equal(results[p].beats, pulsor.track_file(p))
        assert results[p].sample_rate == RATE


def test_track_files_checks_settings_before_starting(sounds):
    with pytest.raises(TypeError, match="unknown setting"):
        pulsor.track_files([sounds["steady96"].path], jobs=2, bpm=3)


def test_other_threads_output_is_kept(sounds, capfd):
    """C code printing on another thread while trackers run: its lines are
    passed on, the unit's are not."""
    import ctypes
    libc = ctypes.CDLL(None)
    y = sounds["steady96"].samples[: RATE * 4]
    lines = 300

    def talk():
        for k in range(lines):
            libc.printf(b"still here %d\n", ctypes.c_int(k))
            time.sleep(0.0005)

    speaker = threading.Thread(target=talk)
    speaker.start()
    calls = 0
    while speaker.is_alive() or calls == 0:  # tracking for as long as the other thread talks
        pulsor.track(y, RATE, mode="live")
        calls += 1
    speaker.join()
    libc.fflush(None)
    out = capfd.readouterr().out
    said = sorted(line for line in out.splitlines() if line.startswith("still here"))
    assert said == sorted(f"still here {k}" for k in range(lines))
    assert "beat!" not in out and "absTempoIndex" not in out


def test_help_shows_the_api():
    doc = pulsor.track.__doc__
    for row in pulsor.settings_table():
        assert row["name"] in doc
    assert '"offline"' in doc and '"live"' in doc


EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "python")


def run_example(name, *args):
    import subprocess
    import sys
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, name), *args], check=True,
                          capture_output=True, text=True).stdout


def test_examples_run(sounds, tmp_path):
    sound = sounds["steady120"]
    reference = tmp_path / "steady120.beats"
    beats = np.arange(0.5, len(sound.samples) / RATE, 60.0 / sound.bpm)
    reference.write_text("".join(f"{t:.6f}\n" for t in beats))
    scores = run_example("score_file.py", sound.path, str(reference))
    scored = int(scores.split("beats")[1].split()[0])
    assert scored == np.count_nonzero(pulsor.track_file(sound.path) >= 5.0) > 0
    assert "F-measure" in scores and "AMLt" in scores
    streamed = run_example("stream_blocks.py", sound.path, "1000")
    assert streamed.count("beat at") == len(pulsor.track_file(sound.path, mode="live"))
    picture = tmp_path / "curve.png"
    run_example("plot_tempo_curve.py", sound.path, str(picture))
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
