# SPDX-License-Identifier: MIT
"""Many files: one result per file, errors kept with the file they belong to."""
import concurrent.futures
import dataclasses
import multiprocessing
import os
import warnings
from typing import Optional

import numpy

from . import DEFAULT_MODE, SettingAdjusted, _check_mode, _pulsor, _run_file


@dataclasses.dataclass
class FileResult:
    """The outcome for one file: beats (seconds) and tempo, or the error."""
    path: str
    beats: Optional[numpy.ndarray] = None
    tempo: float = float("nan")
    sample_rate: float = 0.0
    error: Optional[str] = None

    @property
    def ok(self):
        return self.error is None


def analyse_file(path, mode=DEFAULT_MODE, *, channel=0, block=None, **settings):
    """Tracks one file and returns a FileResult; never raises for the file.

    A file that cannot be read or tracked gives a FileResult whose ``error``
    says why, so that a map over many paths (track_files, a Dask bag, a
    Spark RDD) keeps going. A top-level function: it pickles by name.
    """
    try:
        r = _run_file(path, mode, channel, block, settings)
    except (OSError, RuntimeError, ValueError, TypeError) as e:
        return FileResult(path=os.fspath(path), error=str(e))
    return FileResult(path=os.fspath(path), beats=r["beats"], tempo=r["tempo"],
                      sample_rate=r["sample_rate"])


def _analyse_quietly(path, kwargs):
    # The settings were checked, and their notes shown, in the calling process.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", SettingAdjusted)
        return analyse_file(path, **kwargs)


def track_files(paths, jobs=None, mode=DEFAULT_MODE, *, channel=0, block=None, **settings):
    """Tracks many files in ``jobs`` processes and yields a FileResult per file
    as each finishes (not in the order given).

    jobs: number of worker processes (default: the CPU count); 1 runs the
    files one after another in this process. Settings are checked once,
    before any file is started (same exceptions as track()); problems with a
    file are in its result's ``error``. Workers are started with the
    "forkserver" method, so a script calling this needs the usual
    ``if __name__ == "__main__":`` guard.
    """
    paths = [os.fspath(p) for p in paths]
    _pulsor._check_settings(block, **settings)
    _check_mode(mode)
    kwargs = dict(settings, mode=mode, channel=channel, block=block)
    jobs = (os.cpu_count() or 1) if jobs is None else int(jobs)
    if jobs < 1:
        raise ValueError(f"jobs must be at least 1, not {jobs}")
    return _results(paths, jobs, kwargs)


def _results(paths, jobs, kwargs):
    if jobs == 1 or len(paths) <= 1:
        for p in paths:
            yield _analyse_quietly(p, kwargs)
        return
    context = multiprocessing.get_context("forkserver")
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(jobs, len(paths)),
                                                mp_context=context) as pool:
        futures = {pool.submit(_analyse_quietly, p, kwargs): p for p in paths}
        for done in concurrent.futures.as_completed(futures):
            try:
                yield done.result()
            except Exception as e:  # a worker that died takes only its file with it
                yield FileResult(path=futures[done], error=f"worker failed: {e}")
