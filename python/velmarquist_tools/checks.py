"""Checks of the scalar options shared by the estimators; each message names its argument."""

from __future__ import annotations

import numbers

import numpy as np


def check_flag(value: object, name: str) -> bool:
    """True or False, as a Python bool or a NumPy one (np.True_, what comparisons of arrays give)."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False (got {value!r})")
    return bool(value)


def check_count(value: object, name: str, minimum: int) -> int:
    """An integer (not a bool) of at least `minimum`."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer (got {value!r})")
    count = int(value)
    if count < minimum:
        raise ValueError(f"{name} must be at least {minimum} (got {count})")
    return count


def check_k(k: object, n: int) -> int:
    """k for n complete samples: 1 <= k < n."""
    count = check_count(k, "k", 1)
    if count >= n:
        raise ValueError(f"k must be less than the number of complete samples (got k={count}, n={n})")
    return count


def check_workers(workers: object, name: str = "workers") -> int:
    """None means 1: the calling process alone."""
    return 1 if workers is None else check_count(workers, name, 1)
