"""Information between time series, by aligning shifted views of them.

    lagged_mi(x, y, lags, k=3, ...)        [I(x_t; y_{t+lag}) for lag in lags]
    transfer_entropy(source, target, k=3, *, lag=1, ...)
                                           I(target_t; source_{t-lag} | target_{t-1})

The conditioning sample of ksg_cmi is one-dimensional, so the history of the target is its one
previous value: this is transfer entropy with history length 1. Each estimate uses the pairs
that both shifted series cover, n - |lag| of them.
"""

from __future__ import annotations

import numbers
from collections.abc import Sequence

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import samples
from .checks import check_count
from .estimators import conditional_mutual_info, mutual_info
from .samples import NanPolicy
from .discrete import Correction
from .kinds import Selector
from .transforms import Transform

Lags = int | Sequence[int] | NDArray[np.integer]


def lagged_mi(
    x: ArrayLike, y: ArrayLike, lags: Lags, k: int = 3, *, discrete: Selector = False, mixed: Selector = False,
    bias_correction: Correction = "none", transform: Transform | None = None, standardize: bool = True,
    nan: NanPolicy = "raise",
) -> NDArray[np.float64]:
    """I(x_t; y_{t+lag}) for each lag, in nats; a positive lag pairs x with later values of y.

    Entry i equals mutual_info(x[:n - lag], y[lag:]) for lags[i] = lag >= 0 and
    mutual_info(x[-lag:], y[:n + lag]) for a negative lag, with the same options (discrete=
    and mixed= name "x" and "y"). Lags are integers; 1.5 is a TypeError, not lag 1.
    """
    sx, sy = series_pair(x, y, "x", "y", nan)
    lag_list = checked_lags(lags)
    for lag in lag_list:
        check_count(abs(lag), "|lag|", 0)
        if abs(lag) >= sx.size:
            raise ValueError(f"every |lag| must be less than the length of the series (got lag={lag}, n={sx.size})")
    result = [
        mutual_info(
            *aligned(sx, sy, lag), k, discrete=discrete, mixed=mixed, bias_correction=bias_correction,
            transform=transform, standardize=standardize, nan=nan,
        )
        for lag in lag_list
    ]
    return np.asarray(result, dtype=np.float64)


def checked_lags(lags: Lags) -> list[int]:
    """The lags as Python ints; a float, even 2.0, is refused rather than truncated."""
    entries: list[object] = [lags] if isinstance(lags, numbers.Number) else list(np.atleast_1d(np.asarray(lags, dtype=object)))
    checked = []
    for lag in entries:
        if isinstance(lag, (bool, np.bool_)) or not isinstance(lag, numbers.Integral):
            raise TypeError(f"lags must be integers (got {lag!r})")
        checked.append(int(lag))
    return checked


def transfer_entropy(
    source: ArrayLike, target: ArrayLike, k: int = 3, *, lag: int = 1, transform: Transform | None = None,
    standardize: bool = True, nan: NanPolicy = "raise",
) -> float:
    """Transfer entropy from source to target, I(target_t; source_{t-lag} | target_{t-1}), in nats.

    History length 1: the target's past is its previous value alone.
    """
    src, tgt = series_pair(source, target, "source", "target", nan)
    checked_lag = check_count(lag, "lag", 1)
    start = checked_lag
    if start >= tgt.size:
        raise ValueError(f"lag must be less than the length of the series (got lag={checked_lag}, n={tgt.size})")
    n = tgt.size
    return conditional_mutual_info(
        tgt[start:], src[start - checked_lag : n - checked_lag], tgt[start - 1 : n - 1], k,
        transform=transform, standardize=standardize, nan=nan,
    )


def series_pair(a: ArrayLike, b: ArrayLike, name_a: str, name_b: str, nan: NanPolicy) -> tuple[samples.Sample, samples.Sample]:
    """Both series as float64 of one length, checked whole so that a message gives the position
    in the series, not in a shifted view; with nan="drop" masked values become NaN, and each
    estimate drops the rows it cannot use."""
    if nan == "raise":
        first, second = samples.complete_samples({name_a: a, name_b: b}, "raise")
        return first, second
    samples.check_nan_policy(nan)
    first, first_mask = samples.converted(a, name_a)
    second, second_mask = samples.converted(b, name_b)
    if first.size != second.size:
        raise ValueError(f"{name_a} and {name_b} must have the same length (got {first.size} and {second.size})")
    if first_mask is not None and first_mask.any():
        first = np.where(first_mask, np.nan, first)
    if second_mask is not None and second_mask.any():
        second = np.where(second_mask, np.nan, second)
    return first, second


def aligned(x: samples.Sample, y: samples.Sample, lag: int) -> tuple[samples.Sample, samples.Sample]:
    n = x.size
    return (x[: n - lag], y[lag:]) if lag >= 0 else (x[-lag:], y[: n + lag])
