"""Information between time series, by aligning shifted views of them.

    lagged_mi(x, y, lags, k=3, ...)        [I(x_t; y_{t+lag}) for lag in lags]
    transfer_entropy(source, target, k=3, *, history=1, source_history=1, lag=1, delay=1,
                     condition=None, ...)
                                           I(target_t; source past | target past [, condition past])
    embed(series, dimension, delay=1)      rows (x_t, x_{t-delay}, ..., x_{t-(dimension-1) delay})

Every view is a set of lagged copies of a series cut to the times that all of them cover
(`lagged_columns`), so the pasts of transfer entropy and the rows of `embed` are the same
construction. Each estimate uses the rows that the views cover: n - |lag| for lagged_mi.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import samples
from .checks import check_count
from .estimators import conditional_mutual_info, mutual_info
from .samples import NanPolicy, Sample

Lags = int | Sequence[int] | NDArray[np.integer]


def lagged_mi(
    x: ArrayLike, y: ArrayLike, lags: Lags, k: int = 3, *, standardize: bool = True, nan: NanPolicy = "raise"
) -> NDArray[np.float64]:
    """I(x_t; y_{t+lag}) for each lag, in nats; a positive lag pairs x with later values of y.

    Entry i equals mutual_info(x[:n - lag], y[lag:]) for lags[i] = lag >= 0 and
    mutual_info(x[-lag:], y[:n + lag]) for a negative lag, with the same options.
    """
    sx, sy = series_pair(x, y, "x", "y", nan)
    lag_list = [int(lag) for lag in np.atleast_1d(np.asarray(lags))] if not isinstance(lags, int) else [lags]
    for lag in lag_list:
        check_count(abs(lag), "|lag|", 0)
        if abs(lag) >= sx.size:
            raise ValueError(f"every |lag| must be less than the length of the series (got lag={lag}, n={sx.size})")
    result = [
        mutual_info(*aligned(sx, sy, lag), k, standardize=standardize, nan=nan) for lag in lag_list
    ]
    return np.asarray(result, dtype=np.float64)


def transfer_entropy(
    source: ArrayLike,
    target: ArrayLike,
    k: int = 3,
    *,
    history: int = 1,
    source_history: int = 1,
    lag: int = 1,
    delay: int = 1,
    condition: Any = None,
    standardize: bool = True,
    nan: NanPolicy = "raise",
) -> float:
    """Transfer entropy from source to target in nats: I(target_t ; source past | target past).

    The target's past is `history` values, target_{t-1}, target_{t-1-delay}, ...; the source's
    past is `source_history` values ending `lag` steps back, source_{t-lag},
    source_{t-lag-delay}, .... condition= takes other series (one series, an (n, d) array of
    series as columns, a DataFrame or a sequence of series), whose pasts, shaped like the
    target's, join the conditioning set: conditional transfer entropy, which removes what a
    common driver among them explains. The estimate is conditional_mutual_info(target_t,
    source past, pasts) over the times t that every past covers, with the same options.
    """
    samples.check_nan_policy(nan)
    columns = [samples.column(source, "source"), samples.column(target, "target")]
    if condition is not None:
        columns += samples.columns_of(condition, "condition")
    source_series, target_series, *condition_series = series_columns(columns, nan)
    target_length = check_count(history, "history", 1)
    source_length = check_count(source_history, "source_history", 1)
    checked_lag = check_count(lag, "lag", 1)
    spacing = check_count(delay, "delay", 1)
    target_lags = [1 + j * spacing for j in range(target_length)]
    source_lags = [checked_lag + j * spacing for j in range(source_length)]
    n = target_series.size
    start = max(target_lags[-1], source_lags[-1])
    if start >= n:
        raise ValueError(
            f"the pasts reach {start} steps back, which leaves no sample of series of length {n}; "
            "shorten history, source_history, lag or delay"
        )
    now = lagged_columns(target_series, [0], start)
    source_past = lagged_columns(source_series, source_lags, start)
    pasts = [lagged_columns(values, target_lags, start) for values in [target_series, *condition_series]]
    conditioning = pasts[0] if len(pasts) == 1 else np.column_stack(pasts)
    return conditional_mutual_info(now, source_past, conditioning, k, standardize=standardize, nan=nan)


def embed(series: ArrayLike, dimension: int, delay: int = 1) -> NDArray[np.float64]:
    """The delay embedding of a series: an (n - (dimension - 1) * delay, dimension) array whose
    row i is (x_t, x_{t-delay}, ..., x_{t-(dimension-1) delay}) for t = i + (dimension - 1) * delay.

    A NaN (or a masked value, which becomes NaN) stays in every row it reaches, so that an
    estimator's nan="drop" leaves those rows out.
    """
    (values,) = samples.aligned([samples.column(series, "series")], "keep")
    checked_dimension = check_count(dimension, "dimension", 1)
    spacing = check_count(delay, "delay", 1)
    lags = [j * spacing for j in range(checked_dimension)]
    if lags[-1] >= values.size:
        raise ValueError(
            f"an embedding of dimension {checked_dimension} and delay {spacing} needs more than "
            f"{lags[-1]} values (got {values.size})"
        )
    return np.column_stack([values[lags[-1] - lag : values.size - lag] for lag in lags])


def lagged_columns(values: Sample, lags: Sequence[int], start: int) -> Sample:
    """values_{t - lag} for t = start .. n-1: one column per lag, a 1-D sample for one lag."""
    n = values.size
    columns = [values[start - lag : n - lag] for lag in lags]
    return columns[0] if len(columns) == 1 else np.column_stack(columns)


def series_columns(columns: list[samples.Column], nan: NanPolicy) -> list[Sample]:
    """The series checked whole, so that a message gives the position in the series, not in a
    shifted view; with nan="drop" masked values become NaN, and each estimate drops the rows it
    cannot use."""
    return samples.aligned(columns, "raise" if nan == "raise" else "keep")


def series_pair(a: ArrayLike, b: ArrayLike, name_a: str, name_b: str, nan: NanPolicy) -> tuple[Sample, Sample]:
    samples.check_nan_policy(nan)
    first, second = series_columns([samples.column(a, name_a), samples.column(b, name_b)], nan)
    return first, second


def aligned(x: Sample, y: Sample, lag: int) -> tuple[Sample, Sample]:
    n = x.size
    return (x[: n - lag], y[lag:]) if lag >= 0 else (x[-lag:], y[: n + lag])
