"""Progress reports for long loops: a tqdm bar, a plain counter on stderr, or the caller's function."""

from __future__ import annotations

import importlib
import sys
from collections.abc import Callable
from typing import Any, Protocol

ProgressOption = bool | Callable[[int, int], object]


class Progress(Protocol):
    def advance(self, done: int) -> None: ...
    def close(self) -> None: ...


class Silent:
    def advance(self, done: int) -> None:
        pass

    def close(self) -> None:
        pass


class CallbackProgress:
    def __init__(self, callback: Callable[[int, int], object], total: int) -> None:
        self.callback = callback
        self.total = total

    def advance(self, done: int) -> None:
        self.callback(done, self.total)

    def close(self) -> None:
        pass


class CounterProgress:
    """"label: done/total" rewritten in place on stderr, for when tqdm is not installed."""

    def __init__(self, label: str, total: int) -> None:
        self.label = label
        self.total = total

    def advance(self, done: int) -> None:
        sys.stderr.write(f"\r{self.label}: {done}/{self.total}")
        sys.stderr.flush()

    def close(self) -> None:
        sys.stderr.write("\n")
        sys.stderr.flush()


class TqdmProgress:
    def __init__(self, bar: Any) -> None:
        self.bar = bar

    def advance(self, done: int) -> None:
        self.bar.update(done - self.bar.n)

    def close(self) -> None:
        self.bar.close()


def progress_for(option: ProgressOption, label: str, total: int) -> Progress:
    if callable(option):
        return CallbackProgress(option, total)
    if not isinstance(option, bool):
        raise TypeError(f"progress must be True, False or a function of (done, total) (got {option!r})")
    if not option:
        return Silent()
    try:
        tqdm_auto = importlib.import_module("tqdm.auto")
    except ImportError:
        return CounterProgress(label, total)
    return TqdmProgress(tqdm_auto.tqdm(total=total, desc=label))
