"""Worker processes for the analysis layer, started with "spawn" (safe beside threads and on every OS).

The extension's functions cannot be pickled, so tasks are functions of this package, which the
workers import by name; they reach velmarquist themselves and receive only arrays, integers and
seed sequences.
"""

from __future__ import annotations

import multiprocessing
from collections.abc import Callable
from concurrent.futures import ProcessPoolExecutor
from typing import Any


def process_pool(workers: int, initializer: Callable[..., None] | None = None, initargs: tuple[Any, ...] = ()) -> ProcessPoolExecutor:
    return ProcessPoolExecutor(
        max_workers=workers,
        mp_context=multiprocessing.get_context("spawn"),
        initializer=initializer,
        initargs=initargs,
    )
