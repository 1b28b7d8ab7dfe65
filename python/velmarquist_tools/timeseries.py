"""Information between time series, by aligning shifted views of them.

    lagged_mi(x, y, lags, k=3, ...)        [I(x_t; y_{t+lag}) for lag in lags]
    lagged_mi(x, y, lags, p_values=True, ...) -> LaggedMI, with p-values per lag and over lags
    transfer_entropy(source, target, k=3, *, history=1, source_history=1, lag=1, delay=1,
                     condition=None, ...)
                                           I(target_t; source past | target past [, condition past])
    transfer_entropy(..., p_values=True) -> PermutationResult
    embed(series, dimension, delay=1)      rows (x_t, x_{t-delay}, ..., x_{t-(dimension-1) delay})

Every view is a set of lagged copies of a series cut to the times that all of them cover
(`lagged_columns`), so the pasts of transfer entropy and the rows of `embed` are the same
construction. Each estimate uses the rows that the views cover: n - |lag| for lagged_mi.
Significance comes from surrogates of the whole source series (circular shifts by default,
which keep its autocorrelation), each shifted into the same views as the source itself.
"""

from __future__ import annotations

import numbers
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any, Literal, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import samples, seeds
from .checks import check_count, check_flag
from .discrete import Correction
from .estimators import conditional_mutual_info, mutual_info
from .kinds import Selector
from .multiple_testing import max_statistic_p_values, permutation_p_values
from .permutation import PermutationResult, null_distribution, result_of, warn_if_misfit
from .samples import NanPolicy, Sample
from .seeds import Seed
from .surrogates import Surrogate, make_surrogate
from .transforms import Transform

Lags = int | Sequence[int] | NDArray[np.integer]
SERIES_SURROGATES = ("circular", "block", "shuffle")


@dataclass(frozen=True)
class LaggedMI:
    """lagged_mi(..., p_values=True): the profile over the lags with its significance."""

    lags: NDArray[np.int64]
    mi: NDArray[np.float64]
    """I(x_t; y_{t+lag}) for each lag, in nats: what lagged_mi returns without p_values."""
    p_values: NDArray[np.float64]
    """Per lag: (1 + #{surrogate values >= mi}) / (1 + n_permutations)."""
    adjusted_p_values: NDArray[np.float64]
    """Family-wise over the lags: each mi against the largest value of every surrogate's
    profile; the smallest is the p-value of the profile's peak, whichever lag it is at."""
    effective: NDArray[np.float64]
    """mi - the mean over the surrogates, per lag: the estimate less its bias under independence."""
    null_distribution: NDArray[np.float64]
    """Shape (n_permutations, lags): the profile of each surrogate of x."""
    n_permutations: int
    surrogate: str
    block_length: int | None


