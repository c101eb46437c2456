# SPDX-License-Identifier: MIT
# Type stubs of the pulsor package. Settings are keyword arguments named as
# in settings_table(); each is a number.
import os
from typing import Any, Dict, Iterable, Iterator, List, Literal, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

Mode = Literal["offline", "live"]
ArrayLike = Union[npt.NDArray[np.float32], npt.NDArray[np.float64], Sequence[float]]
PathLike = Union[str, os.PathLike]

MODES: tuple
DEFAULT_MODE: Mode

class SettingAdjusted(UserWarning): ...

class Beats:
    @property
    def samples(self) -> npt.NDArray[np.int64]: ...
    @property
    def seconds(self) -> npt.NDArray[np.float64]: ...
    def __len__(self) -> int: ...

class Tracker:
    def __init__(self, sample_rate: float, block: Optional[int] = None, *,
                 threshold: float = ..., phase_lock: float = ..., tempo_lock: float = ...,
                 tempo_window: float = ..., min_bpm: float = ..., max_bpm: float = ...,
                 resonators: float = ..., bands: float = ..., half_life_ms: float = ...,
                 frame: float = ..., hop: float = ..., window: float = ...) -> None: ...
    def process(self, samples: ArrayLike) -> Beats: ...
    def reset(self) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Tracker": ...
    def __exit__(self, *exc: Any) -> None: ...
    @property
    def sample_rate(self) -> float: ...
    @property
    def block(self) -> int: ...
    @property
    def samples_processed(self) -> int: ...
    @property
    def tempo(self) -> float: ...
    @property
    def strength(self) -> float: ...
    @property
    def tempo_curve(self) -> npt.NDArray[np.float32]: ...
    @property
    def tempi(self) -> npt.NDArray[np.float64]: ...
    @property
    def settings(self) -> Dict[str, float]: ...

def settings_table() -> List[Dict[str, Any]]: ...

def track(y: ArrayLike, sr: float, mode: Mode = ..., *, block: Optional[int] = None,
          threshold: float = ..., phase_lock: float = ..., tempo_lock: float = ...,
          tempo_window: float = ..., min_bpm: float = ..., max_bpm: float = ...,
          resonators: float = ..., bands: float = ..., half_life_ms: float = ...,
          frame: float = ..., hop: float = ..., window: float = ...) -> npt.NDArray[np.float64]: ...

def tempo(y: ArrayLike, sr: float, mode: Mode = ..., *, block: Optional[int] = None,
          threshold: float = ..., phase_lock: float = ..., tempo_lock: float = ...,
          tempo_window: float = ..., min_bpm: float = ..., max_bpm: float = ...,
          resonators: float = ..., bands: float = ..., half_life_ms: float = ...,
          frame: float = ..., hop: float = ..., window: float = ...) -> float: ...

def track_file(path: PathLike, mode: Mode = ..., *, channel: int = 0, block: Optional[int] = None,
               threshold: float = ..., phase_lock: float = ..., tempo_lock: float = ...,
               tempo_window: float = ..., min_bpm: float = ..., max_bpm: float = ...,
               resonators: float = ..., bands: float = ..., half_life_ms: float = ...,
               frame: float = ..., hop: float = ..., window: float = ...) -> npt.NDArray[np.float64]: ...

class FileResult:
    path: str
    beats: Optional[npt.NDArray[np.float64]]
    tempo: float
    sample_rate: float
    error: Optional[str]
    @property
    def ok(self) -> bool: ...

def analyse_file(path: PathLike, mode: Mode = ..., *, channel: int = 0, block: Optional[int] = None,
                 **settings: float) -> FileResult: ...

def track_files(paths: Iterable[PathLike], jobs: Optional[int] = None, mode: Mode = ..., *,
                channel: int = 0, block: Optional[int] = None, **settings: float) -> Iterator[FileResult]: ...
