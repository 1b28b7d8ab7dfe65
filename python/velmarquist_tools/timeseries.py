"""Information between time series, by aligning shifted views of them.

    lagged_mi(x, y, lags, k=3, ...)        [I(x_t; y_{t+lag}) for lag in lags]
    lagged_mi(x, y, lags, p_values=True, ...) -> LaggedMI, with p-values per lag and over lags
    transfer_entropy(source, target, k=3, *, lag=1, ...)
                                           I(target_t; source_{t-lag} | target_{t-1})
    transfer_entropy(..., p_values=True) -> PermutationResult

The conditioning sample of ksg_cmi is one-dimensional, so the history of the target is its one
previous value: this is transfer entropy with history length 1. Each estimate uses the pairs
that both shifted series cover, n - |lag| of them. Significance comes from surrogates of the
whole source series (circular shifts by default, which keep its autocorrelation), each shifted
into the same views as the source itself.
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
from .samples import NanPolicy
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
    source: ArrayLike, target: ArrayLike, k: int = ..., *, lag: int = ..., transform: Transform | None = ...,
    standardize: bool = ..., nan: NanPolicy = ..., p_values: Literal[False] = ..., n_permutations: int = ..., surrogate: str = ...,
    block_length: int | None = ..., seed: Seed = ...,
) -> float: ...
@overload
def transfer_entropy(
    source: ArrayLike, target: ArrayLike, k: int = ..., *, lag: int = ..., transform: Transform | None = ...,
    standardize: bool = ..., nan: NanPolicy = ..., p_values: Literal[True], n_permutations: int = ..., surrogate: str = ...,
    block_length: int | None = ..., seed: Seed = ...,
) -> PermutationResult: ...
@overload
def transfer_entropy(
    source: ArrayLike, target: ArrayLike, k: int = ..., *, lag: int = ..., transform: Transform | None = ...,
    standardize: bool = ..., nan: NanPolicy = ..., p_values: bool, n_permutations: int = ..., surrogate: str = ...,
    block_length: int | None = ..., seed: Seed = ...,
) -> float | PermutationResult: ...
def transfer_entropy(
    source: ArrayLike, target: ArrayLike, k: int = 3, *, lag: int = 1, transform: Transform | None = None,
    standardize: bool = True, nan: NanPolicy = "raise",
    p_values: bool = False, n_permutations: int = 199, surrogate: str = "circular", block_length: int | None = None,
    seed: Seed = None,
) -> float | PermutationResult:
    """Transfer entropy from source to target, I(target_t; source_{t-lag} | target_{t-1}), in nats.

    History length 1: the target's past is its previous value alone. p_values=True gives a
    PermutationResult against surrogates of the whole source series, as lagged_mi's.
    """
    src, tgt = series_pair(source, target, "source", "target", nan)
    checked_lag = check_count(lag, "lag", 1)
    start = checked_lag
    if start >= tgt.size:
        raise ValueError(f"lag must be less than the length of the series (got lag={checked_lag}, n={tgt.size})")
    n = tgt.size

    def views(past: samples.Sample) -> tuple[samples.Sample, samples.Sample, samples.Sample]:
        return tgt[start:], past[start - checked_lag : n - checked_lag], tgt[start - 1 : n - 1]

    def statistic(past: samples.Sample) -> float:
        return conditional_mutual_info(*views(past), k, transform=transform, standardize=standardize, nan=nan)

    if not check_flag(p_values, "p_values"):
        return statistic(src)
    null, scheme, root = source_null(statistic, src, tgt, ("source", "target"), n_permutations, surrogate, block_length, seed)
    used = int(np.count_nonzero(np.logical_and.reduce([np.isfinite(view) for view in views(src)])))
    return result_of(statistic(src), null, scheme, used, int(k), root)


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