@overload
def lagged_mi(
    x: ArrayLike, y: ArrayLike, lags: Lags, k: int = ..., *, discrete: Selector = ..., mixed: Selector = ...,
    bias_correction: Correction = ..., transform: Transform | None = ..., standardize: bool = ..., nan: NanPolicy = ...,
    p_values: Literal[False] = ..., n_permutations: int = ..., surrogate: str = ..., block_length: int | None = ...,
    seed: Seed = ...,
) -> NDArray[np.float64]: ...
@overload
def lagged_mi(
    x: ArrayLike, y: ArrayLike, lags: Lags, k: int = ..., *, discrete: Selector = ..., mixed: Selector = ...,
    bias_correction: Correction = ..., transform: Transform | None = ..., standardize: bool = ..., nan: NanPolicy = ...,
    p_values: Literal[True], n_permutations: int = ..., surrogate: str = ..., block_length: int | None = ...,
    seed: Seed = ...,
) -> LaggedMI: ...
@overload
def lagged_mi(
    x: ArrayLike, y: ArrayLike, lags: Lags, k: int = ..., *, discrete: Selector = ..., mixed: Selector = ...,
    bias_correction: Correction = ..., transform: Transform | None = ..., standardize: bool = ..., nan: NanPolicy = ...,
    p_values: bool, n_permutations: int = ..., surrogate: str = ..., block_length: int | None = ...,
    seed: Seed = ...,
) -> NDArray[np.float64] | LaggedMI: ...
def lagged_mi(
    x: ArrayLike,
    y: ArrayLike,
    lags: Lags,
    k: int = 3,
    *,
    discrete: Selector = False,
    mixed: Selector = False,
    bias_correction: Correction = "none",
    transform: Transform | None = None,
    standardize: bool = True,
    nan: NanPolicy = "raise",
    p_values: bool = False,
    n_permutations: int = 199,
    surrogate: str = "circular",
    block_length: int | None = None,
    seed: Seed = None,
) -> NDArray[np.float64] | LaggedMI:
    """I(x_t; y_{t+lag}) for each lag, in nats; a positive lag pairs x with later values of y.

    Entry i equals mutual_info(x[:n - lag], y[lag:]) for lags[i] = lag >= 0 and
    mutual_info(x[-lag:], y[:n + lag]) for a negative lag, with the same options (discrete=
    and mixed= name "x" and "y"). Lags are integers; 1.5 is a TypeError, not lag 1.
    p_values=True gives a LaggedMI: each of `n_permutations` surrogates of the whole series x
    ("circular" by default, "block" or "shuffle"; `block_length` as in permutation_test) gives
    a profile over the same lags, which yields a p-value per lag and, by the largest value of
    each profile, p-values adjusted over the lags.
    """
    sx, sy = series_pair(x, y, "x", "y", nan)
    lag_list = checked_lags(lags)
    for lag in lag_list:
        check_count(abs(lag), "|lag|", 0)
        if abs(lag) >= sx.size:
            raise ValueError(f"every |lag| must be less than the length of the series (got lag={lag}, n={sx.size})")

    def profile(source: samples.Sample) -> NDArray[np.float64]:
        values = [
            mutual_info(
                *aligned(source, sy, lag), k, discrete=discrete, mixed=mixed, bias_correction=bias_correction,
                transform=transform, standardize=standardize, nan=nan,
            )
            for lag in lag_list
        ]
        return np.asarray(values, dtype=np.float64)

    if not check_flag(p_values, "p_values"):
        return profile(sx)
    mi = profile(sx)
    null, scheme, _ = source_null(profile, sx, sy, ("x", "y"), n_permutations, surrogate, block_length, seed)
    return LaggedMI(
        lags=np.asarray(lag_list, dtype=np.int64), mi=mi, p_values=permutation_p_values(mi, null),
        adjusted_p_values=max_statistic_p_values(mi, null), effective=mi - null.mean(axis=0),
        null_distribution=null, n_permutations=null.shape[0], surrogate=scheme.kind, block_length=scheme.block_length,
    )


def checked_lags(lags: Lags) -> list[int]:
    """The lags as Python ints; a float, even 2.0, is refused rather than truncated."""
    entries: list[object] = [lags] if isinstance(lags, numbers.Number) else list(np.atleast_1d(np.asarray(lags, dtype=object)))
    checked = []
    for lag in entries:
        if isinstance(lag, (bool, np.bool_)) or not isinstance(lag, numbers.Integral):
            raise TypeError(f"lags must be integers (got {lag!r})")
        checked.append(int(lag))
    return checked


