# SPDX-License-Identifier: MIT
"""Beat tracking of numpy arrays and sound files with the Pulsor unit.

    import pulsor
    beats = pulsor.track(y, sr)          # beat times in seconds (numpy array)
    bpm = pulsor.tempo(y, sr)

The unit runs inside the built Pulsor bundle (Pulsor.so, next to this
package or named by the PULSOR_BUNDLE environment variable), driven through
the host layer exactly as the ``pulsor`` command drives it: the same
settings, defaults, ranges and results.

- ``track``, ``tempo``, ``track_file``: a whole signal or file at once.
- ``Tracker``: a streaming tracker fed arrays of any length.
- ``track_files``: many files in parallel processes, results as they finish;
  ``analyse_file`` is its per-file step, for a Dask bag or Spark RDD map.
- ``settings_table()``: every setting with its default, range and meaning.
"""
import os as _os

from . import _pulsor
from ._pulsor import Beats, SettingAdjusted, Tracker, settings_table

_pulsor._set_bundle(_os.environ.get("PULSOR_BUNDLE") or
                    _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "Pulsor.so"))

#: The modes of track(): "offline" finds the beats of the whole signal with
#: hindsight, as the command does by default; "live" gives the pulses a host
#: sees, sample for sample, as the command's --live.
MODES = ("offline", "live")
#: The mode used when none is given: the command's default.
DEFAULT_MODE = "offline"


def _check_mode(mode):
    if mode not in MODES:
        raise ValueError(f"mode must be one of {MODES}, not {mode!r}")


def _run(y, sr, mode, block, settings):
    _check_mode(mode)
    return _pulsor._track_array(y, sr, block, mode, **settings)


def _run_file(path, mode, channel, block, settings):
    _check_mode(mode)
    return _pulsor._track_file(_os.fspath(path), channel, block, mode, **settings)


def track(y, sr, mode=DEFAULT_MODE, *, block=None, **settings):
    """Beat times of a mono signal, in seconds, as a float64 numpy array.

    y: 1-D float32 or float64 array (any strides; a 2-D array is refused with
    the axis to mix or pick). sr: its sample rate in Hz (1000..768000).
    mode: "offline" (the default, as the command's: the unit runs over the
    whole signal and the beats are placed with hindsight) or "live" (a beat
    is the sample where a host running blocks of ``block`` samples sees the
    unit's pulse, as the command's --live). block: None is the command's
    default, the shorter of 64 samples and the hop. NaN and infinite samples
    reach the unit as they are, as they would from a host.

    Raises TypeError (wrong dtype, unknown setting, a setting that is not a
    number), ValueError (wrong shape, sample rate or block out of range, a
    frame the unit cannot use, a value that is not finite), RuntimeError
    (the bundle cannot be loaded). A setting the unit clamps or makes whole
    gives a SettingAdjusted warning naming the value used.
    """
    return _run(y, sr, mode, block, settings)["beats"]


def tempo(y, sr, mode=DEFAULT_MODE, *, block=None, **settings):
    """The overall tempo of a mono signal in BPM (NaN if the unit never decided).

    What the command's ``pulsor tempo`` prints: the median over time of the
    tempo path (the unit's decisions in live mode, the path chosen with
    hindsight offline). Arguments and exceptions as for track().
    """
    return _run(y, sr, mode, block, settings)["tempo"]


def track_file(path, mode=DEFAULT_MODE, *, channel=0, block=None, **settings):
    """Beat times of a sound file (any format libsndfile reads), in seconds.

    The file is read a block at a time, never whole. channel: 0 mixes all
    channels (their mean), k >= 1 takes channel k. Raises OSError naming the
    file when it cannot be read; other arguments and exceptions as track().
    """
    return _run_file(path, mode, channel, block, settings)["beats"]


from ._files import FileResult, analyse_file, track_files  # noqa: E402


def _settings_doc():
    lines = ["", "Settings (keyword arguments, the pulsor command's names without dashes):"]
    for row in settings_table():
        unit = f" {row['unit']}" if row["unit"] else ""
        lines.append(f"    {row['name']} = {row['default']:g}{unit} ({row['min']:g}..{row['max']:g}): "
                     f"{row['description']}")
    return "\n".join(lines) + "\n"


_SETTINGS_DOC = _settings_doc()
for _f in (track, tempo, track_file, analyse_file, track_files):
    _f.__doc__ += _SETTINGS_DOC
Tracker.__doc__ = """Tracker(sample_rate, block=None, **settings): a streaming beat tracker.

process(samples) takes 1-D float32/float64 arrays of any length, gathers
them into blocks of ``block`` samples (None: the command's default, the
shorter of 64 and the hop) as the plug-in adapters do, and
returns the Beats completed in them (sample indices from the stream's start,
and seconds). tempo, strength, tempo_curve and tempi show the latest tempo
decision; settings what the unit reported it uses. reset() starts again;
close() (or leaving a ``with`` block) frees the unit. The GIL is released
while it processes; trackers on several threads run at the same time.
""" + _SETTINGS_DOC

__all__ = ["Beats", "FileResult", "MODES", "DEFAULT_MODE", "SettingAdjusted", "Tracker",
           "analyse_file", "settings_table", "tempo", "track", "track_file", "track_files"]