def source_null(
    statistic: Callable[[samples.Sample], Any],
    source: samples.Sample,
    target: samples.Sample,
    names: tuple[str, str],
    n_permutations: int,
    surrogate: str,
    block_length: int | None,
    seed: Seed,
) -> tuple[NDArray[np.float64], Surrogate, np.random.SeedSequence]:
    """The statistic of each surrogate of the whole source series, the checked scheme and the
    root of the surrogates' seeds."""
    count = check_count(n_permutations, "n_permutations", 1)
    if block_length is not None:
        check_count(block_length, "block_length", 1)
    if surrogate not in SERIES_SURROGATES:
        raise ValueError(f"surrogate must be 'circular', 'block' or 'shuffle' for a series (got {surrogate!r})")
    finite = {name: series[np.isfinite(series)] for name, series in zip(names, (source, target), strict=True)}
    scheme = make_surrogate(surrogate, source.size, block_length, 1, None, series=list(finite.values())).for_count(count)
    root = seeds.root_sequence(seed)
    warn_if_misfit(surrogate, finite)
    return null_distribution(statistic, source, scheme, root, scheme.count(count)), scheme, root


@overload
def transfer_entropy(
    source: ArrayLike, target: ArrayLike, k: int = ..., *, history: int = ..., source_history: int = ..., lag: int = ...,
    delay: int = ..., condition: Any = ..., transform: Transform | None = ..., standardize: bool = ..., nan: NanPolicy = ...,
    p_values: Literal[False] = ..., n_permutations: int = ..., surrogate: str = ..., block_length: int | None = ...,
    seed: Seed = ...,
) -> float: ...
@overload
def transfer_entropy(
    source: ArrayLike, target: ArrayLike, k: int = ..., *, history: int = ..., source_history: int = ..., lag: int = ...,
    delay: int = ..., condition: Any = ..., transform: Transform | None = ..., standardize: bool = ..., nan: NanPolicy = ...,
    p_values: Literal[True], n_permutations: int = ..., surrogate: str = ..., block_length: int | None = ...,
    seed: Seed = ...,
) -> PermutationResult: ...
@overload
def transfer_entropy(
    source: ArrayLike, target: ArrayLike, k: int = ..., *, history: int = ..., source_history: int = ..., lag: int = ...,
    delay: int = ..., condition: Any = ..., transform: Transform | None = ..., standardize: bool = ..., nan: NanPolicy = ...,
    p_values: bool, n_permutations: int = ..., surrogate: str = ..., block_length: int | None = ...,
    seed: Seed = ...,
) -> float | PermutationResult: ...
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
    transform: Transform | None = None,
    standardize: bool = True,
    nan: NanPolicy = "raise",
    p_values: bool = False,
    n_permutations: int = 199,
    surrogate: str = "circular",
    block_length: int | None = None,
    seed: Seed = None,
) -> float | PermutationResult:
    """Transfer entropy from source to target in nats: I(target_t ; source past | target past).

    The target's past is `history` values, target_{t-1}, target_{t-1-delay}, ...; the source's
    past is `source_history` values ending `lag` steps back, source_{t-lag},
    source_{t-lag-delay}, .... condition= takes other series (one series, an (n, d) array of
    series as columns, a DataFrame or a sequence of series), whose pasts, shaped like the
    target's, join the conditioning set: conditional transfer entropy, which removes what a
    common driver among them explains. The estimate is conditional_mutual_info(target_t,
    source past, pasts) over the times t that every past covers, with the same options.
    p_values=True gives a PermutationResult against surrogates of the whole source series, as
    lagged_mi's.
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

    def statistic(series: Sample) -> float:
        """The estimate with `series` (the source or a surrogate of it) as the source."""
        return conditional_mutual_info(
            now, lagged_columns(series, source_lags, start), conditioning, k, transform=transform,
            standardize=standardize, nan=nan,
        )

    if not check_flag(p_values, "p_values"):
        return statistic(source_series)
    null, scheme, root = source_null(
        statistic, source_series, target_series, ("source", "target"), n_permutations, surrogate, block_length, seed
    )
    views = [now, source_past, conditioning]
    used = int(np.count_nonzero(np.logical_and.reduce([np.isfinite(view).reshape(view.shape[0], -1).all(axis=1) for view in views])))
    return result_of(statistic(source_series), null, scheme, used, int(k), root)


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
